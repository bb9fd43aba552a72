// Pure helpers of the lobby sync and the champion-select roster (lobby.cpp,
// floors.cpp). They keep no state and take no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/lobby.h"
#include "damage/types.h"

namespace vt::damage {

// Who sits where, ignoring names, icons and leaders of members that carry a
// PUUID or summoner id: sorted "id@team" entries joined by "|", plus
// "custom" for a custom lobby. A member without either is keyed by its
// position and normalised display name.
[[nodiscard]] std::string lobbyMembershipSig(const LobbySnapshot& lobby);

// Same length and every id of `b` is among the ids of `a`.
[[nodiscard]] bool samePlayerIDSet(const std::vector<Player>& a, const std::vector<Player>& b);
// Same length and every player of `b` has a player of `a` with its id and team.
[[nodiscard]] bool samePlayerTeamAssignments(const std::vector<Player>& a, const std::vector<Player>& b);
// Same length and equal players at every position.
[[nodiscard]] bool sameRosterDetails(const std::vector<Player>& a, const std::vector<Player>& b);
// A new roster of the same people keeps the floors they already had.
void keepFloorsForSameLobby(const std::vector<Player>& current, std::vector<Player>& next);

// Id of a player built from the game client: the cleaned PUUID, else
// "sid_<id>", else "lcu_<position from 1>_<normName(name)>".
[[nodiscard]] std::string clientPlayerID(std::string_view puuid, std::int64_t summonerID, std::size_t position,
                                         std::string_view name);

// Players without a remark whose shown names collide after normalisation get
// "name#tag" as shown and game name, when they have a tag line and their
// name holds no "#" yet.
void qualifyEqualNames(std::vector<Player>& players);

}  // namespace vt::damage
