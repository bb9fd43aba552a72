// Helpers over settled rounds.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "damage/night/round_list.h"
#include "damage/types.h"

namespace vt::damage {

// The round's players: every group's players in group order, then the
// outside players. Excluded players and the solo ranking's copies are not
// repeated.
[[nodiscard]] std::vector<SettledPlayer> roundPlayersOf(const RoundResult& round);

// Two shown names are one name when they match trimmed and ignoring case.
[[nodiscard]] bool sameShownName(std::string_view a, std::string_view b);

// The first stored round in which the person `isPerson` picks out played and
// somebody else, excluded players included, shows as `name`; none when there
// is no such round. Two people of one round may not share a shown name.
[[nodiscard]] const RoundResult* roundWithNameTaken(const RoundList& history,
                                                    const std::function<bool(const SettledPlayer&)>& isPerson,
                                                    std::string_view name);
// The round found must outlive the call.
const RoundResult* roundWithNameTaken(RoundList&&, const std::function<bool(const SettledPlayer&)>&,
                                      std::string_view) = delete;

}  // namespace vt::damage
