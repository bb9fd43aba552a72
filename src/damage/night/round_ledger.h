// One round's stake lines: the main part between the last and the first
// group, the hook lines, and the all-pairs side bets by raw damage.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "damage/types.h"

namespace vt::damage {

struct RoundLedger {
  std::vector<LedgerLine> Lines;
  // Why the main part was void; empty otherwise.
  std::string Note;
  bool operator==(const RoundLedger&) const = default;
};

// Gets one payment of a team payment: payer, payee, amount in hundredths.
using LedgerPayment =
    std::function<void(const SettledPlayer& from, const SettledPlayer& to, std::int64_t amount)>;

// The i-th of n shares of total; the first (total mod n) shares carry the
// extra hundredth. 0 for n <= 0.
[[nodiscard]] std::int64_t splitAmount(std::int64_t total, std::int64_t n, std::int64_t i);

// Spreads a stake from losers to winners: equal sizes pair by position with
// the whole stake each; otherwise stake x the larger size is split over the
// payments. Every payment goes to `pay`, which filters it.
void payTeam(const std::vector<SettledPlayer>& losers, const std::vector<SettledPlayer>& winners,
             std::int64_t stake, const LedgerPayment& pay);

// The lines and the void note of one round under a rule; reads only. The
// round's groups are taken in stored order, best first.
[[nodiscard]] RoundLedger computeRoundLedger(const LedgerRule& rule, const RoundResult& round);

}  // namespace vt::damage
