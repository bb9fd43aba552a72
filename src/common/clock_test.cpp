#include "common/clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vt {
namespace {

TEST(Clock, UnixUnitsRoundDownBeforeTheEpoch) {
  EXPECT_EQ(unixMillis(fromUnixNanos(1'999'999)), 1);
  EXPECT_EQ(unixMillis(fromUnixNanos(-1)), -1);
  EXPECT_EQ(unixSeconds(fromUnixMillis(-1)), -1);
  EXPECT_EQ(unixNanos(fromUnixMillis(1'700'000'000'123)), 1'700'000'000'123'000'000);
}

TEST(Clock, MillisBeyondWhatATimePointHoldsSaturate) {
  // A stored playedAtMs after the year 2262 (or before 1678) comes from a
  // damaged file; it must not wrap around into some other instant.
  const TimePoint late = fromUnixMillis(INT64_MAX);
  const TimePoint early = fromUnixMillis(INT64_MIN);
  EXPECT_GT(late, fromUnixMillis(9'000'000'000'000));  // in the year 2255
  EXPECT_EQ(late, fromUnixMillis(9'300'000'000'000));
  EXPECT_LT(early, fromUnixMillis(-9'000'000'000'000));
  EXPECT_GT(unixMillis(late), 9'200'000'000'000);
  EXPECT_LT(unixMillis(early), -9'200'000'000'000);
}

TEST(Clock, NowFromPrefersTheInjectedClock) {
  const TimePoint fixed = fromUnixMillis(42);
  EXPECT_EQ(nowFrom([&] { return fixed; }), fixed);
  EXPECT_GT(nowFrom({}), fixed);
}

}  // namespace
}  // namespace vt
