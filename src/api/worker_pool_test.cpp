#include "api/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace vt::api {
namespace {

using namespace std::chrono_literals;

// A thread that cannot be started fails the construction, and the threads
// started before it end with it instead of waiting for work forever.
TEST(WorkerPool, AThreadThatCannotStartFailsTheConstruction) {
  auto started = std::make_shared<std::atomic<int>>(0);
  WorkerPool::StartThread third = [started](std::function<void()> body) -> Result<platform::StackThread> {
    if (++*started == 3) return fail("no room for another thread");
    return WorkerPool::serviceThread(std::move(body));
  };
  std::promise<std::string> outcome;
  std::future<std::string> ended = outcome.get_future();
  // Detached: a construction that never returns must fail this test, not hang it.
  std::thread([third, outcome = std::move(outcome)]() mutable {
    try {
      WorkerPool pool(4, 8, third);
      outcome.set_value("constructed");
    } catch (const std::system_error& e) {
      outcome.set_value(e.what());
    }
  }).detach();
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready) << "the construction waits on the threads it started";
  EXPECT_NE(ended.get().find("no room for another thread"), std::string::npos);
  EXPECT_EQ(started->load(), 3);
}

// A full queue refuses at once; stopping waits for the job under way and
// drops the queued ones, and refuses every later one.
TEST(WorkerPool, StopWaitsForTheRunningJobAndDropsTheQueued) {
  WorkerPool pool(1, 1);
  std::promise<void> running;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> firstDone{false};
  std::atomic<bool> queuedRan{false};
  ASSERT_TRUE(pool.tryPost([&, released] {
    running.set_value();
    released.wait();
    std::this_thread::sleep_for(50ms);
    firstDone = true;
  }));
  running.get_future().wait();
  EXPECT_TRUE(pool.tryPost([&] { queuedRan = true; }));
  EXPECT_FALSE(pool.tryPost([] {}));  // the queue holds one

  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    release.set_value();
  });
  pool.stop();
  releaser.join();
  EXPECT_TRUE(firstDone.load());
  EXPECT_FALSE(queuedRan.load());
  EXPECT_FALSE(pool.tryPost([] {}));
}

}  // namespace
}  // namespace vt::api
