// The change hub and the log: the status sequence number, the open pages'
// subscriptions and the last 50 log lines. Every announcement raises the
// number, then wakes each subscriber's one-slot signal without blocking; a
// log line is an announcement too. Its lock is a leaf: nothing is called
// under it. Needs only the clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/lock_rank.h"
#include "common/signal.h"

namespace vt::engine {

struct LogEntry {
  std::string Time;  // local "HH:MM:SS"
  std::string Level;  // "info", "ok", "warn", "error"
  std::string Message;
};
void to_json(Json& j, const LogEntry& v);

inline constexpr std::size_t kMaxLogEntries = 50;

// Local "HH:MM:SS" of a moment.
[[nodiscard]] std::string localClockText(TimePoint t);

class ChangeHub {
 public:
  struct Subscription {
    std::shared_ptr<Signal> signal;
    std::function<void()> unsubscribe;
  };

  explicit ChangeHub(NowFn now) : now_(std::move(now)) {}

  // `onRaise` (optional) runs after each wake-up of this subscriber, outside
  // every lock; event loops use it to wake an asynchronous wait. The hub
  // must outlive the subscription.
  [[nodiscard]] Subscription subscribe(std::function<void()> onRaise = {});
  [[nodiscard]] std::size_t subscribers() const;
  [[nodiscard]] std::uint64_t seq() const { return seq_.load(std::memory_order_acquire); }
  void notify();

  // Keeps the line (the last 50) and announces it.
  void log(const std::string& level, const std::string& message);
  [[nodiscard]] std::vector<LogEntry> logs() const;

 private:
  NowFn now_;
  mutable RankedMutex mu_{LockRank::kUIHub, "engine.ui"};
  std::vector<std::shared_ptr<Signal>> subs_;
  std::vector<LogEntry> logs_;
  std::atomic<std::uint64_t> seq_{0};
};

}  // namespace vt::engine
