/*
 * Exercises TaskGroup, BoundedQueue and TimerQueue with real threads. Short sleeps give one side
 * time to start waiting before the other acts, and results are read from return values, atomics or
 * a list guarded by a mutex. Stop tokens end the waits that nothing else would finish.
 */
#include "common/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/bounded_queue.h"
#include "common/timer_queue.h"

namespace vt {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroup, StopAndJoinEndsWaitingTasksAndRefusesNewOnes) {
  TaskGroup tasks;
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(tasks.spawn("waiter", [&](std::stop_token stop) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      // The condition is never true, so the group's stop request is what has to end this wait.
      cv.wait(lock, stop, [] { return false; });
      ++ended;
    }));
  }
  EXPECT_EQ(tasks.running(), 3u);
  tasks.stopAndJoin();
  EXPECT_EQ(ended.load(), 3);
  EXPECT_EQ(tasks.running(), 0u);
  EXPECT_FALSE(tasks.spawn("late", [](std::stop_token) {}));
  tasks.stopAndJoin();  // twice is harmless
}

TEST(TaskGroup, FinishedTasksAreReaped) {
  TaskGroup tasks;
  std::atomic<bool> done{false};
  tasks.spawn("quick", [&](std::stop_token) { done = true; });
  while (!done) std::this_thread::yield();
  // The task sets done inside its body, but running() reads the finished flag, which is stored
  // after the body returns; the pause covers that gap.
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(tasks.running(), 0u);
}

TEST(BoundedQueue, FullPushWaitsAndWakesOnStop) {
  BoundedQueue<int> q(1);
  std::stop_source never;
  ASSERT_TRUE(q.push(1, never.get_token()));
  EXPECT_FALSE(q.tryPush(2));
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(5ms);
    stop.request_stop();
  });
  EXPECT_FALSE(q.push(2, stop.get_token()));
  // The 1 comes out and the queue is then empty, so the push ended by the stop left no 2 behind.
  EXPECT_EQ(q.pop(never.get_token()), 1);
  EXPECT_EQ(q.size(), 0u);
}

TEST(BoundedQueue, PopWaitsForAProducerAndCloseDrains) {
  BoundedQueue<std::string> q(4);
  std::stop_source never;
  std::jthread producer([&] {
    std::this_thread::sleep_for(5ms);
    q.push("a", never.get_token());
    q.push("b", never.get_token());
    q.close();
  });
  EXPECT_EQ(q.pop(never.get_token()), "a");
  EXPECT_EQ(q.pop(never.get_token()), "b");
  // What was queued before close() still came out; closed and empty then gives nullopt where an
  // open queue would wait.
  EXPECT_EQ(q.pop(never.get_token()), std::nullopt);
  EXPECT_FALSE(q.tryPush("c"));
}

TEST(TimerQueue, RunsDueTimersInOrderAndSkipsCancelledOnes) {
  TimerQueue timers;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> ran;
  auto record = [&](int n) {
    return [&, n] {
      std::lock_guard lock(mu);
      ran.push_back(n);
      cv.notify_all();
    };
  };
  timers.after(20ms, record(3));
  auto cancelled = timers.after(10ms, record(99));
  timers.after(5ms, record(1));
  timers.after(10ms, record(2));
  EXPECT_TRUE(cancelled.cancel());
  EXPECT_FALSE(cancelled.cancel());
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  // A timer leaves the pending count before its function runs, so this is 0 as soon as the third
  // number is recorded.
  EXPECT_EQ(timers.pending(), 0u);
}

TEST(TimerQueue, DestroyingDropsTimersNotYetDue) {
  std::atomic<bool> ran{false};
  TimerQueue::Handle h;
  {
    TimerQueue timers;
    h = timers.after(1h, [&] { ran = true; });
    EXPECT_EQ(timers.pending(), 1u);
  }
  EXPECT_FALSE(ran);
  EXPECT_FALSE(h.cancel());  // the queue is gone
}

}  // namespace
}  // namespace vt
