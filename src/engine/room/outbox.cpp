/*
 * Holds the queue of games waiting for a room, in memory and as one JSON file that is rewritten
 * whole on a change. open loads a workspace's list and must come before put, which refuses a
 * workspace that is not the open one. Changes to the list happen under mu_ and pass through
 * writeLocked, which encodes and writes it and then publishes the counts. Those counts sit outside
 * mu_, so sizeFor does not wait for a disk write. The claims taken by claim and release live in
 * memory only.
 */
#include "engine/room/outbox.h"

#include <algorithm>
#include <mutex>

#include "platform/files.h"

namespace vt::engine {

std::string encodeOutbox(const std::vector<OutboxEntry>& entries) {
  Json games = Json::array();
  for (const auto& e : entries) {
    Json g = Json::object();
    g["gameId"] = e.GameID;
    // Left out when empty; decodeOutbox reads a missing key back as an empty string, so the entry
    // survives the round trip.
    if (!e.ServerURL.empty()) g["serverUrl"] = e.ServerURL;
    g["roomCode"] = e.RoomCode;
    g["queuedAt"] = e.QueuedAt;
    g["record"] = e.Record;
    g["state"] = e.Pending ? "pending" : "settled";
    if (e.Pending && !e.Settle.is_null()) g["settle"] = e.Settle;
    games.push_back(std::move(g));
  }
  Json j = Json::object();
  j["games"] = std::move(games);
  return dumpIndented(j);
}

// All or nothing: one malformed entry rejects the whole text, and open then moves the file aside
// instead of loading part of it. An entry needs a non-empty gameId and an object as record; the
// other text fields may be missing.
std::optional<std::vector<OutboxEntry>> decodeOutbox(std::string_view bytes) {
  auto parsed = parseJson(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto games = parsed->find("games");
  if (games == parsed->end() || !games->is_array()) return std::nullopt;
  std::vector<OutboxEntry> out;
  for (const auto& g : *games) {
    if (!g.is_object()) return std::nullopt;
    OutboxEntry e;
    // False only for a value of the wrong type; a missing key leaves the field empty and passes.
    auto text = [&g](const char* key, std::string& into) {
      auto it = g.find(key);
      if (it == g.end()) return true;
      if (!it->is_string()) return false;
      into = it->get<std::string>();
      return true;
    };
    if (!text("gameId", e.GameID) || !text("serverUrl", e.ServerURL) || !text("roomCode", e.RoomCode) ||
        !text("queuedAt", e.QueuedAt)) {
      return std::nullopt;
    }
    auto rec = g.find("record");
    if (e.GameID.empty() || rec == g.end() || !rec->is_object()) return std::nullopt;
    e.Record = *rec;
    auto state = g.find("state");
    if (state == g.end()) {
      // A file of an earlier release: only the annotated record carries
      // the round's mode, so one without it was queued before the round.
      auto mode = rec->find("assistantMode");
      e.Pending = mode == rec->end() || !mode->is_string() || mode->get<std::string>().empty();
    } else if (!state->is_string()) {
      return std::nullopt;
    } else {
      // Any string other than "settled" reads as pending, so an unknown state holds the game back
      // rather than marking it ready.
      e.Pending = state->get<std::string>() != "settled";
    }
    // A settle value that is not an object is dropped without rejecting the file, leaving Settle
    // null.
    if (auto settle = g.find("settle"); e.Pending && settle != g.end() && settle->is_object()) e.Settle = *settle;
    out.push_back(std::move(e));
  }
  return out;
}

// Zero marks a fresh start, set at construction and by succeeded. With first 1 s and max 5 s,
// failures in a row give 1, 2, 4, 5, 5 s. The first wait is not held against max.
std::chrono::milliseconds OutboxBackoff::failed() {
  next_ = next_.count() <= 0 ? first_ : std::min(next_ * 2, max_);
  return next_;
}

RoomOutbox::RoomOutbox(platform::FileWriter writer) : write_(std::move(writer)) {
  // An empty writer stands for the real atomic write, so the later calls of write_ need no check.
  if (!write_) write_ = platform::atomicWriteFile;
}

void RoomOutbox::setWriter(platform::FileWriter writer) {
  std::lock_guard lock(mu_);
  write_ = writer ? std::move(writer) : platform::FileWriter(platform::atomicWriteFile);
}

std::optional<std::string> RoomOutbox::open(const std::string& workspace, const std::string& path, TimePoint now) {
  std::lock_guard lock(mu_);
  workspace_ = workspace;
  path_ = path;
  // Cleared before the read, so whichever way it ends, no game or claim of the previous workspace
  // shows up under the new one.
  entries_.clear();
  pushing_.clear();
  publishLocked();
  // A write killed before its rename left its temporary copy: the list on
  // disk is the one before it, and the copy goes.
  (void)platform::removeLeftoverTempFiles(path);
  auto bytes = platform::readFile(path);
  if (!bytes) {
    // A workspace without a file simply has an empty queue; there is nothing to log.
    if (platform::isNotFound(bytes.error())) return std::nullopt;
    return "读取待推送战绩 " + std::string(kOutboxFileName) + " 失败: " + bytes.error().message;
  }
  if (auto decoded = decodeOutbox(*bytes)) {
    entries_ = std::move(*decoded);
    publishLocked();
    return std::nullopt;
  }
  auto moved = platform::moveAsideBroken(path, now);
  if (!moved) {
    return "待推送战绩 " + std::string(kOutboxFileName) + " 无法读取，也无法另存: " + moved.error().message;
  }
  return "待推送战绩 " + std::string(kOutboxFileName) + " 无法读取，已另存为 " + *moved;
}

std::string RoomOutbox::workspace() const {
  std::lock_guard lock(mu_);
  return workspace_;
}

// The caller holds mu_. Before open has set a path, the disk is skipped and the status is success.
Status RoomOutbox::writeLocked() {
  Status written;
  if (!path_.empty()) written = write_(path_, encodeOutbox(entries_), 0600);
  // Published once the file holds it: a count the status shows is on disk.
  publishLocked();
  return written;
}

void RoomOutbox::publishLocked() {
  // Counted into a local map first, so countMu_ is held only for the move and readers wait briefly
  // at most. The map and count_ are updated one after the other, so a reader may see one new and
  // the other still old.
  std::map<std::pair<std::string, std::string>, std::size_t> rooms;
  for (const auto& e : entries_) ++rooms[{e.ServerURL, e.RoomCode}];
  {
    std::lock_guard counts(countMu_);
    perRoom_ = std::move(rooms);
  }
  // The release store pairs with the acquire load in size().
  count_.store(entries_.size(), std::memory_order_release);
}

std::size_t RoomOutbox::sizeFor(const std::string& server, const std::string& room) const {
  std::lock_guard counts(countMu_);
  // Both strings must match exactly as they were queued; no normalising happens here.
  const auto it = perRoom_.find({server, room});
  return it == perRoom_.end() ? 0 : it->second;
}

Result<std::vector<OutboxEntry>> RoomOutbox::removeWhere(const std::string& workspace,
                                                         const std::function<bool(const OutboxEntry&)>& drop) {
  // `drop` runs with mu_ held, so it must not call back into methods that take this lock.
  std::lock_guard lock(mu_);
  std::vector<OutboxEntry> dropped;
  if (workspace != workspace_) return dropped;
  std::vector<OutboxEntry> kept;
  kept.reserve(entries_.size());
  for (auto& e : entries_) (drop(e) ? dropped : kept).push_back(std::move(e));
  // Needed even when nothing was dropped: the loop has moved every entry out of entries_. Both
  // lists keep the queue's order.
  entries_ = std::move(kept);
  if (dropped.empty()) return dropped;
  if (auto written = writeLocked(); !written) return std::unexpected(written.error());
  return dropped;
}

Status RoomOutbox::put(const std::string& workspace, OutboxEntry entry) {
  std::lock_guard lock(mu_);
  // An error here, whereas remove treats a different workspace as nothing to do: a game that was
  // not queued must be known to the caller.
  if (workspace != workspace_) return fail("账号工作区已切换");
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const OutboxEntry& e) { return e.GameID == entry.GameID; });
  if (it != entries_.end()) {
    // The settled record is what the room gets; the game's record from
    // before a settlement never takes its place again.
    if (entry.Pending && !it->Pending) return {};
    // A second delivery of the same game keeps its place in the queue.
    entry.QueuedAt = it->QueuedAt;
    // QueuedAt was copied just above, so a repeat that differs only in its time compares equal and
    // costs no disk write.
    if (*it == entry) return {};
    *it = std::move(entry);
  } else {
    entries_.push_back(std::move(entry));
  }
  return writeLocked();
}

