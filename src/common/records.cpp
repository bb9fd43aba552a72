// Wire forms of the shared game records: keys in field order, "omitted when
// empty" keys left out for the empty text, 0, false and the empty list. A
// list that was never filled (an absent optional) is written as null, and
// read back the same way; readers otherwise treat null as an empty list.

#include "common/records.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json_fields.h"
#include "common/json_number.h"
#include "common/text.h"

namespace vt {

using namespace json_fields;

void to_json(Json& j, const BannedAugmentHit& v) {
  j = Json::object();
  put(j, "summonerName", v.SummonerName);
  putText(j, "puuid", v.PUUID);
  put(j, "augmentId", v.AugmentID);
  put(j, "cnName", v.CNName);
}

void readJson(const Json& j, BannedAugmentHit& v) {
  getOpt(j, "summonerName", v.SummonerName);
  getOpt(j, "puuid", v.PUUID);
  getOpt(j, "augmentId", v.AugmentID);
  getOpt(j, "cnName", v.CNName);
}

void from_json(const Json& j, BannedAugmentHit& v) { readStrict(j, v); }

void to_json(Json& j, const MatchIngestPlayer& v) {
  j = Json::object();
  put(j, "summonerName", v.SummonerName);
  putText(j, "puuid", v.PUUID);
  putInt(j, "profileIconId", v.ProfileIconID);
  putInt(j, "championId", v.ChampionID);
  putText(j, "championName", v.ChampionName);
  putInt(j, "floor", v.Floor);
  putText(j, "team10p", v.Team10p);
  put(j, "damage", v.Damage);
  put(j, "damageTaken", v.DamageTaken);
  put(j, "gold", v.Gold);
  put(j, "kills", v.Kills);
  put(j, "deaths", v.Deaths);
  put(j, "assists", v.Assists);
  put(j, "healing", v.Healing);
  put(j, "pentakills", v.Pentakills);
  putList(j, "augments", v.Augments);
  putText(j, "displayName", v.DisplayName);
  putText(j, "group", v.Group);
  putInt(j, "groupMultiplier", v.GroupMultiplier);
  putInt(j, "factorPct", v.FactorPct);
  putFlag(j, "excluded", v.Excluded);
}

void readJson(const Json& j, MatchIngestPlayer& v) {
  getOpt(j, "summonerName", v.SummonerName);
  getOpt(j, "puuid", v.PUUID);
  getOpt(j, "profileIconId", v.ProfileIconID);
  getOpt(j, "championId", v.ChampionID);
  getOpt(j, "championName", v.ChampionName);
  getOpt(j, "floor", v.Floor);
  getOpt(j, "team10p", v.Team10p);
  getOpt(j, "damage", v.Damage);
  getOpt(j, "damageTaken", v.DamageTaken);
  getOpt(j, "gold", v.Gold);
  getOpt(j, "kills", v.Kills);
  getOpt(j, "deaths", v.Deaths);
  getOpt(j, "assists", v.Assists);
  getOpt(j, "healing", v.Healing);
  getOpt(j, "pentakills", v.Pentakills);
  getList(j, "augments", v.Augments);
  getOpt(j, "displayName", v.DisplayName);
  getOpt(j, "group", v.Group);
  getOpt(j, "groupMultiplier", v.GroupMultiplier);
  getOpt(j, "factorPct", v.FactorPct);
  getOpt(j, "excluded", v.Excluded);
}

void from_json(const Json& j, MatchIngestPlayer& v) { readStrict(j, v); }

void to_json(Json& j, const MatchIngestPayload& v) {
  j = Json::object();
  put(j, "source", v.Source);
  put(j, "gameId", v.GameID);
  put(j, "queueName", v.QueueName);
  put(j, "gameDurationSec", v.GameDurationSec);
  put(j, "matchOutcome", v.MatchOutcome);
  putList(j, "players", v.Players);
  putList(j, "bannedAugmentsDetected", v.BannedAugmentsDetected);
  putText(j, "assistantMode", v.AssistantMode);
  putText(j, "assistantModeLabel", v.AssistantModeLabel);
  putListIfAny(j, "winnerLabels", v.WinnerLabels);
  putFlag(j, "forceRepush", v.ForceRepush);
  putText(j, "assistantVersion", v.AssistantVersion);
}

void readJson(const Json& j, MatchIngestPayload& v) {
  getOpt(j, "source", v.Source);
  getOpt(j, "gameId", v.GameID);
  getOpt(j, "queueName", v.QueueName);
  getOpt(j, "gameDurationSec", v.GameDurationSec);
  getOpt(j, "matchOutcome", v.MatchOutcome);
  getList(j, "players", v.Players);
  getList(j, "bannedAugmentsDetected", v.BannedAugmentsDetected);
  getOpt(j, "assistantMode", v.AssistantMode);
  getOpt(j, "assistantModeLabel", v.AssistantModeLabel);
  getList(j, "winnerLabels", v.WinnerLabels);
  getOpt(j, "forceRepush", v.ForceRepush);
  getOpt(j, "assistantVersion", v.AssistantVersion);
}

void from_json(const Json& j, MatchIngestPayload& v) { readStrict(j, v); }

void to_json(Json& j, const LiveTelemetryPlayer& v) {
  j = Json::object();
  put(j, "summonerName", v.SummonerName);
  putText(j, "championName", v.ChampionName);
  putText(j, "team10p", v.Team10p);
  putInt(j, "floor", v.Floor);
  put(j, "level", v.Level);
  put(j, "kills", v.Kills);
  put(j, "deaths", v.Deaths);
  put(j, "assists", v.Assists);
  put(j, "cs", v.CS);
  put(j, "itemGold", v.ItemGold);
  put(j, "isDead", v.IsDead);
  j["respawnTimerSec"] = jsonNumber(v.RespawnTimerSec);
  put(j, "pentakills", v.Pentakills);
  // A known 0 is written; only an unknown damage leaves the key out.
  if (v.DamageDealtToChampions) j["damageDealtToChampions"] = *v.DamageDealtToChampions;
}

void readJson(const Json& j, LiveTelemetryPlayer& v) {
  getOpt(j, "summonerName", v.SummonerName);
  getOpt(j, "championName", v.ChampionName);
  getOpt(j, "team10p", v.Team10p);
  getOpt(j, "floor", v.Floor);
  getOpt(j, "level", v.Level);
  getOpt(j, "kills", v.Kills);
  getOpt(j, "deaths", v.Deaths);
  getOpt(j, "assists", v.Assists);
  getOpt(j, "cs", v.CS);
  getOpt(j, "itemGold", v.ItemGold);
  getOpt(j, "isDead", v.IsDead);
  getOpt(j, "respawnTimerSec", v.RespawnTimerSec);
  getOpt(j, "pentakills", v.Pentakills);
  getList(j, "damageDealtToChampions", v.DamageDealtToChampions);
}

void from_json(const Json& j, LiveTelemetryPlayer& v) { readStrict(j, v); }

void to_json(Json& j, const LiveTelemetryEvent& v) {
  j = Json::object();
  put(j, "eventName", v.EventName);
  put(j, "eventTimeSec", v.EventTimeSec);
  putText(j, "killerName", v.KillerName);
  putText(j, "victimName", v.VictimName);
  putInt(j, "killStreak", v.KillStreak);
  put(j, "summary", v.Summary);
}

void readJson(const Json& j, LiveTelemetryEvent& v) {
  getOpt(j, "eventName", v.EventName);
  getOpt(j, "eventTimeSec", v.EventTimeSec);
  getOpt(j, "killerName", v.KillerName);
  getOpt(j, "victimName", v.VictimName);
  getOpt(j, "killStreak", v.KillStreak);
  getOpt(j, "summary", v.Summary);
}

void from_json(const Json& j, LiveTelemetryEvent& v) { readStrict(j, v); }

void to_json(Json& j, const LiveTelemetryPayload& v) {
  j = Json::object();
  put(j, "active", v.Active);
  put(j, "phase", v.Phase);
  put(j, "source", v.Source);
  put(j, "gameMode", v.GameMode);
  put(j, "mapName", v.MapName);
  put(j, "gameTimeSec", v.GameTimeSec);
  putFlag(j, "isDemo", v.IsDemo);
  put(j, "damageAvailable", v.DamageAvailable);
  putText(j, "activePlayerName", v.ActivePlayerName);
  putText(j, "senderName", v.SenderName);
  putText(j, "updatedAt", v.UpdatedAt);
  putText(j, "assistantVersion", v.AssistantVersion);
  putOptionalList(j, "players", v.Players);
  putOptionalList(j, "recentEvents", v.RecentEvents);
}

void readJson(const Json& j, LiveTelemetryPayload& v) {
  getOpt(j, "active", v.Active);
  getOpt(j, "phase", v.Phase);
  getOpt(j, "source", v.Source);
  getOpt(j, "gameMode", v.GameMode);
  getOpt(j, "mapName", v.MapName);
  getOpt(j, "gameTimeSec", v.GameTimeSec);
  getOpt(j, "isDemo", v.IsDemo);
  getOpt(j, "damageAvailable", v.DamageAvailable);
  getOpt(j, "activePlayerName", v.ActivePlayerName);
  getOpt(j, "senderName", v.SenderName);
  getOpt(j, "updatedAt", v.UpdatedAt);
  getOpt(j, "assistantVersion", v.AssistantVersion);
  getList(j, "players", v.Players);
  getList(j, "recentEvents", v.RecentEvents);
}

void from_json(const Json& j, LiveTelemetryPayload& v) { readStrict(j, v); }

void to_json(Json& j, const AssistantSetupPlayer& v) {
  j = Json::object();
  put(j, "name", v.Name);
  putText(j, "gameName", v.GameName);
  putText(j, "tagLine", v.TagLine);
  putInt(j, "profileIconId", v.ProfileIconID);
  putText(j, "group", v.Group);
  putText(j, "groupLabel", v.GroupLabel);
  putInt(j, "floor", v.Floor);
  put(j, "multiplier", v.Multiplier);
  put(j, "factorPct", v.FactorPct);
  putFlag(j, "isHost", v.IsHost);
  putFlag(j, "excluded", v.Excluded);
}

void readJson(const Json& j, AssistantSetupPlayer& v) {
  getOpt(j, "name", v.Name);
  getOpt(j, "gameName", v.GameName);
  getOpt(j, "tagLine", v.TagLine);
  getOpt(j, "profileIconId", v.ProfileIconID);
  getOpt(j, "group", v.Group);
  getOpt(j, "groupLabel", v.GroupLabel);
  getOpt(j, "floor", v.Floor);
  getOpt(j, "multiplier", v.Multiplier);
  getOpt(j, "factorPct", v.FactorPct);
  getOpt(j, "isHost", v.IsHost);
  getOpt(j, "excluded", v.Excluded);
}

void from_json(const Json& j, AssistantSetupPlayer& v) { readStrict(j, v); }

void to_json(Json& j, const AssistantSetupHook& v) {
  j = Json::object();
  put(j, "playerA", v.PlayerA);
  put(j, "playerB", v.PlayerB);
  put(j, "ratioA", v.RatioA);
  put(j, "ratioB", v.RatioB);
  put(j, "ratioLabel", v.RatioLabel);
  putFlag(j, "usePersonalFactor", v.UsePersonalFactor);
  putFlag(j, "singleRound", v.SingleRound);
  put(j, "active", v.Active);
}

void readJson(const Json& j, AssistantSetupHook& v) {
  getOpt(j, "playerA", v.PlayerA);
  getOpt(j, "playerB", v.PlayerB);
  getOpt(j, "ratioA", v.RatioA);
  getOpt(j, "ratioB", v.RatioB);
  getOpt(j, "ratioLabel", v.RatioLabel);
  getOpt(j, "usePersonalFactor", v.UsePersonalFactor);
  getOpt(j, "singleRound", v.SingleRound);
  getOpt(j, "active", v.Active);
}

void from_json(const Json& j, AssistantSetupHook& v) { readStrict(j, v); }

void to_json(Json& j, const AssistantSetupPayload& v) {
  j = Json::object();
  put(j, "active", v.Active);
  put(j, "mode", v.Mode);
  put(j, "modeLabel", v.ModeLabel);
  putText(j, "formula", v.Formula);
  put(j, "groupsLocked", v.GroupsLocked);
  putFlag(j, "floorOrdered", v.FloorOrdered);
  putText(j, "rosterSource", v.RosterSource);
  putOptionalList(j, "players", v.Players);
  putListIfAny(j, "hooks", v.Hooks);
  put(j, "rev", v.Rev);
  putText(j, "senderName", v.SenderName);
  putText(j, "updatedAt", v.UpdatedAt);
  putText(j, "assistantVersion", v.AssistantVersion);
}

void readJson(const Json& j, AssistantSetupPayload& v) {
  getOpt(j, "active", v.Active);
  getOpt(j, "mode", v.Mode);
  getOpt(j, "modeLabel", v.ModeLabel);
  getOpt(j, "formula", v.Formula);
  getOpt(j, "groupsLocked", v.GroupsLocked);
  getOpt(j, "floorOrdered", v.FloorOrdered);
  getOpt(j, "rosterSource", v.RosterSource);
  getList(j, "players", v.Players);
  getList(j, "hooks", v.Hooks);
  getOpt(j, "rev", v.Rev);
  getOpt(j, "senderName", v.SenderName);
  getOpt(j, "updatedAt", v.UpdatedAt);
  getOpt(j, "assistantVersion", v.AssistantVersion);
}

void from_json(const Json& j, AssistantSetupPayload& v) { readStrict(j, v); }

void to_json(Json& j, const RoomSummary& v) {
  j = Json::object();
  put(j, "roomCode", v.RoomCode);
  put(j, "hasPin", v.HasPin);
  put(j, "status", v.Status);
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
  for (const auto& [key, value] : obj.items()) {
    if (!text::equalFold(key, name)) continue;
    if constexpr (std::is_same_v<T, RoomSummary::RoomInfo> || std::is_same_v<T, IngestResponse::IngestInfo>) {
      if (value.is_null()) continue;
      if (!value.is_object()) json_detail::typeError(name, "object", value);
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
  if (parsed->is_null()) return out;
  if (!parsed->is_object()) return fail(std::string("json: want object, got ") + parsed->type_name());
  try {
    fields(*parsed, out);
  } catch (const JsonTypeError& e) {
    return fail(e.what());
  }
  return out;
}

}  // namespace

Result<RoomSummary> decodeRoomSummary(std::string_view body) {
  return decodeAnswer<RoomSummary>(body, [](const Json& j, RoomSummary& v) {
    getFolded(j, "roomCode", v.RoomCode);
    getFolded(j, "hasPin", v.HasPin);
    getFolded(j, "status", v.Status);
    getFolded(j, "room", v.Room);
  });
}

Result<IngestResponse> decodeIngestResponse(std::string_view body) {
  return decodeAnswer<IngestResponse>(body, [](const Json& j, IngestResponse& v) {
    getFolded(j, "duplicate", v.Duplicate);
    getFolded(j, "ingest", v.Ingest);
  });
}

}  // namespace vt
