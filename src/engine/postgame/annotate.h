// The annotation of a settled game's record: how the round was scored (the
// format, its label, the winners) and, per player, the shown name, group,
// group multiplier, personal factor and whether the player counted. Players
// are matched to the round's settled players strictly by PUUID first, then
// by a fixed ladder of name and champion comparisons that never gives a
// stranger a crew member's seat.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/records.h"
#include "damage/types.h"

namespace vt::engine {

// "2+2", "各自为战", "十人自定义", else "212".
[[nodiscard]] std::string ModeLabel(std::string_view mode);

// Changes `record` in place (give it a private copy). A remake round leaves
// it exactly as it came.
void annotateIngestWithRoundAndRoster(MatchIngestPayload& record, const damage::RoundResult& round,
                                      const std::vector<damage::Player>& roster);

}  // namespace vt::engine
