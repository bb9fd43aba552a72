/*
 * Turns one settled round into lines of who owes whom. computeRoundLedger drops the empty groups,
 * then lets mainPart charge the last group and hookPart settle the pairs. Both write through one
 * LineMaker, so neither has to check for zero amounts or self-payments. payTeam and splitAmount
 * share out a team stake without losing a hundredth. A void main part leaves a note, but the hook
 * lines are still made.
 */
#include "damage/night/round_ledger.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "damage/night/ledger_amounts.h"
#include "damage/night/person_key.h"
#include "damage/settle/rounds.h"

namespace vt::damage {

namespace {

constexpr std::string_view kKindMain = "main";
constexpr std::string_view kKindHook = "hook";

// Collects lines, dropping empty amounts and payments a person would make
// to himself (two seats under one person key).
class LineMaker {
 public:
  explicit LineMaker(std::vector<LedgerLine>& out) : out_(out) {}

  void add(std::string_view kind, const SettledPlayer& from, const SettledPlayer& to,
           std::int64_t amount, std::string_view note) {
    // Zero shares are normal here: a stake of 1 with two losers and three winners makes a total of
    // 3 over six payments, so the last three are 0.
    if (amount < 1) return;
    std::string fromKey = personKey(from);
    std::string toKey = personKey(to);
    if (fromKey == toKey) return;
    out_.push_back(LedgerLine{std::string(kind), std::move(fromKey), from.Name, std::move(toKey), to.Name,
                              amount, std::string(note)});
  }

 private:
  std::vector<LedgerLine>& out_;
};

// The main part; gives the void note, or empty when it was played out.
std::string mainPart(const LedgerRule& rule, const RoundResult& round,
                     const std::vector<const SettledGroup*>& kept, LineMaker& lines) {
  // Two groups are the minimum because the second-last one is read below. The empty return counts
  // as played out, so no void note appears.
  if (rule.MainStake < 1 || kept.size() < 2) return {};
  const SettledGroup& first = *kept.front();
  const SettledGroup& last = *kept.back();
  const SettledGroup& secondLast = *kept[kept.size() - 2];
  // Comparing only the two ends proves a full tie because the groups are stored best first.
  if (first.ScoredDamage == last.ScoredDamage) return "全员计分相同，本局主局作废";

  if (isMode(round.Mode, MatchMode::kSolo)) {
    if (secondLast.ScoredDamage == last.ScoredDamage) return "垫底并列，本局主局作废（单挑照常）";
    // One player stands for each group in this mode. The group cannot be empty, since
    // computeRoundLedger kept only those with players.
    const SettledPlayer& loser = last.Players.front();
    // The loser pays the full stake to each group ahead: four groups at a stake of 500 give three
    // lines of 500.
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
      lines.add(kKindMain, loser, kept[i]->Players.front(), rule.MainStake, "主局 · 垫底");
    }
    return {};
  }

