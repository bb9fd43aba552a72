// The room outbox: every finished game of the active workspace that is to
// reach the bound room and has not been acknowledged yet. It owns its list,
// its lock and its file (room_outbox.json beside the workspace's session);
// the list is on disk before a push is tried and leaves it only once the
// room answered, so a kill at any moment loses no game for the room.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/json.h"
#include "common/lock_rank.h"
#include "platform/atomic_file.h"

namespace vt::engine {

inline constexpr const char* kOutboxFileName = "room_outbox.json";

// One game waiting for the room. The PIN is never kept here: a re-send
// takes the one of the current binding.
struct OutboxEntry {
  std::string GameID;
  std::string ServerURL;
  std::string RoomCode;
  std::string QueuedAt;  // UTC, RFC 3339
  Json Record;           // the match ingest record as it is pushed
  // Queued before its round was on disk: `Record` is the game from before
  // the settlement and `Settle` the options it is settled with. Such an
  // entry is never sent; it waits until the night holds its round on disk
  // and is then replaced by the annotated record.
  bool Pending = false;
  Json Settle;
  bool operator==(const OutboxEntry&) const = default;
};

[[nodiscard]] std::string encodeOutbox(const std::vector<OutboxEntry>& entries);
// None when the text is not an outbox file.
[[nodiscard]] std::optional<std::vector<OutboxEntry>> decodeOutbox(std::string_view bytes);

// The back-off between re-send rounds after a failed one: first, doubled
// after every failure, at most max; a success starts over.
class OutboxBackoff {
 public:
  OutboxBackoff(std::chrono::milliseconds first, std::chrono::milliseconds max) : first_(first), max_(max) {}
  // The wait before the next round after a failure.
  std::chrono::milliseconds failed();
  void succeeded() { next_ = std::chrono::milliseconds(0); }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds max_;
  std::chrono::milliseconds next_{0};
};

class RoomOutbox {
 public:
  explicit RoomOutbox(platform::FileWriter writer = {});
  // Set once, before the first open.
  void setWriter(platform::FileWriter writer);

  // Makes `workspace` the open one, its list read from `path`. A file that
  // cannot be read is moved aside (its games kept there for the user) and
  // the list starts empty; the text to log is returned then.
  std::optional<std::string> open(const std::string& workspace, const std::string& path, TimePoint now);
  [[nodiscard]] std::string workspace() const;

  // Adds the game or replaces its record, and writes the list. Refused when
  // `workspace` is not the open one (the game belongs to another night). A
  // pending entry never replaces a settled one of the same game.
  Status put(const std::string& workspace, OutboxEntry entry);
  // Takes the game out (acknowledged, or refused for good) and writes the
  // list; nothing when it is not there or the workspace is another.
  Status remove(const std::string& workspace, const std::string& gameID);
  // Takes out a game whose record cannot be read, kept in a file of its own
  // named as the list's damaged copies are (….broken-<stamp>), which is
  // given. The game stays in the list when it cannot be kept so.
  Result<std::string> setAside(const std::string& workspace, const std::string& gameID, TimePoint now);

  // Takes out, with one write, every game `drop` picks; gives them.
  Result<std::vector<OutboxEntry>> removeWhere(const std::string& workspace,
                                               const std::function<bool(const OutboxEntry&)>& drop);

  [[nodiscard]] std::vector<OutboxEntry> entries() const;  // oldest first
  // Without the lock, which a write holds: the status reads it on the
  // thread that serves pages. It changes once the file has the change.
  [[nodiscard]] std::size_t size() const { return count_.load(std::memory_order_acquire); }
  // The games queued for one room, published as `size` is.
  [[nodiscard]] std::size_t sizeFor(const std::string& server, const std::string& room) const;
  [[nodiscard]] bool holds(const std::string& gameID) const;
  [[nodiscard]] std::optional<OutboxEntry> find(const std::string& gameID) const;

  // One push of a game at a time: false while another push of it runs.
  bool claim(const std::string& gameID);
  void release(const std::string& gameID);

 private:
  // Writes the list and publishes its length.
  Status writeLocked();
  void publishLocked();

  mutable RankedMutex mu_{LockRank::kOutbox, "engine.outbox"};
  platform::FileWriter write_;
  std::string workspace_;
  std::string path_;
  std::vector<OutboxEntry> entries_;
  std::set<std::string> pushing_;
  std::atomic<std::size_t> count_{0};
  mutable std::mutex countMu_;  // a leaf, never held across the disk
  std::map<std::pair<std::string, std::string>, std::size_t> perRoom_;  // (server, room)
};

}  // namespace vt::engine
