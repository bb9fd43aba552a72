/*
 * Tests parsing against a table of texts with their Unix milliseconds, or none where the text must
 * be refused, and formatting against known instants. The table covers zone offsets, fractions,
 * calendar limits and the edges of the clock's range.
 */
#include "common/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt {
namespace {

TEST(RFC3339, Parses) {
  struct Case {
    std::string in;
    std::optional<std::int64_t> wantMs;  // none: refused
  };
  // The 1969 row adds its fraction to a negative second: -1 s plus 999 ms is -1 ms. In the last
  // two rows the offset pushes the instant further out, past year 9999 and before year 0, and it
  // must still be refused rather than wrapped.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-05-01T20:15:09Z", 1777666509000},
      {"2026-05-01t20:15:09z", 1777666509000},
      {"2026-05-01T22:15:09+02:00", 1777666509000},  // the same instant
      {"2026-05-01T12:15:09-08:00", 1777666509000},
      {"2026-05-01T20:15:09.5Z", 1777666509500},
      {"2026-05-01T20:15:09.123987654Z", 1777666509123},  // sub-millisecond digits dropped
      {"2024-02-29T00:00:00Z", 1709164800000},            // a leap day
      {"1969-12-31T23:59:59.9990Z", -1},
      {"", std::nullopt},
      {"2026-05-01", std::nullopt},
      {"2026-05-01 20:15:09Z", std::nullopt},
      {"2026-05-01T20:15:09", std::nullopt},  // no zone
      {"2026-05-01T20:15:09.Z", std::nullopt},
      {"2026-05-01T20:15:09+0200", std::nullopt},
      {"2026-02-30T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-05-01T24:00:00Z", std::nullopt},
      {"2026-05-01T20:15:60Z", std::nullopt},
      {"2026-05-01T20:15:09Z ", std::nullopt},
      {"26-05-01T20:15:09Z", std::nullopt},
      // Instants the clock can hold, and those beyond it.
      {"2262-01-01T00:00:00Z", 9214646400000},
      {"1678-01-01T00:00:00Z", -9214560000000},
      {"1012-07-01T12:00:20.000Z", std::nullopt},
      {"2263-01-01T00:00:00Z", std::nullopt},
      {"9999-12-31T23:59:59.999999999-23:59", std::nullopt},
      {"0000-01-01T00:00:00+23:59", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parseRFC3339(c.in);
    if (!c.wantMs) {
      EXPECT_FALSE(got.has_value()) << c.in;
      continue;
    }
    // Stops the test here, since reading an empty optional below would be undefined.
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(unixMillis(*got), *c.wantMs) << c.in;
  }
}

TEST(RFC3339, FormatsUTCWithWholeSeconds) {
  // Ending in 999 ms, this would show second 10 if the fraction were rounded.
  EXPECT_EQ(formatRFC3339UTC(fromUnixMillis(1777666509999)), "2026-05-01T20:15:09Z");
  EXPECT_EQ(formatRFC3339UTC(fromUnixMillis(0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(formatRFC3339UTC(fromUnixMillis(-1)), "1969-12-31T23:59:59Z");
  // The round trip is exact only because this instant, a leap day, falls on a whole second.
  const auto back = parseRFC3339(formatRFC3339UTC(fromUnixMillis(1709164800000)));
  ASSERT_TRUE(back);
  EXPECT_EQ(unixMillis(*back), 1709164800000);
}

}  // namespace
}  // namespace vt
