// Wire forms of the shared game records: keys in field order, "omitted when
// empty" keys left out for the empty text, 0, false and the empty list. A
// list that was never filled (an absent optional) is written as null, and
// read back the same way; readers otherwise treat null as an empty list.

#include "common/records.h"

#include <string>
#include <vector>

#include "common/json_fields.h"
#include "common/json_number.h"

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

}  // namespace vt
