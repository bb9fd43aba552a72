// The room gate as the engine asks it: the evidence is copied under one
// lock at a time (mu, the damage engine's, the crew lock), then the ladder
// decides on the copy.

#include <mutex>
#include <shared_mutex>

#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/crew_keys.h"
#include "engine/crew_verdict.h"
#include "engine/engine.h"
#include "engine/live_gate.h"

namespace vt::engine {

// Decides whether live data about these players stays out of the cloud room, and gives the reason
// with the answer. Engine state is gathered first; solo recording and the ten-player custom mode
// then leave early with a pass, before the crew record is read. Otherwise decideLiveGate rules on
// the gathered facts, with a callback into the damage engine for acquaintances.
std::pair<bool, std::string> Engine::shouldSuppressCloudLiveTelemetry(
    const std::vector<LiveTelemetryPlayer>& players) const {
  LiveGateFacts f;
  std::shared_ptr<damage::Engine> dmg;
  {
    std::shared_lock lock(mu);
    f.localPUUID = CleanPUUID(localPUUID);
    f.roomCode = roomLink->target().room;
    f.autoRecordSolo = settings->autoRecordSolo();
    f.localNormName = normCrewName(text::trim(localGameName));
    f.localTagLine = text::trim(localTagLine);
    f.clientConnected = lcuStatus == "connected";
    if (floors) f.seats = floors->Entries();
    // The shared pointer keeps the damage engine alive after mu is released, so its snapshot is
    // taken without holding mu.
    dmg = DamageShared();
  }
  if (f.autoRecordSolo) return {false, ""};
  const auto snap = dmg->Snapshot();
  f.mode = parseMatchMode(snap.Mode);
  if (f.mode == MatchMode::kCustom10) return {false, ""};
  f.placeholderRoster = snap.Placeholder;
  f.players = snap.Players;
  f.expectedGameID = getFreshExpectedGameID();
  f.now = now();

  crew.withLocked([&](const CrewRecord& rec) {
    f.lobby = rec.activeMatchLobby;
    f.party = rec.activeSessionParty;
    f.friends = FriendIndexes{rec.friendsByPUUID, rec.friendsByFullID, rec.friendsByNormName, rec.friendsByNormList};
    f.friendsFetched = rec.friendsFetchedAt != TimePoint{};
    // The co-play cache order stands in only when the recent game order is empty. A game in the
    // window without co-play data is skipped.
    const auto& order = rec.recentGameOrder.empty() ? rec.coplayCacheOrd : rec.recentGameOrder;
    for (const auto& id : selectCoplayWindow(order, f.expectedGameID)) {
      if (auto it = rec.coplayByGameID.find(id); it != rec.coplayByGameID.end()) f.coplayWindow.push_back(it->second);
    }
  });

  const auto verdict = decideLiveGate(f, players, [&dmg](const std::string& puuid, const std::string& name) {
    return dmg->IsLocalAcquaintance(puuid, name).first;
  });
  return {verdict.suppress, verdict.reason};
}

}  // namespace vt::engine
