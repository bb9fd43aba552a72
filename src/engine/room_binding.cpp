// Binding the workspace's room (from the panel, a room link or the command
// line), re-pushing the last game and the end-to-end demo push. No lock is
// held across a room-server call; a check's answer lands only while the
// workspace that started it is still the active one.

#include <mutex>
#include <shared_mutex>
#include <thread>

#include "cloud/demo.h"
#include "cloud/room_client.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/annotate.h"
#include "engine/engine.h"
#include "engine/room_call.h"
#include "platform/localtime.h"
#include "protocol/links.h"
#include "protocol/room.h"

namespace vt::engine {
namespace {

using namespace std::chrono_literals;

// An empty account id means the manual workspace; comparing raw ids would make "" and
// kManualWorkspace look like two workspaces.
std::string workspaceOf(const std::string& id) { return id.empty() ? kManualWorkspace : id; }

// A bind that took effect but could not be written says which file and why,
// in the program's words.
Status savedOrSay(const Status& config, const Status& binding) {
  if (!config) return fail("房间绑定已生效，但设置文件未能保存：" + config.error().message);
  if (!binding) return fail("房间绑定已生效，但房间绑定文件未能保存：" + binding.error().message);
  return {};
}

}  // namespace

// Changes and saves the target first, then asks the server, so a failed check returns an error but
// leaves the room bound and stored. A blank roomInput unbinds and returns before the check.
Status Engine::BindRoom(const Ctx& ctx, const std::string& serverText, const std::string& roomInput,
                        const std::string& pinText, std::optional<bool> includeAllTeams) {
  const protocol::JoinTarget typed = protocol::ExtractJoinInput(roomInput);
  std::string server = text::trim(serverText);
  if (server.empty()) server = typed.server;
  std::string pinIn = pinText;
  if (text::isBlank(pinIn) && !typed.pin.empty()) pinIn = typed.pin;

  std::string workspace, boundServer, room, pin;
  Status configSaved;
  {
    std::unique_lock lock(mu);
    // Both must be read before the assignments below, because the PIN rule compares against them.
    const std::string prevRoom = cfg.RoomCode;
    const std::string prevServer = cfg.ServerURL;
    if (!server.empty()) cfg.ServerURL = protocol::NormalizeServerURL(server);
    // Three inputs, three results: "roomb" gives ROOMB, blank text clears the room, and text in
    // which no code is found, such as "房号" alone, leaves the bound room in place to be checked
    // again.
    if (!typed.room.empty()) {
      cfg.RoomCode = protocol::NormalizeRoomCode(typed.room);
    } else if (text::isBlank(roomInput)) {
      cfg.RoomCode.clear();
    }
    // A PIN belongs to one room on one server: it never follows the room
    // code to another server.
    if (!text::isBlank(pinIn)) {
      cfg.Pin = text::trim(pinIn);
    } else if (cfg.RoomCode.empty() || cfg.RoomCode != prevRoom || cfg.ServerURL != prevServer) {
      // With ROOMB and PIN 1234 bound, a blank PIN keeps 1234 for "roomb" on the same server and
      // clears it for ROOMA. The room codes are compared after normalizing, so letter case is not
      // a change.
      cfg.Pin.clear();
    }
    if (includeAllTeams) cfg.IncludeAllTeams = *includeAllTeams;
    telemetryPausedReason.clear();
    workspace = workspaceOf(activeAccountID);
    boundServer = cfg.ServerURL;
    room = cfg.RoomCode;
    pin = cfg.Pin;
    configSaved = saveConfigLocked();
  }
  reportConfigSave(configSaved);
  const Status bindingSaved = saveBinding(workspace, {boundServer, room, pin, "", false});
  // The manual workspace also leaves a pending bind for a later login, and unbinding withdraws it.
  // The final false means not forced; ApplyURI puts true there.
  if (workspace == kManualWorkspace) {
    std::unique_lock lock(mu);
    if (room.empty()) {
      pendingSessionBind.reset();
    } else {
      pendingSessionBind = PendingBind{boundServer, room, pin, false};
    }
  }
  // Reads activeAccountID, so call it with mu held.
  auto stillActive = [&] { return workspaceOf(activeAccountID) == workspace; };
  // Games queued for the room this bind left behind will not reach it.
  roomPushes->dropOtherRooms(workspace, boundServer, room);

  if (room.empty()) {
    std::optional<Ctx> cancelPush;
    {
      std::unique_lock lock(mu);
      if (stillActive()) {
        cloudStatus = "unbound";
        cloudError.clear();
        roomName.clear();
        hasPin = false;
        live->roomGone();
        cancelPush = live->takeChampPush();
      }
    }
    if (cancelPush) cancelPush->cancel();
    syncHUD();
    return savedOrSay(configSaved, bindingSaved);
  }

  const auto got = cloudClient->VerifyRoom(roomCall(ctx), boundServer, room, pin);
  if (!got) {
    {
      std::unique_lock lock(mu);
      // After a switch the status fields describe another workspace and are left alone; the log
      // line and the returned error still report the failure.
      if (stillActive()) {
        cloudStatus = "error";
        cloudError = got.error().message;
        telemetryPausedReason = cloudError;
      }
    }
    addLog("error", "绑定房间 " + room + " 失败: " + got.error().message);
    syncHUD();
    return std::unexpected(got.error());
  }

  bool unchanged = false;
  bool dropPin = false;
  {
    std::unique_lock lock(mu);
    unchanged = stillActive();
    if (unchanged) {
      cloudStatus = "connected";
      cloudError.clear();
      telemetryPausedReason.clear();
      roomName = got->Room.Name;
      hasPin = got->HasPin;
      // The server says the room has no PIN, so ours is removed from the settings, the pending
      // bind and, below, the binding file: ROOMA with 5555 ends up with an empty PIN. Comparing
      // RoomCode covers a second bind that changed the room during this check.
      if (!got->HasPin && !cfg.Pin.empty() && cfg.RoomCode == room) {
        cfg.Pin.clear();
        dropPin = true;
        if (pendingSessionBind && pendingSessionBind->RoomCode == room) pendingSessionBind->Pin.clear();
      }
    }
  }
  Status saved = bindingSaved;
  if (dropPin) saved = saveBinding(workspace, {boundServer, room, "", "", false});
  // A switch during the check ends in a quiet success: no log line, and no pushes scheduled on
  // behalf of a workspace that is no longer active.
  if (!unchanged) return {};
  addLog("ok", "已绑定云端房间 " + room + "「" + got->Room.Name + "」(" + boundServer + ")");
  syncHUD();
  // The reset has to come before the scheduling: the push is due at once and could otherwise run
  // on the sync state of the earlier room.
  resetSetupSyncForRebind();
  scheduleSetupPush(0ms);
  roomPushes->schedule(0ms);
  return savedOrSay(configSaved, saved);
}

// The link is parsed before anything changes, so a bad one leaves an offline checkout open. An
// error from BindRoom returns before the forced mark is set.
Status Engine::ApplyURI(const Ctx& ctx, const std::string& link) {
  auto target = protocol::ParseVantorellURI(link);
  if (!target) {
    addLog("warn", "无效的 vantorell:// 链接: " + target.error().message);
    return std::unexpected(target.error());
  }
  if (IsOfflineCheckoutReadOnly()) (void)ExitOfflineCheckout();
  addLog("info", "收到一键协议拉起：房号 " + target->room + " (" + target->server + ")");
  if (auto bound = BindRoom(ctx, target->server, target->room, target->pin, std::nullopt); !bound) return bound;
  std::unique_lock lock(mu);
  if (workspaceOf(activeAccountID) == kManualWorkspace && !cfg.RoomCode.empty()) {
    // Built from cfg, not from the link, because BindRoom normalized the room and server and may
    // have dropped the PIN. The true lets this room win over the one stored for the account that
    // logs in next.
    pendingSessionBind = PendingBind{cfg.ServerURL, cfg.RoomCode, cfg.Pin, true};
  }
  return {};
}

Status Engine::RepushLastIngest(const Ctx& ctx) {
  std::shared_ptr<const Json> last;
  std::string server, room, pin, status;
  {
    std::shared_lock lock(mu);
    last = delivered.record();
    server = cfg.ServerURL;
    room = cfg.RoomCode;
    pin = cfg.Pin;
    status = cloudStatus;
  }
  MatchIngestPayload record;
  if (last) {
    try {
      // from_json may fill part of the record before it throws, so the record is emptied on
      // failure. It then gets the same answer as having no game at all.
      from_json(*last, record);
    } catch (const std::exception&) {
      record = {};
    }
  }
  if (record.Players.empty()) return fail("暂无可重推的最近战绩");
  if (record.MatchOutcome == "remake") return fail("最近一局为提前重开作废局，无需补推至云端");
  if (!protocol::IsValidRoomCode(room) || status != "connected") return fail("请先成功绑定有效的云端房间码后再重推");

  if (auto round = damage->RoundByGameID(record.GameID); round && !round->IsRemake) {
    annotateIngestWithRoundAndRoster(record, *round, damage->SharedSnapshot()->Players);
  }
  record.ForceRepush = true;
  const auto pushed = cloudClient->PushMatchIngest(roomCall(Ctx::child(ctx, 8s)), server, room, pin, record);
  if (!pushed) {
    addLog("error", "手动重推最近战绩失败: " + pushed.error().message);
    return std::unexpected(pushed.error());
  }
  // The flag belongs to the request, so it is cleared before the record is stored for display.
  record.ForceRepush = false;
  std::string workspace;
  {
    std::unique_lock lock(mu);
    workspace = workspaceOf(activeAccountID);
    // A duplicate answer counts as delivered too, but as kRepeated: when one game is pushed twice,
    // the first push raises the pushed count and the second does not.
    delivered.show(std::make_shared<const Json>(Json(record)), record.GameID,
                   pushed->Duplicate ? LastDelivered::Push::kRepeated : LastDelivered::Push::kPushed, /*stamp=*/false);
    if (const auto id = GameId::parse(record.GameID)) games.markSeen(*id);
  }
  // Without this a waiting copy would be sent again. A failed removal is logged, yet the call
  // succeeds because the room has the game.
  if (auto removed = roomPushes->remove(workspace, record.GameID); !removed) {
    addLog("error", "保存待推送战绩失败: " + removed.error().message);
  }
  notifyUI();
  addLog("ok", "已成功补推最近战绩到房号 " + room + "（" + std::to_string(record.Players.size()) + "人）");
  return {};
}

// Shows each demo frame and the final game locally after the server has accepted it; the first
// failed push ends the run. It needs a valid room code but not a connected status, and the game
// does not pass through the queue of waiting pushes.
Result<MatchIngestPayload> Engine::RunDemoSimulation(const Ctx& ctx, bool fast) {
  std::string server, room, pin;
  {
    std::shared_lock lock(mu);
    server = cfg.ServerURL;
    room = cfg.RoomCode;
    pin = cfg.Pin;
  }
  if (!protocol::IsValidRoomCode(room)) return fail("请先输入或绑定 4~16 位云端房间码再运行演示推送");
  addLog("info", "开始全链路演示推送 -> " + server + " / 房号 " + room);

  for (std::int64_t tick = 0; tick < 2; ++tick) {
    LiveTelemetryPayload frame = cloud::BuildDemoLiveTelemetry(tick);
    if (auto st = cloudClient->PushLiveTelemetry(roomCall(ctx), server, room, pin, frame); !st) {
      addLog("error", "演示实时遥测推送失败: " + st.error().message);
      return std::unexpected(st.error());
    }
    {
      std::unique_lock lock(mu);
      live->showDemo(std::make_shared<const LiveTelemetryPayload>(frame));
      clientSession->notePhase("InProgress");
    }
    syncHUD();
    if (!ctx.sleepFor(fast ? 120ms : 1200ms)) return fail(ctx.stopped() ? "已取消" : "演示推送超时");
  }
  addLog("ok", "已推送对局中实时遥测（1F-5F 楼层 / KDA / 实时装备经济 / 五杀播报）");

  MatchIngestPayload record = cloud::BuildDemoMatchIngest();
  const auto pushed = cloudClient->PushMatchIngest(roomCall(ctx), server, room, pin, record);
  if (!pushed) {
    addLog("error", "演示局末精准战绩推送失败: " + pushed.error().message);
    return std::unexpected(pushed.error());
  }
  {
    std::unique_lock lock(mu);
    live->showDemo(nullptr);
    delivered.show(std::make_shared<const Json>(Json(record)), record.GameID,
                   pushed->Duplicate ? LastDelivered::Push::kRepeated : LastDelivered::Push::kPushed);
    clientSession->notePhase("EndOfGame");
  }
  syncHUD();
  const std::int64_t top = record.Players.empty() ? 0 : record.Players.front().Damage;
  addLog("ok", "演示赛后精准战绩已送达（" + std::to_string(record.Players.size()) + "人，最高伤害 " +
                   std::to_string(top) + "，检出禁选海克斯 ×" +
                   std::to_string(record.BannedAugmentsDetected.size()) + "）");
  return record;
}

}  // namespace vt::engine
