#include "damage/engine.h"

namespace vt::damage {

void Engine::stashRealSessionLocked() {
  // The stash must always hold the real session, never an earlier demo.
  if (isDemo || realStash) return;

  // Bring the memories up to date first, so a remark under a shared key is
  // marked dirty now and reaches remarks.json at the first persist after the
  // demo.
  for (const Player& p : players) {
    rememberFactorLocked(p);
    if (!p.CustomName.empty()) rememberAliasLocked(p);
    if (p.Excluded) rememberExcludedLocked(p);
  }

  realStash = realSessionStash{
      .mode = mode,
      .rosterSource = rosterSource,
      .groupsLocked = groupsLocked,
      .players = players,
      .groups = groups,
      .hooks = hooks,
      .history = history,
      .activeRoundID = activeRoundID,
      .factorMemory = factorMemory,
      .aliasMemory = aliasMemory,
      .excludedMemory = excludedMemory,
      .knownCrew = knownCrew,
      .sessionDate = sessionDate,
      .lastRoundAt = lastRoundAt,
      .overnightDismissedDate = overnightDismissedDate,
  };
}

}  // namespace vt::damage
