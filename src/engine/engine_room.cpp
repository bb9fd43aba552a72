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
#include "engine/engine.h"
#include "engine/postgame/annotate.h"
#include "engine/room/room_call.h"
#include "engine/room/setup_sync.h"
#include "platform/localtime.h"
#include "protocol/links.h"
#include "protocol/room.h"

namespace vt::engine {
namespace {

using namespace std::chrono_literals;

// A bind that took effect but could not be written says which file and why,
// in the program's words; empty when both were written.
std::string saveErrorOf(const Status& config, const Status& binding) {
  // The settings file is named first; when both writes failed, the message speaks of that one
  // only.
  if (!config) return "房间绑定已生效，但设置文件未能保存：" + config.error().message;
  if (!binding) return "房间绑定已生效，但房间绑定文件未能保存：" + binding.error().message;
  return {};
}

}  // namespace

// Flattens the outcome to one status. A failure can therefore mean that the bind is in effect and
// only a file was not written; callers who must tell the two apart use BindRoomOutcome.
Status Engine::BindRoom(const Ctx& ctx, const std::string& server, const std::string& roomInput,
                        const std::string& pin, std::optional<bool> includeAllTeams) {
  auto bound = BindRoomOutcome(ctx, server, roomInput, pin, includeAllTeams);
  if (!bound) return std::unexpected(bound.error());
  if (!bound->saveError.empty()) return fail(bound->saveError);
  return {};
}

// An error comes back only when the room check fails. A file that could not be saved travels in
// the outcome's saveError, because the bind itself took effect.
Result<Engine::BindOutcome> Engine::BindRoomOutcome(const Ctx& ctx, const std::string& serverText,
                                                    const std::string& roomInput, const std::string& pinText,
                                                    std::optional<bool> includeAllTeams) {
  // The room field may hold more than a code: a server and PIN found in it fill in for those
  // fields when they are blank, and explicit fields win.
  const protocol::JoinTarget typed = protocol::ExtractJoinInput(roomInput);
  std::string server = text::trim(serverText);
  if (server.empty()) server = typed.server;
  std::string pinIn = pinText;
  if (text::isBlank(pinIn) && !typed.pin.empty()) pinIn = typed.pin;

  // The blank flag is taken from the raw text, so input in which no room was found is not reported
  // as a blank field.
  const auto [workspace, target] = roomLink->bind(server, typed.room, text::isBlank(roomInput), pinIn);
  // Written outside every lock; the file names the server just bound.
  const Status configSaved = settings->saveWithTeams(includeAllTeams);
  // Written before the server is asked, so the binding stays on disk even if the check fails. It
  // goes to the workspace that bind() returned, whichever is active by now.
  const Status bindingSaved = roomLink->saveBinding(workspace, {target.server, target.room, target.pin, "", false});
  if (workspace == kManualWorkspace) roomLink->setSessionBind(target, false);
  // Games queued for a room this bind leaves behind go once the new room is
  // confirmed (or at once on an unbind), on the re-send loop: never inside
  // this bind's time limit, and never for a room check that fails.

  if (target.room.empty()) {
    // An unbind needs no server call. The live room is left only if the link says this workspace
    // was unbound, and the outbox is told in either case.
    if (roomLink->unbound(workspace)) leaveLiveRoom();
    roomPushes->unbound(workspace);
    syncHUD();
    return BindOutcome{saveErrorOf(configSaved, bindingSaved)};
  }

  const auto got = cloudClient->VerifyRoom(roomCall(ctx), target.server, target.room, target.pin);
  // The answer is handed over before the error return below, so the room link learns of a failed
  // check as well as a good one.
  const RoomLink::Checked checked = roomLink->checked(RoomLink::Check::kBind, workspace, target.room, got);
  if (!got) {
    addLog("error", "绑定房间 " + target.room + " 失败: " + got.error().message);
    syncHUD();
    return std::unexpected(got.error());
  }
  Status saved = bindingSaved;
  // The file was written with the PIN before the check, so a dropped PIN needs a second write
  // without it; otherwise the next read would bring it back.
  if (checked.pinDropped) saved = roomLink->saveBinding(workspace, {target.server, target.room, "", "", false});
  // The workspace changed while the server was answering: no log line and no pushes, as they would
  // concern a room that is no longer the open one.
  if (!checked.landed) return BindOutcome{};
  addLog("ok", "已绑定云端房间 " + target.room + "「" + got->Room.Name + "」(" + target.server + ")");
  syncHUD();
  // The reset comes before the scheduling, so the push due at once starts from cleared sync state.
  setupSync->reset();
  scheduleSetupPush(0ms);
  roomPushes->schedule(0ms);
  // Uses the last binding write: if the PIN was dropped, the result of the rewrite replaces that
  // of the first write.
  return BindOutcome{saveErrorOf(configSaved, saved)};
}

// The link is parsed before anything else, so a malformed one leaves the current room and an
// offline checkout as they were.
Status Engine::ApplyURI(const Ctx& ctx, const std::string& link) {
  auto target = protocol::ParseVantorellURI(link);
  if (!target) {
    addLog("warn", "无效的 vantorell:// 链接: " + target.error().message);
    return std::unexpected(target.error());
  }
  // The read-only checkout is left before binding, so the bind does not start from inside it.
  if (IsOfflineCheckoutReadOnly()) (void)ExitOfflineCheckout();
  addLog("info", "收到一键协议拉起：房号 " + target->room + " (" + target->server + ")");
  if (auto bound = BindRoom(ctx, target->server, target->room, target->pin, std::nullopt); !bound) return bound;
  roomLink->forceSessionBind();
  return {};
}

// Sends the last shown game again, refreshed with the night's round where one exists. Each refusal
// comes before the network call, and state changes only after the server has accepted the record.
Status Engine::RepushLastIngest(const Ctx& ctx) {
  const std::shared_ptr<const Json> last = lastIngestRecord();
  const auto [workspace, target] = roomLink->current();
  const bool connected = roomLink->connected();
  MatchIngestPayload record;
  if (last) {
    try {
      from_json(*last, record);
    } catch (const std::exception&) {
      // A throw can leave the record half filled; emptying it sends an unreadable record into the
      // no-players refusal below, the same as having no game.
      record = {};
    }
  }
  if (record.Players.empty()) return fail("暂无可重推的最近战绩");
  if (record.MatchOutcome == "remake") return fail("最近一局为提前重开作废局，无需补推至云端");
  if (!protocol::IsValidRoomCode(target.room) || !connected) return fail("请先成功绑定有效的云端房间码后再重推");

  const auto& damage = DamageShared();
  // Rounds may have been changed since the game was first shown, so the annotation uses the
  // current round and roster. A remake round is not used.
  if (auto round = damage->RoundByGameID(record.GameID); round && !round->IsRemake) {
    annotateIngestWithRoundAndRoster(record, *round, damage->SharedSnapshot()->Players);
  }
  // Set for this request only and cleared after the push, so the record kept for display does not
  // carry the flag.
  record.ForceRepush = true;
  const auto pushed =
      cloudClient->PushMatchIngest(roomCall(Ctx::child(ctx, 8s)), target.server, target.room, target.pin, record);
  if (!pushed) {
    addLog("error", "手动重推最近战绩失败: " + pushed.error().message);
    return std::unexpected(pushed.error());
  }
  record.ForceRepush = false;
  noteIngestPushed(record, pushed->Duplicate, PushedBy::kRepush);
  // The game may still wait in the outbox; without the removal the re-send loop could deliver it
  // again. A failure is only logged, since the push has already succeeded.
  if (auto removed = roomPushes->remove(activeWorkspace(), record.GameID); !removed) {
    addLog("error", "保存待推送战绩失败: " + removed.error().message);
  }
  notifyUI();
  addLog("ok", "已成功补推最近战绩到房号 " + target.room + "（" + std::to_string(record.Players.size()) + "人）");
  return {};
}

// Pushes two live frames and then a finished game to the bound room, showing each locally only
// after the server took it. Any failed push or interrupted wait ends the run.
Result<MatchIngestPayload> Engine::RunDemoSimulation(const Ctx& ctx, bool fast) {
  const RoomTarget target = roomLink->target();
  const std::string& server = target.server;
  const std::string& room = target.room;
  const std::string& pin = target.pin;
  if (!protocol::IsValidRoomCode(room)) return fail("请先输入或绑定 4~16 位云端房间码再运行演示推送");
  addLog("info", "开始全链路演示推送 -> " + server + " / 房号 " + room);

  for (std::int64_t tick = 0; tick < 2; ++tick) {
    LiveTelemetryPayload frame = cloud::BuildDemoLiveTelemetry(tick);
    if (auto st = cloudClient->PushLiveTelemetry(roomCall(ctx), server, room, pin, frame); !st) {
      addLog("error", "演示实时遥测推送失败: " + st.error().message);
      return std::unexpected(st.error());
    }
    showDemoState(std::make_shared<const LiveTelemetryPayload>(frame), "InProgress");
    syncHUD();
    // False means cancelled or out of time, and stopped() picks the message. The pause follows
    // both frames, so it adds 240 ms in fast mode and 2.4 s otherwise.
    if (!ctx.sleepFor(fast ? 120ms : 1200ms)) return fail(ctx.stopped() ? "已取消" : "演示推送超时");
  }
  addLog("ok", "已推送对局中实时遥测（1F-5F 楼层 / KDA / 实时装备经济 / 五杀播报）");

  MatchIngestPayload record = cloud::BuildDemoMatchIngest();
  const auto pushed = cloudClient->PushMatchIngest(roomCall(ctx), server, room, pin, record);
  if (!pushed) {
    addLog("error", "演示局末精准战绩推送失败: " + pushed.error().message);
    return std::unexpected(pushed.error());
  }
  noteIngestPushed(record, pushed->Duplicate, PushedBy::kDemo);
  // The null frame goes with the end-of-game phase, so the last demo frame is not passed on as a
  // running game.
  showDemoState(nullptr, "EndOfGame");
  syncHUD();
  // Takes the first player's damage; the check keeps front() away from an empty list.
  const std::int64_t top = record.Players.empty() ? 0 : record.Players.front().Damage;
  addLog("ok", "演示赛后精准战绩已送达（" + std::to_string(record.Players.size()) + "人，最高伤害 " +
                   std::to_string(top) + "，检出禁选海克斯 ×" +
                   std::to_string(record.BannedAugmentsDetected.size()) + "）");
  return record;
}

}  // namespace vt::engine
