#include "api/worker_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace vt::api {

Result<platform::StackThread> WorkerPool::serviceThread(std::function<void()> body) {
  return platform::StackThread::start(platform::kServiceStackSize, std::move(body));
}

WorkerPool::WorkerPool(int threads, std::size_t queueLimit, const StartThread& start) : queue_(queueLimit) {
  for (int i = 0; i < std::max(threads, 1); ++i) {
    auto t = start([this] { work(); });
    if (!t) {
      // The destructor does not run for a half-built pool: the threads
      // already started would wait for work for ever.
      stop();
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), t.error().message);
    }
    threads_.push_back(std::move(*t));
  }
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::tryPost(std::function<void()> job) { return queue_.tryPush(std::move(job)); }

void WorkerPool::stop() {
  stop_.request_stop();
  queue_.close();
  for (auto& t : threads_) t.join();
  while (queue_.tryPop()) {
  }
}

void WorkerPool::work() {
  const std::stop_token stopping = stop_.get_token();
  while (auto job = queue_.pop(stopping)) {
    // Taken as the pool stopped: dropped like the rest of the queue.
    if (stopping.stop_requested()) return;
    (*job)();
  }
}

}  // namespace vt::api
