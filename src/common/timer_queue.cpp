/*
 * Runs functions at set times on one thread owned by the queue. at() files each timer in two maps:
 * byTime, whose first entry is the next one due, and dueOf, which lets cancel() find a timer by
 * its id. Both must change together under the mutex. A handle reaches this state through q_, and
 * cancel() returns false once the state is gone.
 */
#include "common/timer_queue.h"

#include <utility>

namespace vt {

struct TimerQueueState {
  struct Entry {
    std::uint64_t id;
    std::function<void()> fn;
  };
  std::mutex mu;
  std::condition_variable_any cv;
  // Ordered by due time, then by id so timers due together run in the order set.
  std::multimap<TimerQueue::SteadyClock::time_point, Entry> byTime;
  std::map<std::uint64_t, TimerQueue::SteadyClock::time_point> dueOf;
  // Starts at 1 because cancel() takes id 0 to mean no timer.
  std::uint64_t nextID = 1;
};

bool TimerQueue::Handle::cancel() {
  auto q = q_.lock();
  if (!q || id_ == 0) return false;
  std::lock_guard lock(q->mu);
  auto it = q->dueOf.find(id_);
  if (it == q->dueOf.end()) return false;
  // Several timers may share a due time, so the id picks the right one.
  auto [lo, hi] = q->byTime.equal_range(it->second);
  for (auto e = lo; e != hi; ++e) {
    if (e->second.id == id_) {
      q->byTime.erase(e);
      break;
    }
  }
  q->dueOf.erase(it);
  return true;
}

TimerQueue::TimerQueue()
    : state_(std::make_shared<TimerQueueState>()), thread_([this](std::stop_token st) { loop(st); }) {}

TimerQueue::~TimerQueue() {
  // The join waits for a function that is already running; timers not yet due are dropped.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

TimerQueue::Handle TimerQueue::after(SteadyClock::duration delay, std::function<void()> fn) {
  return at(SteadyClock::now() + delay, std::move(fn));
}

TimerQueue::Handle TimerQueue::at(SteadyClock::time_point when, std::function<void()> fn) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mu);
    id = state_->nextID++;
    state_->byTime.emplace(when, TimerQueueState::Entry{id, std::move(fn)});
    state_->dueOf.emplace(id, when);
  }
  state_->cv.notify_all();
  return Handle(state_, id);
}

std::size_t TimerQueue::pending() const {
  std::lock_guard lock(state_->mu);
  return state_->dueOf.size();
}

void TimerQueue::loop(std::stop_token stop) {
  auto& s = *state_;
  std::unique_lock lock(s.mu);
  while (!stop.stop_requested()) {
    if (s.byTime.empty()) {
      s.cv.wait(lock, stop, [&] { return !s.byTime.empty(); });
      continue;
    }
    auto due = s.byTime.begin()->first;
    if (SteadyClock::now() < due) {
      // Wakes early when a sooner timer is set or the first one is cancelled.
      s.cv.wait_until(lock, stop, due, [&] { return s.byTime.empty() || s.byTime.begin()->first != due; });
      continue;
    }
    auto node = s.byTime.extract(s.byTime.begin());
    s.dueOf.erase(node.mapped().id);
    auto fn = std::move(node.mapped().fn);
    // Unlocked during the call, so a timer's function may itself call at(), cancel() or pending()
    // without deadlock.
    lock.unlock();
    if (fn) fn();
    lock.lock();
  }
}

}  // namespace vt
