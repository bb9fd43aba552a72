#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace vt {

// A bounded first-in first-out queue between tasks. A full queue makes the
// producer wait, and every wait also ends on a stop request, so neither side
// can hang a shutdown.
template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Waits while the queue is full; false (and nothing queued) when `stop`
  // was requested first.
  bool push(T value, std::stop_token stop) {
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait(lock, stop, [&] { return items_.size() < capacity_; })) return false;
      items_.push_back(std::move(value));
    }
    cv_.notify_all();
    return true;
  }

  // Waits for an item; none when `stop` was requested first.
  std::optional<T> pop(std::stop_token stop) {
    std::optional<T> out;
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait(lock, stop, [&] { return !items_.empty(); })) return std::nullopt;
      out = std::move(items_.front());
      items_.pop_front();
    }
    cv_.notify_all();
    return out;
  }

  // Waits for an item until `deadline`; none on a stop request or when the
  // deadline passes first, so one wait serves a queue and a ticker.
  template <class C, class D>
  std::optional<T> popUntil(std::stop_token stop, std::chrono::time_point<C, D> deadline) {
    std::optional<T> out;
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait_until(lock, stop, deadline, [&] { return !items_.empty(); })) return std::nullopt;
      out = std::move(items_.front());
      items_.pop_front();
    }
    cv_.notify_all();
    return out;
  }
  std::optional<T> tryPop() {
    std::optional<T> out;
    {
      std::lock_guard lock(mu_);
      if (items_.empty()) return std::nullopt;
      out = std::move(items_.front());
      items_.pop_front();
    }
    cv_.notify_all();
    return out;
  }

  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> items_;
};

}  // namespace vt
