/*
 * Fills the structs of one sample from JSON text. decodeAllGameData parses the body and starts at
 * the AllGameData overload of readJson, from which getOpt leads down into the nested types. A
 * mistyped value at any depth leaves as an exception and is turned into an error at the top, so a
 * caller gets a whole sample or none.
 */
#include "liveclient/livedata.h"

#include <system_error>

namespace vt::liveclient {

void readJson(const Json& j, ActivePlayer& v) {
  getOpt(j, "riotIdGameName", v.riotIdGameName);
  getOpt(j, "riotIdTagLine", v.riotIdTagLine);
  getOpt(j, "riotId", v.riotId);
  getOpt(j, "summonerName", v.summonerName);
  getOpt(j, "level", v.level);
  getOpt(j, "currentGold", v.currentGold);
  // The stats are kept as raw JSON, which could hold any type, so the object check is made by
  // hand: a list here fails the sample, while null or a missing key leaves the member as it was.
  if (auto it = j.find("championStats"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) json_detail::typeError("championStats", "object", *it);
    v.championStats = *it;
  }
}

void readJson(const Json& j, LiveItem& v) {
  getOpt(j, "itemID", v.itemID);
  getOpt(j, "displayName", v.displayName);
  getOpt(j, "count", v.count);
  getOpt(j, "price", v.price);
}

void readJson(const Json& j, LiveScores& v) {
  getOpt(j, "kills", v.kills);
  getOpt(j, "deaths", v.deaths);
  getOpt(j, "assists", v.assists);
  getOpt(j, "creepScore", v.creepScore);
  getOpt(j, "wardScore", v.wardScore);
  // damageOf prefers the first of these two and turns to the second when the first is missing or
  // negative.
  getOpt(j, "damageDealtToChampions", v.damageDealtToChampions);
  getOpt(j, "totalDamageDealtToChampions", v.totalDamageDealtToChampions);
}

void readJson(const Json& j, LivePlayer& v) {
  getOpt(j, "championName", v.championName);
  getOpt(j, "isBot", v.isBot);
  getOpt(j, "isDead", v.isDead);
  getOpt(j, "items", v.items);
  getOpt(j, "level", v.level);
  getOpt(j, "position", v.position);
  getOpt(j, "respawnTimer", v.respawnTimer);
  getOpt(j, "riotId", v.riotId);
  getOpt(j, "riotIdGameName", v.riotIdGameName);
  getOpt(j, "riotIdTagLine", v.riotIdTagLine);
  getOpt(j, "scores", v.scores);
  getOpt(j, "summonerName", v.summonerName);
  getOpt(j, "team", v.team);
}

// One struct serves different kinds of events, so a key that a kind does not carry reads as empty
// or 0. A Multikill without KillStreak thus counts as a streak of 0 and gets no telemetry record.
void readJson(const Json& j, LiveEvent& v) {
  getOpt(j, "EventID", v.EventID);
  getOpt(j, "EventName", v.EventName);
  getOpt(j, "EventTime", v.EventTime);
  getOpt(j, "Recipient", v.Recipient);
  getOpt(j, "KillerName", v.KillerName);
  getOpt(j, "VictimName", v.VictimName);
  getOpt(j, "KillStreak", v.KillStreak);
  getOpt(j, "Acer", v.Acer);
  getOpt(j, "AcingTeam", v.AcingTeam);
  getOpt(j, "Assisters", v.Assisters);
}

void readJson(const Json& j, LiveEventsWrapper& v) { getOpt(j, "Events", v.Events); }

void readJson(const Json& j, LiveGameData& v) {
  getOpt(j, "gameMode", v.gameMode);
  getOpt(j, "gameTime", v.gameTime);
  getOpt(j, "mapName", v.mapName);
  getOpt(j, "mapNumber", v.mapNumber);
  getOpt(j, "mapTerrain", v.mapTerrain);
}

void readJson(const Json& j, AllGameData& v) {
  getOpt(j, "activePlayer", v.activePlayer);
  getOpt(j, "allPlayers", v.allPlayers);
  getOpt(j, "events", v.events);
  getOpt(j, "gameData", v.gameData);
}

Result<AllGameData> decodeAllGameData(std::string_view body) {
  auto j = parseJson(body);
  // Syntax errors and type errors share the code bad_message, so a caller sees one kind of failure
  // for both.
  if (!j) return fail(Error(std::move(j.error().message), std::make_error_code(std::errc::bad_message)));
  AllGameData out;
  try {
    // When this throws, out may be half filled; it is dropped and the error returned in its place.
    readStrict(*j, out);
  } catch (const JsonTypeError& e) {
    return fail(Error(e.what(), std::make_error_code(std::errc::bad_message)));
  }
  return out;
}

}  // namespace vt::liveclient
