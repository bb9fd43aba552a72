// Pure helpers of the match ingest (ingest.cpp, ingest_decoupled.cpp,
// banned_augments.cpp): who of a finished game is who at the table, what an
// unmatched player looks like in a round, and whose banned augments are
// whose. They keep no state and take no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/records.h"
#include "damage/types.h"

namespace vt::damage {

// The game client's word for a voided game and for a custom game.
inline constexpr std::string_view kOutcomeRemake = "remake";
inline constexpr std::string_view kOutcomeCustom = "custom";
inline constexpr std::string_view kSourceLCU = "lcu";

struct IngestRosterMatch {
  // roster player id -> the record player it was given
  std::map<std::string, MatchIngestPlayer> matches;
  // by record index: already given to a roster player
  std::vector<bool> claimed;
};

// Matches the roster to a game's players in four passes (PUUID, exact name,
// normalised name, then, when `positional`, the next free record player for
// every active roster player still unmatched). Each pass runs over the whole
// roster before the next, so an earlier roster player wins a contested
// record player. Changes neither input.
[[nodiscard]] IngestRosterMatch matchRosterToIngest(const std::vector<Player>& roster,
                                                    const std::vector<MatchIngestPlayer>& players,
                                                    bool positional);

// At least two active roster players, and every one of them found in the
// game without guessing by position.
[[nodiscard]] bool liveActiveRosterMatchesIngest(const std::vector<Player>& roster,
                                                 const std::vector<MatchIngestPlayer>& players);

// 100 for "blue", 200 for "red", else 0.
[[nodiscard]] std::int64_t ingestTeamID(std::string_view team10p);

// The round line of a record player nobody at the table claimed (路人); `index`
// counts from 0 in record order.
[[nodiscard]] SettledPlayer buildExcludedSettledPlayerFromIngest(std::size_t index, const MatchIngestPlayer& player);

// The line of a player who played the game but is left out of the round:
// the game's numbers (champion and icon as the game gives them) under the
// player's own factor alone, in no group.
[[nodiscard]] SettledPlayer excludedLineOf(const Player& p, const MatchIngestPlayer& rec);

// A hit for every banned augment among `augments`, in order, under the given
// owner; ids the banned table lacks are skipped, repeats repeat.
[[nodiscard]] std::vector<BannedAugmentHit> ownBannedAugmentHits(const std::vector<std::int64_t>& augments,
                                                                 const std::string& summonerName,
                                                                 const std::string& puuid);

[[nodiscard]] std::int64_t firstPositiveIntLocal(std::initializer_list<std::int64_t> values);
// The first value that is not blank, returned as it is; else empty.
[[nodiscard]] std::string firstNonEmptyLocal(std::initializer_list<std::string_view> values);

struct BannedAugmentAttribution {
  // roster player id -> its banned augments, each augment id once
  std::map<std::string, std::vector<BannedAugmentHit>> byPlayer;
  // the round's list, each (owner, augment) once; unmatched hits are owned by
  // "unmatched:" + their summoner name
  std::vector<BannedAugmentHit> round;
};

// Banned augments of one settlement: the matched players' own picks first,
// then the hits the client readers detected, given to the roster player they
// name (by PUUID, exact name, or an unambiguous normalised name). Excluded
// players get nothing; hits nobody owns go only to the round's list.
[[nodiscard]] BannedAugmentAttribution attributeIngestBannedAugments(
    const std::vector<Player>& roster, const std::map<std::string, MatchIngestPlayer>& matches,
    const std::vector<BannedAugmentHit>& detected);

}  // namespace vt::damage
