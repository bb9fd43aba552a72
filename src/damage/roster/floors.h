// Champion-select seats as the damage engine receives them. A floor (楼) is a
// seat number in pick order from 1; "2+2+1" groups players by it.
#pragma once

#include <cstdint>
#include <string>

#include "damage/types.h"

namespace vt::damage {

struct FloorSeat {
  std::int64_t Floor = 0;  // <= 0: no seat
  std::string PUUID;       // as the client gave it; cleaned on use
  std::int64_t SummonerID = 0;
  std::string Name;  // summoner name, may carry "#" and the tag line
  std::string TagLine;
  bool operator==(const FloorSeat&) const = default;
};

// Whether the seat belongs to the player: PUUIDs decide when both have one,
// else summoner ids when both have one, else the names, unless the two tag
// lines disagree.
[[nodiscard]] bool seatMatchesPlayer(const FloorSeat& seat, const Player& player);

}  // namespace vt::damage
