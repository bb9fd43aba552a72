/*
 * Runs each task on its own jthread, kept in a list under one mutex, with a shared flag that tells
 * when the body has returned.
 */
#include "common/tasks.h"

#include <utility>

namespace vt {

bool TaskGroup::spawn(std::string name, std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  reapLocked();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto& task = tasks_.emplace_back(Task{std::move(name), finished, {}});
  task.thread = std::jthread([fn = std::move(fn), finished](std::stop_token stop) {
    fn(std::move(stop));
    finished->store(true, std::memory_order_release);
  });
  return true;
}

void TaskGroup::reapLocked() {
  // A finished task's thread is past its body, so this join is immediate.
  tasks_.remove_if([](Task& t) { return t.finished->load(std::memory_order_acquire); });
}

void TaskGroup::stopAndJoin() {
  std::list<Task> all;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // The list is moved out under the lock and joined outside it, so a task that calls running()
    // or spawn() while it ends can still take the lock. Every stop request goes out before the
    // first join, so the tasks wind down side by side.
    all.swap(tasks_);
  }
  for (auto& t : all) t.thread.request_stop();
  for (auto& t : all) {
    if (t.thread.joinable()) t.thread.join();
  }
}

std::size_t TaskGroup::running() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& t : tasks_) n += t.finished->load(std::memory_order_acquire) ? 0 : 1;
  return n;
}

}  // namespace vt
