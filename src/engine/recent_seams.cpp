// What the recent list, the pulls and the table import need of the client
// session, the crew recognition and the delivery of a finished game, kept
// behind these few private operations: the session's hydration and the
// co-play warm-up join here in one place each.

#include <mutex>
#include <shared_mutex>

#include "damage/engine.h"
#include "engine/engine.h"
#include "engine/recent.h"
#include "lcu/coerce.h"
#include "lcu/normalize.h"
#include "lcu/social.h"

namespace vt::engine {

updater::RequestContext updateRequestContext(const Ctx& ctx) {
  updater::RequestContext rc{ctx.token(), std::nullopt};
  if (ctx.deadline() != Ctx::Deadline::max()) rc.deadline = ctx.deadline();
  return rc;
}

net::Ctx clientCtx(const Ctx& ctx, std::chrono::milliseconds limit) {
  net::Ctx c{ctx.token(), std::nullopt};
  if (ctx.deadline() != Ctx::Deadline::max()) c.deadline = ctx.deadline();
  if (limit != std::chrono::milliseconds::max()) {
    const auto until = std::chrono::steady_clock::now() + limit;
    if (!c.deadline || until < *c.deadline) c.deadline = until;
  }
  return c;
}

std::shared_ptr<const lcu::Client> Engine::recentClient() const { return clientSession->client(); }

CrewEvidence& Engine::recentCrew() { return crew; }

std::pair<std::string, std::int64_t> Engine::recentLocalIdentity() const {
  const LocalIdentity me = clientSession->local();
  return {me.puuid, me.summonerID};
}

void Engine::recentHydrate(const Ctx& ctx, const std::shared_ptr<const lcu::Client>& client) {
  // The logged-in summoner and the champion names, read now when the session
  // has not read them yet; the history is not seeded from here.
  clientSession->ensureSummonerHydrated(ctx, client, /*seed=*/false);
}

std::shared_ptr<const lcu::ChampionLookup> Engine::recentChampions() const { return clientSession->champions(); }

void Engine::recentWarmCoplay(const Ctx& ctx, const std::shared_ptr<const lcu::Client>& client,
                              const std::vector<std::string>& ids, std::chrono::milliseconds wait,
                              bool replaceOrder) {
  coplay->warm(ctx, client, ids, wait, replaceOrder);
}

CrewEvaluation Engine::recentVerdict(const Ctx& ctx, const LCUClientPtr& client, const std::string& gameID,
                                     std::int64_t refTimeMs, bool custom, bool remake,
                                     const std::vector<MatchIngestPlayer>& players) {
  if (crewVerdictOverride) return crewVerdictOverride(gameID, refTimeMs, custom, remake, players);
  return evaluateMatchCrewWithRemake(ctx, client, gameID, refTimeMs, custom, remake, players, false);
}

void Engine::recentBackfillAugments(const Ctx& ctx, const std::shared_ptr<const lcu::Client>& client,
                                    MatchIngestPayload& record) {
  backfillAugments(ctx, client, record);
}

Status Engine::recentDeliver(const Ctx& ctx, const LCUClientPtr& client, const MatchIngestPayload& record,
                             std::int64_t playedAtMs, const std::string& modeOverride, bool push) {
  return deliverMatchIngestFullWithOptions(ctx, client, record, true, playedAtMs, modeOverride, push);
}

}  // namespace vt::engine
