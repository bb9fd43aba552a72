/*
 * Checks how a stop request, a cancel and a deadline end a context, and which of these pass from
 * parent to child. Each test builds its own contexts, so no state carries over between tests. The
 * timing cases run on the real clock and compare limits that lie far apart.
 */
#include "common/ctx.h"

#include <gtest/gtest.h>

#include <thread>

namespace vt {
namespace {

using namespace std::chrono_literals;

TEST(Ctx, ChildStopsWithParentButNotTheOtherWayRound) {
  std::stop_source root;
  Ctx process = Ctx::withStop(root.get_token());
  Ctx a = Ctx::child(process, 10s);
  Ctx b = Ctx::child(process);
  a.cancel();
  EXPECT_TRUE(a.done());
  EXPECT_FALSE(process.done());
  EXPECT_FALSE(b.done());
  root.request_stop();
  EXPECT_TRUE(process.stopped());
  EXPECT_TRUE(b.stopped());
}

TEST(Ctx, ChildOfAStoppedParentStartsStopped) {
  Ctx parent = Ctx::background();
  parent.cancel();
  EXPECT_TRUE(Ctx::child(parent, 1s).stopped());
}

TEST(Ctx, DeadlineIsTheSoonerOfParentAndOwnLimit) {
  Ctx parent = Ctx::fresh(50ms);
  Ctx longer = Ctx::child(parent, 10s);
  EXPECT_EQ(longer.deadline(), parent.deadline());
  Ctx shorter = Ctx::child(parent, 1ms);
  EXPECT_LT(shorter.deadline(), parent.deadline());
  // Sleeping 5 ms outlasts the 1 ms limit, so the deadline alone makes the context done while
  // stopped stays false.
  std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(shorter.expired());
  EXPECT_TRUE(shorter.done());
  EXPECT_FALSE(shorter.stopped());
  EXPECT_EQ(shorter.remaining(), Ctx::SteadyClock::duration::zero());
  EXPECT_EQ(Ctx::background().remaining(), Ctx::SteadyClock::duration::max());
}

TEST(Ctx, FreshIgnoresEveryStopSignal) {
  Ctx fresh = Ctx::fresh(10s);
  EXPECT_FALSE(fresh.done());
  EXPECT_FALSE(fresh.token().stop_requested());
}

TEST(Ctx, SleepEndsEarlyOnStop) {
  Ctx ctx = Ctx::background();
  // Captures ctx by reference; the jthread, declared later, joins before ctx is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(5ms);
    ctx.cancel();
  });
  const auto start = Ctx::SteadyClock::now();
  EXPECT_FALSE(ctx.sleepFor(10s));
  // 5 s separates a wake at about 5 ms from a full 10 s sleep.
  EXPECT_LT(Ctx::SteadyClock::now() - start, 5s);
  EXPECT_TRUE(Ctx::fresh(1s).sleepFor(1ms));
  EXPECT_FALSE(Ctx::fresh(1ms).sleepFor(1s));
}

}  // namespace
}  // namespace vt
