// JSON forms of the damage engine's records, as the session file and the
// state snapshot carry them. The stored records are written and read
// through their field tables (damage/files/record_fields.h): keys in field
// order, "omitted when empty" keys left out for the empty text, 0, false and
// the empty list, the rest always written. Reading ignores unknown keys, leaves a field as it
// was for a missing key or null, and throws JsonTypeError on a value of the
// wrong type. The snapshot-only records are written here directly.

#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_fields.h"
#include "common/json_number.h"
#include "damage/files/record_fields.h"
#include "damage/types.h"

namespace vt::damage {

using namespace vt::json_fields;

namespace {

// An object with room for its keys: growing an ordered object copies every
// member written so far (its keys are const), which for a round means whole
// subtrees, so the big records reserve up front.
Json objectWithRoom(std::size_t keys) {
  Json j = Json::object();
  j.get_ref<Json::object_t&>().reserve(keys);
  return j;
}

}  // namespace

// ---- Player, Group, KnownCrewEntry ----------------------------------------

void to_json(Json& j, const Player& v) { json_table::write(j, v, fields::kPlayerFields); }

void readJson(const Json& j, Player& v) { json_table::read(j, v, fields::kPlayerFields); }

void from_json(const Json& j, Player& v) { readStrict(j, v); }

void to_json(Json& j, const Group& v) { json_table::write(j, v, fields::kGroupFields); }

void readJson(const Json& j, Group& v) { json_table::read(j, v, fields::kGroupFields); }

void from_json(const Json& j, Group& v) { readStrict(j, v); }

void to_json(Json& j, const KnownCrewEntry& v) { json_table::write(j, v, fields::kKnownCrewEntryFields); }

void readJson(const Json& j, KnownCrewEntry& v) { json_table::read(j, v, fields::kKnownCrewEntryFields); }

void from_json(const Json& j, KnownCrewEntry& v) { readStrict(j, v); }

// ---- SideHook ---------------------------------------------------------------

void to_json(Json& j, const SideHook& v) { json_table::write(j, v, fields::kSideHookFields); }

void readJson(const Json& j, SideHook& v) { json_table::read(j, v, fields::kSideHookFields); }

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

void to_json(Json& j, const LedgerRule& v) { json_table::write(j, v, fields::kLedgerRuleFields); }

void readJson(const Json& j, LedgerRule& v) { json_table::read(j, v, fields::kLedgerRuleFields); }

void from_json(const Json& j, LedgerRule& v) { readStrict(j, v); }

void to_json(Json& j, const LedgerLine& v) { json_table::write(j, v, fields::kLedgerLineFields); }

void readJson(const Json& j, LedgerLine& v) { json_table::read(j, v, fields::kLedgerLineFields); }

void from_json(const Json& j, LedgerLine& v) { readStrict(j, v); }

void to_json(Json& j, const LedgerBalance& v) {
  j = Json::object();
  put(j, "key", v.Key);
  put(j, "name", v.Name);
  put(j, "games", v.Games);
  put(j, "net", v.Net);
}

void to_json(Json& j, const LedgerTransfer& v) { json_table::write(j, v, fields::kLedgerTransferFields); }

void readJson(const Json& j, LedgerTransfer& v) { json_table::read(j, v, fields::kLedgerTransferFields); }

void from_json(const Json& j, LedgerTransfer& v) { readStrict(j, v); }

void to_json(Json& j, const NightLedger& v) {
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
  putListIfAny(j, "prevCrew", v.PrevCrew);
  putListIfAny(j, "currCrew", v.CurrCrew);
  put(j, "reason", v.Reason);
  put(j, "signature", v.Signature);
}

// ---- settled rounds -----------------------------------------------------------

void to_json(Json& j, const ManualSettlePlayer& v) { json_table::write(j, v, fields::kManualSettlePlayerFields); }

void readJson(const Json& j, ManualSettlePlayer& v) { json_table::read(j, v, fields::kManualSettlePlayerFields); }

void from_json(const Json& j, ManualSettlePlayer& v) { readStrict(j, v); }

void to_json(Json& j, const SettledPlayer& v) { json_table::write(j, v, fields::kSettledPlayerFields); }

void readJson(const Json& j, SettledPlayer& v) { json_table::read(j, v, fields::kSettledPlayerFields); }

void from_json(const Json& j, SettledPlayer& v) { readStrict(j, v); }

void to_json(Json& j, const SettledGroup& v) { json_table::write(j, v, fields::kSettledGroupFields); }

void readJson(const Json& j, SettledGroup& v) { json_table::read(j, v, fields::kSettledGroupFields); }

void from_json(const Json& j, SettledGroup& v) { readStrict(j, v); }

void to_json(Json& j, const SettledSoloPlayer& v) { json_table::write(j, v, fields::kSettledSoloPlayerFields); }

void readJson(const Json& j, SettledSoloPlayer& v) { json_table::read(j, v, fields::kSettledSoloPlayerFields); }

void from_json(const Json& j, SettledSoloPlayer& v) { readStrict(j, v); }

void to_json(Json& j, const SettledHook& v) { json_table::write(j, v, fields::kSettledHookFields); }

void readJson(const Json& j, SettledHook& v) { json_table::read(j, v, fields::kSettledHookFields); }

void from_json(const Json& j, SettledHook& v) { readStrict(j, v); }

void to_json(Json& j, const RoundResult& v) { json_table::write(j, v, fields::kRoundResultFields); }

void readJson(const Json& j, RoundResult& v) { json_table::read(j, v, fields::kRoundResultFields); }

void from_json(const Json& j, RoundResult& v) { readStrict(j, v); }

}  // namespace vt::damage
