// JSON forms of the damage engine's records, as the session file and the
// state snapshot carry them: keys in field order, "omitted when empty" keys
// left out for the empty text, 0, false and the empty list, the rest always
// written. Reading ignores unknown keys, leaves a field as it was for a
// missing key or null, and throws JsonTypeError on a value of the wrong type.

#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_fields.h"
#include "common/json_number.h"
#include "damage/types.h"

namespace vt::damage {

using namespace vt::json_fields;

namespace {

// An object with room for its keys: growing an ordered object copies every
// member written so far (its keys are const), which for a round means whole
// subtrees, so the big records reserve up front.
Json objectWithRoom(std::size_t keys) {
  // The value has to become an object before get_ref runs, because nlohmann's get_ref throws when
  // the stored type is not the one asked for.
  Json j = Json::object();
  // Reserving changes capacity and writes no key. A count that is too low still gives the right
  // JSON but brings back the copying, and a spare slot costs a little memory. Callers pass at
  // least the number of keys they can write, counting those that may be left out, so raise the
  // count when adding a key.
  j.get_ref<Json::object_t&>().reserve(keys);
  return j;
}

// Sends a double through jsonNumber instead of the plain put. The share, bar and scale percentages
// below are written this way; their readers need no counterpart and use getOpt like other fields.
void putNumber(Json& j, const char* key, double v) { j[key] = jsonNumber(v); }

}  // namespace

// ---- Player, Group, KnownCrewEntry ----------------------------------------

void to_json(Json& j, const Player& v) {
  // Sixteen is the full key count. A player with empty texts, zero ids and no flags writes just
  // five keys: id, name, isHost, factor and avatarColor.
  j = objectWithRoom(16);
  put(j, "id", v.ID);
  putText(j, "puuid", v.PUUID);
  putInt(j, "summonerId", v.SummonerID);
  put(j, "name", v.Name);
  putText(j, "gameName", v.GameName);
  putText(j, "customName", v.CustomName);
  putText(j, "tagLine", v.TagLine);
  putInt(j, "profileIconId", v.ProfileIconID);
  putInt(j, "championId", v.ChampionID);
  putText(j, "championName", v.ChampionName);
  put(j, "isHost", v.IsHost);
  putFlag(j, "excluded", v.Excluded);
  putInt(j, "teamId", v.TeamID);
  // Floor 0 writes no key, so it comes back as 0 only if the record being read into already holds
  // 0 there. The same holds for the other keys that are left out when empty, which is why they
  // suit fields whose starting value is the empty one.
  putInt(j, "floor", v.Floor);
  put(j, "factor", v.Factor);
  put(j, "avatarColor", v.AvatarColor);
}

// Key names here must match the writer's exactly. A misspelt one counts as a missing key and
// raises no error, so the field would silently keep its old value.
void readJson(const Json& j, Player& v) {
  getOpt(j, "id", v.ID);
  getOpt(j, "puuid", v.PUUID);
  getOpt(j, "summonerId", v.SummonerID);
  getOpt(j, "name", v.Name);
  getOpt(j, "gameName", v.GameName);
  getOpt(j, "customName", v.CustomName);
  getOpt(j, "tagLine", v.TagLine);
  getOpt(j, "profileIconId", v.ProfileIconID);
  getOpt(j, "championId", v.ChampionID);
  getOpt(j, "championName", v.ChampionName);
  getOpt(j, "isHost", v.IsHost);
  // A false flag is not in the JSON, so reading into a player whose Excluded is already true
  // leaves it true. Read into a fresh record rather than reusing one.
  getOpt(j, "excluded", v.Excluded);
  getOpt(j, "teamId", v.TeamID);
  getOpt(j, "floor", v.Floor);
  getOpt(j, "factor", v.Factor);
  getOpt(j, "avatarColor", v.AvatarColor);
}

// nlohmann finds from_json and to_json by argument-dependent lookup, so the pair has to stay in
// the namespace of the type it serves. The field list lives in readJson; this entry point hands
// over to readStrict.
void from_json(const Json& j, Player& v) { readStrict(j, v); }

void to_json(Json& j, const Group& v) {
  j = objectWithRoom(7);
  put(j, "id", v.ID);
  put(j, "label", v.Label);
  putText(j, "subtitle", v.Subtitle);
  put(j, "multiplier", v.Multiplier);
  put(j, "accent", v.Accent);
  putFlag(j, "outsideMain", v.OutsideMain);
  // The group refers to its members by id and does not embed Player objects, so the ids make sense
  // only next to the player list they were taken from.
  putList(j, "playerIds", v.PlayerIDs);
}

void readJson(const Json& j, Group& v) {
  getOpt(j, "id", v.ID);
  getOpt(j, "label", v.Label);
  getOpt(j, "subtitle", v.Subtitle);
  getOpt(j, "multiplier", v.Multiplier);
  getOpt(j, "accent", v.Accent);
  getOpt(j, "outsideMain", v.OutsideMain);
  getList(j, "playerIds", v.PlayerIDs);
}

void from_json(const Json& j, Group& v) { readStrict(j, v); }

void to_json(Json& j, const KnownCrewEntry& v) {
  // Four short texts at most, so this record skips the reservation. An entry with all four empty
  // becomes an empty object.
  j = Json::object();
  putText(j, "puuid", v.PUUID);
  putText(j, "name", v.Name);
  putText(j, "confirmedAt", v.ConfirmedAt);
  putText(j, "source", v.Source);
}

void readJson(const Json& j, KnownCrewEntry& v) {
  getOpt(j, "puuid", v.PUUID);
  getOpt(j, "name", v.Name);
  getOpt(j, "confirmedAt", v.ConfirmedAt);
  getOpt(j, "source", v.Source);
}

void from_json(const Json& j, KnownCrewEntry& v) { readStrict(j, v); }

// ---- SideHook ---------------------------------------------------------------

void to_json(Json& j, const SideHook& v) {
  // The ratios go out as stored, with no call to clampHookRatio. In hundredths, 150 stands for 1.5
  // and appears in the JSON as 150.
  j = objectWithRoom(9);
  put(j, "id", v.ID);
  put(j, "playerAId", v.PlayerAID);
  put(j, "playerBId", v.PlayerBID);
  put(j, "ratioA", v.RatioA);
  put(j, "ratioB", v.RatioB);
  putFlag(j, "usePersonalFactor", v.UsePersonalFactor);
  putFlag(j, "singleRound", v.SingleRound);
  put(j, "active", v.Active);
  putText(j, "note", v.Note);
}

// Ratios are taken in as they come, even outside 10..1000. The clamping described in hooks.h is a
// separate step, so code using these fields cannot assume that reading has already applied it.
void readJson(const Json& j, SideHook& v) {
  getOpt(j, "id", v.ID);
  getOpt(j, "playerAId", v.PlayerAID);
  getOpt(j, "playerBId", v.PlayerBID);
  getOpt(j, "ratioA", v.RatioA);
  getOpt(j, "ratioB", v.RatioB);
  getOpt(j, "usePersonalFactor", v.UsePersonalFactor);
  getOpt(j, "singleRound", v.SingleRound);
  getOpt(j, "active", v.Active);
  getOpt(j, "note", v.Note);
}

void from_json(const Json& j, SideHook& v) { readStrict(j, v); }

// ---- votes (snapshot only, never read back) ---------------------------------

void to_json(Json& j, const VoterBallot& v) {
  j = Json::object();
  put(j, "playerId", v.PlayerID);
  put(j, "name", v.Name);
  put(j, "isHost", v.IsHost);
  put(j, "choice", v.Choice);
}

void to_json(Json& j, const FactorVote& v) {
  // The vote and its ballots are written in one go: the voters list holds VoterBallot records,
  // each converted by the function above.
  j = objectWithRoom(17);
  put(j, "id", v.ID);
  put(j, "targetPlayerId", v.TargetPlayerID);
  put(j, "targetName", v.TargetName);
  put(j, "targetIsHost", v.TargetIsHost);
  put(j, "oldFactor", v.OldFactor);
  put(j, "proposedFactor", v.ProposedFactor);
  putText(j, "excludedPlayerId", v.ExcludedPlayerID);
  putText(j, "excludedName", v.ExcludedName);
  putList(j, "voters", v.Voters);
  // The totals are copied from the record and not counted from the voters list, so whoever changes
  // a ballot has to update these counts before the vote is written.
  put(j, "totalVoters", v.TotalVoters);
  put(j, "needed", v.Needed);
  put(j, "yesCount", v.YesCount);
  put(j, "noCount", v.NoCount);
  put(j, "pendingCount", v.PendingCount);
  put(j, "status", v.Status);
  putText(j, "reason", v.Reason);
  put(j, "createdAt", v.CreatedAt);
}

// ---- stake ledger -------------------------------------------------------------

void to_json(Json& j, const LedgerRule& v) {
  // All four keys are written even when empty, so a stake of 0 or a false allPairsHook is visible
  // in the JSON and overwrites an older value on reading.
  j = Json::object();
  put(j, "unit", v.Unit);
  put(j, "mainStake", v.MainStake);
  put(j, "hookStake", v.HookStake);
  put(j, "allPairsHook", v.AllPairsHook);
}

void readJson(const Json& j, LedgerRule& v) {
  getOpt(j, "unit", v.Unit);
  getOpt(j, "mainStake", v.MainStake);
  getOpt(j, "hookStake", v.HookStake);
  getOpt(j, "allPairsHook", v.AllPairsHook);
}

void from_json(const Json& j, LedgerRule& v) { readStrict(j, v); }

void to_json(Json& j, const LedgerLine& v) {
  j = objectWithRoom(7);
  put(j, "kind", v.Kind);
  put(j, "fromKey", v.FromKey);
  put(j, "fromName", v.FromName);
  put(j, "toKey", v.ToKey);
  put(j, "toName", v.ToName);
  // An amount of 0 is still written; the note is the one key of a ledger line that can be left
  // out.
  put(j, "amount", v.Amount);
  putText(j, "note", v.Note);
}

void readJson(const Json& j, LedgerLine& v) {
  getOpt(j, "kind", v.Kind);
  getOpt(j, "fromKey", v.FromKey);
  getOpt(j, "fromName", v.FromName);
  getOpt(j, "toKey", v.ToKey);
  getOpt(j, "toName", v.ToName);
  getOpt(j, "amount", v.Amount);
  getOpt(j, "note", v.Note);
}

void from_json(const Json& j, LedgerLine& v) { readStrict(j, v); }

void to_json(Json& j, const LedgerBalance& v) {
  // Balances are written here without a matching reader, unlike the transfers below, which go both
  // ways.
  j = Json::object();
  put(j, "key", v.Key);
  put(j, "name", v.Name);
  put(j, "games", v.Games);
  put(j, "net", v.Net);
}

void to_json(Json& j, const LedgerTransfer& v) {
  j = Json::object();
  put(j, "fromKey", v.FromKey);
  put(j, "fromName", v.FromName);
  put(j, "toKey", v.ToKey);
  put(j, "toName", v.ToName);
  put(j, "amount", v.Amount);
}

void readJson(const Json& j, LedgerTransfer& v) {
  getOpt(j, "fromKey", v.FromKey);
  getOpt(j, "fromName", v.FromName);
  getOpt(j, "toKey", v.ToKey);
  getOpt(j, "toName", v.ToName);
  getOpt(j, "amount", v.Amount);
}

void from_json(const Json& j, LedgerTransfer& v) { readStrict(j, v); }

void to_json(Json& j, const NightLedger& v) {
  // Rule, balances and transfers are nested records converted by their own functions above, so a
  // key renamed there changes this output too.
  j = objectWithRoom(6);
  put(j, "rule", v.Rule);
  put(j, "rounds", v.Rounds);
  putList(j, "balances", v.Balances);
  putOptionalList(j, "transfers", v.Transfers);
  put(j, "text", v.Text);
}

void to_json(Json& j, const OvernightLedgerInfo& v) {
  j = Json::object();
  put(j, "sessionDate", v.SessionDate);
  put(j, "dateLabel", v.DateLabel);
  put(j, "roundCount", v.RoundCount);
  putText(j, "lastTime", v.LastTime);
}

void to_json(Json& j, const TableSwitchInfo& v) {
  j = objectWithRoom(6);
  put(j, "prevRounds", v.PrevRounds);
  putText(j, "prevTimeRange", v.PrevTimeRange);
  // Both crew lists disappear when empty, so a consumer has to treat an absent crew as an empty
  // one.
  putListIfAny(j, "prevCrew", v.PrevCrew);
  putListIfAny(j, "currCrew", v.CurrCrew);
  put(j, "reason", v.Reason);
  put(j, "signature", v.Signature);
}

// ---- settled rounds -----------------------------------------------------------

void to_json(Json& j, const ManualSettlePlayer& v) {
  // Hand-entered numbers for one player. The damage is written even at 0, while kills, deaths and
  // assists of 0 are left out; SettledPlayer writes those three always, so the two forms differ
  // for a player at 0/0/0.
  j = objectWithRoom(8);
  put(j, "playerId", v.PlayerID);
  putText(j, "name", v.Name);
  putInt(j, "championId", v.ChampionID);
  putText(j, "championName", v.ChampionName);
  put(j, "rawDamage", v.RawDamage);
  putInt(j, "kills", v.Kills);
  putInt(j, "deaths", v.Deaths);
  putInt(j, "assists", v.Assists);
}

void readJson(const Json& j, ManualSettlePlayer& v) {
  getOpt(j, "playerId", v.PlayerID);
  getOpt(j, "name", v.Name);
  getOpt(j, "championId", v.ChampionID);
  getOpt(j, "championName", v.ChampionName);
  getOpt(j, "rawDamage", v.RawDamage);
  getOpt(j, "kills", v.Kills);
  getOpt(j, "deaths", v.Deaths);
  getOpt(j, "assists", v.Assists);
}

void from_json(const Json& j, ManualSettlePlayer& v) { readStrict(j, v); }

void to_json(Json& j, const SettledPlayer& v) {
  // Names, avatar colour, team and champion are stored with the settled figures, so a stored round
  // can be shown without looking the player up again.
  j = objectWithRoom(19);
  put(j, "playerId", v.PlayerID);
  putText(j, "puuid", v.PUUID);
  put(j, "name", v.Name);
  putText(j, "gameName", v.GameName);
  putInt(j, "profileIconId", v.ProfileIconID);
  put(j, "avatarColor", v.AvatarColor);
  putInt(j, "teamId", v.TeamID);
  putInt(j, "floor", v.Floor);
  putInt(j, "championId", v.ChampionID);
  putText(j, "championName", v.ChampionName);
  put(j, "rawDamage", v.RawDamage);
  put(j, "personalFactor", v.PersonalFactor);
  put(j, "groupMultiplier", v.GroupMultiplier);
  put(j, "effectivePct", v.EffectivePct);
  put(j, "scoredDamage", v.ScoredDamage);
  put(j, "kills", v.Kills);
  put(j, "deaths", v.Deaths);
  put(j, "assists", v.Assists);
  putListIfAny(j, "bannedAugments", v.BannedAugments);
}

// Scored damage, factor and percentage are restored as stored. Nothing is recalculated from
// rawDamage here, so a round keeps its result even if the scoring rules change later.
void readJson(const Json& j, SettledPlayer& v) {
  getOpt(j, "playerId", v.PlayerID);
  getOpt(j, "puuid", v.PUUID);
  getOpt(j, "name", v.Name);
  getOpt(j, "gameName", v.GameName);
  getOpt(j, "profileIconId", v.ProfileIconID);
  getOpt(j, "avatarColor", v.AvatarColor);
  getOpt(j, "teamId", v.TeamID);
  getOpt(j, "floor", v.Floor);
  getOpt(j, "championId", v.ChampionID);
  getOpt(j, "championName", v.ChampionName);
  getOpt(j, "rawDamage", v.RawDamage);
  getOpt(j, "personalFactor", v.PersonalFactor);
  getOpt(j, "groupMultiplier", v.GroupMultiplier);
  getOpt(j, "effectivePct", v.EffectivePct);
  getOpt(j, "scoredDamage", v.ScoredDamage);
  getOpt(j, "kills", v.Kills);
  getOpt(j, "deaths", v.Deaths);
  getOpt(j, "assists", v.Assists);
  getList(j, "bannedAugments", v.BannedAugments);
}

void from_json(const Json& j, SettledPlayer& v) { readStrict(j, v); }

void to_json(Json& j, const SettledGroup& v) {
  // Unlike Group, which lists player ids, a settled group embeds full SettledPlayer records in its
  // players list, so its subtree grows with the team.
  j = objectWithRoom(13);
  put(j, "id", v.ID);
  put(j, "label", v.Label);
  putText(j, "subtitle", v.Subtitle);
  put(j, "multiplier", v.Multiplier);
  put(j, "accent", v.Accent);
  put(j, "isWinner", v.IsWinner);
  put(j, "rawDamage", v.RawDamage);
  put(j, "scoredDamage", v.ScoredDamage);
  putNumber(j, "rawSharePct", v.RawSharePct);
  putNumber(j, "scoredSharePct", v.ScoredSharePct);
  putNumber(j, "rawBarPct", v.RawBarPct);
  putNumber(j, "scoredBarPct", v.ScoredBarPct);
  putList(j, "players", v.Players);
}

void readJson(const Json& j, SettledGroup& v) {
  getOpt(j, "id", v.ID);
  getOpt(j, "label", v.Label);
  getOpt(j, "subtitle", v.Subtitle);
  getOpt(j, "multiplier", v.Multiplier);
  getOpt(j, "accent", v.Accent);
  getOpt(j, "isWinner", v.IsWinner);
  getOpt(j, "rawDamage", v.RawDamage);
  getOpt(j, "scoredDamage", v.ScoredDamage);
  getOpt(j, "rawSharePct", v.RawSharePct);
  getOpt(j, "scoredSharePct", v.ScoredSharePct);
  getOpt(j, "rawBarPct", v.RawBarPct);
  getOpt(j, "scoredBarPct", v.ScoredBarPct);
  getList(j, "players", v.Players);
}

void from_json(const Json& j, SettledGroup& v) { readStrict(j, v); }

void to_json(Json& j, const SettledSoloPlayer& v) {
  // The ranking data wraps the player instead of being merged into it: the SettledPlayer sits
  // under its own "player" key, apart from the rank, share and gap values.
  j = objectWithRoom(9);
  put(j, "rank", v.Rank);
  put(j, "isWinner", v.IsWinner);
  put(j, "isLast", v.IsLast);
  putNumber(j, "rawSharePct", v.RawSharePct);
  putNumber(j, "scoredSharePct", v.ScoredSharePct);
  putNumber(j, "rawBarPct", v.RawBarPct);
  putNumber(j, "scoredBarPct", v.ScoredBarPct);
  put(j, "gapToFirst", v.GapToFirst);
  put(j, "player", v.Player);
}

void readJson(const Json& j, SettledSoloPlayer& v) {
  getOpt(j, "rank", v.Rank);
  getOpt(j, "isWinner", v.IsWinner);
  getOpt(j, "isLast", v.IsLast);
  getOpt(j, "rawSharePct", v.RawSharePct);
  getOpt(j, "scoredSharePct", v.ScoredSharePct);
  getOpt(j, "rawBarPct", v.RawBarPct);
  getOpt(j, "scoredBarPct", v.ScoredBarPct);
  getOpt(j, "gapToFirst", v.GapToFirst);
  // A nested record follows the same rule as a plain field: with no "player" key, the whole player
  // stays as it was.
  getOpt(j, "player", v.Player);
}

void from_json(const Json& j, SettledSoloPlayer& v) { readStrict(j, v); }

void to_json(Json& j, const SettledHook& v) {
  // The hook is stored with its names, ratios, factors, scores and texts, so it can be shown after
  // the original SideHook has been changed or removed.
  j = objectWithRoom(21);
  put(j, "hookId", v.HookID);
  put(j, "playerAId", v.PlayerAID);
  put(j, "playerAName", v.PlayerAName);
  put(j, "playerBId", v.PlayerBID);
  put(j, "playerBName", v.PlayerBName);
  put(j, "ratioA", v.RatioA);
  put(j, "ratioB", v.RatioB);
  put(j, "ratioLabel", v.RatioLabel);
  putFlag(j, "usePersonalFactor", v.UsePersonalFactor);
  putFlag(j, "singleRound", v.SingleRound);
  put(j, "rawA", v.RawA);
  put(j, "rawB", v.RawB);
  put(j, "factorA", v.FactorA);
  put(j, "factorB", v.FactorB);
  put(j, "scoreA", v.ScoreA);
  put(j, "scoreB", v.ScoreB);
  // Do not derive the winner from the two scores. CompareHookScores works on exact products: raw
  // 1001 at ratio 150 gives 1501.5, shown as 1502, which looks level with raw 1502 at ratio 100,
  // yet the second side wins.
  put(j, "winnerId", v.WinnerID);
  put(j, "winnerName", v.WinnerName);
  put(j, "formulaText", v.FormulaText);
  put(j, "ruleSummary", v.RuleSummary);
  putText(j, "note", v.Note);
}

void readJson(const Json& j, SettledHook& v) {
  getOpt(j, "hookId", v.HookID);
  getOpt(j, "playerAId", v.PlayerAID);
  getOpt(j, "playerAName", v.PlayerAName);
  getOpt(j, "playerBId", v.PlayerBID);
  getOpt(j, "playerBName", v.PlayerBName);
  getOpt(j, "ratioA", v.RatioA);
  getOpt(j, "ratioB", v.RatioB);
  getOpt(j, "ratioLabel", v.RatioLabel);
  getOpt(j, "usePersonalFactor", v.UsePersonalFactor);
  getOpt(j, "singleRound", v.SingleRound);
  getOpt(j, "rawA", v.RawA);
  getOpt(j, "rawB", v.RawB);
  getOpt(j, "factorA", v.FactorA);
  getOpt(j, "factorB", v.FactorB);
  getOpt(j, "scoreA", v.ScoreA);
  getOpt(j, "scoreB", v.ScoreB);
  getOpt(j, "winnerId", v.WinnerID);
  getOpt(j, "winnerName", v.WinnerName);
  getOpt(j, "formulaText", v.FormulaText);
  getOpt(j, "ruleSummary", v.RuleSummary);
  getOpt(j, "note", v.Note);
}

void from_json(const Json& j, SettledHook& v) { readStrict(j, v); }

void to_json(Json& j, const RoundResult& v) {
  // At most 33 keys are written, so the object does not grow while the lists, which hold the bulk
  // of a round, are being added.
  j = objectWithRoom(34);
  put(j, "id", v.ID);
  put(j, "roundNumber", v.RoundNumber);
  putText(j, "gameId", v.GameID);
  put(j, "queueName", v.QueueName);
  put(j, "mode", v.Mode);
  putText(j, "pickedMode", v.PickedMode);
  putText(j, "formulaSummary", v.FormulaSummary);
  put(j, "durationSec", v.DurationSec);
  put(j, "createdAt", v.CreatedAt);
  // A time of 0 leaves the key out, so a reader sees no playedAtMs instead of a date at the epoch.
  // createdAt is always written.
  putInt(j, "playedAtMs", v.PlayedAtMs);
  putText(j, "sessionDate", v.SessionDate);
  put(j, "isRemake", v.IsRemake);
  putText(j, "remakeReason", v.RemakeReason);
  putNumber(j, "scaleMaxPct", v.ScaleMaxPct);
  put(j, "totalRawDamage", v.TotalRawDamage);
  put(j, "totalScored", v.TotalScored);
  // A remake has neither winners nor groups and says so with null; a round
  // that somehow carries them keeps them rather than losing data.
  if (v.IsRemake && v.WinnerLabels.empty()) {
    // Reading null leaves the list untouched, so a remake read into a fresh round comes back with
    // an empty list and is written as null again.
    j["winnerLabels"] = nullptr;
  } else {
    putList(j, "winnerLabels", v.WinnerLabels);
  }
  // Groups are tested apart from the winner labels. A remake with one label and no groups writes
  // the label list and a null for groups.
  if (v.IsRemake && v.Groups.empty()) {
    j["groups"] = nullptr;
  } else {
    putList(j, "groups", v.Groups);
  }
  putListIfAny(j, "soloRanking", v.SoloRanking);
  putListIfAny(j, "outsidePlayers", v.OutsidePlayers);
  putListIfAny(j, "hookResults", v.HookResults);
  putListIfAny(j, "excludedNames", v.ExcludedNames);
  putListIfAny(j, "excludedPlayers", v.ExcludedPlayers);
  putText(j, "crewSummary", v.CrewSummary);
  putText(j, "crewSource", v.CrewSource);
  putFlag(j, "imported", v.Imported);
  putListIfAny(j, "bannedAugments", v.BannedAugments);
  // RawInputs is a keyed collection, not a list, so the emptiness check is made here and
  // sortedObject builds the value.
  if (!v.RawInputs.empty()) j["rawInputs"] = sortedObject(v.RawInputs);
  put(j, "reportText", v.ReportText);
  putListIfAny(j, "ledger", v.Ledger);
  putText(j, "ledgerNote", v.LedgerNote);
  putText(j, "ledgerUnit", v.LedgerUnit);
  if (!v.LayoutsBeforeExclude.empty()) {
    // Each key maps to a whole vector of groups, so the lambda tells sortedObject how to turn one
    // such value into a JSON list; the groups themselves go through the Group writer above.
    j["layoutsBeforeExclude"] =
        sortedObject(v.LayoutsBeforeExclude, [](const std::vector<Group>& groups) { return listOf(groups); });
  }
}

void readJson(const Json& j, RoundResult& v) {
  getOpt(j, "id", v.ID);
  getOpt(j, "roundNumber", v.RoundNumber);
  getOpt(j, "gameId", v.GameID);
  getOpt(j, "queueName", v.QueueName);
  getOpt(j, "mode", v.Mode);
  getOpt(j, "pickedMode", v.PickedMode);
  getOpt(j, "formulaSummary", v.FormulaSummary);
  getOpt(j, "durationSec", v.DurationSec);
  getOpt(j, "createdAt", v.CreatedAt);
  getOpt(j, "playedAtMs", v.PlayedAtMs);
  getOpt(j, "sessionDate", v.SessionDate);
  getOpt(j, "isRemake", v.IsRemake);
  getOpt(j, "remakeReason", v.RemakeReason);
  getOpt(j, "scaleMaxPct", v.ScaleMaxPct);
  getOpt(j, "totalRawDamage", v.TotalRawDamage);
  getOpt(j, "totalScored", v.TotalScored);
  // The same call takes both forms the writer produces for a remake, a list or null.
  getList(j, "winnerLabels", v.WinnerLabels);
  getList(j, "groups", v.Groups);
  getList(j, "soloRanking", v.SoloRanking);
  getList(j, "outsidePlayers", v.OutsidePlayers);
  getList(j, "hookResults", v.HookResults);
  getList(j, "excludedNames", v.ExcludedNames);
  getList(j, "excludedPlayers", v.ExcludedPlayers);
  getOpt(j, "crewSummary", v.CrewSummary);
  getOpt(j, "crewSource", v.CrewSource);
  getOpt(j, "imported", v.Imported);
  getList(j, "bannedAugments", v.BannedAugments);
  // getList also serves the two keyed collections, this one and layoutsBeforeExclude, although
  // both are JSON objects and not arrays.
  getList(j, "rawInputs", v.RawInputs);
  getOpt(j, "reportText", v.ReportText);
  getList(j, "ledger", v.Ledger);
  getOpt(j, "ledgerNote", v.LedgerNote);
  getOpt(j, "ledgerUnit", v.LedgerUnit);
  getList(j, "layoutsBeforeExclude", v.LayoutsBeforeExclude);
}

void from_json(const Json& j, RoundResult& v) { readStrict(j, v); }

}  // namespace vt::damage
