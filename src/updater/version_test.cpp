/*
 * Checks version handling through its three public functions: normalizing, ordering and the
 * newer-than decision. The first two run tables of cases, the last a few direct calls, and
 * failures in the tables name the input they came from.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

namespace vt::updater {
namespace {

// An empty expected text means that the input is rejected. The two 19-digit cases sit on either
// side of the largest signed 64-bit value.
TEST(VersionTest, NormalizesOrRejects) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"v2.5.3", "2.5.3"},
      {"2.5.3", "2.5.3"},
      {" 02.05.03+abc ", "2.5.3"},
      {"v01.2.3+build.7", "1.2.3"},
      {"1.2.3-rc.1", "1.2.3-rc.1"},
      {"1.2.3-rc.1+exp.sha", "1.2.3-rc.1"},
      {"V2.5.3", ""},
      {"2.5", ""},
      {"2.5.3.1", ""},
      {"dev", ""},
      {"", ""},
      {"1.2.3-", ""},
      {"１.2.3", ""},  // a full-width digit is no ASCII digit
      {"9223372036854775808.0.0", ""},  // beyond 64 bits
      {"9223372036854775807.0.0", "9223372036854775807.0.0"},
  };
  // The input is printed on failure because all the cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(NormalizeVersion(c.in), c.want) << c.in;
}

TEST(VersionTest, OrdersLikeSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"1.2.3-rc.2", "1.2.3-rc.10", -1},
      {"1.2.3-alpha", "1.2.3-alpha.1", -1},
      {"1.2.3-1", "1.2.3-beta", -1},
      {"1.2.3-beta", "1.2.3", -1},
      {"1.2.3", "1.2.3-beta", 1},
      {"1.2.3+a", "1.2.3+b", 0},
      {"1.2.3-rc.01", "1.2.3-rc.1", 0},  // leading zeros read as numbers
      {"1.2.3-x.-1", "1.2.3-x.0", -1},  // a minus sign too
      {"1.2.3-Beta", "1.2.3-alpha", -1},  // byte order: upper case first
      {"2.0.0", "10.0.0", -1},
      {"1.10.0", "1.9.9", 1},
      {"v1.2.3", "1.2.3", 0},
      {"junk", "1.0.0", -1},
      {"1.0.0", "junk", 1},
      {"junk", "other", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, so each row also tests the opposite order, and a
    // row expecting 0 must give 0 both ways.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

// An unparseable current version loses to any valid candidate, but an invalid candidate is refused
// even then.
TEST(VersionTest, NewerNeedsAValidCandidate) {
  EXPECT_TRUE(IsNewerVersion("2.6.0", "dev"));
  EXPECT_TRUE(IsNewerVersion("v2.6.0", "2.5.3"));
  EXPECT_FALSE(IsNewerVersion("2.5.3", "2.5.3"));
  EXPECT_FALSE(IsNewerVersion("2.5.3-rc.1", "2.5.3"));
  EXPECT_FALSE(IsNewerVersion("dev", "1.0.0"));
  EXPECT_FALSE(IsNewerVersion("dev", "junk"));
}

}  // namespace
}  // namespace vt::updater
