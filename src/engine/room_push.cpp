// Finished games on their way to the bound room: the outbox that keeps each
// one until the room acknowledges it, the push of one game, and the loop
// that re-sends what waits, oldest first, with a back-off.

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "cloud/room_client.h"
#include "common/rfc3339.h"
#include "damage/engine.h"
#include "engine/annotate.h"
#include "engine/engine.h"
#include "engine/room_call.h"
#include "protocol/room.h"

namespace vt::engine {
namespace {

// An answer by which the room refuses this game for good: asking again
// would get the same. 408 and 429 ask to come back later.
bool refusedForGood(const Error& err) {
  // An error without an HTTP status, such as a lost connection, is not a refusal and keeps the
  // game queued. 403 is final; 408, 429 and 500 are tried again.
  const auto http = cloud::asHTTPError(err);
  return http && http->StatusCode >= 400 && http->StatusCode < 500 && http->StatusCode != 408 &&
         http->StatusCode != 429;
}

}  // namespace

// Reads activeAccountID, so mu must be held, shared or exclusive.
std::string Engine::activeWorkspaceLocked() const {
  return activeAccountID.empty() ? std::string(kManualWorkspace) : activeAccountID;
}

void Engine::openOutboxLocked(const std::string& workspace) {
  const std::string path = platform::joinPath(accountDirPath(dataDir, workspace), kOutboxFileName);
  if (auto note = outbox.open(workspace, path, now())) addLog("warn", *note);
  notifyUI();
  if (outbox.size() > 0) scheduleOutbox(std::chrono::milliseconds(0));
}

// The entry stores the server and room but not the PIN; a re-send takes the PIN from the current
// settings.
Status Engine::queueForRoom(const std::string& workspace, const RoomTarget& target,
                            const MatchIngestPayload& record) {
  OutboxEntry e;
  e.GameID = record.GameID;
  e.ServerURL = target.server;
  e.RoomCode = target.room;
  e.QueuedAt = formatRFC3339UTC(now());
  e.Record = Json(record);
  Status st = outbox.put(workspace, std::move(e));
  notifyUI();
  return st;
}

// Sends one queued game and returns kAcked, kRefused (dropped from the queue), kFailed (still
// queued) or kBusy (claimed by another caller). errorText is filled for kFailed alone.
Engine::PushOutcome Engine::pushQueued(const std::string& workspace, const RoomTarget& target,
                                       const OutboxEntry& entry,
                                       const std::function<std::string(const std::string&)>& successLog,
                                       std::string* errorText) {
  // The claim keeps two callers from sending the same game at once; each path below must release
  // it, or the game could not be claimed again.
  if (!outbox.claim(entry.GameID)) return PushOutcome::kBusy;
  MatchIngestPayload record;
  try {
    from_json(entry.Record, record);
  } catch (const std::exception&) {
    outbox.release(entry.GameID);
    (void)outbox.remove(workspace, entry.GameID);
    addLog("error", "待推送战绩 (gameId=" + entry.GameID + ") 已损坏，无法推送到房间，已移除");
    return PushOutcome::kRefused;
  }
  // Its own limit: neither a client session's end nor a switch stops it.
  auto answer = cloudClient->PushMatchIngest(roomCall(Ctx::child(lifetime, timings.ingestPushLimit)), target.server,
                                             target.room, target.pin, record);
  outbox.release(entry.GameID);
  if (!answer) {
    if (refusedForGood(answer.error())) {
      (void)outbox.remove(workspace, entry.GameID);
      addLog("error", fmt::format("房间 {} 拒收对局 (gameId={})：{}；已不再重推", target.room, entry.GameID,
                                  answer.error().message));
      notifyUI();
      return PushOutcome::kRefused;
    }
    if (errorText) *errorText = answer.error().message;
    return PushOutcome::kFailed;
  }
  // The room has the game, so a failed removal is logged and the outcome stays kAcked.
  if (auto removed = outbox.remove(workspace, entry.GameID); !removed) {
    addLog("error", "保存待推送战绩失败: " + removed.error().message);
  }
  {
    std::unique_lock lock(mu);
    seenGameIDs.insert(entry.GameID);
    // A re-sent older game must not mark the one on display as pushed, and a duplicate does not
    // raise the count.
    if (lastIngestGameID == entry.GameID) lastIngestPushed = true;
    if (!answer->Duplicate) ++pushedCount;
  }
  addLog("ok", successLog(target.room));
  {
    std::lock_guard lock(outboxDueMu);
    outboxBackoff.succeeded();
  }
  // The room answers again: whatever else waits goes now.
  if (outbox.size() > 0) scheduleOutbox(std::chrono::milliseconds(0));
  return PushOutcome::kAcked;
}

void Engine::dropOutboxForOtherRoom(const std::string& workspace, const std::string& server,
                                    const std::string& room) {
  if (outbox.workspace() != workspace) return;
  for (const auto& e : outbox.entries()) {
    // An entry stays when both its room and its server match the new binding, so the same code on
    // another server is dropped. An empty room means unbound and drops every entry.
    if (!room.empty() && e.RoomCode == room && e.ServerURL == server) continue;
    (void)outbox.remove(workspace, e.GameID);
    addLog("warn", fmt::format("房间已{}：对局 (gameId={}) 未推送到房间 {}，已不再重推", room.empty() ? "解绑" : "更换",
                               e.GameID, e.RoomCode));
  }
  notifyUI();
}

void Engine::scheduleOutbox(std::chrono::milliseconds in) {
  {
    std::lock_guard lock(outboxDueMu);
    const auto at = std::chrono::steady_clock::now() + in;
    // The earliest due time wins: with a re-send due in 30 s, a call with 0 moves it to now, while
    // a later call with 60 s changes nothing.
    if (!outboxDue || at < *outboxDue) outboxDue = at;
  }
  outboxWake.raise();
}

void Engine::outboxPushFailed() {
  std::chrono::milliseconds wait{};
  {
    std::lock_guard lock(outboxDueMu);
    wait = outboxBackoff.failed();
  }
  // scheduleOutbox locks outboxDueMu itself, so it is called after the block above has released
  // it.
  scheduleOutbox(wait);
}

// False means a game failed but may be retried, and makes the loop back off. True also covers an
// outbox of another workspace or an unusable room code, where a timed retry would not help.
bool Engine::resendOutbox() {
  std::string workspace;
  RoomTarget target;
  {
    std::shared_lock lock(mu);
    workspace = activeWorkspaceLocked();
    target = {cfg.ServerURL, cfg.RoomCode, cfg.Pin};
  }
  if (outbox.workspace() != workspace || !protocol::IsValidRoomCode(target.room)) return true;
  for (const auto& e : outbox.entries()) {
    // Queued for another room: the binding's change drops it, not a re-send.
    if (e.RoomCode != target.room || e.ServerURL != target.server) continue;
    const auto outcome = pushQueued(workspace, target, e, [&e](const std::string& room) {
      return fmt::format("已补推对局 (gameId={}) 到云端房间 {}", e.GameID, room);
    });
    // The first failure ends the pass, so later games do not overtake this one or run into the
    // same trouble. A busy or refused game does not hold up the rest.
    if (outcome == PushOutcome::kFailed) return false;
  }
  return true;
}

void Engine::runOutboxLoop(const Ctx& ctx) {
  bool warned = false;
  while (!ctx.done()) {
    std::optional<std::chrono::steady_clock::time_point> due;
    {
      std::lock_guard lock(outboxDueMu);
      due = outboxDue;
    }
    if (!due) {
      outboxWake.wait(ctx.token());
      continue;
    }
    // A wake here may mean an earlier due time, so the loop starts over and reads it again instead
    // of sending.
    if (std::chrono::steady_clock::now() < *due) {
      (void)outboxWake.wait_until(ctx.token(), *due);
      continue;
    }
    {
      std::lock_guard lock(outboxDueMu);
      // Cleared before sending, so a schedule call made during resendOutbox sets a new due time
      // that survives; clearing it afterwards would lose that request.
      outboxDue.reset();
    }
    if (resendOutbox()) {
      warned = false;
      continue;
    }
    // One line per run of failures; the status shows how many games wait.
    if (!warned) {
      addLog("warn", fmt::format("{} 局战绩暂未同步到房间，稍后自动重推", outbox.size()));
      warned = true;
    }
    outboxPushFailed();
  }
}

}  // namespace vt::engine
