// Champion-select floors: a player's seat in the local team's pick order,
// counted from 1 (0 is no seat). Read from the champion-select session or,
// once the game runs, from the game-flow session's teams; held in an
// immutable snapshot indexed by every identity a caller may have.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "lcu/lookups.h"
#include "lcu/value.h"

namespace vt::lcu {

struct FloorEntry {
  std::int64_t Floor = 0;
  std::int64_t CellID = 0;  // cell id, or the position in the session team list
  std::int64_t SummonerID = 0;
  std::string PUUID;         // cleaned
  std::string SummonerName;  // game name without the tag
  std::string TagLine;
  std::int64_t ChampionID = 0;  // picked or hovered
  std::string ChampionName;
  bool operator==(const FloorEntry&) const = default;
};

void to_json(Json& j, const FloorEntry& v);
void from_json(const Json& j, FloorEntry& v);
void readJson(const Json& j, FloorEntry& v);

class FloorSnapshot;
using FloorSnapshotPtr = std::shared_ptr<const FloorSnapshot>;

// The seats of one team. Built whole by RebuildFloorSnapshot and never
// changed, so any number of tasks may share one without a lock.
class FloorSnapshot {
 public:
  // In floor order: entry i holds floor i+1.
  [[nodiscard]] const std::vector<FloorEntry>& Entries() const noexcept { return entries_; }

 private:
  friend FloorSnapshotPtr RebuildFloorSnapshot(std::vector<FloorEntry> entries);
  friend std::int64_t ResolveFloor(const FloorSnapshot* s, std::string_view puuid, std::int64_t summonerID,
                                   std::string_view name, std::int64_t championID,
                                   std::string_view championName);

  std::vector<FloorEntry> entries_;
  std::unordered_map<std::string, std::int64_t> byPUUID_;
  std::unordered_map<std::int64_t, std::int64_t> bySummonerID_;
  std::unordered_map<std::string, std::int64_t> byFullID_;
  std::unordered_map<std::string, std::int64_t> byName_;
  std::unordered_map<std::string, std::int64_t> nameCounts_;
  std::unordered_map<std::int64_t, std::int64_t> byChampID_;
  std::unordered_map<std::string, std::int64_t> byChampName_;
};

// The key players are compared by: trimmed, lower-cased, cut before the
// first "#" unless it stands first. "Alice#CN1" and " ALICE " give "alice".
[[nodiscard]] std::string normalizeMatchKey(std::string_view name);

// Numbers the entries 1, 2, … in the given order and indexes them; none for
// no entries.
[[nodiscard]] FloorSnapshotPtr RebuildFloorSnapshot(std::vector<FloorEntry> entries);

// Seats of the local team from a champion-select session, ranked by cell id.
[[nodiscard]] FloorSnapshotPtr ExtractChampSelectFloors(const Value& session, const ChampionLookup* champions);

// Seats of the local player's team from a game-flow session, in team-list
// order; none unless the local player is in a team of 2 to 5 humans.
[[nodiscard]] FloorSnapshotPtr ExtractSessionTeamFloors(const Value& session, std::string_view localPUUID,
                                                        std::int64_t localSummonerID,
                                                        const ChampionLookup* champions);

// The floor of whoever the identity names (any part may be empty or 0):
// PUUID, summoner id, full Riot ID, a name unique in the team (unless its
// PUUID or tag line disagree), champion id, champion name. 0 when nothing
// matches or there is no snapshot.
[[nodiscard]] std::int64_t ResolveFloor(const FloorSnapshot* s, std::string_view puuid, std::int64_t summonerID,
                                        std::string_view name, std::int64_t championID,
                                        std::string_view championName);

}  // namespace vt::lcu
