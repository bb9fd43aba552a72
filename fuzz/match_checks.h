/*
 * Asserts, through require, the rules that a mode verdict, a normalised game record and a co-play
 * record must keep, and turns a record back into seats. The checks hold no state, so they can run
 * after each reading. A caller can normalise a game, check it, normalise it again with the seats
 * built from the first result, and check that one too.
 */
#pragma once
// What every normalised game must be, whichever shape it was read from.

#include <algorithm>
#include <optional>
#include <string_view>

#include "client_checks.h"
#include "common/records.h"
#include "lcu/classify.h"
#include "lcu/floors.h"
#include "lcu/social.h"

namespace vt::fuzz {

inline void checkVerdict(const lcu::GameModeVerdict& v) {
  // An implication: IsHextech without IsAram fails, while IsAram alone passes.
  require(!v.IsHextech || v.IsAram, "the augment mode is always counted");
  require(v.Known || v.Label.empty(), "an unknown mode has no label");
}

inline void checkRecord(const MatchIngestPayload& r) {
  const std::string_view outcome = r.MatchOutcome;
  require(outcome == "win" || outcome == "loss" || outcome == "custom" || outcome == "remake",
          "the outcome is one of four");
  require(r.Source == "lcu" && !r.QueueName.empty(), "the fixed fields are set");
  for (const MatchIngestPlayer& p : r.Players) {
    require(!p.SummonerName.empty(), "a player always has a name");
    require(p.Team10p.empty() || p.Team10p == "blue" || p.Team10p == "red", "a side is blue or red");
    for (std::size_t i = 0; i < p.Augments.size(); ++i) {
      require(p.Augments[i] >= 1, "an augment id is positive");
      // Each id is counted over the whole list, so {7, 7} gives 2 and fails at its first entry.
      require(std::count(p.Augments.begin(), p.Augments.end(), p.Augments[i]) == 1, "an augment is listed once");
    }
  }
  requireJsonRoundTrip(r, "a normalised game reads back the same");
}

inline void checkCoplay(const std::optional<lcu::MatchCoplayRecord>& c) {
  // No co-play record is an accepted answer, so there is nothing to check.
  if (!c) return;
  require(!c->GameID.empty() && c->GameID != "0", "a co-play record has a game id");
  require(!c->IsCustom || c->EnemyCoPlayers.empty(), "a custom game has no enemies");
}

// The seats the players of a record would have had in champion select, so a
// second reading resolves floors and orders by them.
inline lcu::FloorSnapshotPtr seatsOf(const MatchIngestPayload& r) {
  std::vector<lcu::FloorEntry> entries;
  for (const MatchIngestPlayer& p : r.Players) {
    // Seats stop at five, in record order: a record of ten players seats only its first five.
    if (entries.size() == 5) break;
    lcu::FloorEntry e;
    e.PUUID = p.PUUID;
    e.SummonerName = p.SummonerName;
    e.ChampionID = p.ChampionID;
    e.ChampionName = p.ChampionName;
    entries.push_back(std::move(e));
  }
  return lcu::RebuildFloorSnapshot(std::move(entries));
}

}  // namespace vt::fuzz
