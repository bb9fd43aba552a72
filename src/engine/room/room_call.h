#pragma once

// A room-server call bounded by an engine scope.

#include "cloud/room_client.h"
#include "common/ctx.h"

namespace vt::engine {

[[nodiscard]] inline cloud::CallContext roomCall(const Ctx& ctx) {
  cloud::CallContext c{ctx.token(), std::nullopt};
  if (ctx.deadline() != Ctx::Deadline::max()) c.deadline = ctx.deadline();
  return c;
}

}  // namespace vt::engine
