/*
 * Turns a night's stake lines into one net amount per person, finds payments that bring those nets
 * back to zero, and renders both as text. computeNightLedger drives the whole path: it totals per
 * person, sorts the balances, calls settleBalances and hands the results to formatNightLedgerText.
 * settleBalances chooses between an exact subset search and a greedy pairing; the search only
 * forms groups and leaves their payments to the greedy pairing too. Sums are held as WideAmount
 * and narrowed by saturateAmount only when written to a result. The functions share no state, so
 * the order of the balances passed in is what carries tie-breaks from one step to the next.
 */
#include "damage/night/night_ledger.h"

#include <algorithm>
#include <bit>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "damage/engine.h"
#include "damage/night/ledger_amounts.h"
#include "damage/night/person_key.h"
#include "damage/settle/rounds.h"

namespace vt::damage {

namespace {

// A working account of the greedy pairing: what a debtor still owes or a
// creditor is still owed. Wide, so that the open amount of a debtor at
// INT64_MIN is representable.
struct acct {
  std::string key;
  std::string name;
  WideAmount amt = 0;
};

// Largest amount first, so settled accounts (0) sink to the end; the key makes ties independent of
// earlier payments.
void sortOpen(std::vector<acct>& list) {
  std::stable_sort(list.begin(), list.end(), [](const acct& a, const acct& b) {
    if (a.amt != b.amt) return a.amt > b.amt;
    return a.key < b.key;
  });
}

void pay(std::vector<LedgerTransfer>& out, const acct& from, const acct& to, WideAmount amount) {
  out.push_back(LedgerTransfer{from.key, from.name, to.key, to.name, saturateAmount(amount)});
}

}  // namespace

std::vector<LedgerTransfer> settleBalancesGreedy(const std::vector<LedgerBalance>& balances) {
  std::vector<acct> debtors;
  std::vector<acct> creditors;
  for (const LedgerBalance& b : balances) {
    if (b.Net < 0) debtors.push_back({b.Key, b.Name, -static_cast<WideAmount>(b.Net)});
    if (b.Net > 0) creditors.push_back({b.Key, b.Name, static_cast<WideAmount>(b.Net)});
  }

  std::vector<LedgerTransfer> out;
  // Equal amounts settle in one payment each and never need splitting.
  for (acct& d : debtors) {
    // Among several creditors of the same amount the first in input order is taken; its amount
    // drops to 0, so no later debtor can match it.
    for (acct& c : creditors) {
      if (c.amt > 0 && c.amt == d.amt) {
        pay(out, d, c, d.amt);
        d.amt = 0;
        c.amt = 0;
        break;
      }
    }
  }

  // Each round clears at least one account, so this ends.
  while (!debtors.empty() && !creditors.empty()) {
    // Each payment changes both front accounts, so the order must be rebuilt. Debtors 70, 30 and
    // creditors 60, 40: 70 pays 60 and keeps 10 open, then 30 pays 30 to the 40, then the last 10
    // clears.
    sortOpen(debtors);
    sortOpen(creditors);
    acct& d = debtors.front();
    acct& c = creditors.front();
    // Accounts are never removed from the lists, so this is the normal exit: a front of 0 means
    // that whole side is used up.
    if (d.amt <= 0 || c.amt <= 0) break;
    WideAmount amount = std::min(d.amt, c.amt);
    pay(out, d, c, amount);
    d.amt -= amount;
    c.amt -= amount;
  }
  return out;
}

std::vector<LedgerTransfer> settleBalancesBitmaskDP(const std::vector<LedgerBalance>& balances) {
  const std::size_t n = balances.size();
  WideAmount total = 0;
  for (const LedgerBalance& b : balances) total += b.Net;
  // Outside its limits the search would be wrong or too slow; pair greedily.
  if (n == 0 || n > kMaxExactSettleBalances || total != 0) return settleBalancesGreedy(balances);
  // Bit i of a mask stands for balances[i]. With n at most 12 the shift fits and the tables hold
  // at most 4096 entries.
  const std::uint32_t full = (1u << n) - 1;

  std::vector<WideAmount> sum(full + 1, 0);
  std::vector<int> count(full + 1, 0);
  std::vector<std::uint32_t> part(full + 1, 0);
  for (std::uint32_t mask = 1; mask <= full; ++mask) {
    // Isolates the lowest set bit; the mask without it is smaller, so its sum is already known.
    // Mask 6 (110) gives low 2, hence sum[6] = sum[4] + balances[1].Net.
    const std::uint32_t low = mask & (~mask + 1);
    sum[mask] = sum[mask ^ low] + balances[static_cast<std::size_t>(std::countr_zero(low))].Net;
  }

  // count is the largest number of zero-sum groups a mask can be cut into, 0 if it doesn't sum to
  // zero; part is one side of that cut, or the mask itself if it stays whole. Ascending order
  // means every submask is final before it is used. Nets 5, -5, 3, -3: mask 15 starts at count 1,
  // then s = 12 and its rest 3 each count 1, so count becomes 2 and part 12.
  for (std::uint32_t mask = 1; mask <= full; ++mask) {
    if (sum[mask] != 0) continue;
    count[mask] = 1;
    part[mask] = mask;
    // Submasks in decreasing order; only a strictly better cut replaces the
    // first one found, so the grouping is deterministic.
    for (std::uint32_t s = (mask - 1) & mask; s > 0; s = (s - 1) & mask) {
      const int a = count[s];
      const int b = count[mask ^ s];
      if (a > 0 && b > 0 && a + b > count[mask]) {
        count[mask] = a + b;
        part[mask] = s;
      }
    }
  }

  std::vector<LedgerTransfer> out;
  // One buffer for all groups: it is filled and consumed within a single leaf call, so the
  // recursion never overlaps on it.
  std::vector<LedgerBalance> group;
  // Depth first: the chosen part, then the rest.
  auto cut = [&](auto&& self, std::uint32_t mask) -> void {
    const std::uint32_t chosen = part[mask];
    if (chosen == 0 || chosen == mask) {
      group.clear();
      for (std::size_t i = 0; i < n; ++i) {
        if (mask & (1u << i)) group.push_back(balances[i]);
      }
      std::vector<LedgerTransfer> t = settleBalancesGreedy(group);
      out.insert(out.end(), std::make_move_iterator(t.begin()), std::make_move_iterator(t.end()));
      return;
    }
    self(self, chosen);
    self(self, mask ^ chosen);
  };
  cut(cut, full);
  return out;
}

std::optional<std::vector<LedgerTransfer>> settleBalances(const std::vector<LedgerBalance>& balances) {
  std::vector<LedgerBalance> open;
  WideAmount total = 0;
  // Even balances are dropped before the size check, so 15 people of whom 4 are even still leave
  // 11 for the exact search.
  for (const LedgerBalance& b : balances) {
    if (b.Net == 0) continue;
    open.push_back(b);
    total += b.Net;
  }
  if (open.size() < 2) return std::nullopt;

  std::vector<LedgerTransfer> out = (total != 0 || open.size() > kMaxExactSettleBalances)
                                        ? settleBalancesGreedy(open)
                                        : settleBalancesBitmaskDP(open);
  // Happens when all open balances lie on the same side, such as 100 and 50 with no debtor.
  if (out.empty()) return std::nullopt;
  return out;
}

std::string FormatLedgerAmount(std::int64_t amount) {
  // The sign is kept apart because the whole part can be 0: -5 gives whole 0 and frac 5, and would
  // otherwise lose its minus.
  const char* sign = amount < 0 ? "-" : "";
  // Magnitude in unsigned arithmetic: -INT64_MIN does not fit an int64.
  const std::uint64_t m = amount < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(amount)
                                     : static_cast<std::uint64_t>(amount);
  const std::uint64_t whole = m / 100;
  const std::uint64_t frac = m % 100;
  if (frac == 0) return fmt::format("{}{}", sign, whole);
  // Padding keeps 105 (frac 5) as "1.05"; a frac ending in 0, such as 50, is cut to one digit
  // below.
  if (frac % 10 != 0) return fmt::format("{}{}.{:02}", sign, whole, frac);
  return fmt::format("{}{}.{}", sign, whole, frac / 10);
}

std::string formatSignedLedgerAmount(std::int64_t amount) {
  std::string text = FormatLedgerAmount(amount);
  return amount > 0 ? "+" + text : text;
}

std::string formatNightLedgerText(std::string_view sessionDate, const LedgerRule& rule,
                                  std::int64_t rounds, const std::vector<LedgerBalance>& balances,
                                  const std::optional<std::vector<LedgerTransfer>>& transfers) {
  if (rounds == 0) return {};
  std::string dateLabel;
  // Takes month and day, "2026-12-21" giving "12-21"; text of another length is left out, which
  // also keeps substr within range.
  if (sessionDate.size() == 10) dateLabel = fmt::format(" · {}", sessionDate.substr(5, 5));

  std::string out = fmt::format("【今晚算分{} · 共 {} 局 · 单位：{}】\n", dateLabel, rounds, rule.Unit);

  std::vector<std::string> nets;
  nets.reserve(balances.size());
  for (const LedgerBalance& b : balances) {
    nets.push_back(fmt::format("{} {}", b.Name, formatSignedLedgerAmount(b.Net)));
  }
  out += "今晚净分：" + vt::text::join(nets, "、") + "\n";

  if (transfers && !transfers->empty()) {
    std::vector<std::string> steps;
    steps.reserve(transfers->size());
    for (const LedgerTransfer& t : *transfers) {
      steps.push_back(
          fmt::format("{} → {} {}{}", t.FromName, t.ToName, FormatLedgerAmount(t.Amount), rule.Unit));
    }
    out += fmt::format("散场清分（{} 步）：", transfers->size()) + vt::text::join(steps, "；");
  } else {
    out += "散场清分：大家持平，无需清分";
  }
  return out;
}

NightLedger computeNightLedger(const LedgerRule& rule, const RoundList& rounds,
                               std::string_view sessionDate) {
  NightLedger ledger;
  ledger.Rule = rule;

  struct Person {
    std::string name;
    std::int64_t games = 0;
    WideAmount net = 0;
  };
  std::map<std::string, Person> people;
  // Keys in order of first appearance, since the map iterates by key.
  std::vector<std::string> order;

  // The latest non-empty name wins; a blank one only fills a gap.
  auto see = [&](const std::string& key, const std::string& name) -> Person& {
    auto [it, fresh] = people.try_emplace(key);
    if (fresh) order.push_back(key);
    if (!vt::text::isBlank(name) || it->second.name.empty()) it->second.name = name;
    return it->second;
  };

  for (const RoundResult& round : rounds) {
    // A remake counts neither as a round nor towards games, and its stake lines are ignored.
    if (round.IsRemake) continue;
    ++ledger.Rounds;
    // Registers players without stake lines too, so they appear with a net of 0.
    for (const SettledPlayer& p : roundPlayersOf(round)) {
      see(personKey(p), p.Name).games += 1;
    }
    for (const LedgerLine& line : round.Ledger) {
      Person& from = see(line.FromKey, line.FromName);
      // The same amount leaves one person and reaches another, so the wide nets always sum to 0,
      // which the exact search requires.
      from.net -= line.Amount;
      Person& to = see(line.ToKey, line.ToName);
      to.net += line.Amount;
    }
  }

  ledger.Balances.reserve(order.size());
  for (const std::string& key : order) {
    const Person& p = people.at(key);
    ledger.Balances.push_back(LedgerBalance{key, p.name, p.games, saturateAmount(p.net)});
  }
  // Must precede the settling and the text, as both follow this order; equal nets stay in order of
  // first appearance.
  std::stable_sort(ledger.Balances.begin(), ledger.Balances.end(),
                   [](const LedgerBalance& a, const LedgerBalance& b) { return a.Net > b.Net; });

  ledger.Transfers = settleBalances(ledger.Balances);
  ledger.Text = formatNightLedgerText(sessionDate, ledger.Rule, ledger.Rounds, ledger.Balances,
                                      ledger.Transfers);
  return ledger;
}

}  // namespace vt::damage
