// Readable texts of a settled round: numbers with thousands separators, the
// one-line formula of a side-hook result, the multi-line round report and
// the fixed line of a voided game. Pure functions of their argument.
#pragma once

#include <cstdint>
#include <string>

#include "damage/types.h"

namespace vt::damage {

// 1234567 -> "1,234,567", -1234 -> "-1,234"; INT64_MIN included.
[[nodiscard]] std::string formatIntComma(std::int64_t n);

// "A 30,000 × 1 = 30,000 vs B 20,000 × 1.5 = 30,000 → 平局".
[[nodiscard]] std::string formatSettledHookFormula(const SettledHook& h);

// The round report shown by the control panel; never ends with a line break.
[[nodiscard]] std::string formatRoundReport(const RoundResult& r);

// The fixed report of a voided game with its round number.
[[nodiscard]] std::string remakeReportText(std::int64_t roundNumber);

}  // namespace vt::damage
