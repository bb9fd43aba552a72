// The account workspaces' switch, run under the workspaces' switch lock from
// start to end, one part at a time; room checks run in the background and
// drop an answer that arrives after the workspace or the room changed.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "cloud/room_client.h"
#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/engine.h"
#include "engine/live/live_telemetry.h"
#include "engine/room/room_call.h"
#include "engine/room/room_link.h"
#include "engine/room/room_pushes.h"
#include "engine/room/setup_sync.h"
#include "engine/session/session_internal.h"
#include "engine/workspaces/legacy_state.h"
#include "engine/workspaces/workspaces.h"
#include "protocol/room.h"

namespace vt::engine {

using namespace std::chrono_literals;

std::pair<bool, bool> Engine::applyCurrentSummoner(const Ctx& ctx, const std::string& puuidIn,
                                                   std::int64_t summonerID, const std::string& gameNameIn,
                                                   const std::string& tagLineIn, std::int64_t profileIconID,
                                                   std::int64_t level) {
  auto account = workspaces->lockSwitch();
  const std::string puuid = CleanPUUID(puuidIn);
  const std::string id = sanitizeAccountID(puuid);
  const std::string gameName = text::trim(gameNameIn);
  const std::string tagLine = text::trim(tagLineIn);
  if (puuid.empty() && summonerID == 0) return {false, false};

  const std::string oldPUUID = localSummonerPUUID();
  const WorkspaceAccount old = workspaces->account();
  const bool accountChange = !id.empty() && (id != old.id || old.mode == kModeManual);
  const bool relogin = !id.empty() && id == old.id && old.mode == kModeOfflineCheckout;
  const bool summonerChange = !oldPUUID.empty() && !puuid.empty() && oldPUUID != puuid;
  const bool changed = oldPUUID.empty() || summonerChange || accountChange;
  const LocalIdentity facts{puuid, summonerID, gameName, tagLine, profileIconID, level};

  if (accountChange) {
    if (old.mode == kModeAccount && liveInRoom()) live->clear(Ctx::child(ctx, 2500ms));
    const bool migrated = migration->migrateAccount(puuid, id, gameName);
    const auto stored = roomLink->readBinding(id);
    const bool resetGameIDs = summonerChange || (old.mode == kModeOfflineCheckout && id != old.id);

    // The old account's finished game never lands in the new night.
    noteGamesNotTaken();
    const std::shared_ptr<std::stop_source> oldWork = endPostGameWork();
    const std::optional<Ctx> cancelPush = forgetSummonerState(resetGameIDs);
    noteLocalSummoner(facts, SummonerNote::kNewAccount);
    const RoomLink::Entered entered = roomLink->enter(id, stored, old.mode == kModeManual);
    oldWork->request_stop();
    // The start-up room or the room link replaces the account's old binding.
    if (entered.replaced) (void)roomLink->saveBinding(id, *entered.replaced);
    if (cancelPush) cancelPush->cancel();
    resetCrew();
    setupSync->reset();
    DamageShared()->SwitchAccountStorage(id, accountSessionPath(dataDir, id), remarksFilePath(dataDir), true);
    reportDataFiles();
    openOutboxLocked(id);
    // The status shows the account once its night is the open one.
    workspaces->enterAccount(id, puuid, gameName, tagLine);

    if (migrated) {
      addLog("ok", "已将历史旧数据按参战账号无损迁移至「" + (gameName.empty() ? id : gameName) + "」独立目录");
    }
    if (!gameName.empty()) {
      addLog("info", summonerChange ? "检测到切换账号，已瞬间切换至「" + gameName + "」专属算分板"
                                    : "当前登录召唤师: " + gameName);
    }
    syncHUD();
    if (!entered.keptConnection && !entered.target.room.empty()) startBoundRoomCheck(id, entered.target);
    return {true, true};
  }

  if (relogin) {
    const auto stored = roomLink->readBinding(id);
    noteLocalSummoner(facts, SummonerNote::kRelogin);
    const RoomLink::Resumed resumed = roomLink->resume(stored);
    DamageShared()->SetReadOnly(false);
    workspaces->resumeAccount(puuid, gameName, tagLine);
    if (!gameName.empty()) addLog("ok", "客户端已重新登录「" + gameName + "」，已退出离线清分并恢复可写算分板");
    syncHUD();
    if (resumed.verify) startBoundRoomCheck(id, resumed.target);
    return {false, true};
  }

  noteLocalSummoner(facts, SummonerNote::kUpdate);
  workspaces->renamed(gameName, tagLine);
  notifyUI();
  return {false, changed};
}

void Engine::switchToManualWorkspaceLocked() {
  const auto stored = roomLink->readBinding(kManualWorkspace);
  const RoomTarget target = roomLink->enter(kManualWorkspace, stored, false).target;
  leaveLiveRoom();
  setupSync->reset();
  DamageShared()->SwitchAccountStorage(kManualWorkspace, accountSessionPath(dataDir, kManualWorkspace),
                                       remarksFilePath(dataDir), false);
  reportDataFiles();
  openOutboxLocked(kManualWorkspace);
  workspaces->enterManual();
  syncHUD();
  if (!target.room.empty()) startBoundRoomCheck(kManualWorkspace, target);
}

void Engine::VerifyActiveRoomInBackground() {
  const auto [id, target] = roomLink->current();
  if (!target.room.empty()) startBoundRoomCheck(id, target);
}

void Engine::startBoundRoomCheck(const std::string& id, const RoomTarget& target) {
  tasks.spawn("bound-room-check",
              [this, id, target](std::stop_token stop) { verifyBoundRoomForAccount(id, target, stop); });
}

void Engine::verifyBoundRoomForAccount(const std::string& id, const RoomTarget& target, std::stop_token stop) {
  if (!protocol::IsValidRoomCode(target.room)) return;
  // Its own limit, and it ends with the program: the task is joined at a
  // stop, which must not wait out a silent room. A late answer is dropped
  // below.
  const auto got = cloudClient->VerifyRoom(roomCall(Ctx::child(Ctx::withStop(std::move(stop)), 5s)), target.server,
                                           target.room, target.pin);
  const RoomLink::Checked checked = roomLink->checked(RoomLink::Check::kBoundRoom, id, target.room, got);
  if (!checked.landed) return;  // a switch came first
  if (!got) {
    addLog("error", "绑定房间 " + target.room + " 失败: " + got.error().message);
    syncHUD();
    return;
  }
  if (checked.pinDropped) (void)roomLink->saveBinding(id, {checked.server, target.room, "", "", false});
  addLog("ok", "已恢复当前账号绑定的云端房间 " + target.room + "「" + got->Room.Name + "」");
  syncHUD();
  setupSync->reset();
  scheduleSetupPush(0ms);
  roomPushes->schedule(0ms);  // what waits for this room goes, what waits for another leaves
}

}  // namespace vt::engine
