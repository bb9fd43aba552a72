/*
 * Checks that several raises of a ChangeSignal collapse into one pending change, that its waits
 * end on a raise, a time-out or a stop request, and that the raise hook runs unlocked.
 */
#include "common/signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vt {
namespace {

using namespace std::chrono_literals;

TEST(ChangeSignal, RaisesCoalesce) {
  ChangeSignal sig;
  EXPECT_FALSE(sig.pending());
  sig.raise();
  sig.raise();
  EXPECT_TRUE(sig.pending());
  EXPECT_TRUE(sig.tryConsume());
  EXPECT_FALSE(sig.tryConsume());
  EXPECT_FALSE(sig.wait_for(1ms));
}

TEST(ChangeSignal, WaitWakesOnRaiseFromAnotherThread) {
  ChangeSignal sig;
  std::jthread raiser([&] {
    std::this_thread::sleep_for(5ms);
    sig.raise();
  });
  EXPECT_TRUE(sig.wait_for(10s));
  EXPECT_FALSE(sig.pending());
}

TEST(ChangeSignal, WaitEndsOnStopRequest) {
  ChangeSignal sig;
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(5ms);
    stop.request_stop();
  });
  EXPECT_FALSE(sig.wait(stop.get_token()));
  EXPECT_FALSE(sig.wait_until(stop.get_token(), std::chrono::steady_clock::now() + 10s));
}

// The stop is already requested when wait() starts, yet its condition is still tested, so the
// pending change is taken and not lost.
TEST(ChangeSignal, PendingChangeWinsOverStop) {
  ChangeSignal sig;
  std::stop_source stop;
  stop.request_stop();
  sig.raise();
  EXPECT_TRUE(sig.wait(stop.get_token()));
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST(ChangeSignal, OnRaiseHookRunsForEveryRaiseOutsideTheLock) {
  int calls = 0;
  // The hook needs the signal it is passed to, so it goes through this pointer, which must be set
  // before the first raise.
  Signal* self = nullptr;
  Signal sig([&] {
    ++calls;
    EXPECT_TRUE(self->pending());  // the lock is free again here
  });
  self = &sig;
  sig.raise();
  sig.raise();
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(sig.tryConsume());
}

}  // namespace
}  // namespace vt
