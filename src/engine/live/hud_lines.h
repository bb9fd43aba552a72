// The HUD's lines built from a settled round and the last delivered game;
// pure, so the engine's syncHUD and the tests share them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/hud_state.h"
#include "common/records.h"
#include "damage/types.h"

namespace vt::damage {
class Engine;
}

namespace vt::engine {

// "" without a round; the remake line; else the winners with the top
// group's score and the first hook's result.
[[nodiscard]] std::string hudWinnerSummary(const damage::RoundResult* round);
// One row per ranked player of a settled solo round; empty otherwise.
[[nodiscard]] std::vector<HUDSoloRow> hudSoloRows(const damage::RoundResult* round);
// "⚠ 禁选海克斯：" and each hit as name(augment), or "".
[[nodiscard]] std::string hudBannedAlert(const std::vector<BannedAugmentHit>& hits);
// The last game without the players the round excluded, and without
// strangers beside a known small crew; matched players show roster names.
[[nodiscard]] MatchIngestPayload hudLastGame(MatchIngestPayload game, const damage::RoundResult* round,
                                             const damage::Engine& dmg, std::size_t rosterSize);

}  // namespace vt::engine
