// In-game name resolution: the game client and the live data interface name
// players by their account names; the table knows them by the names its
// roster shows. These records carry one in-game player to the matcher
// (Engine::ResolveTeamDisplayNames) and its answer back. Never serialised.
#pragma once

#include <cstdint>
#include <string>

namespace vt::damage {

struct TeamResolveInput {
  std::string PUUID;             // as the client gives it; blank or all-zero is none
  std::int64_t SummonerID = 0;   // <= 0: none
  std::string SummonerName;      // as the game shows it, may carry "#" and a tag
  std::int64_t Floor = 0;        // pick-order seat from 1; <= 0: none
  std::string ChampionName;
  bool operator==(const TeamResolveInput&) const = default;
};

struct TeamResolveResult {
  std::string DisplayName;  // may be empty
  std::string PlayerID;     // empty when unmatched
  bool Excluded = false;    // the matched player is not counted
  bool Matched = false;
  bool operator==(const TeamResolveResult&) const = default;
};

}  // namespace vt::damage
