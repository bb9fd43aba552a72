// Scoring rules shared by every road that settles a game.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "damage/roster/modes.h"
#include "damage/types.h"

namespace vt::damage {

// One player's scored damage: 0 for raw <= 0, else
// (raw × clamp(factor, 100..500) × max(multiplier, 1) + 50) / 100, rounded
// down. Computed wide and saturated at INT64_MAX, so no input overflows.
[[nodiscard]] std::int64_t ComputeScoredDamage(std::int64_t raw, Factor factor, std::int64_t multiplier);

// Rounds to one decimal, halves away from zero (6.25 -> 6.3, -6.25 -> -6.3).
[[nodiscard]] double round1(double x);

// The table a game is settled on: the format chosen, the roster, its layout
// and the side hooks. Views of the caller's values, but for the format.
struct SettleTable {
  RoundMode mode;
  const std::vector<Player>& players;
  const std::vector<Group>& groups;
  const std::vector<SideHook>& hooks;
};

// One game's numbers by player id, and what the round records beside them.
struct GameNumbers {
  std::string gameID;
  std::string queueName;
  std::int64_t durationSec = 0;
  std::map<std::string, ManualSettlePlayer> rawInputs;
  std::map<std::string, std::vector<BannedAugmentHit>> bannedByPlayer;
  std::vector<BannedAugmentHit> bannedAugments;
  // Shown as left out beside the table's own excluded players.
  std::vector<std::string> extraExcludedNames;
};

// The numbers a settlement takes for one player: from the game's record of
// that player (none when the game has no record of it), or from a line of a
// settled round.
[[nodiscard]] ManualSettlePlayer settleInputOf(const Player& p, const MatchIngestPlayer* rec);
[[nodiscard]] ManualSettlePlayer settleInputOf(const SettledPlayer& line);

// Where a new id comes from: "<prefix>_..." unique within the engine.
using NextID = std::function<std::string(std::string_view prefix)>;

// Settles the table with one game's numbers under the stake rule: the round
// numbered `roundNumber`, played at `at`, with its id from `nextID`, its
// ledger lines and report. A layout that no longer fits the table
// (fittedLayout) is replaced by the default one for this round.
[[nodiscard]] RoundResult settleRound(const SettleTable& table, const GameNumbers& game, const LedgerRule& rule,
                                      std::int64_t roundNumber, TimePoint at, const NextID& nextID);

}  // namespace vt::damage
