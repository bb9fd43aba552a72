// Records of the damage engine: roster, groups, hooks, votes, settled rounds
// and the stake ledger. Plain values; their JSON forms live in json.cpp and
// keep the field order, the omitted-when-empty rules and null-versus-[]
// exactly as the session file and the snapshot carry them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json_fwd.h"
#include "common/mode.h"
#include "common/records.h"

namespace vt::damage {

// A match format as text, as the records, the files and the wire carry it:
// "2+2+1" (default), "2+2", "solo" or "custom10", or, in a round an older
// file wrote, whatever it holds. The engine's rules take vt::MatchMode.
using Mode = std::string;
// Personal factor in hundredths (100 = 1.00x), allowed 100..500.
using Factor = std::int64_t;

// The formats' texts, for those who hand the face a mode as text.
inline constexpr const char* kMode221 = vt::modeText(vt::MatchMode::k221).data();
inline constexpr const char* kMode22 = vt::modeText(vt::MatchMode::k22).data();
inline constexpr const char* kModeSolo = vt::modeText(vt::MatchMode::kSolo).data();
inline constexpr const char* kModeCustom10 = vt::modeText(vt::MatchMode::kCustom10).data();

inline constexpr Factor kDefaultFactor = 100;
inline constexpr Factor kMinFactor = 100;
inline constexpr Factor kMaxFactor = 500;

struct Player {
  std::string ID;
  std::string PUUID;
  std::int64_t SummonerID = 0;
  std::string Name;
  std::string GameName;
  std::string CustomName;
  std::string TagLine;
  std::int64_t ProfileIconID = 0;
  std::int64_t ChampionID = 0;
  std::string ChampionName;
  bool IsHost = false;
  bool Excluded = false;
  std::int64_t TeamID = 0;
  std::int64_t Floor = 0;
  vt::damage::Factor Factor = kDefaultFactor;
  std::string AvatarColor;
  bool operator==(const Player&) const = default;
};

struct Group {
  std::string ID;
  std::string Label;
  std::string Subtitle;
  std::int64_t Multiplier = 1;
  bool Accent = false;
  bool OutsideMain = false;
  std::vector<std::string> PlayerIDs;
  bool operator==(const Group&) const = default;
};

struct KnownCrewEntry {
  std::string PUUID;
  std::string Name;
  std::string ConfirmedAt;
  std::string Source;
  bool operator==(const KnownCrewEntry&) const = default;
};

struct SideHook {
  std::string ID;
  std::string PlayerAID;
  std::string PlayerBID;
  std::int64_t RatioA = 100;
  std::int64_t RatioB = 100;
  bool UsePersonalFactor = false;
  bool SingleRound = false;
  bool Active = false;
  std::string Note;
  bool operator==(const SideHook&) const = default;
};

// Ballot: "pending", "yes" or "no". Vote state: "pending", "approved", "rejected".
using VoteChoice = std::string;
using VoteStatus = std::string;

struct VoterBallot {
  std::string PlayerID;
  std::string Name;
  bool IsHost = false;
  VoteChoice Choice;
  bool operator==(const VoterBallot&) const = default;
};

struct FactorVote {
  std::string ID;
  std::string TargetPlayerID;
  std::string TargetName;
  bool TargetIsHost = false;
  Factor OldFactor = kDefaultFactor;
  Factor ProposedFactor = kDefaultFactor;
  std::string ExcludedPlayerID;
  std::string ExcludedName;
  std::vector<VoterBallot> Voters;
  std::int64_t TotalVoters = 0;
  std::int64_t Needed = 0;
  std::int64_t YesCount = 0;
  std::int64_t NoCount = 0;
  std::int64_t PendingCount = 0;
  VoteStatus Status;
  std::string Reason;
  std::string CreatedAt;
  bool operator==(const FactorVote&) const = default;
};

// ---- stake ledger -------------------------------------------------------

struct LedgerRule {
  std::string Unit = "分";
  std::int64_t MainStake = 100;
  std::int64_t HookStake = 100;
  bool AllPairsHook = false;
  bool operator==(const LedgerRule&) const = default;
};

struct LedgerLine {
  std::string Kind;  // "main" or "hook"
  std::string FromKey;
  std::string FromName;
  std::string ToKey;
  std::string ToName;
  std::int64_t Amount = 0;
  std::string Note;
  bool operator==(const LedgerLine&) const = default;
};

struct LedgerBalance {
  std::string Key;
  std::string Name;
  std::int64_t Games = 0;
  std::int64_t Net = 0;
  bool operator==(const LedgerBalance&) const = default;
};

struct LedgerTransfer {
  std::string FromKey;
  std::string FromName;
  std::string ToKey;
  std::string ToName;
  std::int64_t Amount = 0;
  bool operator==(const LedgerTransfer&) const = default;
};

struct NightLedger {
  LedgerRule Rule;
  std::int64_t Rounds = 0;
  std::vector<LedgerBalance> Balances;
  // Written as null when fewer than two people hold a non-zero balance.
  std::optional<std::vector<LedgerTransfer>> Transfers;
  std::string Text;
  bool operator==(const NightLedger&) const = default;
};

struct OvernightLedgerInfo {
  std::string SessionDate;
  std::string DateLabel;
  std::int64_t RoundCount = 0;
  std::string LastTime;
  bool operator==(const OvernightLedgerInfo&) const = default;
};

struct TableSwitchInfo {
  std::int64_t PrevRounds = 0;
  std::string PrevTimeRange;
  std::vector<std::string> PrevCrew;
  std::vector<std::string> CurrCrew;
  std::string Reason;
  std::string Signature;
  bool operator==(const TableSwitchInfo&) const = default;
};

// ---- settled rounds -----------------------------------------------------

struct ManualSettlePlayer {
  std::string PlayerID;
  std::string Name;
  std::int64_t ChampionID = 0;
  std::string ChampionName;
  std::int64_t RawDamage = 0;
  std::int64_t Kills = 0;
  std::int64_t Deaths = 0;
  std::int64_t Assists = 0;
  bool operator==(const ManualSettlePlayer&) const = default;
};

// A typed settlement as the control panel sends it; never stored.
struct ManualSettleInput {
  std::string QueueName;         // trimmed; empty means "海克斯大乱斗"
  std::int64_t DurationSec = 0;  // below 1 means 1080
  bool IsRemake = false;
  std::vector<ManualSettlePlayer> Players;
};

struct SettledPlayer {
  std::string PlayerID;
  std::string PUUID;
  std::string Name;
  std::string GameName;
  std::int64_t ProfileIconID = 0;
  std::string AvatarColor;
  std::int64_t TeamID = 0;
  std::int64_t Floor = 0;
  std::int64_t ChampionID = 0;
  std::string ChampionName;
  std::int64_t RawDamage = 0;
  Factor PersonalFactor = kDefaultFactor;
  std::int64_t GroupMultiplier = 1;
  std::int64_t EffectivePct = 0;
  std::int64_t ScoredDamage = 0;
  std::int64_t Kills = 0;
  std::int64_t Deaths = 0;
  std::int64_t Assists = 0;
  std::vector<BannedAugmentHit> BannedAugments;
  bool operator==(const SettledPlayer&) const = default;
};

struct SettledGroup {
  std::string ID;
  std::string Label;
  std::string Subtitle;
  std::int64_t Multiplier = 1;
  bool Accent = false;
  bool IsWinner = false;
  std::int64_t RawDamage = 0;
  std::int64_t ScoredDamage = 0;
  double RawSharePct = 0;
  double ScoredSharePct = 0;
  double RawBarPct = 0;
  double ScoredBarPct = 0;
  std::vector<SettledPlayer> Players;
  bool operator==(const SettledGroup&) const = default;
};

struct SettledSoloPlayer {
  std::int64_t Rank = 0;
  bool IsWinner = false;
  bool IsLast = false;
  double RawSharePct = 0;
  double ScoredSharePct = 0;
  double RawBarPct = 0;
  double ScoredBarPct = 0;
  std::int64_t GapToFirst = 0;
  SettledPlayer Player;
  bool operator==(const SettledSoloPlayer&) const = default;
};

struct SettledHook {
  std::string HookID;
  std::string PlayerAID;
  std::string PlayerAName;
  std::string PlayerBID;
  std::string PlayerBName;
  std::int64_t RatioA = 100;
  std::int64_t RatioB = 100;
  std::string RatioLabel;
  bool UsePersonalFactor = false;
  bool SingleRound = false;
  std::int64_t RawA = 0;
  std::int64_t RawB = 0;
  Factor FactorA = kDefaultFactor;
  Factor FactorB = kDefaultFactor;
  std::int64_t ScoreA = 0;
  std::int64_t ScoreB = 0;
  std::string WinnerID;
  std::string WinnerName;
  std::string FormulaText;
  std::string RuleSummary;
  std::string Note;
  bool operator==(const SettledHook&) const = default;
};

struct RoundResult {
  std::string ID;
  std::int64_t RoundNumber = 0;
  std::string GameID;
  std::string QueueName;
  vt::damage::Mode Mode;
  vt::damage::Mode PickedMode;
  std::string FormulaSummary;
  std::int64_t DurationSec = 0;
  std::string CreatedAt;
  std::int64_t PlayedAtMs = 0;
  std::string SessionDate;
  bool IsRemake = false;
  std::string RemakeReason;
  double ScaleMaxPct = 0;
  std::int64_t TotalRawDamage = 0;
  std::int64_t TotalScored = 0;
  // A remake writes "winnerLabels" and "groups" as null, any other round as lists.
  std::vector<std::string> WinnerLabels;
  std::vector<SettledGroup> Groups;
  std::vector<SettledSoloPlayer> SoloRanking;
  std::vector<SettledPlayer> OutsidePlayers;
  std::vector<SettledHook> HookResults;
  std::vector<std::string> ExcludedNames;
  std::vector<SettledPlayer> ExcludedPlayers;
  std::string CrewSummary;
  std::string CrewSource;
  // Pulled by hand from the client's match history: not a game of the live
  // table, so it never suggests that the table changed.
  bool Imported = false;
  std::vector<BannedAugmentHit> BannedAugments;
  std::map<std::string, ManualSettlePlayer> RawInputs;
  std::string ReportText;
  std::vector<LedgerLine> Ledger;
  std::string LedgerNote;
  std::string LedgerUnit;
  std::map<std::string, std::vector<Group>> LayoutsBeforeExclude;
  bool operator==(const RoundResult&) const = default;
};

// Options handed with a match ingest record; never kept by the engine.
struct IngestOptions {
  bool Imported = false;
  bool ForceDecoupled = false;
  std::int64_t PlayedAtMs = 0;
  std::map<std::string, bool> CrewPUUIDs;
  std::map<std::string, bool> CrewNames;
  std::string CrewSummary;
  std::string CrewSource;
  // The format of this game alone, as the caller wrote it; empty for the
  // table's own. An unknown one is refused.
  Mode ModeOverride;
};

// ---- JSON forms (json.cpp) ----------------------------------------------
// from_json throws vt::JsonTypeError on a value of the wrong JSON type, so a
// reader can refuse the whole file.

void to_json(Json& j, const Player& v);
void from_json(const Json& j, Player& v);
void to_json(Json& j, const Group& v);
void from_json(const Json& j, Group& v);
void to_json(Json& j, const KnownCrewEntry& v);
void from_json(const Json& j, KnownCrewEntry& v);
void to_json(Json& j, const SideHook& v);
void from_json(const Json& j, SideHook& v);
void to_json(Json& j, const VoterBallot& v);
void to_json(Json& j, const FactorVote& v);
void to_json(Json& j, const LedgerRule& v);
void from_json(const Json& j, LedgerRule& v);
void to_json(Json& j, const LedgerLine& v);
void from_json(const Json& j, LedgerLine& v);
void to_json(Json& j, const LedgerBalance& v);
void to_json(Json& j, const LedgerTransfer& v);
void from_json(const Json& j, LedgerTransfer& v);
void to_json(Json& j, const NightLedger& v);
void to_json(Json& j, const OvernightLedgerInfo& v);
void to_json(Json& j, const TableSwitchInfo& v);
void to_json(Json& j, const ManualSettlePlayer& v);
void from_json(const Json& j, ManualSettlePlayer& v);
void to_json(Json& j, const SettledPlayer& v);
void from_json(const Json& j, SettledPlayer& v);
void to_json(Json& j, const SettledGroup& v);
void from_json(const Json& j, SettledGroup& v);
void to_json(Json& j, const SettledSoloPlayer& v);
void from_json(const Json& j, SettledSoloPlayer& v);
void to_json(Json& j, const SettledHook& v);
void from_json(const Json& j, SettledHook& v);
void to_json(Json& j, const RoundResult& v);
void from_json(const Json& j, RoundResult& v);

// Field readers behind from_json, found by vt::getOpt and vt::readStrict
// (common/json.h) so lists and tables of these records read strictly too.
void readJson(const Json& j, Player& v);
void readJson(const Json& j, Group& v);
void readJson(const Json& j, KnownCrewEntry& v);
void readJson(const Json& j, SideHook& v);
void readJson(const Json& j, LedgerRule& v);
void readJson(const Json& j, LedgerLine& v);
void readJson(const Json& j, LedgerTransfer& v);
void readJson(const Json& j, ManualSettlePlayer& v);
void readJson(const Json& j, SettledPlayer& v);
void readJson(const Json& j, SettledGroup& v);
void readJson(const Json& j, SettledSoloPlayer& v);
void readJson(const Json& j, SettledHook& v);
void readJson(const Json& j, RoundResult& v);

}  // namespace vt::damage
