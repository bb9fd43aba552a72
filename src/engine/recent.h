// The recent-match browser and the table import: what they answer, and the
// small helpers they share.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ctx.h"
#include "common/json_fwd.h"
#include "damage/snapshot.h"
#include "engine/crew_keys.h"
#include "engine/engine.h"
#include "engine/tables.h"
#include "net/http.h"

namespace vt::engine {

// One ARAM-family game of the client's list.
struct RecentMatchSummary {
  std::string GameID;
  std::int64_t QueueID = 0;
  std::string QueueName;
  bool Hextech = false;
  std::int64_t ChampionID = 0;
  std::string ChampionName;
  bool Win = false;
  std::int64_t Kills = 0;
  std::int64_t Deaths = 0;
  std::int64_t Assists = 0;
  std::int64_t Damage = 0;
  std::int64_t DurationSec = 0;
  std::string CreatedAt;  // local "MM-DD HH:MM"
  std::int64_t CreatedAtMs = 0;
  std::string EndAt;  // local "HH:MM"
  bool IsRemake = false;
  bool AbortedSolo = false;
  std::string EndOfGameResult;
  bool AlreadyImported = false;
  std::string ImportedRoundID;
  std::string ArchivedDate;
  std::string TableID;
  std::string CrewLabel;
  std::string CrewBadgeKind;
  int CrewSize = 0;
  std::vector<std::string> CrewNames;
};
void to_json(Json& j, const RecentMatchSummary& v);

struct RecentMatchesResult {
  std::optional<LocalSummoner> Summoner;
  std::vector<RecentMatchSummary> Matches;
  std::vector<RecentTableSummary> Tables;
  int ConfirmedTableCount = 0;
  std::vector<std::string> SoloMatches;
  std::vector<std::string> AbortedMatches;
  std::vector<std::string> PendingMatches;
  int SkippedOtherCount = 0;
  std::string SkippedSummary;
};
void to_json(Json& j, const RecentMatchesResult& v);

struct ImportTableResult {
  int ImportedCount = 0;
  int SkippedImported = 0;
  int SkippedArchived = 0;
  int FailedCount = 0;
  std::vector<std::string> Errors;
  std::string Mode;
  damage::StateSnapshot Damage;
};
void to_json(Json& j, const ImportTableResult& v);

// A call's scope as the client connectors take it, no longer than `limit`.
[[nodiscard]] net::Ctx clientCtx(const Ctx& ctx, std::chrono::milliseconds limit);

// "%s ×%d" per label, most frequent first, equal counts by label, joined with "、".
[[nodiscard]] std::string skippedModesSummary(const std::map<std::string, int>& counts);

// The match list's games: "games"."games", else "games" when it is a list.
[[nodiscard]] std::vector<lcu::Value> matchListGames(const lcu::Value& list);


inline constexpr const char* kRecentMatchListPath =
    "/lol-match-history/v1/products/lol/current-summoner/matches?begIndex=0&endIndex=39";
inline constexpr const char* kGameDetailPathPrefix = "/lol-match-history/v1/games/";

}  // namespace vt::engine
