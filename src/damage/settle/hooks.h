// Side hooks (把挂): ratio texts, the rule sentence and the scoring of one
// side. Stateless; used by the settlement, stored-round hooks and the room
// setup push.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "damage/types.h"

namespace vt::damage {

// Ratio in hundredths moved into 10..1000; 0 or less means the default 100.
[[nodiscard]] std::int64_t clampHookRatio(std::int64_t ratio);

// The clamped ratio as a number: 100 -> "1", 150 -> "1.5", 125 -> "1.25".
[[nodiscard]] std::string FormatRatioNum(std::int64_t ratio);

// "1 : 1.5" for 100 and 150.
[[nodiscard]] std::string FormatHookRatio(std::int64_t ratioA, std::int64_t ratioB);

// The hook's rule sentence as the panel and the report show it.
[[nodiscard]] std::string BuildHookRuleSummary(const std::string& nameA, const std::string& nameB,
                                               std::int64_t ratioA, std::int64_t ratioB,
                                               bool usePersonalFactor);

// One side's shown score: raw × ratio (× factor) rounded half up to whole
// damage; 0 for raw <= 0. Saturates instead of overflowing.
[[nodiscard]] std::int64_t ComputeHookScore(std::int64_t raw, Factor factor, std::int64_t ratio,
                                            bool usePersonalFactor);

// 1 when A wins, -1 when B wins, 0 for a draw, decided on the exact products
// rather than the rounded scores.
[[nodiscard]] int CompareHookScores(std::int64_t rawA, Factor factorA, std::int64_t ratioA,
                                    std::int64_t rawB, Factor factorB, std::int64_t ratioB,
                                    bool usePersonalFactor);

// Whether two bets are between the same two players, in either order.
[[nodiscard]] inline bool samePair(std::string_view a1, std::string_view b1, std::string_view a2,
                                   std::string_view b2) {
  return (a1 == a2 && b1 == b2) || (a1 == b2 && b1 == a2);
}

// One player's side of a settled side bet: who, the damage counted and the
// personal factor applied.
struct HookSide {
  std::string ID;
  std::string Name;
  std::int64_t Raw = 0;
  vt::damage::Factor Factor = kDefaultFactor;
};

// The settled side bet between two sides: ratios clamped, both scores, the
// winner by the exact products ("draw" / "平局" on a tie), the rule sentence
// and the formula text.
[[nodiscard]] SettledHook settleHook(std::string hookID, const HookSide& a, const HookSide& b, std::int64_t ratioA,
                                     std::int64_t ratioB, bool usePersonalFactor, bool singleRound,
                                     std::string note);

}  // namespace vt::damage
