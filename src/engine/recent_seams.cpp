// The call scopes the connectors take, and the test seam of the client
// session the recent-match tests use.

#include <mutex>
#include <shared_mutex>

#include "damage/engine.h"
#include "engine/engine.h"
#include "engine/recent.h"
#include "lcu/coerce.h"
#include "lcu/normalize.h"
#include "lcu/social.h"

namespace vt::engine {

// Deadline::max() is how ctx says it has none; it is passed on as an empty deadline.
updater::RequestContext updateRequestContext(const Ctx& ctx) {
  updater::RequestContext rc{ctx.token(), std::nullopt};
  if (ctx.deadline() != Ctx::Deadline::max()) rc.deadline = ctx.deadline();
  return rc;
}

net::Ctx clientCtx(const Ctx& ctx, std::chrono::milliseconds limit) {
  net::Ctx c{ctx.token(), std::nullopt};
  if (ctx.deadline() != Ctx::Deadline::max()) c.deadline = ctx.deadline();
  // The earlier deadline wins: 10 s left on ctx and a limit of 3 s give 3 s. An unlimited call
  // skips the sum, which would overflow the clock.
  if (limit != std::chrono::milliseconds::max()) {
    const auto until = std::chrono::steady_clock::now() + limit;
    if (!c.deadline || until < *c.deadline) c.deadline = until;
  }
  return c;
}

void Engine::setLCUSessionForTesting(std::shared_ptr<const lcu::Client> client, LocalSummoner local) {
  {
    // Client and player change under one lock, so no reader holding mu sees the new client with
    // the old name.
    std::unique_lock lock(mu);
    lcuStatus = client ? "connected" : "client_not_running";
    lcuClient = std::move(client);
    recent->forgetImages();
    localPUUID = local.PUUID;
    localGameName = local.Name;
    localTagLine = local.TagLine;
    localProfileIconID = local.ProfileIconID;
    localLevel = local.Level;
  }
  notifyUI();
}

}  // namespace vt::engine
