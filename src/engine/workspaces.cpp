// Account workspaces: each game account that logs in gets its own night,
// archive and bound room under accounts/<id>/; without one the manual
// workspace is used. The switch runs under accountMu from start to end and
// takes mu only briefly; room checks run in the background and drop an
// answer that arrives after the workspace or the room changed.

#include <mutex>
#include <shared_mutex>

#include "cloud/room_client.h"
#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/engine.h"
#include "engine/recent.h"
#include "engine/room_call.h"
#include "engine/session_internal.h"
#include "lcu/rest.h"
#include "protocol/room.h"

namespace vt::engine {
using namespace std::chrono_literals;

// Reading can also write the file again, and `resaved` tells how that went. A failed rewrite is
// logged and the binding is returned all the same.
std::optional<AccountCloudBinding> Engine::readBinding(const std::string& id) {
  Status resaved;
  auto b = readAccountCloudBinding(dataDir, id, now(), &resaved);
  if (!resaved) addLog("error", "保存账号房间绑定失败: " + resaved.error().message);
  return b;
}

// Logs a failure itself, which is why callers here may drop the returned status.
Status Engine::saveBinding(const std::string& id, const AccountCloudBinding& binding) {
  Status saved = saveAccountCloudBinding(dataDir, id, binding, now());
  if (!saved) addLog("error", "保存账号房间绑定失败: " + saved.error().message);
  return saved;
}

// The caller holds mu exclusively. Room and PIN are overwritten even by empty values, but an empty
// server keeps the one already in cfg.
void Engine::applyBindingLocked(const AccountCloudBinding& b) {
  cfg.RoomCode = b.RoomCode;
  cfg.Pin = b.Pin;
  if (!b.ServerURL.empty()) cfg.ServerURL = b.ServerURL;
}

// The caller holds mu exclusively. Game ids go on request: applyCurrentSummoner asks for it when
// the PUUID changed or when another account replaces one opened offline, and keeps them when the
// manual workspace gives way to the account of the same summoner.
void Engine::resetPerSummonerStateLocked(bool resetGameIDs) {
  clientSession->forgetSummoner();  // profiles, history seeding, seats, mode labels
  recent->forgetImages();  // another account's profile images
  if (resetGameIDs) games.forgetGames();
  delivered.forget();
  live->forget();
}

// Takes one of three paths under accountMu: a switch to another workspace, the return of the
// account that was open read-only, or a refresh of the identity fields. The first result is true
// just for a switch; the second tells whether the summoner, the account or its mode changed. With
// neither a PUUID nor a summoner id there is nobody to apply, so nothing is touched.
std::pair<bool, bool> Engine::applyCurrentSummoner(const Ctx& ctx, const std::string& puuidIn,
                                                   std::int64_t summonerID, const std::string& gameNameIn,
                                                   const std::string& tagLineIn, std::int64_t profileIconID,
                                                   std::int64_t level) {
  std::lock_guard account(accountMu);
  const std::string puuid = CleanPUUID(puuidIn);
  const std::string id = sanitizeAccountID(puuid);
  const std::string gameName = text::trim(gameNameIn);
  const std::string tagLine = text::trim(tagLineIn);
  if (puuid.empty() && summonerID == 0) return {false, false};

  std::string oldPUUID, oldID, oldMode;
  bool liveInRoom = false;
  {
    std::shared_lock lock(mu);
    oldPUUID = clientSession->local().puuid;
    oldID = activeAccountID;
    oldMode = accountMode;
    liveInRoom = live->roomHolds();
  }
  // An empty id never switches. Leaving the manual workspace counts as a switch whatever the ids
  // are; otherwise the ids decide: with A open in account mode, a login of A falls through to the
  // refresh at the end, while a login of B switches.
  const bool accountChange = !id.empty() && (id != oldID || oldMode == kModeManual);
  // The same account, still marked as an offline checkout: lifting the read-only state is enough,
  // and the storage is not switched.
  const bool relogin = !id.empty() && id == oldID && oldMode == kModeOfflineCheckout;
  const bool summonerChange = !oldPUUID.empty() && !puuid.empty() && oldPUUID != puuid;
  const bool changed = oldPUUID.empty() || summonerChange || accountChange;

  if (accountChange) {
    // Runs before cfg gets the new room, so the old account's room is still the current one, and
    // without mu, so its 2.5 s limit does not hold up readers of the status.
    if (oldMode == kModeAccount && liveInRoom) live->clear(Ctx::child(ctx, 2500ms));
    // Has to come before the binding is read and the storage is opened: the migration can write
    // both the legacy room and old rounds into this account's folder.
    const bool migrated = ensureAccountMigrated(puuid, id, gameName);
    const auto stored = readBinding(id);
    const bool resetGameIDs = summonerChange || (oldMode == kModeOfflineCheckout && id != oldID);

    std::optional<AccountCloudBinding> pending;
    std::optional<Ctx> cancelPush;
    std::shared_ptr<std::stop_source> oldWork;
    bool keepConnection = false;
    std::string server, room, pin;
    {
      // Identity, mode and room change in one hold of mu, so a reader sees the old account or the
      // new one and no mix. File work, cancels and logging wait until it is released.
      std::unique_lock lock(mu);
      // The old account's finished game never lands in the new night.
      oldWork = games.endWork();
      if (oldMode == kModeManual && pendingSessionBind && !pendingSessionBind->RoomCode.empty()) {
        // The exchange uses the pending room up even when it then loses. With ROOMA stored and
        // ROOMB pending, Force makes ROOMB the account's room; without Force, ROOMA stays and
        // ROOMB is forgotten.
        const PendingBind taken = *std::exchange(pendingSessionBind, std::nullopt);
        if (taken.Force || !stored || stored->RoomCode.empty()) {
          pending = AccountCloudBinding{taken.ServerURL, taken.RoomCode, taken.Pin, "", taken.Force};
          // Already connected to this very room: the status is kept and the background check
          // further down is skipped.
          keepConnection = cloudStatus == "connected" && cfg.RoomCode == taken.RoomCode;
        }
      }
      resetPerSummonerStateLocked(resetGameIDs);
      cancelPush = live->takeChampPush();
      clientSession->updateLocal([&](LocalIdentity& me) {
        me = LocalIdentity{puuid, summonerID > 0 ? summonerID : 0, gameName, tagLine, profileIconID, level};
      });
      clientSession->summonerChecked();
      accountMode = kModeAccount;
      activeAccountID = id;
      accountPUUID = puuid;
      accountName = gameName;
      accountTagLine = tagLine;
      // Cleared first, so an account with neither a pending nor a stored room ends up with none
      // instead of the previous account's.
      cfg.RoomCode.clear();
      cfg.Pin.clear();
      if (pending) {
        applyBindingLocked(*pending);
      } else if (stored && !stored->RoomCode.empty()) {
        applyBindingLocked(*stored);
      }
      if (keepConnection) {
        cloudStatus = "connected";
        cloudError.clear();
      } else {
        cloudStatus = "unbound";
        cloudError.clear();
        roomName.clear();
        hasPin = false;
      }
      telemetryPausedReason.clear();
      live->roomGone();
      server = cfg.ServerURL;
      room = cfg.RoomCode;
      pin = cfg.Pin;
    }
    // request_stop runs registered stop callbacks on this thread, so it waits until mu is free; a
    // callback that takes mu would otherwise deadlock.
    oldWork->request_stop();
    // The start-up room or the room link replaces the account's old binding.
    if (pending) (void)saveBinding(id, *pending);
    if (cancelPush) cancelPush->cancel();
    crew.resetCrewState();
    resetSetupSyncForRebind();
    // The storage is switched before the outbox opens, because opening it settles leftover games
    // against the night just loaded.
    damage->SwitchAccountStorage(id, accountSessionPath(dataDir, id), remarksFilePath(dataDir), true);
    openOutboxLocked(id);
    // The start-up room or a room link took the place of the account's own.
    if (pending) roomPushes->dropOtherRooms(id, server, room);

    if (migrated) {
      addLog("ok", "已将历史旧数据按参战账号无损迁移至「" + (gameName.empty() ? id : gameName) + "」独立目录");
    }
    if (!gameName.empty()) {
      addLog("info", summonerChange ? "检测到切换账号，已瞬间切换至「" + gameName + "」专属算分板"
                                    : "当前登录召唤师: " + gameName);
    }
    syncHUD();
    if (!keepConnection && !room.empty()) startBoundRoomCheck(id, server, room, pin);
    return {true, true};
  }

  if (relogin) {
    const auto stored = readBinding(id);
    bool verify = false;
    std::string server, room, pin;
    {
      std::unique_lock lock(mu);
      // Blank names and zero numbers keep the known values; the PUUID and the tag line are taken
      // as given.
      clientSession->updateLocal([&](LocalIdentity& me) {
        me.puuid = puuid;
        if (summonerID > 0) me.summonerID = summonerID;
        if (!gameName.empty()) me.name = gameName;
        me.tagLine = tagLine;
        if (profileIconID > 0) me.iconID = profileIconID;
        if (level > 0) me.level = level;
      });
      clientSession->summonerChecked();
      if (!gameName.empty()) accountName = gameName;
      accountTagLine = tagLine;
      accountMode = kModeAccount;
      accountPUUID = puuid;
      // A room already in cfg wins; the stored binding just fills a gap.
      if (cfg.RoomCode.empty() && stored && !stored->RoomCode.empty()) applyBindingLocked(*stored);
      verify = !cfg.RoomCode.empty() && cloudStatus != "connected";
      server = cfg.ServerURL;
      room = cfg.RoomCode;
      pin = cfg.Pin;
    }
    damage->SetReadOnly(false);
    if (!gameName.empty()) addLog("ok", "客户端已重新登录「" + gameName + "」，已退出离线清分并恢复可写算分板");
    syncHUD();
    if (verify) startBoundRoomCheck(id, server, room, pin);
    return {false, true};
  }

  {
    // The same account, or an identity without a usable account id. Account name and tag line
    // follow just in account mode, so those of the manual workspace stay blank.
    std::unique_lock lock(mu);
    clientSession->updateLocal([&](LocalIdentity& me) {
      if (!puuid.empty()) me.puuid = puuid;
      if (summonerID > 0) me.summonerID = summonerID;
      if (!gameName.empty()) me.name = gameName;
      if (!tagLine.empty()) me.tagLine = tagLine;
      if (profileIconID > 0) me.iconID = profileIconID;
      if (level > 0) me.level = level;
    });
    clientSession->summonerChecked();
    if (!gameName.empty() && accountMode == kModeAccount) accountName = gameName;
    if (!tagLine.empty() && accountMode == kModeAccount) accountTagLine = tagLine;
  }
  notifyUI();
  return {false, changed};
}

// The caller holds accountMu but not mu, which is taken here. The order is that of an account
// switch: read the binding, swap mode and room under mu, then load the storage, open the outbox
// and start the check. The session's summoner is left alone; just the account fields are blanked.
void Engine::switchToManualWorkspaceLocked() {
  const auto stored = readBinding(kManualWorkspace);
  std::string server, room, pin;
  std::optional<Ctx> cancelPush;
  {
    std::unique_lock lock(mu);
    accountMode = kModeManual;
    activeAccountID = kManualWorkspace;
    accountPUUID.clear();
    accountName.clear();
    accountTagLine.clear();
    cfg.RoomCode.clear();
    cfg.Pin.clear();
    if (stored && !stored->RoomCode.empty()) applyBindingLocked(*stored);
    // Stays unbound even with a stored room, until the background check below has its answer.
    cloudStatus = "unbound";
    cloudError.clear();
    roomName.clear();
    telemetryPausedReason.clear();
    hasPin = false;
    live->roomGone();
    cancelPush = live->takeChampPush();
    server = cfg.ServerURL;
    room = cfg.RoomCode;
    pin = cfg.Pin;
  }
  if (cancelPush) cancelPush->cancel();
  resetSetupSyncForRebind();
  damage->SwitchAccountStorage(kManualWorkspace, accountSessionPath(dataDir, kManualWorkspace),
                               remarksFilePath(dataDir), false);
  openOutboxLocked(kManualWorkspace);
  syncHUD();
  if (!room.empty()) startBoundRoomCheck(kManualWorkspace, server, room, pin);
}

void Engine::VerifyActiveRoomInBackground() {
  std::string id, server, room, pin;
  {
    std::shared_lock lock(mu);
    id = activeAccountID.empty() ? kManualWorkspace : activeAccountID;
    server = cfg.ServerURL;
    room = cfg.RoomCode;
    pin = cfg.Pin;
  }
  if (!room.empty()) startBoundRoomCheck(id, server, room, pin);
}

void Engine::startBoundRoomCheck(const std::string& id, const std::string& server, const std::string& roomCode,
                                 const std::string& pin) {
  // Captured by value: the task may run after the caller's strings are gone.
  tasks.spawn("bound-room-check", [this, id, server, roomCode, pin](std::stop_token) {
    verifyBoundRoomForAccount(id, server, roomCode, pin);
  });
}

void Engine::verifyBoundRoomForAccount(const std::string& id, const std::string& server,
                                       const std::string& roomCode, const std::string& pin) {
  if (!protocol::IsValidRoomCode(roomCode)) return;
  // Its own limit: a late answer is dropped below, never waited for by a stop.
  const auto got = cloudClient->VerifyRoom(roomCall(Ctx::fresh(5s)), server, roomCode, pin);
  bool dropPin = false;
  std::string boundServer;
  {
    std::unique_lock lock(mu);
    // mu was free during the call. If ROOMA was asked for and another account took over meanwhile,
    // the answer would mark the new workspace as connected, so it is dropped without a log line.
    if (activeAccountID != id || cfg.RoomCode != roomCode) return;  // a switch came first
    if (!got) {
      // Room and PIN stay in cfg, so a later check can try them again. The error text doubles as
      // the reason telemetry is paused.
      cloudStatus = "error";
      cloudError = got.error().message;
      telemetryPausedReason = cloudError;
    } else {
      cloudStatus = "connected";
      cloudError.clear();
      telemetryPausedReason.clear();
      roomName = got->Room.Name;
      hasPin = got->HasPin;
      // The room has no PIN, so ours is cleared here and, once mu is released, in the saved
      // binding too; otherwise the next login would load it back.
      if (!got->HasPin && !cfg.Pin.empty()) {
        cfg.Pin.clear();
        dropPin = true;
      }
      boundServer = cfg.ServerURL;
    }
  }
  if (!got) {
    addLog("error", "绑定房间 " + roomCode + " 失败: " + got.error().message);
    syncHUD();
    return;
  }
  if (dropPin) (void)saveBinding(id, {boundServer, roomCode, "", "", false});
  addLog("ok", "已恢复当前账号绑定的云端房间 " + roomCode + "「" + got->Room.Name + "」");
  syncHUD();
  // Reached just for a confirmed room: the setup sync starts over and a push is scheduled without
  // delay.
  resetSetupSyncForRebind();
  scheduleSetupPush(0ms);
}

}  // namespace vt::engine
