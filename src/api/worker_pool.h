// The server's workers for the handlers that may wait (Route::waits): a few
// threads fed from a bounded queue, where a job that finds the queue full is
// refused, never waited for.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <vector>

#include "common/bounded_queue.h"
#include "common/error.h"
#include "platform/stack_thread.h"

namespace vt::api {

class WorkerPool {
 public:
  // Starts one thread running `body`; the server's threads all have the
  // same stack (platform::kServiceStackSize). Tests put a failing one in.
  using StartThread = std::function<Result<platform::StackThread>(std::function<void()> body)>;
  [[nodiscard]] static Result<platform::StackThread> serviceThread(std::function<void()> body);

  // Throws std::system_error when a thread cannot be started, once the
  // threads started before it have ended.
  WorkerPool(int threads, std::size_t queueLimit, const StartThread& start = serviceThread);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False, at once, when the queue is full or the pool stopped.
  bool tryPost(std::function<void()> job);
  // Jobs still queued are dropped; running ones are waited for.
  void stop();

 private:
  void work();

  BoundedQueue<std::function<void()>> queue_;
  std::stop_source stop_;
  std::vector<platform::StackThread> threads_;
};

}  // namespace vt::api
