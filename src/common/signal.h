#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <utility>

namespace vt {

// A one-slot change signal: raise() never blocks and any number of raises
// before the listener wakes collapse into one. Listeners only need to know
// "something changed since I last looked", never how often.
class ChangeSignal {
 public:
  ChangeSignal() = default;
  // `onRaise` runs after every raise, outside the signal's lock; an event
  // loop uses it to wake a waiter it cannot block on (it must not block).
  explicit ChangeSignal(std::function<void()> onRaise) : onRaise_(std::move(onRaise)) {}
  ChangeSignal(const ChangeSignal&) = delete;
  ChangeSignal& operator=(const ChangeSignal&) = delete;

  void raise() {
    {
      std::lock_guard lock(mu_);
      pending_ = true;
    }
    cv_.notify_one();
    if (onRaise_) onRaise_();
  }

  [[nodiscard]] bool pending() const {
    std::lock_guard lock(mu_);
    return pending_;
  }

  // Takes the pending change if there is one.
  bool tryConsume() {
    std::lock_guard lock(mu_);
    return std::exchange(pending_, false);
  }

  // Waits up to `timeout` for a change and takes it; false on time-out.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return pending_; })) return false;
    pending_ = false;
    return true;
  }

  // Waits for a change and takes it; false when `stop` was requested first.
  bool wait(std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, stop, [&] { return pending_; })) return false;
    pending_ = false;
    return true;
  }

  // Waits for a change until `deadline` or a stop request; true when one was taken.
  template <class C, class D>
  bool wait_until(std::stop_token stop, std::chrono::time_point<C, D> deadline) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_until(lock, stop, deadline, [&] { return pending_; })) return false;
    pending_ = false;
    return true;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ = false;
  const std::function<void()> onRaise_;
};

// The one-slot signal the concurrency toolkit speaks of everywhere.
using Signal = ChangeSignal;

}  // namespace vt
