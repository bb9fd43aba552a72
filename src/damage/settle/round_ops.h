// Deleting a stored round and editing the side-bet results of one. The
// operations are Engine methods (engine.h); these are the pure pieces they
// are built from.
#pragma once

#include <map>
#include <string>

#include "damage/types.h"

namespace vt::damage {

// Who took part in a round, by player id: every grouped player in group
// order, then the outside seat; a later record of the same id wins. Players
// left out of the round are not participants.
[[nodiscard]] std::map<std::string, SettledPlayer> roundParticipants(const RoundResult& round);

}  // namespace vt::damage
