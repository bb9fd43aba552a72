// Wire forms of the shared game records: keys in field order, "omitted when
// empty" keys left out for the empty text, 0, false and the empty list. A
// list that was never filled (an absent optional) is written as null, and
// read back the same way; readers otherwise treat null as an empty list.

#include "common/records.h"

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/json_fields.h"
#include "common/json_table.h"
#include "common/json_number.h"
#include "common/text.h"

namespace vt {

using namespace json_fields;

namespace {

using json_table::field;
using json_table::unlessEmpty;

// Adapter for .as(): it takes the record and the member's value, ignores the record and lets
// jsonNumber choose how the double is written. It is a template so that a table can instantiate it
// for its own record type, as the respawnTimerSec row does.
template <class T>
Json number(const T&, const double& v) {
  return jsonNumber(v);
}

// One table per record: key, member, and whether an empty value is left out.
constexpr auto kBannedAugmentHitFields = std::tuple{
    field("summonerName", &BannedAugmentHit::SummonerName),
    unlessEmpty("puuid", &BannedAugmentHit::PUUID),
    field("augmentId", &BannedAugmentHit::AugmentID),
    field("cnName", &BannedAugmentHit::CNName),
};

// The order of rows is the order of keys in the output, so moving a row changes the wire text. A
// zero kills or damage is written, while a zero championId or floor leaves its key out, so a
// reader cannot tell it from an absent one.
constexpr auto kMatchIngestPlayerFields = std::tuple{
    field("summonerName", &MatchIngestPlayer::SummonerName),
    unlessEmpty("puuid", &MatchIngestPlayer::PUUID),
    unlessEmpty("profileIconId", &MatchIngestPlayer::ProfileIconID),
    unlessEmpty("championId", &MatchIngestPlayer::ChampionID),
    unlessEmpty("championName", &MatchIngestPlayer::ChampionName),
    unlessEmpty("floor", &MatchIngestPlayer::Floor),
    unlessEmpty("team10p", &MatchIngestPlayer::Team10p),
    field("damage", &MatchIngestPlayer::Damage),
    field("damageTaken", &MatchIngestPlayer::DamageTaken),
    field("gold", &MatchIngestPlayer::Gold),
    field("kills", &MatchIngestPlayer::Kills),
    field("deaths", &MatchIngestPlayer::Deaths),
    field("assists", &MatchIngestPlayer::Assists),
    field("healing", &MatchIngestPlayer::Healing),
    field("pentakills", &MatchIngestPlayer::Pentakills),
    field("augments", &MatchIngestPlayer::Augments),
    unlessEmpty("displayName", &MatchIngestPlayer::DisplayName),
    unlessEmpty("group", &MatchIngestPlayer::Group),
    unlessEmpty("groupMultiplier", &MatchIngestPlayer::GroupMultiplier),
    unlessEmpty("factorPct", &MatchIngestPlayer::FactorPct),
    unlessEmpty("excluded", &MatchIngestPlayer::Excluded),
};

// players and bannedAugmentsDetected keep their keys even with nothing in them, while an empty
// winnerLabels is dropped. forceRepush appears only when it is true.
constexpr auto kMatchIngestPayloadFields = std::tuple{
    field("source", &MatchIngestPayload::Source),
    field("gameId", &MatchIngestPayload::GameID),
    field("queueName", &MatchIngestPayload::QueueName),
    field("gameDurationSec", &MatchIngestPayload::GameDurationSec),
    field("matchOutcome", &MatchIngestPayload::MatchOutcome),
    field("players", &MatchIngestPayload::Players),
    field("bannedAugmentsDetected", &MatchIngestPayload::BannedAugmentsDetected),
    unlessEmpty("assistantMode", &MatchIngestPayload::AssistantMode),
    unlessEmpty("assistantModeLabel", &MatchIngestPayload::AssistantModeLabel),
    unlessEmpty("winnerLabels", &MatchIngestPayload::WinnerLabels),
    unlessEmpty("forceRepush", &MatchIngestPayload::ForceRepush),
    unlessEmpty("assistantVersion", &MatchIngestPayload::AssistantVersion),
};

// respawnTimerSec goes through number so that jsonNumber decides its text form; the other rows use
// the table's own writing. championName, team10p and floor are left out when empty.
constexpr auto kLiveTelemetryPlayerFields = std::tuple{
    field("summonerName", &LiveTelemetryPlayer::SummonerName),
    unlessEmpty("championName", &LiveTelemetryPlayer::ChampionName),
    unlessEmpty("team10p", &LiveTelemetryPlayer::Team10p),
    unlessEmpty("floor", &LiveTelemetryPlayer::Floor),
    field("level", &LiveTelemetryPlayer::Level),
    field("kills", &LiveTelemetryPlayer::Kills),
    field("deaths", &LiveTelemetryPlayer::Deaths),
    field("assists", &LiveTelemetryPlayer::Assists),
    field("cs", &LiveTelemetryPlayer::CS),
    field("itemGold", &LiveTelemetryPlayer::ItemGold),
    field("isDead", &LiveTelemetryPlayer::IsDead),
    field("respawnTimerSec", &LiveTelemetryPlayer::RespawnTimerSec).as(number<LiveTelemetryPlayer>),
    field("pentakills", &LiveTelemetryPlayer::Pentakills),
    // A known 0 is written; only an unknown damage leaves the key out.
    unlessEmpty("damageDealtToChampions", &LiveTelemetryPlayer::DamageDealtToChampions),
};

// An event at second 0 keeps its time, and summary is written even when empty; the killer, victim
// and streak keys show up only for events that have them.
constexpr auto kLiveTelemetryEventFields = std::tuple{
    field("eventName", &LiveTelemetryEvent::EventName),
    field("eventTimeSec", &LiveTelemetryEvent::EventTimeSec),
    unlessEmpty("killerName", &LiveTelemetryEvent::KillerName),
    unlessEmpty("victimName", &LiveTelemetryEvent::VictimName),
    unlessEmpty("killStreak", &LiveTelemetryEvent::KillStreak),
    field("summary", &LiveTelemetryEvent::Summary),
};

// damageAvailable is written when false as well, so a receiver can read the answer outright;
// isDemo is written only when true, so its absence means false.
constexpr auto kLiveTelemetryPayloadFields = std::tuple{
    field("active", &LiveTelemetryPayload::Active),
    field("phase", &LiveTelemetryPayload::Phase),
    field("source", &LiveTelemetryPayload::Source),
    field("gameMode", &LiveTelemetryPayload::GameMode),
    field("mapName", &LiveTelemetryPayload::MapName),
    field("gameTimeSec", &LiveTelemetryPayload::GameTimeSec),
    unlessEmpty("isDemo", &LiveTelemetryPayload::IsDemo),
    field("damageAvailable", &LiveTelemetryPayload::DamageAvailable),
    unlessEmpty("activePlayerName", &LiveTelemetryPayload::ActivePlayerName),
    unlessEmpty("senderName", &LiveTelemetryPayload::SenderName),
    unlessEmpty("updatedAt", &LiveTelemetryPayload::UpdatedAt),
    unlessEmpty("assistantVersion", &LiveTelemetryPayload::AssistantVersion),
    field("players", &LiveTelemetryPayload::Players),
    field("recentEvents", &LiveTelemetryPayload::RecentEvents),
};

// Unlike the match player table, factorPct is written here even when it is 0, and multiplier has
// no omitted form either. group, floor and excluded are dropped when empty in both tables.
constexpr auto kAssistantSetupPlayerFields = std::tuple{
    field("name", &AssistantSetupPlayer::Name),
    unlessEmpty("gameName", &AssistantSetupPlayer::GameName),
    unlessEmpty("tagLine", &AssistantSetupPlayer::TagLine),
    unlessEmpty("profileIconId", &AssistantSetupPlayer::ProfileIconID),
    unlessEmpty("group", &AssistantSetupPlayer::Group),
    unlessEmpty("groupLabel", &AssistantSetupPlayer::GroupLabel),
    unlessEmpty("floor", &AssistantSetupPlayer::Floor),
    field("multiplier", &AssistantSetupPlayer::Multiplier),
    field("factorPct", &AssistantSetupPlayer::FactorPct),
    unlessEmpty("isHost", &AssistantSetupPlayer::IsHost),
    unlessEmpty("excluded", &AssistantSetupPlayer::Excluded),
};

// An inactive hook still carries active as false, whereas usePersonalFactor and singleRound are
// present only when true.
constexpr auto kAssistantSetupHookFields = std::tuple{
    field("playerA", &AssistantSetupHook::PlayerA),
    field("playerB", &AssistantSetupHook::PlayerB),
    field("ratioA", &AssistantSetupHook::RatioA),
    field("ratioB", &AssistantSetupHook::RatioB),
    field("ratioLabel", &AssistantSetupHook::RatioLabel),
    unlessEmpty("usePersonalFactor", &AssistantSetupHook::UsePersonalFactor),
    unlessEmpty("singleRound", &AssistantSetupHook::SingleRound),
    field("active", &AssistantSetupHook::Active),
};

// An empty players list keeps its key but an empty hooks list does not. rev is written even at 0,
// so the key is present in each payload.
constexpr auto kAssistantSetupPayloadFields = std::tuple{
    field("active", &AssistantSetupPayload::Active),
    field("mode", &AssistantSetupPayload::Mode),
    field("modeLabel", &AssistantSetupPayload::ModeLabel),
    unlessEmpty("formula", &AssistantSetupPayload::Formula),
    field("groupsLocked", &AssistantSetupPayload::GroupsLocked),
    unlessEmpty("floorOrdered", &AssistantSetupPayload::FloorOrdered),
    unlessEmpty("rosterSource", &AssistantSetupPayload::RosterSource),
    field("players", &AssistantSetupPayload::Players),
    unlessEmpty("hooks", &AssistantSetupPayload::Hooks),
    field("rev", &AssistantSetupPayload::Rev),
    unlessEmpty("senderName", &AssistantSetupPayload::SenderName),
    unlessEmpty("updatedAt", &AssistantSetupPayload::UpdatedAt),
    unlessEmpty("assistantVersion", &AssistantSetupPayload::AssistantVersion),
};

}  // namespace

// Writing and reading share one table, here and in the pairs below, so a row added to it takes
// effect in both directions at once, and a member without a row is neither written nor read.
void to_json(Json& j, const BannedAugmentHit& v) { json_table::write(j, v, kBannedAugmentHitFields); }

void readJson(const Json& j, BannedAugmentHit& v) { json_table::read(j, v, kBannedAugmentHitFields); }

// Json's get<T>() arrives here, and readStrict reports a wrong type by throwing JsonTypeError.
void from_json(const Json& j, BannedAugmentHit& v) { readStrict(j, v); }

void to_json(Json& j, const MatchIngestPlayer& v) { json_table::write(j, v, kMatchIngestPlayerFields); }

void readJson(const Json& j, MatchIngestPlayer& v) { json_table::read(j, v, kMatchIngestPlayerFields); }

void from_json(const Json& j, MatchIngestPlayer& v) { readStrict(j, v); }

void to_json(Json& j, const MatchIngestPayload& v) { json_table::write(j, v, kMatchIngestPayloadFields); }

void readJson(const Json& j, MatchIngestPayload& v) { json_table::read(j, v, kMatchIngestPayloadFields); }

void from_json(const Json& j, MatchIngestPayload& v) { readStrict(j, v); }

void to_json(Json& j, const LiveTelemetryPlayer& v) { json_table::write(j, v, kLiveTelemetryPlayerFields); }

void readJson(const Json& j, LiveTelemetryPlayer& v) { json_table::read(j, v, kLiveTelemetryPlayerFields); }

void from_json(const Json& j, LiveTelemetryPlayer& v) { readStrict(j, v); }

void to_json(Json& j, const LiveTelemetryEvent& v) { json_table::write(j, v, kLiveTelemetryEventFields); }

void readJson(const Json& j, LiveTelemetryEvent& v) { json_table::read(j, v, kLiveTelemetryEventFields); }

void from_json(const Json& j, LiveTelemetryEvent& v) { readStrict(j, v); }

void to_json(Json& j, const LiveTelemetryPayload& v) { json_table::write(j, v, kLiveTelemetryPayloadFields); }

void readJson(const Json& j, LiveTelemetryPayload& v) { json_table::read(j, v, kLiveTelemetryPayloadFields); }

void from_json(const Json& j, LiveTelemetryPayload& v) { readStrict(j, v); }

void to_json(Json& j, const AssistantSetupPlayer& v) { json_table::write(j, v, kAssistantSetupPlayerFields); }

void readJson(const Json& j, AssistantSetupPlayer& v) { json_table::read(j, v, kAssistantSetupPlayerFields); }

void from_json(const Json& j, AssistantSetupPlayer& v) { readStrict(j, v); }

void to_json(Json& j, const AssistantSetupHook& v) { json_table::write(j, v, kAssistantSetupHookFields); }

void readJson(const Json& j, AssistantSetupHook& v) { json_table::read(j, v, kAssistantSetupHookFields); }

void from_json(const Json& j, AssistantSetupHook& v) { readStrict(j, v); }

void to_json(Json& j, const AssistantSetupPayload& v) { json_table::write(j, v, kAssistantSetupPayloadFields); }

void readJson(const Json& j, AssistantSetupPayload& v) { json_table::read(j, v, kAssistantSetupPayloadFields); }

void from_json(const Json& j, AssistantSetupPayload& v) { readStrict(j, v); }

// Writes one exact spelling of each key; decodeRoomSummary below accepts any letter case, so this
// output reads back.
void to_json(Json& j, const RoomSummary& v) {
  j = Json::object();
  put(j, "roomCode", v.RoomCode);
  put(j, "hasPin", v.HasPin);
  put(j, "status", v.Status);
  // The inner braces form a key and value pair, so this is an object with one key, present even
  // when the name is empty.
  j["room"] = Json{{"name", v.Room.Name}};
}

void to_json(Json& j, const IngestResponse& v) {
  j = Json::object();
  put(j, "duplicate", v.Duplicate);
  j["ingest"] = Json{{"id", v.Ingest.ID}};
}

namespace {

// Reads every member of `obj` whose key is `name` in any letter case, in the
// order they stand, so the last one wins; a null leaves `out` as it was.
template <class T>
void getFolded(const Json& obj, std::string_view name, T& out) {
  // The whole object is walked instead of looked up, since several spellings may be present. With
  // {"status":"a","STATUS":null} the first value stays, because the null does not reset it.
  for (const auto& [key, value] : obj.items()) {
    if (!text::equalFold(key, name)) continue;
    // The two nested records are opened by hand so that their inner key is matched in any letter
    // case too; other types go to readStrict.
    if constexpr (std::is_same_v<T, RoomSummary::RoomInfo> || std::is_same_v<T, IngestResponse::IngestInfo>) {
      if (value.is_null()) continue;
      // The error carries the name asked for, not the spelling found in the body.
      if (!value.is_object()) json_detail::typeError(name, "object", value);
      // The choice is made at compile time because one type is filled through Name and the other
      // through ID.
      if constexpr (std::is_same_v<T, RoomSummary::RoomInfo>) {
        getFolded(value, "name", out.Name);
      } else {
        getFolded(value, "id", out.ID);
      }
    } else {
      readStrict(value, out, name);
    }
  }
}

// Turns a response body into a T in fixed stages: parse, accept null, require an object, then let
// fields fill the record. A syntax error, a wrong top-level type or a JsonTypeError becomes a
// failed Result, so callers need not catch that exception.
template <class T, class Fields>
Result<T> decodeAnswer(std::string_view body, Fields fields) {
  auto parsed = parseJson(body);
  if (!parsed) {
    // The parser's message quotes what it read, which may be any bytes; the
    // text is shown to the user.
    std::string shown;
    for (auto [r, offset, width] : text::runes(parsed.error().message)) text::appendRune(shown, r);
    return fail(std::move(shown));
  }
  T out;
  // A body of null is a success with default values, the same result as {}.
  if (parsed->is_null()) return out;
  // A body of [1] ends here with "json: want object, got array".
  if (!parsed->is_object()) return fail(std::string("json: want object, got ") + parsed->type_name());
  try {
    // The fields are filled one after another, and a wrong type in one stops the rest. The
    // half-filled record is then dropped, as only the failure is returned.
    fields(*parsed, out);
  } catch (const JsonTypeError& e) {
    return fail(e.what());
  }
  return out;
}

}  // namespace

// Unknown keys are ignored and a missing one leaves its default, so {"ROOMCODE":"x"} succeeds with
// just the code set. A wrong type in any of the four fails the whole answer.
Result<RoomSummary> decodeRoomSummary(std::string_view body) {
  return decodeAnswer<RoomSummary>(body, [](const Json& j, RoomSummary& v) {
    getFolded(j, "roomCode", v.RoomCode);
    getFolded(j, "hasPin", v.HasPin);
    getFolded(j, "status", v.Status);
    getFolded(j, "room", v.Room);
  });
}

// The id sits one level down: {"Ingest":{"ID":...}} matches ingest first, then id within it, both
// without regard to case.
Result<IngestResponse> decodeIngestResponse(std::string_view body) {
  return decodeAnswer<IngestResponse>(body, [](const Json& j, IngestResponse& v) {
    getFolded(j, "duplicate", v.Duplicate);
    getFolded(j, "ingest", v.Ingest);
  });
}

}  // namespace vt
