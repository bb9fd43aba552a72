#pragma once

// A bounded first-in first-out queue between tasks. push waits while the
// queue is full and pop while it is empty; both also wake on a stop request,
// so a producer never hangs on a consumer that has gone away. After close()
// pushes are refused and pops drain what is left, then report the end.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace vt {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // False when the stop was requested or the queue closed before there was room.
  bool push(T item, std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!notFull_.wait(lock, stop, [&] { return closed_ || items_.size() < capacity_; })) return false;
    if (closed_) return false;
    items_.push_back(std::move(item));
    lock.unlock();
    notEmpty_.notify_one();
    return true;
  }

  // Never waits; false when full or closed.
  bool tryPush(T item) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
    }
    notEmpty_.notify_one();
    return true;
  }

  // None on a stop request, or when the queue is closed and empty.
  std::optional<T> pop(std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!notEmpty_.wait(lock, stop, [&] { return closed_ || !items_.empty(); })) return std::nullopt;
    return take(lock);
  }

  // As pop, and none when `deadline` passes first, so one wait serves a
  // queue and a ticker.
  template <class C, class D>
  std::optional<T> popUntil(std::stop_token stop, std::chrono::time_point<C, D> deadline) {
    std::unique_lock lock(mu_);
    if (!notEmpty_.wait_until(lock, stop, deadline, [&] { return closed_ || !items_.empty(); })) return std::nullopt;
    return take(lock);
  }

  std::optional<T> tryPop() {
    std::unique_lock lock(mu_);
    return take(lock);
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    notFull_.notify_all();
    notEmpty_.notify_all();
  }

  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  // The front item, if any; releases the lock before waking a producer.
  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    notFull_.notify_one();
    return item;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any notFull_;
  std::condition_variable_any notEmpty_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace vt
