#include "common/clock.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

TEST(Clock, UnixUnitsRoundDownBeforeTheEpoch) {
  EXPECT_EQ(unixMillis(fromUnixNanos(1'999'999)), 1);
  EXPECT_EQ(unixMillis(fromUnixNanos(-1)), -1);
  EXPECT_EQ(unixSeconds(fromUnixMillis(-1)), -1);
  EXPECT_EQ(unixNanos(fromUnixMillis(1'700'000'000'123)), 1'700'000'000'123'000'000);
}

TEST(Clock, NowFromPrefersTheInjectedClock) {
  const TimePoint fixed = fromUnixMillis(42);
  EXPECT_EQ(nowFrom([&] { return fixed; }), fixed);
  EXPECT_GT(nowFrom({}), fixed);
}

}  // namespace
}  // namespace vt
