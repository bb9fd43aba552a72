// The fields of the damage engine's stored records: key, member and whether
// an empty value is written, in the order the files and the snapshot carry
// them. damage/files/json.cpp writes and reads every record through these,
// and the archive takes the keys it knows from them.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "common/json_number.h"
#include "common/json_table.h"
#include "damage/types.h"

namespace vt::damage::fields {

using json_table::field;
using json_table::nullIfEmpty;
using json_table::unlessEmpty;

// Converter for .as() on double members. The record goes unused here; the parameter is there
// because a converter receives both the record and the value, and nullForRemake needs the record.
template <class T>
Json number(const T&, const double& v) {
  return jsonNumber(v);
}

// A remake has neither winners nor groups and says so with null; a round
// that somehow carries them keeps them rather than losing data.
template <class E>
Json nullForRemake(const RoundResult& r, const std::vector<E>& v) {
  // Both conditions must hold for null. A remake with the label "A" writes ["A"], and an ordinary
  // round without winners writes [], so a reader can tell the two empty cases apart.
  return r.IsRemake && v.empty() ? Json(nullptr) : Json(v);
}

// Each entry ties a stored key to a member by pointer. Renaming the C++ member therefore leaves
// stored data alone, while changing a key string makes data stored earlier miss on reading. The
// members differ in type, hence a tuple and not an array, and inline lets every source file that
// includes the header share one object. The id and name keys are written even when empty; a player
// without a puuid has no puuid key.
inline constexpr auto kPlayerFields = std::tuple{
    field("id", &Player::ID),
    unlessEmpty("puuid", &Player::PUUID),
    unlessEmpty("summonerId", &Player::SummonerID),
    field("name", &Player::Name),
    unlessEmpty("gameName", &Player::GameName),
    unlessEmpty("customName", &Player::CustomName),
    unlessEmpty("tagLine", &Player::TagLine),
    unlessEmpty("profileIconId", &Player::ProfileIconID),
    unlessEmpty("championId", &Player::ChampionID),
    unlessEmpty("championName", &Player::ChampionName),
    field("isHost", &Player::IsHost),
    unlessEmpty("excluded", &Player::Excluded),
    unlessEmpty("teamId", &Player::TeamID),
    unlessEmpty("floor", &Player::Floor),
    field("factor", &Player::Factor),
    field("avatarColor", &Player::AvatarColor),
};

// A group refers to its players by id and does not hold their records, so the ids must match those
// stored through kPlayerFields. The list is written even when it is empty.
inline constexpr auto kGroupFields = std::tuple{
    field("id", &Group::ID),
    field("label", &Group::Label),
    unlessEmpty("subtitle", &Group::Subtitle),
    field("multiplier", &Group::Multiplier),
    field("accent", &Group::Accent),
    unlessEmpty("outsideMain", &Group::OutsideMain),
    field("playerIds", &Group::PlayerIDs),
};

// No key here is certain to be present: an entry with only a puuid is stored as that one key, so
// whoever reads it has to accept the other three as missing.
inline constexpr auto kKnownCrewEntryFields = std::tuple{
    unlessEmpty("puuid", &KnownCrewEntry::PUUID),
    unlessEmpty("name", &KnownCrewEntry::Name),
    unlessEmpty("confirmedAt", &KnownCrewEntry::ConfirmedAt),
    unlessEmpty("source", &KnownCrewEntry::Source),
};

// The two ids and both ratios are written whatever they hold, and so is active, which lets a hook
// that is switched off say so in the stored data instead of by a missing key.
inline constexpr auto kSideHookFields = std::tuple{
    field("id", &SideHook::ID),
    field("playerAId", &SideHook::PlayerAID),
    field("playerBId", &SideHook::PlayerBID),
    field("ratioA", &SideHook::RatioA),
    field("ratioB", &SideHook::RatioB),
    unlessEmpty("usePersonalFactor", &SideHook::UsePersonalFactor),
    unlessEmpty("singleRound", &SideHook::SingleRound),
    field("active", &SideHook::Active),
    unlessEmpty("note", &SideHook::Note),
};

// A rule is stored whole, with nothing left out. One set up as 元, 100, 100, false writes all four
// keys, the false included, so a zero stake is also stated outright.
inline constexpr auto kLedgerRuleFields = std::tuple{
    field("unit", &LedgerRule::Unit),
    field("mainStake", &LedgerRule::MainStake),
    field("hookStake", &LedgerRule::HookStake),
    field("allPairsHook", &LedgerRule::AllPairsHook),
};

// Each side is stored as key and name together, so a line can be shown without looking the player
// up. Only the note may be missing.
inline constexpr auto kLedgerLineFields = std::tuple{
    field("kind", &LedgerLine::Kind),
    field("fromKey", &LedgerLine::FromKey),
    field("fromName", &LedgerLine::FromName),
    field("toKey", &LedgerLine::ToKey),
    field("toName", &LedgerLine::ToName),
    field("amount", &LedgerLine::Amount),
    unlessEmpty("note", &LedgerLine::Note),
};

// These are the keys of a ledger line without kind and note, spelled alike and in the same order.
// Code that handles both shapes depends on the two tables staying in step.
inline constexpr auto kLedgerTransferFields = std::tuple{
    field("fromKey", &LedgerTransfer::FromKey),
    field("fromName", &LedgerTransfer::FromName),
    field("toKey", &LedgerTransfer::ToKey),
    field("toName", &LedgerTransfer::ToName),
    field("amount", &LedgerTransfer::Amount),
};

// Raw damage is written even when it is empty, but kills, deaths and assists are not, so their
// absence has to be read as empty. The settled form of a player below writes all three regardless.
inline constexpr auto kManualSettlePlayerFields = std::tuple{
    field("playerId", &ManualSettlePlayer::PlayerID),
    unlessEmpty("name", &ManualSettlePlayer::Name),
    unlessEmpty("championId", &ManualSettlePlayer::ChampionID),
    unlessEmpty("championName", &ManualSettlePlayer::ChampionName),
    field("rawDamage", &ManualSettlePlayer::RawDamage),
    unlessEmpty("kills", &ManualSettlePlayer::Kills),
    unlessEmpty("deaths", &ManualSettlePlayer::Deaths),
    unlessEmpty("assists", &ManualSettlePlayer::Assists),
};

// The player's name, champion and factors are stored with the result itself, so a later change to
// the roster entry does not reach a round already stored. The link back is playerId, not id as in
// kPlayerFields.
inline constexpr auto kSettledPlayerFields = std::tuple{
    field("playerId", &SettledPlayer::PlayerID),
    unlessEmpty("puuid", &SettledPlayer::PUUID),
    field("name", &SettledPlayer::Name),
    unlessEmpty("gameName", &SettledPlayer::GameName),
    unlessEmpty("profileIconId", &SettledPlayer::ProfileIconID),
    field("avatarColor", &SettledPlayer::AvatarColor),
    unlessEmpty("teamId", &SettledPlayer::TeamID),
    unlessEmpty("floor", &SettledPlayer::Floor),
    unlessEmpty("championId", &SettledPlayer::ChampionID),
    unlessEmpty("championName", &SettledPlayer::ChampionName),
    field("rawDamage", &SettledPlayer::RawDamage),
    field("personalFactor", &SettledPlayer::PersonalFactor),
    field("groupMultiplier", &SettledPlayer::GroupMultiplier),
    field("effectivePct", &SettledPlayer::EffectivePct),
    field("scoredDamage", &SettledPlayer::ScoredDamage),
    field("kills", &SettledPlayer::Kills),
    field("deaths", &SettledPlayer::Deaths),
    field("assists", &SettledPlayer::Assists),
    unlessEmpty("bannedAugments", &SettledPlayer::BannedAugments),
};

// The four percentages go through number, with the record type spelled out so that a concrete
// function is passed. The players are nested records, each written through kSettledPlayerFields,
// so a key added there shows up inside groups too.
inline constexpr auto kSettledGroupFields = std::tuple{
    field("id", &SettledGroup::ID),
    field("label", &SettledGroup::Label),
    unlessEmpty("subtitle", &SettledGroup::Subtitle),
    field("multiplier", &SettledGroup::Multiplier),
    field("accent", &SettledGroup::Accent),
    field("isWinner", &SettledGroup::IsWinner),
    field("rawDamage", &SettledGroup::RawDamage),
    field("scoredDamage", &SettledGroup::ScoredDamage),
    field("rawSharePct", &SettledGroup::RawSharePct).as(number<SettledGroup>),
    field("scoredSharePct", &SettledGroup::ScoredSharePct).as(number<SettledGroup>),
    field("rawBarPct", &SettledGroup::RawBarPct).as(number<SettledGroup>),
    field("scoredBarPct", &SettledGroup::ScoredBarPct).as(number<SettledGroup>),
    field("players", &SettledGroup::Players),
};

// The standing wraps a complete settled player under the player key and keeps rank, shares and
// bars outside it. The flags isWinner and isLast are stored beside rank, so changing a stored rank
// alone does not change them.
inline constexpr auto kSettledSoloPlayerFields = std::tuple{
    field("rank", &SettledSoloPlayer::Rank),
    field("isWinner", &SettledSoloPlayer::IsWinner),
    field("isLast", &SettledSoloPlayer::IsLast),
    field("rawSharePct", &SettledSoloPlayer::RawSharePct).as(number<SettledSoloPlayer>),
    field("scoredSharePct", &SettledSoloPlayer::ScoredSharePct).as(number<SettledSoloPlayer>),
    field("rawBarPct", &SettledSoloPlayer::RawBarPct).as(number<SettledSoloPlayer>),
    field("scoredBarPct", &SettledSoloPlayer::ScoredBarPct).as(number<SettledSoloPlayer>),
    field("gapToFirst", &SettledSoloPlayer::GapToFirst),
    field("player", &SettledSoloPlayer::Player),
};

// The ids, names, ratios and factors are stored next to the scores, so the outcome can be shown
// without the hook it came from. The label, formula and summary are stored as text and do not
// follow a later change to the numbers.
inline constexpr auto kSettledHookFields = std::tuple{
    field("hookId", &SettledHook::HookID),
    field("playerAId", &SettledHook::PlayerAID),
    field("playerAName", &SettledHook::PlayerAName),
    field("playerBId", &SettledHook::PlayerBID),
    field("playerBName", &SettledHook::PlayerBName),
    field("ratioA", &SettledHook::RatioA),
    field("ratioB", &SettledHook::RatioB),
    field("ratioLabel", &SettledHook::RatioLabel),
    unlessEmpty("usePersonalFactor", &SettledHook::UsePersonalFactor),
    unlessEmpty("singleRound", &SettledHook::SingleRound),
    field("rawA", &SettledHook::RawA),
    field("rawB", &SettledHook::RawB),
    field("factorA", &SettledHook::FactorA),
    field("factorB", &SettledHook::FactorB),
    field("scoreA", &SettledHook::ScoreA),
    field("scoreB", &SettledHook::ScoreB),
    field("winnerId", &SettledHook::WinnerID),
    field("winnerName", &SettledHook::WinnerName),
    field("formulaText", &SettledHook::FormulaText),
    field("ruleSummary", &SettledHook::RuleSummary),
    unlessEmpty("note", &SettledHook::Note),
};

// A member of RoundResult that is not listed here is lost on a restart, since rounds are written
// and read through this table. The winnerLabels and groups keys stay in place even when there is
// nothing to list: a remake gives null for both, an ordinary round an empty list. The other lists,
// such as soloRanking and hookResults, drop their key when empty, so a reader has to take a
// missing key as an empty list.
inline constexpr auto kRoundResultFields = std::tuple{
    field("id", &RoundResult::ID),
    field("roundNumber", &RoundResult::RoundNumber),
    unlessEmpty("gameId", &RoundResult::GameID),
    field("queueName", &RoundResult::QueueName),
    field("mode", &RoundResult::Mode),
    unlessEmpty("pickedMode", &RoundResult::PickedMode),
    unlessEmpty("formulaSummary", &RoundResult::FormulaSummary),
    field("durationSec", &RoundResult::DurationSec),
    field("createdAt", &RoundResult::CreatedAt),
    unlessEmpty("playedAtMs", &RoundResult::PlayedAtMs),
    unlessEmpty("sessionDate", &RoundResult::SessionDate),
    field("isRemake", &RoundResult::IsRemake),
    unlessEmpty("remakeReason", &RoundResult::RemakeReason),
    field("scaleMaxPct", &RoundResult::ScaleMaxPct).as(number<RoundResult>),
    field("totalRawDamage", &RoundResult::TotalRawDamage),
    field("totalScored", &RoundResult::TotalScored),
    field("winnerLabels", &RoundResult::WinnerLabels).as(nullForRemake<std::string>),
    field("groups", &RoundResult::Groups).as(nullForRemake<SettledGroup>),
    unlessEmpty("soloRanking", &RoundResult::SoloRanking),
    unlessEmpty("outsidePlayers", &RoundResult::OutsidePlayers),
    unlessEmpty("hookResults", &RoundResult::HookResults),
    unlessEmpty("excludedNames", &RoundResult::ExcludedNames),
    unlessEmpty("excludedPlayers", &RoundResult::ExcludedPlayers),
    unlessEmpty("crewSummary", &RoundResult::CrewSummary),
    unlessEmpty("crewSource", &RoundResult::CrewSource),
    unlessEmpty("imported", &RoundResult::Imported),
    unlessEmpty("bannedAugments", &RoundResult::BannedAugments),
    unlessEmpty("rawInputs", &RoundResult::RawInputs),
    field("reportText", &RoundResult::ReportText),
    unlessEmpty("ledger", &RoundResult::Ledger),
    unlessEmpty("ledgerNote", &RoundResult::LedgerNote),
    unlessEmpty("ledgerUnit", &RoundResult::LedgerUnit),
    unlessEmpty("layoutsBeforeExclude", &RoundResult::LayoutsBeforeExclude),
};

}  // namespace vt::damage::fields