  // With exactly two groups this repeats the full-tie check and cannot hit; from three groups on
  // it finds a shared first place.
  if (first.ScoredDamage == kept[1]->ScoredDamage) return "第一名组并列，本局主局作废（单挑照常）";
  if (secondLast.ScoredDamage == last.ScoredDamage) return "最后一名组并列，本局主局作废（单挑照常）";
  const std::string note = fmt::format("主局 · {} 输给 {}", last.Label, first.Label);
  payTeam(last.Players, first.Players, rule.MainStake,
          [&](const SettledPlayer& from, const SettledPlayer& to, std::int64_t amount) {
            lines.add(kKindMain, from, to, amount, note);
          });
  return {};
}

void hookPart(const LedgerRule& rule, const RoundResult& round, LineMaker& lines) {
  if (rule.HookStake < 1) return;
  const std::vector<SettledPlayer> seats = roundPlayersOf(round);
  // Keys view the strings inside seats and values point at its elements, so seats must stay
  // unchanged while the map is in use. On a duplicate PlayerID the first seat wins.
  std::map<std::string_view, const SettledPlayer*> byID;
  for (const SettledPlayer& p : seats) byID.try_emplace(p.PlayerID, &p);

  std::set<std::string> covered;
  for (const SettledHook& hook : round.HookResults) {
    auto a = byID.find(hook.PlayerAID);
    auto b = byID.find(hook.PlayerBID);
    // A hook naming someone without a seat is skipped before its pair is marked, so it does not
    // block an all-pairs bet.
    if (a == byID.end() || b == byID.end()) continue;
    const SettledPlayer& pa = *a->second;
    const SettledPlayer& pb = *b->second;
    // A draw still settles the pair: the all-pairs bet must not reopen it.
    covered.insert(pairKey(personKey(pa), personKey(pb)));
    if (hook.WinnerID == hook.PlayerAID) {
      lines.add(kKindHook, pb, pa, rule.HookStake, "单挑");
    } else if (hook.WinnerID == hook.PlayerBID) {
      lines.add(kKindHook, pa, pb, rule.HookStake, "单挑");
    }
  }

  if (!rule.AllPairsHook || seats.size() < 3) return;
  std::vector<std::string> keys;
  keys.reserve(seats.size());
  for (const SettledPlayer& p : seats) keys.push_back(personKey(p));
  for (std::size_t i = 0; i < seats.size(); ++i) {
    for (std::size_t j = i + 1; j < seats.size(); ++j) {
      // The insert both tests and marks the pair. It skips pairs a hook settled and a pair of
      // persons already met through other seats, so each pair key is settled once.
      if (!covered.insert(pairKey(keys[i], keys[j])).second) continue;
      const SettledPlayer& pi = seats[i];
      const SettledPlayer& pj = seats[j];
      // Raw damage decides here, not the scored damage of the main part; equal damage makes no
      // line.
      if (pi.RawDamage < pj.RawDamage) {
        lines.add(kKindHook, pi, pj, rule.HookStake, "全员互挂");
      } else if (pj.RawDamage < pi.RawDamage) {
        lines.add(kKindHook, pj, pi, rule.HookStake, "全员互挂");
      }
    }
  }
}

}  // namespace

std::int64_t splitAmount(std::int64_t total, std::int64_t n, std::int64_t i) {
  if (n <= 0) return 0;
  std::int64_t share = total / n;
  // 1000 over 3 gives 333 with 1 left over, so the shares are 334, 333 and 333 and add up to the
  // total again.
  if (i < total % n) ++share;
  return share;
}

void payTeam(const std::vector<SettledPlayer>& losers, const std::vector<SettledPlayer>& winners,
             std::int64_t stake, const LedgerPayment& pay) {
  if (losers.empty() || winners.empty()) return;
  const std::size_t nl = losers.size();
  const std::size_t nw = winners.size();
  if (nl == nw) {
    for (std::size_t i = 0; i < nl; ++i) pay(losers[i], winners[i], stake);
    return;
  }
  // The product is formed in the wide type before it is brought back to 64 bits; multiplying in 64
  // bits could overflow first.
  const std::int64_t total =
      saturateAmount(static_cast<WideAmount>(stake) * static_cast<WideAmount>(std::max(nl, nw)));
  if (nl == 1) {
    for (std::size_t i = 0; i < nw; ++i) {
      pay(losers[0], winners[i], splitAmount(total, static_cast<std::int64_t>(nw), static_cast<std::int64_t>(i)));
    }
    return;
  }
  if (nw == 1) {
    for (std::size_t i = 0; i < nl; ++i) {
      pay(losers[i], winners[0], splitAmount(total, static_cast<std::int64_t>(nl), static_cast<std::int64_t>(i)));
    }
    return;
  }
  const std::size_t n = nl * nw;
  for (std::size_t k = 0; k < n; ++k) {
    // Runs through all winners for one loser before the next. Two losers, three winners and a
    // stake of 101 make 303 over six payments: the first loser pays 3 x 51, the second 3 x 50.
    pay(losers[k / nw], winners[k % nw],
        splitAmount(total, static_cast<std::int64_t>(n), static_cast<std::int64_t>(k)));
  }
}

RoundLedger computeRoundLedger(const LedgerRule& rule, const RoundResult& round) {
  RoundLedger result;
  // A remake leaves neither lines nor a note.
  if (round.IsRemake) return result;

  std::vector<const SettledGroup*> kept;
  for (const SettledGroup& g : round.Groups) {
    if (!g.Players.empty()) kept.push_back(&g);
  }
  LineMaker lines(result.Lines);
  // Main lines go in before hook lines, and that is the order the caller sees.
  result.Note = mainPart(rule, round, kept, lines);
  hookPart(rule, round, lines);
  return result;
}

}  // namespace vt::damage
