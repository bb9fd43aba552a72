/*
 * Scores a side bet between two players and words its result. Ratios are first clamped, then each
 * side's damage is multiplied out in 128 bits by hookProduct. ComputeHookScore rounds that product
 * for display, while CompareHookScores picks the winner from the unrounded one, so equal shown
 * scores can still have a winner. settleHook runs these steps and fills one SettledHook with
 * scores, winner and texts.
 */
#include "damage/settle/hooks.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "damage/engine.h"
#include "damage/night/ledger_amounts.h"
#include "damage/settle/report.h"

namespace vt::damage {
namespace {

// Ratios are in hundredths, so the range runs from x 0.1 to x 10.
constexpr std::int64_t kMinHookRatio = 10;
constexpr std::int64_t kMaxHookRatio = 1000;
constexpr std::int64_t kDefaultHookRatio = 100;


const char* basisWord(bool usePersonalFactor) {
  return usePersonalFactor ? "个人计分(原始×个人系数)" : "原始伤害";
}

// The side's exact weighted damage; every factor is small enough that the
// product of a full int64 raw with ratio and factor fits in 128 bits.
__int128 hookProduct(std::int64_t raw, Factor factor, std::int64_t ratio, bool usePersonalFactor) {
  // The cast comes before the multiplication, which would otherwise overflow in 64 bits. Negative
  // damage counts as zero, and clamping an already clamped ratio changes nothing.
  __int128 p = static_cast<__int128>(std::max<std::int64_t>(raw, 0)) * clampHookRatio(ratio);
  if (usePersonalFactor) p *= clampFactor(factor);
  return p;
}

}  // namespace

std::int64_t clampHookRatio(std::int64_t ratio) {
  // Must come before the minimum check: 0 means the default 100, while 5 is raised to 10.
  if (ratio <= 0) return kDefaultHookRatio;
  if (ratio < kMinHookRatio) return kMinHookRatio;
  if (ratio > kMaxHookRatio) return kMaxHookRatio;
  return ratio;
}

std::string FormatRatioNum(std::int64_t ratio) {
  const std::int64_t r = clampHookRatio(ratio);
  // Picks the fewest decimals that show the ratio exactly.
  if (r % 100 == 0) return fmt::format("{}", r / 100);
  if (r % 10 == 0) return fmt::format("{:.1f}", static_cast<double>(r) / 100.0);
  return fmt::format("{:.2f}", static_cast<double>(r) / 100.0);
}

std::string FormatHookRatio(std::int64_t ratioA, std::int64_t ratioB) {
  return FormatRatioNum(ratioA) + " : " + FormatRatioNum(ratioB);
}

std::string BuildHookRuleSummary(const std::string& nameA, const std::string& nameB, std::int64_t ratioA,
                                 std::int64_t ratioB, bool usePersonalFactor) {
  const std::int64_t ra = clampHookRatio(ratioA);
  const std::int64_t rb = clampHookRatio(ratioB);
  const char* basis = basisWord(usePersonalFactor);
  if (ra == rb) return fmt::format("1 : 1 平手直比 · 按{}高者胜", basis);
  const bool aSmaller = ra < rb;
  // The side with the smaller ratio has to exceed the other by larger / smaller, 1.50 for 100
  // against 150. Clamping keeps the divisor at 10 or more.
  const double times = static_cast<double>(std::max(ra, rb)) / static_cast<double>(std::min(ra, rb));
  return fmt::format("{}({}×{}) vs {}({}×{}) · 等价于 {} 需超过 {} 的 {:.2f} 倍才胜", nameA, basis,
                     FormatRatioNum(ra), nameB, basis, FormatRatioNum(rb), aSmaller ? nameA : nameB,
                     aSmaller ? nameB : nameA, times);
}

std::int64_t ComputeHookScore(std::int64_t raw, Factor factor, std::int64_t ratio, bool usePersonalFactor) {
  if (raw <= 0) return 0;
  const __int128 p = hookProduct(raw, factor, ratio, usePersonalFactor);
  // Ratio and factor are both in hundredths, so the divisor is 100 x 100 and half of it is added
  // for rounding. Without the factor, raw 5 at ratio 10 gives (50 + 50) / 100 = 1.
  if (usePersonalFactor) return saturateAmount((p + 5000) / 10000);
  return saturateAmount((p + 50) / 100);
}

int CompareHookScores(std::int64_t rawA, Factor factorA, std::int64_t ratioA, std::int64_t rawB, Factor factorB,
                      std::int64_t ratioB, bool usePersonalFactor) {
  // Both products use the same flag and so the same scale, and can be compared undivided.
  const __int128 a = hookProduct(rawA, factorA, ratioA, usePersonalFactor);
  const __int128 b = hookProduct(rawB, factorB, ratioB, usePersonalFactor);
  if (a > b) return 1;
  if (a < b) return -1;
  return 0;
}

SettledHook settleHook(std::string hookID, const HookSide& a, const HookSide& b, std::int64_t ratioA,
                       std::int64_t ratioB, bool usePersonalFactor, bool singleRound, std::string note) {
  SettledHook h;
  h.HookID = std::move(hookID);
  h.PlayerAID = a.ID;
  h.PlayerAName = a.Name;
  h.PlayerBID = b.ID;
  h.PlayerBName = b.Name;
  h.RatioA = clampHookRatio(ratioA);
  h.RatioB = clampHookRatio(ratioB);
  h.RatioLabel = FormatHookRatio(h.RatioA, h.RatioB);
  h.UsePersonalFactor = usePersonalFactor;
  h.SingleRound = singleRound;
  // Raw damage and factors are recorded as given; only the ratios are stored clamped.
  h.RawA = a.Raw;
  h.RawB = b.Raw;
  h.FactorA = a.Factor;
  h.FactorB = b.Factor;
  h.ScoreA = ComputeHookScore(a.Raw, a.Factor, h.RatioA, usePersonalFactor);
  h.ScoreB = ComputeHookScore(b.Raw, b.Factor, h.RatioB, usePersonalFactor);
  const int cmp = CompareHookScores(a.Raw, a.Factor, h.RatioA, b.Raw, b.Factor, h.RatioB, usePersonalFactor);
  if (cmp > 0) {
    h.WinnerID = a.ID;
    h.WinnerName = a.Name;
  } else if (cmp < 0) {
    h.WinnerID = b.ID;
    h.WinnerName = b.Name;
  } else {
    h.WinnerID = "draw";
    h.WinnerName = "平局";
  }
  h.RuleSummary = BuildHookRuleSummary(a.Name, b.Name, h.RatioA, h.RatioB, usePersonalFactor);
  h.Note = std::move(note);
  // Built last because it reads the filled result.
  h.FormulaText = formatSettledHookFormula(h);
  return h;
}

}  // namespace vt::damage
