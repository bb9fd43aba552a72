// The game client's lobby read into the program's LobbySnapshot.
#pragma once

#include <optional>

#include "common/lobby.h"
#include "lcu/value.h"

namespace vt::lcu {

// The lobby's human members (custom team lists first when the lobby has
// them), party, queue, mode and map. None for a value that is not an object
// or a lobby without any usable human member. Never fails.
[[nodiscard]] std::optional<LobbySnapshot> ExtractLobbySnapshot(const Value& lobby);

}  // namespace vt::lcu
