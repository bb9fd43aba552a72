#pragma once

// One-shot timers on one thread of their own: after(d, fn) runs fn once, d
// from now, unless its handle is cancelled first. Callbacks run on the timer
// thread with no lock held, one at a time, so they must be short; a slow one
// delays the timers after it. Destroying the queue drops the timers not yet
// due and joins the thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace vt {

class TimerQueue {
 public:
  using SteadyClock = std::chrono::steady_clock;

  class Handle {
   public:
    Handle() = default;
    // True when the timer had not run yet and now never will.
    bool cancel();

   private:
    friend class TimerQueue;
    Handle(std::weak_ptr<struct TimerQueueState> q, std::uint64_t id) : q_(std::move(q)), id_(id) {}
    std::weak_ptr<struct TimerQueueState> q_;
    std::uint64_t id_ = 0;
  };

  TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;
  ~TimerQueue();

  Handle after(SteadyClock::duration delay, std::function<void()> fn);
  Handle at(SteadyClock::time_point when, std::function<void()> fn);

  // Timers scheduled and not yet run or cancelled.
  [[nodiscard]] std::size_t pending() const;

 private:
  void loop(std::stop_token stop);
  std::shared_ptr<struct TimerQueueState> state_;
  std::jthread thread_;
};

}  // namespace vt
