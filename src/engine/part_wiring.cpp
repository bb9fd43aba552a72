// The root's wiring to state the game-client session, the live telemetry and
// the post-game parts keep: thin reads and steps the workspace switch, the
// room binding and the setup sync call, each under mu for one short step.

#include <mutex>
#include <shared_mutex>

#include "common/game_id.h"
#include "engine/engine.h"
#include "engine/recent.h"
#include "engine/session_internal.h"

namespace vt::engine {

// Reads and resets the live, summoner and delivery state that a change of room or account makes
// stale. Wherever the live view is dropped, the sequence is raised in the same hold of mu, so a
// push prepared earlier finds itself outdated. A pending champion-select push is taken out under
// mu but cancelled outside it.
bool Engine::liveInRoom() const {
  std::shared_lock lock(mu);
  return cloudTelemetryActive;
}

void Engine::forgetLiveInRoom() {
  std::unique_lock lock(mu);
  cloudTelemetryActive = false;
}

void Engine::leaveLiveRoom() {
  std::optional<Ctx> cancelPush;
  {
    std::unique_lock lock(mu);
    cloudTelemetryActive = false;
    // A push still waiting for livePushMu compares its sequence after getting the lock, sees a
    // newer one and returns before the network call.
    ++liveTelemetrySeq;
    cancelPush = takeChampPushLocked();
  }
  if (cancelPush) cancelPush->cancel();
}

std::shared_ptr<std::stop_source> Engine::endPostGameWork() {
  std::unique_lock lock(mu);
  return games.endWork();
}

// The returned handle is the pending champion-select push, not yet cancelled: that is left to the
// caller, once mu is free. Game ids are forgotten only on request.
std::optional<Ctx> Engine::forgetSummonerState(bool resetGameIDs) {
  std::unique_lock lock(mu);
  summonerProfileCache.clear();
  recent->forgetImages();  // another account's profile images
  if (resetGameIDs) games.forgetGames();
  seenSeeded = false;
  lastChampSelectSig.clear();
  lobbySkipLabel.clear();
  sessionSkipLabel.clear();
  sessionModeGID.clear();
  sessionFetchTried.clear();
  sessionModeKnown = false;
  liveTelemetry.reset();
  delivered.forget();
  floors.reset();
  ++liveTelemetrySeq;
  cloudTelemetryActive = false;
  return takeChampPushLocked();
}

void Engine::noteLocalSummoner(const session::CurrentSummoner& f, SummonerNote how) {
  std::unique_lock lock(mu);
  switch (how) {
    // Each field is overwritten, even with an empty value, so nothing of the previous account
    // remains.
    case SummonerNote::kNewAccount:
      localPUUID = f.puuid;
      localSummonerID = f.summonerID > 0 ? f.summonerID : 0;
      localGameName = f.name;
      localTagLine = f.tagLine;
      localProfileIconID = f.iconID;
      localLevel = f.level;
      break;
    // The PUUID and tag line are replaced even when empty; the other fields then follow the update
    // rule below.
    case SummonerNote::kRelogin:
      localPUUID = f.puuid;
      localTagLine = f.tagLine;
      [[fallthrough]];
    // A partial answer erases nothing: empty strings and numbers of zero or less keep the stored
    // value.
    case SummonerNote::kUpdate:
      if (!f.puuid.empty()) localPUUID = f.puuid;
      if (f.summonerID > 0) localSummonerID = f.summonerID;
      if (!f.name.empty()) localGameName = f.name;
      if (!f.tagLine.empty()) localTagLine = f.tagLine;
      if (f.iconID > 0) localProfileIconID = f.iconID;
      if (f.level > 0) localLevel = f.level;
      break;
  }
  lastSummonerCheck = now();
}

std::string Engine::localSummonerPUUID() const {
  std::shared_lock lock(mu);
  return localPUUID;
}

std::string Engine::localSummonerName() const {
  std::shared_lock lock(mu);
  return localGameName;
}

void Engine::resetCrew() { crew.resetCrewState(); }

std::shared_ptr<const Json> Engine::lastIngestRecord() const { return delivered.record(); }

void Engine::noteIngestPushed(const MatchIngestPayload& record, bool duplicate, PushedBy by) {
  std::unique_lock lock(mu);
  // A re-push keeps the time the game was first shown.
  delivered.show(std::make_shared<const Json>(Json(record)), record.GameID,
                 duplicate ? LastDelivered::Push::kRepeated : LastDelivered::Push::kPushed,
                 /*stamp=*/by == PushedBy::kDemo);
  // Only a re-push marks the game as seen here, and only if its id parses.
  if (by == PushedBy::kRepush) {
    if (const auto id = GameId::parse(record.GameID)) games.markSeen(*id);
  }
}

void Engine::showDemoState(std::shared_ptr<const LiveTelemetryPayload> live, const std::string& phaseNow) {
  std::unique_lock lock(mu);
  liveTelemetry = std::move(live);
  phase = phaseNow;
}

std::string Engine::activeWorkspace() const { return workspaces->active(); }

}  // namespace vt::engine
