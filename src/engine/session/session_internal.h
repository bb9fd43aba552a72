// Helpers shared by the files of the game-client session: turning the
// engine's scopes into the connectors' request limits, and the scope of a
// task that must end with either its caller's scope or the engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stop_token>
#include <string>

#include "common/ctx.h"
#include "engine/session/session_types.h"
#include "lcu/value.h"
#include "net/http.h"

namespace vt::engine::session {

// The connectors' form of a scope.
[[nodiscard]] inline net::Ctx netCtx(const Ctx& c) {
  net::Ctx out{c.token(), std::nullopt};
  if (c.deadline() != Ctx::Deadline::max()) out.deadline = c.deadline();
  return out;
}

// A request limit inside a scope: `limit` from now or the scope's end.
[[nodiscard]] inline net::Ctx within(const Ctx& c, std::chrono::milliseconds limit) {
  net::Ctx out = net::Ctx::within(limit, c.token());
  if (c.deadline() < *out.deadline) out.deadline = c.deadline();
  return out;
}

// A child of `parent` that also ends when `stop` (a task's token) is
// requested; keep the returned guard alive as long as the scope is used.
struct LinkedScope {
  LinkedScope(const Ctx& parent, std::stop_token stop)
      : ctx(Ctx::child(parent)), onStop(std::move(stop), Cancel{ctx}) {}
  struct Cancel {
    Ctx c;
    void operator()() const { c.cancel(); }
  };
  Ctx ctx;
  std::stop_callback<Cancel> onStop;
};

// The current-summoner resource as the engine keeps it.
[[nodiscard]] LocalIdentity readCurrentSummoner(const lcu::Value& v);

inline bool isOneOf(const std::string& v, std::initializer_list<const char*> set) {
  for (const char* s : set) {
    if (v == s) return true;
  }
  return false;
}

}  // namespace vt::engine::session
