// The root's thin reads and steps of state the game-client session, the live
// telemetry and the post-game parts keep, for the workspace switch, the room
// binding and the setup sync, each through the owning part.

#include "common/game_id.h"
#include "damage/night/night.h"
#include "engine/engine.h"
#include "engine/live/live_telemetry.h"
#include "engine/recent/recent.h"
#include "engine/session/client_session.h"

namespace vt::engine {

bool Engine::liveInRoom() const { return live->roomHolds(); }

void Engine::forgetLiveInRoom() { live->roomGone(); }

// Used when an unbind leaves the room: the live part drops its room state first, then a
// champion-select push still pending is taken out and cancelled.
void Engine::leaveLiveRoom() {
  live->roomGone();
  if (auto cancelPush = live->takeChampPush()) cancelPush->cancel();
}

std::shared_ptr<std::stop_source> Engine::endPostGameWork() { return games.endWork(); }

// Reads the games still awaited, so it has to run before games.forgetGames(); resetLCUSessionState
// calls it first, under the account switch lock.
void Engine::noteGamesNotTaken() {
  const std::string workspace = workspaces->active();
  const std::string night = damage::GameNightDate(now());
  for (const GameId& id : games.awaited()) {
    // A false answer skips the log line, so the warning appears only for a game whose note was
    // taken.
    if (!games.noteNotTaken(workspace, id, night)) continue;
    addLog("warn", "客户端已关闭或已切换账号，本局 (gameId=" + id.text() +
                       ") 没有记进今晚；可在「最近战绩」里手动拉取");
  }
}

// Returns the pending champion-select push instead of cancelling it; cancelling is the caller's
// step, and nullopt means there was none.
std::optional<Ctx> Engine::forgetSummonerState(bool resetGameIDs) {
  clientSession->forgetSummoner();  // profiles, history seeding, seats, mode labels
  recent->forgetImages();           // another account's profile images
  // With false the tracked games survive, while the shown record and the live state are still
  // forgotten.
  if (resetGameIDs) games.forgetGames();
  delivered.forget();
  live->forget();
  live->roomGone();
  return live->takeChampPush();
}

// Merges what the client reported into the stored identity. A new account replaces everything, a
// relogin replaces puuid and tag, and an update lets blank fields keep the old values.
void Engine::noteLocalSummoner(const LocalIdentity& f, SummonerNote how) {
  clientSession->updateLocal([&](LocalIdentity& me) {
    switch (how) {
      case SummonerNote::kNewAccount:
        me = f;
        // A negative ID becomes 0, the value the merge below also treats as not known.
        if (me.summonerID < 0) me.summonerID = 0;
        // Skips the merge, so blank fields of the new account clear the previous account's values.
        return;
      case SummonerNote::kRelogin:
        // Copied even when blank, so an old puuid or tag cannot outlive the relogin.
        me.puuid = f.puuid;
        me.tagLine = f.tagLine;
        break;
      case SummonerNote::kUpdate:
        if (!f.puuid.empty()) me.puuid = f.puuid;
        if (!f.tagLine.empty()) me.tagLine = f.tagLine;
        break;
    }
    // Only known values overwrite: a report with ID 0, a name and level 30 changes name and level
    // and keeps the stored ID and icon.
    if (f.summonerID > 0) me.summonerID = f.summonerID;
    if (!f.name.empty()) me.name = f.name;
    if (f.iconID > 0) me.iconID = f.iconID;
    if (f.level > 0) me.level = f.level;
  });
  clientSession->summonerChecked();
}

std::string Engine::localSummonerPUUID() const { return clientSession->local().puuid; }

std::string Engine::localSummonerName() const { return clientSession->local().name; }

void Engine::resetCrew() { crew.resetCrewState(); }

std::shared_ptr<const Json> Engine::lastIngestRecord() const { return delivered.record(); }

void Engine::noteIngestPushed(const MatchIngestPayload& record, bool duplicate, PushedBy by) {
  // A re-push keeps the time the game was first shown.
  delivered.show(std::make_shared<const Json>(Json(record)), record.GameID,
                 duplicate ? LastDelivered::Push::kRepeated : LastDelivered::Push::kPushed,
                 /*stamp=*/by == PushedBy::kDemo);
  // Only a re-push marks the game as seen here; a demo's game is left unmarked, and an ID that
  // does not parse is skipped.
  if (by == PushedBy::kRepush) {
    if (const auto id = GameId::parse(record.GameID)) games.markSeen(*id);
  }
}

// The frame may be null: the demo's last step passes nullptr together with the end-of-game phase.
void Engine::showDemoState(std::shared_ptr<const LiveTelemetryPayload> frame, const std::string& phaseNow) {
  live->showDemo(std::move(frame));
  clientSession->notePhase(phaseNow);
}

std::string Engine::activeWorkspace() const { return workspaces->active(); }

}  // namespace vt::engine
