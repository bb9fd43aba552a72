// Tonight's standings: per person games, wins and damage; per hook pair the
// head-to-head record; the night's highest single game. Computed from the
// history on every snapshot and never stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_fwd.h"
#include "damage/night/round_list.h"
#include "damage/types.h"

namespace vt::damage {

struct LeaderboardEntry {
  std::int64_t Rank = 0;
  std::string PlayerID;
  std::string Name;
  std::int64_t ProfileIconID = 0;
  std::string AvatarColor;
  std::int64_t Games = 0;
  std::int64_t Wins = 0;
  double WinRatePct = 0;
  std::int64_t AvgRawDamage = 0;
  std::int64_t MaxRawDamage = 0;
  std::int64_t TotalRawDamage = 0;
  bool operator==(const LeaderboardEntry&) const = default;
};

struct HookLeaderboardEntry {
  std::string HookID;
  std::string PlayerAID;
  std::string PlayerAName;
  std::string PlayerBID;
  std::string PlayerBName;
  std::string RatioLabel;
  bool SingleRound = false;
  bool Active = false;
  std::int64_t Rounds = 0;
  std::int64_t WinsA = 0;
  std::int64_t WinsB = 0;
  std::int64_t Draws = 0;
  std::string ScoreLabel;
  std::string LeaderText;
  std::string Note;
  bool operator==(const HookLeaderboardEntry&) const = default;
};

struct HighestDamageRecord {
  std::string PlayerName;
  std::string ChampionName;
  std::int64_t RawDamage = 0;
  std::int64_t RoundNumber = 0;
  bool operator==(const HighestDamageRecord&) const = default;
};

struct LeaderboardSummary {
  std::int64_t ValidRounds = 0;
  std::int64_t RemakeRounds = 0;
  std::string TopWinnerName;
  std::int64_t TopWinnerWins = 0;
  double TopWinnerRate = 0;
  std::optional<HighestDamageRecord> HighestSingle;
  std::vector<LeaderboardEntry> Entries;
  std::vector<HookLeaderboardEntry> HookEntries;
  std::string LeaderboardText;
  bool operator==(const LeaderboardSummary&) const = default;
};

// The key under which a settled line counts: the person key, so one person
// under two player ids is one entry.
[[nodiscard]] std::string leaderboardPlayerKey(const SettledPlayer& p);

// The standings of `history`, named as `roster` names its players now.
[[nodiscard]] LeaderboardSummary computeLeaderboard(const std::vector<Player>& roster,
                                                    const std::vector<SideHook>& hooks, const RoundList& history);

[[nodiscard]] std::string formatLeaderboardText(const LeaderboardSummary& s);

void to_json(Json& j, const LeaderboardEntry& v);
void to_json(Json& j, const HookLeaderboardEntry& v);
void to_json(Json& j, const HighestDamageRecord& v);
void to_json(Json& j, const LeaderboardSummary& v);

}  // namespace vt::damage
