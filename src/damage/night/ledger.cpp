/*
 * Prices rounds under the night's stake rule and keeps the stored history in step when that rule
 * changes. A new rule is normalised, stored, applied to every round in the history and then
 * persisted, all within one write operation. The per-round step and the whole-night step both go
 * through priceRound, so a round gets the same lines either way.
 */
#include "damage/night/ledger.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "common/text.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/settle/report.h"
#include "damage/night/round_ledger.h"

namespace vt::damage {

LedgerRule DefaultLedgerRule() { return LedgerRule{}; }

std::int64_t clampLedgerStake(std::int64_t stake) {
  return std::clamp<std::int64_t>(stake, 0, kMaxLedgerStake);
}

LedgerRule normalizeLedgerRule(LedgerRule rule) {
  // Trimming comes before cutting, so outer blanks use up none of the four code points.
  std::string unit = vt::text::cutRunes(vt::text::trimView(rule.Unit), kMaxLedgerUnitRunes);
  rule.Unit = unit.empty() ? DefaultLedgerRule().Unit : std::move(unit);
  rule.MainStake = clampLedgerStake(rule.MainStake);
  rule.HookStake = clampLedgerStake(rule.HookStake);
  return rule;
}

void priceRound(const LedgerRule& rule, RoundResult& round) {
  RoundLedger lines = computeRoundLedger(rule, round);
  round.Ledger = std::move(lines.Lines);
  round.LedgerNote = std::move(lines.Note);
  round.LedgerUnit = rule.Unit;
  // The report lists the lines, so it must follow them; a remake's report
  // carries no lines and stays as settled.
  if (!round.IsRemake) round.ReportText = formatRoundReport(round);
}

void EngineCore::applyLedgerLocked(RoundResult& round) { priceRound(night.ledgerRule, round); }

void EngineCore::refreshLedgerLocked() {
  night.history.editEach([&](RoundResult& round) { applyLedgerLocked(round); });
}

Saved<LedgerRule> Engine::SetLedgerRule(LedgerRule rule) {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);
  // Replaced whole, never merged with the old rule.
  c.night.ledgerRule = normalizeLedgerRule(std::move(rule));
  // Pricing reads night.ledgerRule, so this must follow the assignment above; run earlier, it
  // would leave the rounds under the old stakes.
  c.refreshLedgerLocked();
  c.persistLocked();
  return op.done(c.night.ledgerRule);
}

Saved<LedgerRule> Engine::SetLedgerRule(std::string unit, std::int64_t mainStake, std::int64_t hookStake,
                                        bool allPairsHook) {
  return SetLedgerRule(LedgerRule{std::move(unit), mainStake, hookStake, allPairsHook});
}

}  // namespace vt::damage
