// The night's stake rule and the seams through which every round carries its
// ledger lines.
#pragma once

#include <cstdint>

#include "damage/types.h"
// The rest of the ledger, so one include serves its users: person keys,
// round lines, night balances, settlement and amount texts.
#include "damage/night/night_ledger.h"
#include "damage/night/person_key.h"
#include "damage/night/round_ledger.h"

namespace vt::damage {

inline constexpr std::int64_t kMaxLedgerStake = 10'000'000;
inline constexpr std::size_t kMaxLedgerUnitRunes = 4;

// Unit "分", both stakes one unit (100 hundredths), all-pairs hooks off.
[[nodiscard]] LedgerRule DefaultLedgerRule();

// A stake limited to 0..10,000,000 hundredths.
[[nodiscard]] std::int64_t clampLedgerStake(std::int64_t stake);

// The rule made valid instead of refused: unit trimmed and cut to four code
// points (blank becomes "分"), stakes clamped, the all-pairs flag unchanged.
[[nodiscard]] LedgerRule normalizeLedgerRule(LedgerRule rule);

// Prices the round under `rule`: its stake lines, note and unit, and the
// report text that lists them (a remake's report stays as it is).
void priceRound(const LedgerRule& rule, RoundResult& round);

}  // namespace vt::damage
