// Helpers over settled rounds.
#pragma once

#include <vector>

#include "damage/types.h"

namespace vt::damage {

// The round's players: every group's players in group order, then the
// outside players. Excluded players and the solo ranking's copies are not
// repeated.
[[nodiscard]] std::vector<SettledPlayer> roundPlayersOf(const RoundResult& round);

}  // namespace vt::damage
