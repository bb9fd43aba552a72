/*
 * Delivers games to the room from one outbox for the open workspace and parked ones for the
 * others. A queued game is marked held, which keeps the retry loop off it until its holder pushes
 * it or lets it go. The loop sleeps until one due time; a round then settles pending games, drops
 * those of rooms left behind, pushes the open outbox and last the parked ones. One lock guards the
 * parked outboxes, another the due time, back-off, held marks and last unbind; neither is held
 * during a push.
 */
#include "engine/room/room_pushes.h"

#include <fmt/format.h>

#include <tuple>

#include "common/rfc3339.h"
#include "protocol/room.h"

namespace vt::engine {
namespace {

// An answer by which the room refuses this game for good: asking again
// would get the same. 408 and 429 ask to come back later.
bool refusedForGood(const Error& err) {
  // A 404 gives true; a 503, or an error that carries no HTTP status, gives false and the game
  // stays queued.
  const auto http = cloud::asHTTPError(err);
  return http && http->StatusCode >= 400 && http->StatusCode < 500 && http->StatusCode != 408 &&
         http->StatusCode != 429;
}

}  // namespace

// outbox_ and backoff_ read o_, since o is moved from by then; o_ must therefore be declared
// before both in the class.
RoomPushes::RoomPushes(Services& services, const RoomLink& room, Host& host, Options o)
    : services_(services),
      room_(room),
      host_(host),
      o_(std::move(o)),
      outbox_(o_.write),
      backoff_(o_.timings.retryFirst, o_.timings.retryMax) {}

void RoomPushes::open(const std::string& workspace, const std::string& path) {
  {
    // Out of the parked ones before its file is read as the open outbox.
    std::lock_guard lock(parkedMu_);
    parked_.erase(workspace);
    countParkedLocked();
  }
  if (auto note = outbox_.open(workspace, path, services_.now())) services_.log("warn", *note);
  parkOthers(workspace);
  services_.changed();
  if (outbox_.size() > 0 || parkedWaiting_.load() > 0) schedule(std::chrono::milliseconds(0));
}

// A box already loaded is kept and only its target is read again; the recount must follow, as it
// depends on the targets.
void RoomPushes::parkOthers(const std::string& open) {
  const auto files = host_.workspaceOutboxes();
  std::lock_guard lock(parkedMu_);
  for (const auto& [workspace, path] : files) {
    if (workspace == open) continue;
    Parked& p = parked_[workspace];
    if (!p.box) {
      p.box = std::make_unique<RoomOutbox>(o_.write);
      if (auto note = p.box->open(workspace, path, services_.now())) services_.log("warn", *note);
    }
    // Read again at every switch: the workspace just left may have bound another room.
    p.target = host_.boundRoomOf(workspace);
  }
  countParkedLocked();
}

// Needs parkedMu_ held. Counts afresh rather than adjusting: with three parked games of which two
// are for the room now bound, it stores 2. The atomic lets waiting() read the number without the
// lock.
void RoomPushes::countParkedLocked() {
  std::size_t n = 0;
  for (const auto& [workspace, p] : parked_) {
    if (p.box && p.target && protocol::IsValidRoomCode(p.target->room)) {
      n += p.box->sizeFor(p.target->server, p.target->room);
    }
  }
  parkedWaiting_.store(n, std::memory_order_release);
}

// Copies the games to send under parkedMu_ and pushes them after its release, because a push may
// take as long as pushLimit. False means an error that may pass; the games after it wait for the
// next round.
bool RoomPushes::resendParked() {
  std::vector<std::tuple<std::string, Target, std::vector<OutboxEntry>>> rounds;
  {
    std::lock_guard lock(parkedMu_);
    for (const auto& [workspace, p] : parked_) {
      if (!p.box || !p.target || !protocol::IsValidRoomCode(p.target->room)) continue;
      std::vector<OutboxEntry> mine;
      for (auto& e : p.box->entries()) {
        // A pending game waits for its own workspace, which settles it once open.
        if (e.Pending) continue;
        if (e.RoomCode == p.target->room && e.ServerURL == p.target->server) mine.push_back(std::move(e));
      }
      if (!mine.empty()) rounds.emplace_back(workspace, *p.target, std::move(mine));
    }
  }
  for (const auto& [workspace, target, games] : rounds) {
    for (const auto& e : games) {
      MatchIngestPayload record;
      try {
        from_json(e.Record, record);
      } catch (const std::exception&) {
        continue;  // kept for its workspace, which sets it aside once open
      }
      if (!outbox_.claim(e.GameID)) continue;  // the open outbox pushes it now
      auto answer = o_.push(Ctx::child(lifetime_, o_.timings.pushLimit), target, record);
      outbox_.release(e.GameID);
      if (!answer) {
        if (!refusedForGood(answer.error())) return false;
        parkedDone(workspace, e.GameID);
        services_.log("error", fmt::format("房间 {} 拒收对局 (gameId={})：{}；已不再重推", target.room, e.GameID,
                                    answer.error().message));
        continue;
      }
      // Removed only after the room's answer: a stop in between sends the game again rather than
      // losing it.
      parkedDone(workspace, e.GameID);
      services_.log("ok", fmt::format("已补推对局 (gameId={}) 到云端房间 {}", e.GameID, target.room));
      std::lock_guard lock(dueMu_);
      backoff_.succeeded();
    }
  }
  return true;
}

// The workspace may have been opened during the push. open() has then erased its parked entry, and
// the game is removed from the open outbox instead.
void RoomPushes::parkedDone(const std::string& workspace, const std::string& gameID) {
  Status removed;
  {
    std::lock_guard lock(parkedMu_);
    if (auto it = parked_.find(workspace); it != parked_.end() && it->second.box) {
      removed = it->second.box->remove(workspace, gameID);
      countParkedLocked();
    } else {
      removed = outbox_.remove(workspace, gameID);  // opened meanwhile: its own outbox now
    }
  }
  if (!removed) services_.log("error", "保存待推送战绩失败: " + removed.error().message);
  services_.changed();
}

// Marks the game held before it is listed: the loop could otherwise find it after put and push it
// ahead of its holder. The mark lasts until push, remove, letGo or setting aside clears it, even
// when put fails.
Status RoomPushes::queue(const std::string& workspace, const Target& target, const MatchIngestPayload& record) {
  {
    std::lock_guard lock(dueMu_);
    held_.insert(record.GameID);
  }
  Status st = outbox_.put(workspace, {record.GameID, target.server, target.room,
                                      formatRFC3339UTC(services_.now()), Json(record)});
  services_.changed();
  return st;
}

Status RoomPushes::queuePending(const std::string& workspace, const Target& target, const MatchIngestPayload& record,
                                Json settle) {
  {
    std::lock_guard lock(dueMu_);
    held_.insert(record.GameID);
  }
  OutboxEntry entry{record.GameID, target.server, target.room, formatRFC3339UTC(services_.now()), Json(record)};
  entry.Pending = true;
  entry.Settle = std::move(settle);
  Status st = outbox_.put(workspace, std::move(entry));
  services_.changed();
  return st;
}

// Asks decide about each pending game that is not held. False asks for another round: of three
// games, one dropped, one settled and one told to wait, the last makes it false. A workspace that
// is not open gives true.
bool RoomPushes::settlePending(const std::string& workspace, const SettleHeld& decide) {
  if (outbox_.workspace() != workspace) return true;
  bool settledAll = true;
  for (const auto& e : outbox_.entries()) {
    if (!e.Pending) continue;
    {
      std::lock_guard lock(dueMu_);
      if (held_.contains(e.GameID)) continue;  // its delivery decides it
    }
    Held held = decide(e);
    if (held.kind == Held::Kind::kWait) {
      settledAll = false;
      continue;
    }
    if (held.kind == Held::Kind::kDrop) {
      (void)remove(workspace, e.GameID);
      services_.log("warn", fmt::format("待推送对局 (gameId={}) 没有记进今晚，不再推送到房间：{}", e.GameID, held.reason));
      continue;
    }
    OutboxEntry settled = e;
    settled.Pending = false;
    settled.Settle = Json();
    settled.Record = std::move(held.record);
    if (auto put = outbox_.put(workspace, std::move(settled)); !put) {
      services_.log("error", "保存待推送战绩失败: " + put.error().message);
      settledAll = false;
    }
  }
  services_.changed();
  return settledAll;
}

// The held mark goes even when the outbox reports an error, so the loop may take up a game that is
// still listed.
Status RoomPushes::remove(const std::string& workspace, const std::string& gameID) {
  Status st = outbox_.remove(workspace, gameID);
  {
    std::lock_guard lock(dueMu_);
    held_.erase(gameID);
  }
  services_.changed();
  return st;
}

// Hands a held game to the loop. A second call, or one after push or remove, finds no mark and
// does nothing.
void RoomPushes::letGo(const std::string& gameID) {
  {
    std::lock_guard lock(dueMu_);
    if (held_.erase(gameID) == 0) return;
  }
  if (outbox_.holds(gameID)) schedule(std::chrono::milliseconds(0));
}

// Sends one queued game. kBusy means nothing was sent: another push has the game, or its entry
// changed. kFailed keeps it queued and fills errorText when given; the retry is left to the
// caller, as run does through failed().
RoomPushes::Outcome RoomPushes::push(const std::string& workspace, const Target& target, const OutboxEntry& entry,
                                     const std::function<std::string(const std::string&)>& successLog,
                                     std::string* errorText) {
  {
    std::lock_guard lock(dueMu_);
    held_.erase(entry.GameID);  // its holder's push, or the loop's of a game let go
  }
  // Each return below gives the claim back first; a claim left behind would turn later pushes of
  // this game away as busy.
  if (!outbox_.claim(entry.GameID)) return Outcome::kBusy;
  // The caller's copy may be older than the list: only the entry still
  // queued, and only once settled, goes to the room.
  if (const auto queued = outbox_.find(entry.GameID);
      !queued || queued->Pending || queued->Record != entry.Record || queued->RoomCode != entry.RoomCode ||
      queued->ServerURL != entry.ServerURL) {
    outbox_.release(entry.GameID);
    return Outcome::kBusy;
  }
  MatchIngestPayload record;
  try {
    from_json(entry.Record, record);
  } catch (const std::exception&) {
    outbox_.release(entry.GameID);
    setAsideUnreadable(workspace, entry.GameID);
    return Outcome::kRefused;
  }
  // Its own limit: neither a client session's end nor a switch stops it.
  auto answer = o_.push(Ctx::child(lifetime_, o_.timings.pushLimit), target, record);
  outbox_.release(entry.GameID);
  if (!answer) {
    if (refusedForGood(answer.error())) {
      (void)remove(workspace, entry.GameID);
      services_.log("error", fmt::format("房间 {} 拒收对局 (gameId={})：{}；已不再重推", target.room, entry.GameID,
                                  answer.error().message));
      return Outcome::kRefused;
    }
    if (errorText) *errorText = answer.error().message;
    return Outcome::kFailed;
  }
  if (auto removed = remove(workspace, entry.GameID); !removed) {
    services_.log("error", "保存待推送战绩失败: " + removed.error().message);
  }
  host_.gameAcknowledged(entry.GameID, answer->Duplicate);
  services_.log("ok", successLog(target.room));
  {
    std::lock_guard lock(dueMu_);
    backoff_.succeeded();
  }
  // The room answers again: whatever else waits goes now.
  if (outbox_.size() > 0) schedule(std::chrono::milliseconds(0));
  return Outcome::kAcked;
}

void RoomPushes::setAsideUnreadable(const std::string& workspace, const std::string& gameID) {
  auto kept = outbox_.setAside(workspace, gameID, services_.now());
  {
    std::lock_guard lock(dueMu_);
    held_.erase(gameID);
  }
  services_.changed();
  if (kept) {
    services_.log("error", "待推送战绩 (gameId=" + gameID + ") 已损坏，无法推送到房间，已另存为 " + *kept);
  } else {
    services_.log("error", "待推送战绩 (gameId=" + gameID + ") 已损坏，无法推送到房间，也无法另存: " + kept.error().message);
  }
}

void RoomPushes::unbound(const std::string& workspace) {
  {
    std::lock_guard lock(dueMu_);
    unbound_ = workspace;
  }
  schedule(std::chrono::milliseconds(0));
}

void RoomPushes::dropLeftRooms(const std::string& workspace, const Target& target) {
  std::set<std::string> held;
  bool unboundHere = false;
  {
    std::lock_guard lock(dueMu_);
    held = held_;
    unboundHere = unbound_ == workspace;
    unbound_.reset();
  }
  // An empty room alone proves nothing, as a workspace may never have had one: games are dropped
  // only after a noted unbind. A bound room must have passed its check first, so a mistyped code
  // costs no games.
  if (target.room.empty() ? !unboundHere : !room_.confirmed()) return;
  auto dropped = outbox_.removeWhere(workspace, [&](const OutboxEntry& e) {
    // A pending game may be the only record of its round until its save
    // holds: it leaves only once settled.
    if (e.Pending || held.contains(e.GameID)) return false;
    // The server counts too: ROOMA on one server is left behind after a bind to ROOMA on another.
    return target.room.empty() || e.RoomCode != target.room || e.ServerURL != target.server;
  });
  if (!dropped) {
    services_.log("error", "保存待推送战绩失败: " + dropped.error().message);
    return;
  }
  if (dropped->empty()) return;
  services_.changed();
  for (const auto& e : *dropped) {
    services_.log("warn", fmt::format("房间已{}：对局 (gameId={}) 未推送到房间 {}，已不再重推",
                               target.room.empty() ? "解绑" : "更换", e.GameID, e.RoomCode));
  }
}

// With two games for the bound room and three parked ones this gives 5; with no room bound, only
// the 3.
std::size_t RoomPushes::waiting() const {
  const auto [workspace, target] = room_.current();
  const std::size_t others = parkedWaiting_.load(std::memory_order_acquire);
  if (target.room.empty()) return others;
  return outbox_.sizeFor(target.server, target.room) + others;
}

// The earliest time wins: with a retry due in 30 seconds, a call with 0 moves it to now, while a
// later request changes nothing. The signal goes out either way and run reads the time again.
void RoomPushes::schedule(std::chrono::milliseconds in) {
  {
    std::lock_guard lock(dueMu_);
    const auto at = std::chrono::steady_clock::now() + in;
    if (!due_ || at < *due_) due_ = at;
  }
  wake_.raise();
}

void RoomPushes::failed() {
  std::chrono::milliseconds wait{};
  {
    std::lock_guard lock(dueMu_);
    wait = backoff_.failed();
  }
  schedule(wait);
}

bool RoomPushes::resend() {
  if (!resendOpen()) return false;
  return resendParked();
}

bool RoomPushes::resendOpen() {
  const auto [workspace, target] = room_.current();
  // In the middle of a switch the link and the outbox can name different workspaces. Nothing is
  // sent then, and true avoids a back-off; open() schedules a round if its outbox holds games.
  if (outbox_.workspace() != workspace) return true;
  const bool roomBound = protocol::IsValidRoomCode(target.room);
  // Pending games first: once settled, one queued for a room left behind
  // leaves with the others. One whose night cannot be written yet waits the
  // back-off.
  const bool settledAll =
      settlePending(workspace, [&](const OutboxEntry& e) { return host_.settleHeldGame(workspace, e); });
  dropLeftRooms(workspace, target);
  if (!roomBound) return true;
  for (const auto& e : outbox_.entries()) {
    if (e.Pending) continue;
    // Queued for another room: the binding's change drops it, not a re-send.
    if (e.RoomCode != target.room || e.ServerURL != target.server) continue;
    {
      std::lock_guard lock(dueMu_);
      if (held_.contains(e.GameID)) continue;  // its delivery pushes it
    }
    const auto outcome = push(workspace, target, e, [&e](const std::string& room) {
      return fmt::format("已补推对局 (gameId={}) 到云端房间 {}", e.GameID, room);
    });
    // Only a failure that may pass ends the round; a refused or busy game does not stop the next.
    if (outcome == Outcome::kFailed) return false;
  }
  return settledAll;
}

void RoomPushes::run(std::stop_token stop) {
  bool warned = false;
  while (!stop.stop_requested()) {
    std::optional<std::chrono::steady_clock::time_point> due;
    {
      std::lock_guard lock(dueMu_);
      due = due_;
    }
    if (!due) {
      wake_.wait(stop);
      continue;
    }
    if (std::chrono::steady_clock::now() < *due) {
      (void)wake_.wait_until(stop, *due);
      continue;
    }
    {
      std::lock_guard lock(dueMu_);
      // Cleared before the round, so a schedule() during it sets a new time that is still there
      // afterwards.
      due_.reset();
    }
    if (resend()) {
      warned = false;
      continue;
    }
    // One line per run of failures; the status shows how many games wait.
    if (!warned) {
      services_.log("warn", fmt::format("{} 局战绩暂未同步到房间，稍后自动重推", waiting()));
      warned = true;
    }
    failed();
  }
}

}  // namespace vt::engine
