#include "damage/ledger.h"

#include <algorithm>
#include <utility>

#include "common/text.h"
#include "damage/engine.h"

namespace vt::damage {

LedgerRule DefaultLedgerRule() { return LedgerRule{}; }

std::int64_t clampLedgerStake(std::int64_t stake) {
  return std::clamp<std::int64_t>(stake, 0, kMaxLedgerStake);
}

LedgerRule normalizeLedgerRule(LedgerRule rule) {
  std::string unit = vt::text::cutRunes(vt::text::trimView(rule.Unit), kMaxLedgerUnitRunes);
  rule.Unit = unit.empty() ? DefaultLedgerRule().Unit : std::move(unit);
  rule.MainStake = clampLedgerStake(rule.MainStake);
  rule.HookStake = clampLedgerStake(rule.HookStake);
  return rule;
}

// The round ledger lines arrive with settlement; until then a round keeps
// whatever lines it was stored with.
void Engine::applyLedgerLocked(RoundResult& /*round*/) {}

void Engine::refreshLedgerLocked() {
  for (RoundResult& round : history) applyLedgerLocked(round);
}

}  // namespace vt::damage
