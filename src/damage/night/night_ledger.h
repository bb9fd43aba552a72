// The night's balances per person and the fewest payments that settle them,
// and the texts of stake amounts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "damage/night/round_list.h"
#include "damage/types.h"

namespace vt::damage {

// Up to this many open balances the exact grouping search runs (2^12 masks,
// 3^12 submask steps); beyond it the greedy pairing.
inline constexpr std::size_t kMaxExactSettleBalances = 12;

// The payments that settle the balances, in the order made; none (nullopt)
// when no payment is made, in particular when fewer than two balances are
// open. Input order decides search order and tie-breaks. Balances that do
// not sum to 0 are paired greedily and the remainder is left unsettled.
[[nodiscard]] std::optional<std::vector<LedgerTransfer>> settleBalances(
    const std::vector<LedgerBalance>& balances);

// The exact method: cuts the balances (non-zero, at most 12, summing to 0)
// into as many zero-sum groups as possible and settles each group greedily.
[[nodiscard]] std::vector<LedgerTransfer> settleBalancesBitmaskDP(
    const std::vector<LedgerBalance>& balances);

// Equal debtor/creditor amounts first, then largest debtor pays largest
// creditor (ties by key) until one side is used up.
[[nodiscard]] std::vector<LedgerTransfer> settleBalancesGreedy(
    const std::vector<LedgerBalance>& balances);

// Hundredths as text with at most two decimals: 150 -> "1.5", 105 -> "1.05",
// 200 -> "2", -5 -> "-0.05".
[[nodiscard]] std::string FormatLedgerAmount(std::int64_t amount);
// The same with "+" before amounts above 0.
[[nodiscard]] std::string formatSignedLedgerAmount(std::int64_t amount);

// The night's three-line summary; empty with no counted rounds.
[[nodiscard]] std::string formatNightLedgerText(std::string_view sessionDate, const LedgerRule& rule,
                                                std::int64_t rounds,
                                                const std::vector<LedgerBalance>& balances,
                                                const std::optional<std::vector<LedgerTransfer>>& transfers);

// The night's balances (best first), the transfers that settle them and the
// ledger text, from the rounds' stake lines under `rule`.
[[nodiscard]] NightLedger computeNightLedger(const LedgerRule& rule, const RoundList& rounds,
                                             std::string_view sessionDate);

}  // namespace vt::damage
