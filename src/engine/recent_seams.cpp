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

std::shared_ptr<const lcu::Client> Engine::recentClient() const {
  std::shared_lock lock(mu);
  return lcuClient;
}

CrewEvidence& Engine::recentCrew() { return crew; }

std::pair<std::string, std::int64_t> Engine::recentLocalIdentity() const {
  std::shared_lock lock(mu);
  return {localPUUID, localSummonerID};
}

void Engine::recentHydrate(const Ctx&, const std::shared_ptr<const lcu::Client>&) {
  // The session hydrates the local identity and the champion names when it
  // starts; nothing more to do here until it does so on demand.
}

const lcu::ChampionLookup* Engine::recentChampions() const { return nullptr; }

void Engine::recentWarmCoplay(const Ctx& ctx, const std::shared_ptr<const lcu::Client>& client,
                              const std::vector<std::string>& ids, std::chrono::milliseconds wait,
                              bool replaceOrder) {
  const std::vector<std::string> clean = cleanWarmIDs(ids);
  const auto [puuid, summonerID] = recentLocalIdentity();
  auto& crew = recentCrew();
  if (replaceOrder) {
    crew.withLockedMut([&](CrewRecord& r) { r.recentGameOrder = clean; });
  }
  const Ctx budget = Ctx::child(ctx, wait);
  for (const auto& id : clean) {
    if (budget.done()) return;
    const bool have = crew.withLocked([&](const CrewRecord& r) { return r.coplayByGameID.contains(id); });
    if (have) continue;
    lcu::Value detail;
    if (!client->GetJSON(clientCtx(budget, std::chrono::milliseconds(4000)), kGameDetailPathPrefix + id, detail)) {
      continue;
    }
    crew.storeCoplayRecord(lcu::ExtractCoplayFromMatchDetail(detail, puuid, summonerID));
  }
}

CrewEvaluation Engine::recentVerdict(const Ctx& ctx, const lcu::Client* client, const std::string& gameID,
                                     std::int64_t refTimeMs, bool custom, bool remake,
                                     const std::vector<MatchIngestPlayer>& players) {
  CrewVerdictFn verdict;
  {
    std::shared_lock lock(mu);
    verdict = crewVerdictOverride;
  }
  if (verdict) return verdict(gameID, refTimeMs, custom, remake, players);
  return evaluateMatchCrewWithRemake(ctx, client, gameID, refTimeMs, custom, remake, players, false);
}

void Engine::recentBackfillAugments(const Ctx& ctx, const std::shared_ptr<const lcu::Client>& client,
                                    MatchIngestPayload& record) {
  backfillAugments(ctx, client.get(), record);
}

Status Engine::recentDeliver(const Ctx& ctx, const lcu::Client* client, const MatchIngestPayload& record,
                             std::int64_t playedAtMs, const std::string& modeOverride, bool push) {
  return deliverMatchIngestFullWithOptions(ctx, client, record, true, playedAtMs, modeOverride, push);
}

void Engine::setLCUSessionForTesting(std::shared_ptr<const lcu::Client> client, LocalSummoner local) {
  {
    std::unique_lock lock(mu);
    lcuStatus = client ? "connected" : "client_not_running";
    lcuClient = std::move(client);
    assetCache.clear();
    localPUUID = local.PUUID;
    localGameName = local.Name;
    localTagLine = local.TagLine;
    localProfileIconID = local.ProfileIconID;
    localLevel = local.Level;
  }
  notifyUI();
}

void Engine::setCrewVerdictForTesting(CrewVerdictFn verdict) {
  std::unique_lock lock(mu);
  crewVerdictOverride = std::move(verdict);
}

}  // namespace vt::engine
