// Keys in field order; "left out when empty" keys are dropped for the empty
// text and 0. NeedsNameLookup never travels: it only tells the reader of the
// lobby to ask for a profile.

#include "common/lobby.h"

#include "common/json_fields.h"

namespace vt {

using json_fields::putInt;
using json_fields::putText;

void to_json(Json& j, const LobbyMember& v) {
  j = Json::object();
  putText(j, "puuid", v.PUUID);
  putInt(j, "summonerId", v.SummonerID);
  putText(j, "gameName", v.GameName);
  putText(j, "tagLine", v.TagLine);
  j["displayName"] = v.DisplayName;
  putInt(j, "profileIconId", v.ProfileIconID);
  j["isLeader"] = v.IsLeader;
  putInt(j, "teamId", v.TeamID);
}

void readJson(const Json& j, LobbyMember& v) {
  getOpt(j, "puuid", v.PUUID);
  getOpt(j, "summonerId", v.SummonerID);
  getOpt(j, "gameName", v.GameName);
  getOpt(j, "tagLine", v.TagLine);
  getOpt(j, "displayName", v.DisplayName);
  getOpt(j, "profileIconId", v.ProfileIconID);
  getOpt(j, "isLeader", v.IsLeader);
  getOpt(j, "teamId", v.TeamID);
}

void from_json(const Json& j, LobbyMember& v) { readStrict(j, v); }

void to_json(Json& j, const LobbySnapshot& v) {
  j = Json::object();
  putText(j, "partyId", v.PartyID);
  Json members = Json::array();
  for (const LobbyMember& m : v.Members) members.push_back(Json(m));
  j["members"] = std::move(members);
  j["isCustom"] = v.IsCustom;
  j["queueId"] = v.QueueID;
  putText(j, "gameMode", v.GameMode);
  putInt(j, "mapId", v.MapID);
}

void readJson(const Json& j, LobbySnapshot& v) {
  getOpt(j, "partyId", v.PartyID);
  // null reads as no members, like an absent key.
  if (!getOpt(j, "members", v.Members) && j.contains("members")) v.Members.clear();
  getOpt(j, "isCustom", v.IsCustom);
  getOpt(j, "queueId", v.QueueID);
  getOpt(j, "gameMode", v.GameMode);
  getOpt(j, "mapId", v.MapID);
}

void from_json(const Json& j, LobbySnapshot& v) { readStrict(j, v); }

}  // namespace vt