Status RoomOutbox::remove(const std::string& workspace, const std::string& gameID) {
  std::lock_guard lock(mu_);
  if (workspace != workspace_) return {};
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const OutboxEntry& e) { return e.GameID == gameID; });
  // Removing a game twice is a success, and the second call does not touch the file.
  if (it == entries_.end()) return {};
  entries_.erase(it);
  return writeLocked();
}

Result<std::string> RoomOutbox::setAside(const std::string& workspace, const std::string& gameID, TimePoint now) {
  std::lock_guard lock(mu_);
  // An empty path is refused as well, since the copy's name is built from it.
  if (workspace != workspace_ || path_.empty()) return fail("账号工作区已切换");
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const OutboxEntry& e) { return e.GameID == gameID; });
  if (it == entries_.end()) return fail("待推送战绩中已没有这一局");
  // Written whole first, then given the damaged copies' name: a kill in
  // between leaves the game in the list.
  const std::string copy = path_ + ".aside";
  // A list of one entry, in the same format as the outbox file, so decodeOutbox can read it.
  if (auto written = write_(copy, encodeOutbox({*it}), 0600); !written) return std::unexpected(written.error());
  auto kept = platform::moveAsideBrokenAs(copy, path_, now);
  if (!kept) return kept;
  // Reached only once the copy has its final name. The iterator is still valid, as the lock has
  // been held and entries_ unchanged since the search.
  entries_.erase(it);
  if (auto written = writeLocked(); !written) return std::unexpected(written.error());
  return kept;
}

std::vector<OutboxEntry> RoomOutbox::entries() const {
  std::lock_guard lock(mu_);
  // A copy, so the caller can walk it without the lock while the queue changes.
  return entries_;
}

bool RoomOutbox::holds(const std::string& gameID) const {
  std::lock_guard lock(mu_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const OutboxEntry& e) { return e.GameID == gameID; });
}

std::optional<OutboxEntry> RoomOutbox::find(const std::string& gameID) const {
  std::lock_guard lock(mu_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const OutboxEntry& e) { return e.GameID == gameID; });
  if (it == entries_.end()) return std::nullopt;
  return *it;
}

// Whoever gets true must call release, or later claims of the game fail until open clears the set.
// Whether the game is in the list is not checked.
bool RoomOutbox::claim(const std::string& gameID) {
  std::lock_guard lock(mu_);
  return pushing_.insert(gameID).second;
}

void RoomOutbox::release(const std::string& gameID) {
  std::lock_guard lock(mu_);
  // Erasing an id that is not there does nothing, as when open cleared the claims during a push.
  pushing_.erase(gameID);
}

}  // namespace vt::engine
