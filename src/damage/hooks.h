// Side hooks (把挂): ratio texts, the rule sentence and the scoring of one
// side. Stateless; used by the settlement, stored-round hooks and the room
// setup push.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace vt::damage
