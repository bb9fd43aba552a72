// The call scopes the client connectors take.

#include <chrono>

#include "engine/recent/recent.h"

namespace vt::engine {

// Carries a call's stop token over and keeps the earlier of the call's own deadline and the limit;
// with neither, the deadline stays empty.
net::Ctx clientCtx(const Ctx& ctx, std::chrono::milliseconds limit) {
  net::Ctx c{ctx.token(), std::nullopt};
  if (ctx.deadline() != Ctx::Deadline::max()) c.deadline = ctx.deadline();
  // The largest duration means no limit: adding it to now would overflow.
  if (limit != std::chrono::milliseconds::max()) {
    const auto until = std::chrono::steady_clock::now() + limit;
    if (!c.deadline || until < *c.deadline) c.deadline = until;
  }
  return c;
}

}  // namespace vt::engine
