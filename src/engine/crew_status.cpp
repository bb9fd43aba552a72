// The crew's state at a glance for the status record and the HUD, the
// solo-skip notice, the roster-bootstrap gate and the solo-guard switch.

#include <mutex>
#include <shared_mutex>

#include "common/identity.h"
#include "common/json.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/crew_evidence.h"
#include "engine/crew_keys.h"
#include "engine/engine.h"
#include "engine/postgame.h"
#include "engine/postgame_internal.h"

namespace vt::engine {

// The held payload and the crew evaluation that delivery stores in the same struct are not written
// here, so readers of the status see only the summary of the waiting game.
void to_json(Json& j, const PendingCrewConfirmation& v) {
  j = Json::object();
  j["gameId"] = v.GameID;
  j["queueName"] = v.QueueName;
  // An empty list goes out as null, not as [], so a reader has to accept both null and an array.
  j["suspectedNames"] = v.SuspectedNames.empty() ? Json(nullptr) : Json(v.SuspectedNames);
  j["reason"] = v.Reason;
  j["createdAt"] = v.CreatedAt;
  j["playerCount"] = v.PlayerCount;
}

std::optional<PendingCrewConfirmation> PostGame::pendingConfirm() const {
  // A plain copy: the status record never shares a list with the crew state.
  return crew_.withLocked([](const CrewRecord& r) { return r.pendingConfirm; });
}

CrewStatusFlags PostGame::crewFlags() const {
  return crew_.withLocked([](const CrewRecord& r) {
    return CrewStatusFlags{r.lastSoloSkip, r.lastSoloSkipGameID, r.liveCloudPaused, r.livePauseReason};
  });
}

void PostGame::fillStatus(Snapshot& s) const {
  // The pending game, the flags and the counts are read under three separate locks. Values within
  // one group belong together, but a crew change between two reads can show in the later group
  // only.
  if (auto pending = pendingConfirm()) s.PendingCrewConfirm = std::make_shared<const Json>(*pending);
  auto flags = crewFlags();
  s.LastSoloSkipNotice = std::move(flags.LastSoloSkip);
  s.LastSoloSkipGameID = std::move(flags.LastSoloSkipGameID);
  s.LiveTelemetryCloudPaused = flags.LiveCloudPaused;
  s.LiveTelemetryCloudPauseReason = std::move(flags.LivePauseReason);
  s.CrewStats = crew_.withLocked([](const CrewRecord& r) {
    CrewCacheSummary c;
    c.FriendsCount = static_cast<int>(r.friendsCount);
    c.CoplayGamesCount = static_cast<int>(r.coplayByGameID.size());
    c.Warming = r.warming;
    return c;
  });
}

// Text, game ID and payload are cleared under one lock, so no reader finds a notice without its
// game. The kept payload goes too, and with it the record this notice held for counting the game
// later.
void PostGame::dismissSoloSkip() {
  crew_.withLockedMut([](CrewRecord& r) {
    r.lastSoloSkip.clear();
    r.lastSoloSkipGameID.clear();
    r.lastSoloSkipPayload.reset();
  });
  // Called after the lock is released, so whatever it triggers can read the crew state again.
  w_.changed();
}

// Automatic solo recording opens the gate before any crew evidence is read. Otherwise one sign of
// a solo queue closes it, and having no evidence leaves it open.
bool PostGame::seatsMayMakeRoster() const {
  if (w_.autoRecordSolo()) return true;
  const TimePoint t = nowFrom(w_.now);
  return crew_.withLocked([t](const CrewRecord& r) {
    if (r.activeMatchLobby && r.activeMatchLobby->SoloConfirmed) return false;
    // The active match's lobby counts at any age, while the latest lobby counts only up to and
    // including kLobbyHandoffMaxAge, so an old solo lobby cannot block a later game.
    if (r.latestLobby && r.latestLobby->SoloConfirmed && t - r.latestLobby->ObservedAt <= kLobbyHandoffMaxAge) {
      return false;
    }
    // Both lists must be below two to mean alone: one PUUID with two names still passes. Without
    // HasPartyData the party says nothing and does not block.
    if (const auto& party = r.activeSessionParty;
        party && party->HasPartyData && party->SamePartyPUUIDs.size() < 2 && party->SamePartyNames.size() < 2) {
      return false;  // the local player queued alone
    }
    return true;
  });
}

CrewEvaluation PostGame::crewVerdict(const Ctx& ctx, const ClientPtr& client, const std::string& gameID,
                                     std::int64_t refTimeMs, bool custom, bool remake,
                                     const std::vector<MatchIngestPlayer>& players, bool useLive) {
  const LocalPlayer self = w_.local();
  LocalCrewIdentity local;
  local.PUUID = CleanPUUID(self.puuid);
  local.NameKey = normCrewName(text::trim(self.gameName));
  local.TagLine = text::trim(self.tagLine);
  // Fetched once and captured by value, so every acquaintance lookup of this evaluation asks the
  // same damage engine.
  auto d = w_.damage();
  CrewVerdictHooks hooks;
  hooks.isAcquaintance = [d](const std::string& puuid, const std::string& name) {
    return d->IsLocalAcquaintance(puuid, name).first;
  };
  if (client) {
    // Captures ctx and client by reference, so the hooks must not outlive this call. Without a
    // client the hook stays unset.
    hooks.refreshFriends = [this, &ctx, &client] { crew_.refreshFriendsIfStale(toNetCtx(ctx), client.get()); };
  }
  hooks.now = [this] { return nowFrom(w_.now); };
  CrewVerdictRequest req{gameID, refTimeMs, custom, remake, players, useLive};
  return evaluateCrew(crew_, local, req, hooks);
}

}  // namespace vt::engine
