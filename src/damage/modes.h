// Match formats: the fall-back to every-player-for-himself, display names and
// the layout tests. The default layouts themselves are engine methods
// (buildDefaultGroupsLocked and friends in modes.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "damage/types.h"

namespace vt::damage {

// The outside seat of "2+2": players from the fifth on sit here, outside the
// main match, and may still take side hooks.
inline constexpr const char* kOutsideGroupID = "OUT";
inline constexpr const char* kOutsideGroupLabel = "场外把挂位";
inline constexpr const char* kOutsideGroupSubtitle = "不计 2+2 主局 · 可独立把挂";

// The outside seat group holding `playerIDs`.
[[nodiscard]] Group outsideSeatGroup(std::vector<std::string> playerIDs = {});

// One of the four match formats, exactly as written: "2+2+1", "2+2", "solo"
// or "custom10".
[[nodiscard]] bool isKnownMode(std::string_view mode);

// "2+2" with fewer than 4 and "2+2+1" with fewer than 5 active players are
// played as "solo"; any other mode is played as chosen.
[[nodiscard]] vt::damage::Mode effectiveMode(const vt::damage::Mode& mode, std::int64_t activeCount);

// "212", "2+2", "各自为战", "十人自定义"; any other text unchanged.
[[nodiscard]] std::string ModeDisplayName(const vt::damage::Mode& mode);

// At least one player, every one on a positive floor, no floor shared.
[[nodiscard]] bool completeFloors(const std::vector<Player>& active);

// At least one group, each holding exactly one player inside the main match.
[[nodiscard]] bool allSingleGroups(const std::vector<Group>& groups);

// Whether a layout suits the effective mode: team modes must not be all
// singles, "solo" must be, "custom10" takes anything.
[[nodiscard]] bool groupsFitMode(const std::vector<Group>& groups, const vt::damage::Mode& playMode);

}  // namespace vt::damage
