// The crew's state at a glance for the status record and the HUD, the
// solo-skip notice, the roster-bootstrap gate and the solo-guard switch.

#include <mutex>
#include <shared_mutex>

#include "common/identity.h"
#include "common/json.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/crew_keys.h"
#include "engine/engine.h"
#include "engine/postgame_internal.h"

namespace vt::engine {

void to_json(Json& j, const PendingCrewConfirmation& v) {
  j = Json::object();
  j["gameId"] = v.GameID;
  j["queueName"] = v.QueueName;
  j["suspectedNames"] = v.SuspectedNames.empty() ? Json(nullptr) : Json(v.SuspectedNames);
  j["reason"] = v.Reason;
  j["createdAt"] = v.CreatedAt;
  j["playerCount"] = v.PlayerCount;
}

CrewCacheSummary Engine::crewCacheSummary() const {
  return crew.withLocked([](const CrewRecord& r) {
    CrewCacheSummary s;
    s.FriendsCount = static_cast<int>(r.friendsCount);
    s.CoplayGamesCount = static_cast<int>(r.coplayByGameID.size());
    s.Warming = r.warming;
    return s;
  });
}

std::optional<PendingCrewConfirmation> Engine::getPendingCrewConfirm() const {
  // A plain copy: the status record never shares a list with the crew state.
  return crew.withLocked([](const CrewRecord& r) { return r.pendingConfirm; });
}

Engine::CrewStatusFlags Engine::getCrewStatusFlags() const {
  return crew.withLocked([](const CrewRecord& r) {
    return CrewStatusFlags{r.lastSoloSkip, r.lastSoloSkipGameID, r.liveCloudPaused, r.livePauseReason};
  });
}

void Engine::fillCrewStatus(engine::Snapshot& s) const {
  if (auto pending = getPendingCrewConfirm()) s.PendingCrewConfirm = std::make_shared<const Json>(*pending);
  auto flags = getCrewStatusFlags();
  s.LastSoloSkipNotice = std::move(flags.LastSoloSkip);
  s.LastSoloSkipGameID = std::move(flags.LastSoloSkipGameID);
  s.LiveTelemetryCloudPaused = flags.LiveCloudPaused;
  s.LiveTelemetryCloudPauseReason = std::move(flags.LivePauseReason);
  s.CrewStats = crewCacheSummary();
}

void Engine::DismissSoloSkipNotice() {
  crew.withLockedMut([](CrewRecord& r) {
    r.lastSoloSkip.clear();
    r.lastSoloSkipGameID.clear();
    r.lastSoloSkipPayload.reset();
  });
  notifyUI();
}

bool Engine::canBootstrapRosterFromFloors() const {
  if (settings->autoRecordSolo()) return true;
  const TimePoint t = now();
  return crew.withLocked([t](const CrewRecord& r) {
    if (r.activeMatchLobby && r.activeMatchLobby->SoloConfirmed) return false;
    if (r.latestLobby && r.latestLobby->SoloConfirmed && t - r.latestLobby->ObservedAt <= kLobbyHandoffMaxAge) {
      return false;
    }
    if (const auto& party = r.activeSessionParty;
        party && party->HasPartyData && party->SamePartyPUUIDs.size() < 2 && party->SamePartyNames.size() < 2) {
      return false;  // the local player queued alone
    }
    return true;
  });
}

Status Engine::SetAutoRecordSolo(bool on) {
  const Status saved = settings->setAutoRecordSolo(on);
  if (on) {
    crew.withLockedMut([](CrewRecord& r) {
      r.liveCloudPaused = false;
      r.livePauseReason.clear();
    });
    addLog("info", "已开启「单排也自动算分与推送云端」");
  } else {
    // The live gate pauses again at its next decision.
    addLog("info", "已恢复默认单排防污染门禁（纯单排局仅本机 HUD 显示，不自动计入与推云端）");
  }
  notifyUI();
  return saved;
}

CrewEvaluation Engine::evaluateMatchCrewWithRemake(const Ctx& ctx, const LCUClientPtr& client,
                                                   const std::string& gameID, std::int64_t refTimeMs, bool custom,
                                                   bool remake, const std::vector<MatchIngestPlayer>& players,
                                                   bool useLive) {
  LocalCrewIdentity local;
  {
    std::shared_lock lock(mu);
    local.PUUID = CleanPUUID(localPUUID);
    local.NameKey = normCrewName(text::trim(localGameName));
    local.TagLine = text::trim(localTagLine);
  }
  auto d = DamageShared();
  CrewVerdictHooks hooks;
  hooks.isAcquaintance = [d](const std::string& puuid, const std::string& name) {
    return d->IsLocalAcquaintance(puuid, name).first;
  };
  if (client) {
    hooks.refreshFriends = [this, &ctx, &client] { crew.refreshFriendsIfStale(toNetCtx(ctx), client.get()); };
  }
  hooks.now = [this] { return now(); };
  CrewVerdictRequest req{gameID, refTimeMs, custom, remake, players, useLive};
  return evaluateCrew(crew, local, req, hooks);
}

CrewEvaluation Engine::evaluateMatchCrew(const Ctx& ctx, const LCUClientPtr& client, const std::string& gameID,
                                         std::int64_t refTimeMs, bool custom,
                                         const std::vector<MatchIngestPlayer>& players, bool useLive) {
  return evaluateMatchCrewWithRemake(ctx, client, gameID, refTimeMs, custom, false, players, useLive);
}

}  // namespace vt::engine
