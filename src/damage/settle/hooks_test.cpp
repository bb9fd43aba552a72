/*
 * Checks the side-bet functions with tables of inputs and expected results: ratio clamping and its
 * text, the rule sentence, then scores and winners. Scores and winners are tested apart because
 * rounding can make two scores equal while the exact products differ. The last test repeats this
 * at the top of the 64-bit range.
 */
#include "damage/settle/hooks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vt::damage {
namespace {

// The limits of the type, used to show that extreme input is clamped or saturated and does not
// wrap.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(HookRatio, ClampAndText) {
  struct Case {
    std::int64_t ratio;
    std::int64_t clamped;
    const char* text;
  };
  const Case cases[] = {
      {0, 100, "1"},     {-5, 100, "1"},   {kMin, 100, "1"},   {1, 10, "0.1"},   {5, 10, "0.1"},
      {9, 10, "0.1"},    {10, 10, "0.1"},  {15, 15, "0.15"},   {100, 100, "1"},  {125, 125, "1.25"},
      {150, 150, "1.5"}, {205, 205, "2.05"}, {999, 999, "9.99"}, {1000, 1000, "10"}, {1001, 1000, "10"},
      {5000, 1000, "10"}, {kMax, 1000, "10"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clampHookRatio(c.ratio), c.clamped) << c.ratio;
    EXPECT_EQ(FormatRatioNum(c.ratio), c.text) << c.ratio;
  }
  EXPECT_EQ(FormatHookRatio(100, 150), "1 : 1.5");
  EXPECT_EQ(FormatHookRatio(0, 5000), "1 : 10");
}

// Equality is judged after clamping: 0 against 100 and 5000 against 1000 both give the even
// sentence, which names neither player.
TEST(HookRuleSummary, Sentences) {
  struct Case {
    std::int64_t ratioA, ratioB;
    bool personal;
    const char* want;
  };
  const Case cases[] = {
      {100, 150, false, "A(原始伤害×1) vs B(原始伤害×1.5) · 等价于 A 需超过 B 的 1.50 倍才胜"},
      {300, 100, true,
       "A(个人计分(原始×个人系数)×3) vs B(个人计分(原始×个人系数)×1) · 等价于 B 需超过 A 的 3.00 倍才胜"},
      // 900 / 800 is exactly 1.125: the tie goes to the even digit.
      {900, 800, false, "A(原始伤害×9) vs B(原始伤害×8) · 等价于 B 需超过 A 的 1.12 倍才胜"},
      {10, 1000, false, "A(原始伤害×0.1) vs B(原始伤害×10) · 等价于 A 需超过 B 的 100.00 倍才胜"},
      {150, 150, false, "1 : 1 平手直比 · 按原始伤害高者胜"},
      {0, 100, true, "1 : 1 平手直比 · 按个人计分(原始×个人系数)高者胜"},
      {5000, 1000, false, "1 : 1 平手直比 · 按原始伤害高者胜"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildHookRuleSummary("A", "B", c.ratioA, c.ratioB, c.personal), c.want)
        << c.ratioA << ":" << c.ratioB;
  }
}

TEST(HookScore, ScoresAndWinners) {
  struct Case {
    const char* name;
    std::int64_t rawA;
    Factor factorA;
    std::int64_t ratioA;
    std::int64_t rawB;
    Factor factorB;
    std::int64_t ratioB;
    bool personal;
    std::int64_t scoreA, scoreB;
    int winner;
  };
  // In the second row the products are 100 and 140: both show as 1, yet B wins. In the half-point
  // row, 1 x 10 x 500 and 1 x 50 x 100 are both 5000, half of the divisor 10000, so each side
  // shows 1 and the bet is a draw.
  const Case cases[] = {
      {"equal products draw", 30000, 100, 100, 20000, 100, 150, false, 30000, 30000, 0},
      {"same shown score, exact product decides", 10, 100, 10, 14, 100, 10, false, 1, 1, -1},
      {"halves round up", 5, 100, 10, 15, 100, 10, false, 1, 2, -1},
      {"nothing dealt on either side", 0, 100, 100, -50, 100, 100, false, 0, 0, 0},
      {"negative raw counts as zero", -100, 100, 100, 1, 100, 10, false, 0, 0, -1},
      {"factor ignored without the flag", 1000, 500, 100, 1000, 100, 100, false, 1000, 1000, 0},
      {"factor counts with the flag", 1000, 500, 100, 1000, 100, 100, true, 5000, 1000, 1},
      {"factor 50 scored as 100", 1000, 50, 100, 1000, 100, 100, true, 1000, 1000, 0},
      {"factor 900 scored as 500", 1000, 900, 100, 1000, 500, 100, true, 5000, 5000, 0},
      {"half a point rounds up", 1, 500, 10, 1, 100, 50, true, 1, 1, 0},
      {"ratio clamped before scoring", 100, 100, 0, 100, 100, 5000, false, 100, 1000, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeHookScore(c.rawA, c.factorA, c.ratioA, c.personal), c.scoreA) << c.name;
    EXPECT_EQ(ComputeHookScore(c.rawB, c.factorB, c.ratioB, c.personal), c.scoreB) << c.name;
    EXPECT_EQ(CompareHookScores(c.rawA, c.factorA, c.ratioA, c.rawB, c.factorB, c.ratioB, c.personal), c.winner)
        << c.name;
    // Swapping the sides must flip the sign and leave a draw at 0, which catches any preference
    // for one side.
    EXPECT_EQ(CompareHookScores(c.rawB, c.factorB, c.ratioB, c.rawA, c.factorA, c.ratioA, c.personal), -c.winner)
        << c.name << " (sides swapped)";
  }
}

TEST(HookScore, HugeDamageSaturatesAndStillComparesExactly) {
  EXPECT_EQ(ComputeHookScore(kMax, 500, 1000, true), kMax);
  EXPECT_EQ(ComputeHookScore(kMax, 100, 1000, false), kMax);
  // At ratio 100 the result is exactly kMax, so no saturation is needed, but the product on the
  // way there is a hundred times too large for 64 bits.
  EXPECT_EQ(ComputeHookScore(kMax, 100, 100, false), kMax);
  // Both saturate, yet the larger product still wins.
  EXPECT_EQ(CompareHookScores(kMax, 500, 1000, kMax - 1, 500, 1000, true), 1);
  // The division drops a remainder of 7, so the products differ by only 70 out of about 9.2e19. A
  // comparison in double would lose that difference.
  EXPECT_EQ(CompareHookScores(kMax, 100, 10, kMax / 100, 100, 1000, false), 1);
}

}  // namespace
}  // namespace vt::damage
