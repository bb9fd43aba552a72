// The per-account archive of finished nights, damage_archive.json beside the
// session file: one record per table of a game night with per-person totals,
// the settling transfers and a compact copy of every game. The file is the
// only state; every operation reads it whole and rewrites it whole.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/json_fwd.h"
#include "damage/night/round_list.h"
#include "damage/types.h"

namespace vt::damage {

inline constexpr std::string_view kArchiveFileName = "damage_archive.json";
// Group of an archived player line for a seat outside the scoring groups
// (the live table names that group kOutsideGroupLabel, damage/modes.h).
inline constexpr std::string_view kArchivedOutsideGroup = "场外";
// Two tables of one date further apart than this are separate nights.
inline constexpr std::int64_t kSameTableMaxGapMs = 9'000'000;
// Share of shared people at or above which two tables count as one.
inline constexpr double kSameTableMinShare = 0.7;

struct ArchivedRoundPlayer {
  std::string Name;
  std::string ChampionName;
  std::int64_t RawDamage = 0;
  std::string Group;  // scoring group's label, or "场外"
  bool operator==(const ArchivedRoundPlayer&) const = default;
};

struct ArchivedRound {
  std::int64_t RoundNumber = 0;
  std::string GameID;
  std::string CreatedAt;
  std::int64_t PlayedAtMs = 0;
  std::int64_t DurationSec = 0;
  vt::damage::Mode Mode;
  std::string QueueName;
  bool IsRemake = false;
  std::vector<std::string> Winners;
  std::vector<ArchivedRoundPlayer> Players;
  std::vector<LedgerLine> Ledger;
  std::string LedgerNote;
  bool operator==(const ArchivedRound&) const = default;
};

struct ArchivedPerson {
  std::string Key;
  std::string Name;
  std::int64_t Games = 0;
  std::int64_t Wins = 0;
  std::int64_t Net = 0;
  std::int64_t TotalRaw = 0;
  std::int64_t MaxRaw = 0;
  bool operator==(const ArchivedPerson&) const = default;
};

struct ArchivedNight {
  std::string ID;  // the date, or "date#n" for a further table of that date
  std::string Date;
  std::string TableLabel;
  std::string StartTime;
  std::string EndTime;
  std::int64_t StartMs = 0;
  std::int64_t EndMs = 0;
  std::string ArchivedAt;  // RFC 3339, local offset
  std::string Unit;
  std::int64_t Rounds = 0;
  std::int64_t Remakes = 0;
  // Always written; null when never filled (a night without people or
  // transfers), a list when read or built as one.
  std::optional<std::vector<ArchivedPerson>> People;
  std::optional<std::vector<LedgerTransfer>> Transfers;
  std::vector<ArchivedRound> Games;
  bool operator==(const ArchivedNight&) const = default;
};

// The file's root.
struct archiveFile {
  std::int64_t Version = 1;  // read back and written unchanged
  std::vector<ArchivedNight> Nights;
  bool operator==(const archiveFile&) const = default;
};

struct ArchiveTotal {
  std::string Key;
  std::string Name;
  std::int64_t Nights = 0;  // distinct game-night dates
  std::int64_t Games = 0;
  std::int64_t Wins = 0;
  std::int64_t Net = 0;
  bool operator==(const ArchiveTotal&) const = default;
};

// The page of nights by date.
struct ArchiveView {
  std::string Unit;
  std::vector<ArchivedNight> Nights;                 // [] when none
  std::optional<std::vector<ArchiveTotal>> Totals;  // null when nobody counts
  bool operator==(const ArchiveView&) const = default;
};

void to_json(Json& j, const ArchivedRoundPlayer& v);
void readJson(const Json& j, ArchivedRoundPlayer& v);
void to_json(Json& j, const ArchivedRound& v);
void readJson(const Json& j, ArchivedRound& v);
void to_json(Json& j, const ArchivedPerson& v);
void readJson(const Json& j, ArchivedPerson& v);
void to_json(Json& j, const ArchivedNight& v);
void readJson(const Json& j, ArchivedNight& v);
void to_json(Json& j, const archiveFile& v);
void readJson(const Json& j, archiveFile& v);
void to_json(Json& j, const ArchiveTotal& v);
void to_json(Json& j, const ArchiveView& v);

// The file's bytes: two-space indent, no newline after the closing brace.
[[nodiscard]] std::string encodeArchiveFile(const archiveFile& f);
// Keys match regardless of letter case (an exact match wins), unknown keys
// are ignored, a missing "version" reads as 1. Text that is not JSON or a
// value of the wrong type is "按日期记录文件已损坏：" + the decoder's text.
[[nodiscard]] Result<archiveFile> decodeArchiveFile(std::string_view text);

// Newest date first, then the later end of play, then the later archiving;
// stable.
void sortArchivedNights(std::vector<ArchivedNight>& nights);
// Net descending, then wins descending; stable.
void sortArchivedPeople(std::vector<ArchivedPerson>& people);

// Balances (key, name, games, net) of people in their order, for settling.
[[nodiscard]] std::vector<LedgerBalance> archivedBalances(const std::vector<ArchivedPerson>& people);

// The id a stored night answers to: its id, or its date when it has none.
[[nodiscard]] std::string archivedNightID(const ArchivedNight& night);

// Whether a stored night and the current one are one table: same date, at
// least 70% of the people shared, at most 2.5 hours between them. Both
// nights relabelled with the current remarks first.
[[nodiscard]] bool sameTableForArchive(const ArchivedNight& stored, const ArchivedNight& current);

// The current night joined onto the stored one: its games appended with
// round numbers following on, people added up, transfers settled again.
[[nodiscard]] ArchivedNight mergeNights(const ArchivedNight& stored, const ArchivedNight& current);

// The record of a night's rounds as the archive stores it: date (the
// session's, else the newest round's, else today's game night at `now`),
// times, totals per person with the ledger's net, transfers and every game.
[[nodiscard]] ArchivedNight buildArchivedNight(const RoundList& rounds, std::string_view sessionDate,
                                               const LedgerRule& rule, TimePoint now);

// The night with each person's key and name as the remarks give them now:
// a PUUID or player-id key with a remark becomes that remark's name key, and
// people who come to share one are folded together and settled again.
[[nodiscard]] ArchivedNight withCurrentRemarks(ArchivedNight archived,
                                               const std::map<std::string, std::string>& aliasMemory);

}  // namespace vt::damage
