// Match tables: runs of recent games that one crew played together without a
// long break. Pure: the same candidates in the same local time zone always
// give the same tables, ids, titles and labels.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json_fwd.h"
#include "common/mode.h"
#include "engine/postgame/crew_verdict.h"

namespace vt::engine {

// One person counted for a game.
struct tableMember {
  std::string PUUID;        // trimmed; empty for none and the all-zero UUID
  std::string DisplayName;
  std::string PersonKey;    // "puuid:..." or "name:..."; compared across games
};

// One recent game offered for clustering.
struct tableCandidate {
  std::string GameID;
  std::string QueueName;
  std::int64_t CreatedAtMs = 0;  // 0 or less when not known
  std::int64_t DurationSec = 0;  // 0 or less when not known
  bool IsCustom = false;
  bool IsRemake = false;
  std::string EndOfGameResult;
  int HumanCount = 0;
  CrewEvaluation Eval;
  std::vector<tableMember> CrewMembers;
  bool AlreadyImported = false;  // among tonight's rounds
  std::string ArchivedDate;      // the archived night holding it, or empty
};

// One table as the control panel receives it.
struct RecentTableSummary {
  std::string ID;
  int TableNumber = 0;  // newest first from 1; 0 for a suspected table
  std::string Kind;     // "crew", "custom" or "suspected"
  std::string Title;
  std::string DateLabel;
  std::string TimeRange;
  std::int64_t StartMs = 0;
  std::int64_t EndMs = 0;
  int GameCount = 0;
  int RemakeCount = 0;
  int CrewSize = 1;
  std::string QueueName;
  bool IsCustom = false;
  std::vector<std::string> CoreCrew;
  std::vector<std::string> SubCrew;
  std::string EvidenceLabel;
  std::string SplitReason;
  std::string MergeNote;
  std::vector<std::string> GameIDs;
  int ImportedCount = 0;
  int ArchivedCount = 0;
  std::optional<MatchMode> SuggestedMode;

  friend bool operator==(const RecentTableSummary&, const RecentTableSummary&) = default;
};

void to_json(Json& j, const RecentTableSummary& t);

struct ClusteredTables {
  std::vector<RecentTableSummary> Tables;  // newest first
  int ConfirmedCount = 0;                  // non-suspected tables
  std::vector<std::string> SoloIDs;
  std::map<std::string, std::string> TableOfGame;  // game id -> table id
  std::vector<std::string> AbortedIDs;
};

// `candidates` in the client's order.
[[nodiscard]] ClusteredTables clusterRecentMatchesIntoTables(const std::vector<tableCandidate>& candidates);

// Text builders, exposed for the panel's wording and for tests.
[[nodiscard]] std::string describeRosterDelta(const std::set<std::string>& prev, const std::set<std::string>& cur,
                                              int overlap);
[[nodiscard]] std::string formatTableGap(std::int64_t gapMs);
[[nodiscard]] std::string buildTableEvidenceLabel(const std::string& kind, bool lobby, bool friends,
                                                  bool acquaintances, int validGames, bool sameCrew);
[[nodiscard]] std::string buildTableMergeNote(const std::string& kind, int validGames, int remakes,
                                              const std::vector<int>& gapsMin, bool sameCrew, int subs);

}  // namespace vt::engine
