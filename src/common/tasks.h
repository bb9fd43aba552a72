#pragma once

// The owner of an object's background tasks: every task is a std::jthread,
// none is detached. Finished tasks are reaped when the next one starts;
// stopAndJoin() asks every task to stop and waits for all of them, so a test
// (or a shutdown) can end an engine cleanly.

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace vt {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { stopAndJoin(); }

  // Starts `fn` on its own thread with a token that stops with the group.
  // Refused (false, nothing started) once the group has been stopped.
  bool spawn(std::string name, std::function<void(std::stop_token)> fn);

  // Asks every running task to stop and waits for all of them; later spawns
  // are refused. Safe to call more than once, never from one of the tasks.
  void stopAndJoin();

  // Tasks started and not yet finished.
  [[nodiscard]] std::size_t running() const;

 private:
  struct Task {
    std::string name;
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;
  };
  void reapLocked();

  mutable std::mutex mu_;
  std::list<Task> tasks_;
  bool closed_ = false;
};

}  // namespace vt
