// Group layouts of stored rounds: the layout a settled round was played on,
// cut down to the players that remain, and grown back by one player. Pure
// functions of their arguments; the stored-round edits in round_edits.cpp
// build their temporary tables from them.
#pragma once

#include <optional>
#include <vector>

#include "damage/types.h"

namespace vt::damage {

// The round's groups as a live layout (in the round's order, best first),
// followed by the outside seat group when the round had outside players.
[[nodiscard]] std::vector<Group> layoutOfRound(const RoundResult& round);

// `groups` keeping only the ids of `players`; groups left empty are dropped
// and, in "2+2+1", multipliers and subtitles are set again.
[[nodiscard]] std::vector<Group> projectGroupsToPlayers(const std::vector<Group>& groups,
                                                        const std::vector<Player>& players,
                                                        MatchMode mode);

// In "2+2+1": once some group holds more than one player, a lone player is
// doubled ("单人双倍"); every other main group counts once. Any other mode,
// or an empty layout, comes back as given.
[[nodiscard]] std::vector<Group> normalizeGroupMultipliersAfterRemoval(std::vector<Group> groups,
                                                                       MatchMode mode);

// The round's stored layout with `restored` seated again, for a round whose
// kept layout no longer applies; none when the mode or layout gives no
// sensible seat.
[[nodiscard]] std::optional<std::vector<Group>> buildRestoredGroupsFromOrig(MatchMode mode,
                                                                           const RoundResult& round,
                                                                           const SettledPlayer& restored);

}  // namespace vt::damage
