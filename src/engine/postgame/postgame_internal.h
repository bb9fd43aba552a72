// Helpers shared by the engine's post-game files; not for other folders.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/ctx.h"
#include "net/http.h"

namespace vt::engine {

// The connectors' form of a scope, optionally cut to `limit`.
[[nodiscard]] inline net::Ctx toNetCtx(const Ctx& c, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  net::Ctx out{c.token(), std::nullopt};
  auto deadline = c.deadline();
  if (limit) deadline = std::min(deadline, Ctx::SteadyClock::now() + *limit);
  if (deadline != Ctx::Deadline::max()) out.deadline = deadline;
  return out;
}

}  // namespace vt::engine
