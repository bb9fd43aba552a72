/*
 * Flattens a settled round into one list of copies, so callers can change the result without
 * touching the round.
 */
#include "damage/rounds.h"

namespace vt::damage {

std::vector<SettledPlayer> roundPlayersOf(const RoundResult& round) {
  std::vector<SettledPlayer> out;
  for (const SettledGroup& g : round.Groups) {
    out.insert(out.end(), g.Players.begin(), g.Players.end());
  }
  out.insert(out.end(), round.OutsidePlayers.begin(), round.OutsidePlayers.end());
  return out;
}

}  // namespace vt::damage
