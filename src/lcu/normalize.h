// The match normalizers: a finished game, as an end-of-game statistics block
// or a match-history game, becomes one MatchIngestPayload with the human
// players of the local team (or of all teams), their seats, statistics,
// augments and banned-augment hits. The backfills fill missing augment lists
// of a record from a second copy of the same game.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/records.h"
#include "lcu/floors.h"
#include "lcu/lookups.h"
#include "lcu/value.h"

namespace vt::lcu {

// `floors` and `champions` may be null. With `allTeams` (and in a custom
// game, or when the local team is unknown) every team is read.
[[nodiscard]] MatchIngestPayload NormalizeEogStatsBlockWithLocal(const Value& payload, std::string_view localPUUID,
                                                                 std::int64_t localSummonerID,
                                                                 const FloorSnapshot* floors,
                                                                 const ChampionLookup* champions, bool allTeams);
[[nodiscard]] MatchIngestPayload NormalizeMatchDetail(const Value& game, std::string_view localPUUID,
                                                      std::int64_t localSummonerID, const FloorSnapshot* floors,
                                                      const ChampionLookup* champions, bool allTeams);

// Fill the record's empty augment lists from the same game; true when at
// least one line received augments (then the banned-augment hits are
// recounted). An end-of-game payload of another game id changes nothing.
bool BackfillAugmentsFromEog(MatchIngestPayload& record, const Value& payload, const ChampionLookup* champions);
bool BackfillAugmentsFromMatchDetail(MatchIngestPayload& record, const Value& game, const ChampionLookup* champions);
bool backfillAugmentsFromPlayers(MatchIngestPayload& record, const std::vector<MatchIngestPlayer>& sources);

// An end-of-game player's augment ids without repeats, in the order found.
[[nodiscard]] std::vector<std::int64_t> extractAugmentsFromEog(const Value& player, const Value& stats);
// The lookup's name, else the payload's, else "英雄#<id>" from the lookup.
[[nodiscard]] std::string resolveLocalizedChampionName(std::int64_t championID, std::string_view payloadName,
                                                       const ChampionLookup* champions);
// Orders 2 to 5 lines by floor when every line has one; otherwise leaves them.
void sortPlayersByFloorIfComplete(std::vector<MatchIngestPlayer>& players);

}  // namespace vt::lcu
