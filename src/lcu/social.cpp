/*
 * Turns the game client's JSON into friend lists, party groups and co-play records. The session
 * and game readers match entries against a LocalIdentity and leave bots out of their results. Both
 * co-play extractors walk the players twice: first to find the local team, on which the split into
 * teammates and enemies rests, then to hand each human to a CoplayCollector, whose finish call
 * adds the totals. Missing essentials give nullopt there, while the friend list reports a
 * malformed reply as an error. Nothing is remembered between calls.
 */
#include "lcu/social.h"

#include <fmt/format.h>

#include <unordered_map>

#include "common/identity.h"
#include "common/json_fields.h"
#include "common/rfc3339.h"
#include "common/text.h"
#include "lcu/coerce.h"
#include "lcu/eog.h"
#include "lcu/floors.h"

namespace vt::lcu {

namespace {

std::string trimmed(const Value& v) { return text::trim(asString(v)); }

bool isBot(const Value& v) { return asBool(v["isBot"]) || asBool(v["botPlayer"]); }

bool isCustomGameType(const Value& v) { return text::equalFold(asString(v), "CUSTOM_GAME"); }

// Who the local player is, as the caller knows it.
struct LocalIdentity {
  std::string puuid;  // cleaned
  std::int64_t summonerID = 0;

  // Either id is enough for a match. An empty puuid and a summonerID of 0 mean unknown and match
  // nobody, so two missing ids are not taken for the same player.
  [[nodiscard]] bool is(std::string_view p, std::int64_t sid) const {
    return (!puuid.empty() && p == puuid) || (summonerID > 0 && sid == summonerID);
  }
};

// Gathers one side of a game into a co-play record.
struct CoplayCollector {
  // Held by reference and read again for each entry: IsCustom and LocalTeamID must be final before
  // the first add, or players land on the wrong side.
  MatchCoplayRecord& rec;
  const LocalIdentity& local;
  bool sawLocal = false;

  // In a custom game, or with no local team known, nobody is an enemy and everyone goes to
  // CoPlayers.
  [[nodiscard]] bool isEnemy(std::int64_t team) const {
    return !rec.IsCustom && rec.LocalTeamID >= 1 && team != rec.LocalTeamID;
  }

  void seeLocal(std::int64_t team) {
    // A local match on the enemy side does not count, because HumanCount covers the local side
    // only.
    if (!isEnemy(team)) sawLocal = true;
  }

  // One human entry; `rawPUUID` is the trimmed text before cleaning.
  void add(std::string_view rawPUUID, std::int64_t sid, std::int64_t team, std::string_view rawName,
           std::string_view rawTag) {
    // Tested on the raw text because cleaning turns the all-zero UUID into an empty string, and an
    // entry that merely lacks a puuid is still kept when it has a name.
    if (rawPUUID == kZeroPUUID && sid == 0) return;
    std::string puuid = CleanPUUID(rawPUUID);
    if (local.is(puuid, sid)) {
      seeLocal(team);
      return;
    }
    const bool enemy = isEnemy(team);
    auto [name, tag] = SplitNameTag(rawName, rawTag);
    if (puuid.empty() && name.empty()) return;
    // The key is built before name is moved into the new member.
    std::string norm = normalizeMatchKey(name);
    (enemy ? rec.EnemyCoPlayers : rec.CoPlayers)
        .push_back(CoplayMember{std::move(puuid), std::move(name), std::move(tag), std::move(norm), team});
  }

  void finish(const Value& game) {
    rec.QueueID = safeInt(game["queueId"]);
    rec.CreatedAtMs = ExtractGameCreationMs(game);
    rec.IsRemake = IsRemake(game);
    rec.EndOfGameResult = trimmed(game["endOfGameResult"]);
    // Needs every add to be done. One teammate and a seen local player give 2, however many
    // enemies there are.
    rec.HumanCount = static_cast<std::int64_t>(rec.CoPlayers.size()) + (sawLocal ? 1 : 0);
  }
};

std::string gameIDOf(const Value& game) {
  std::string id = AsIDString(game["gameId"]);
  return id == "0" ? std::string() : id;
}

}  // namespace

using namespace json_fields;

// Empty texts and a zero group are left out of the object, so a friend known only as "Bob#KR2"
// gives just gameName, tagLine and name.
void to_json(Json& j, const FriendInfo& v) {
  j = Json::object();
  putText(j, "puuid", v.PUUID);
  putText(j, "gameName", v.GameName);
  putText(j, "tagLine", v.TagLine);
  putText(j, "name", v.Name);
  putText(j, "note", v.Note);
  putInt(j, "groupId", v.GroupID);
}

Result<std::vector<FriendInfo>> friendsFromReply(const Value& reply) {
  std::vector<FriendInfo> out;
  if (reply.isAbsentOrNull()) return out;
  if (!reply.isArray()) return fail("好友列表格式错误：回复不是列表");
  std::size_t index = 0;
  for (const Value& e : reply.items()) {
    // Counted before nulls are skipped, so the message gives the 1-based place in the reply:
    // [null, 7] fails at item 2.
    ++index;
    if (e.isNull()) continue;
    if (!e.isObject()) return fail(fmt::format("好友列表格式错误：第 {} 项不是对象", index));
    FriendInfo f;
    f.PUUID = CleanPUUID(asString(e["puuid"]));
    std::string game = firstNonEmpty({asString(e["gameName"]), asString(e["riotIdGameName"])});
    f.TagLine = firstNonEmpty({asString(e["gameTag"]), asString(e["tagLine"]), asString(e["riotIdTagLine"])});
    f.Name = trimmed(e["name"]);
    // The chat name stands in for a missing game name and is split below like one: "Bob#KR2" gives
    // "Bob" and "KR2", while Name keeps the whole text.
    f.GameName = game.empty() ? f.Name : std::move(game);
    auto [name, tag] = SplitNameTag(f.GameName, f.TagLine);
    f.GameName = std::move(name);
    f.TagLine = std::move(tag);
    // A note or a group alone identifies nobody, so such an entry is dropped.
    if (f.PUUID.empty() && f.GameName.empty() && f.Name.empty()) continue;
    f.Note = trimmed(e["note"]);
    f.GroupID = safeInt(e["groupId"]);
    out.push_back(std::move(f));
  }
  return out;
}

Result<std::vector<FriendInfo>> FetchFriends(const Ctx& ctx, const Client* client) {
  // No client counts as success with no friends; a failed request is passed on as an error.
  if (client == nullptr) return std::vector<FriendInfo>{};
  Value reply;
  if (auto st = client->GetJSON(ctx, "/lol-chat/v1/friends", reply); !st) return std::unexpected(std::move(st.error()));
  return friendsFromReply(reply);
}

std::string cleanPartyID(const Value& v) {
  std::string s = trimmed(v);
  if (s == "0" || s == kZeroPUUID) return {};
  return s;
}

std::optional<SessionPartySnapshot> ExtractSessionPartyGroups(const Value& session, std::string_view localPUUID,
                                                              std::int64_t localSummonerID) {
  if (!session.isObject()) return std::nullopt;
  const Value& data = session["gameData"];
  if (!data.isObject()) return std::nullopt;

  struct TeamMember {
    std::string puuid;
    std::int64_t sid = 0;
    std::string name;
    std::string partyID;
    bool isLocal = false;
  };
  const LocalIdentity local{CleanPUUID(localPUUID), localSummonerID};
  // Fills team with the humans of one side and returns the local player's index. An index stays
  // right while the vector grows, where a pointer could dangle. If several entries match, the last
  // one counts.
  const auto readTeam = [&](const Value& list, std::vector<TeamMember>& team) -> std::optional<std::size_t> {
    std::optional<std::size_t> localIndex;
    for (const Value& e : asSlice(list)) {
      if (!e.isObject() || isBot(e)) continue;
      TeamMember m;
      m.puuid = CleanPUUID(asString(e["puuid"]));
      m.sid = safeInt64(e["summonerId"]);
      m.name = firstNonEmpty({asString(e["riotIdGameName"]), asString(e["gameName"]), asString(e["summonerName"])});
      m.partyID = cleanPartyID(e["teamParticipantId"]);
      m.isLocal = local.is(m.puuid, m.sid);
      if (m.isLocal) localIndex = team.size();
      team.push_back(std::move(m));
    }
    return localIndex;
  };
  std::vector<TeamMember> one, two;
  const auto inOne = readTeam(data["teamOne"], one);
  const auto inTwo = readTeam(data["teamTwo"], two);
  // teamOne wins if the local player turns up in both lists.
  const std::vector<TeamMember>* team = inOne ? &one : inTwo ? &two : nullptr;
  if (team == nullptr) return std::nullopt;
  const TeamMember& me = (*team)[inOne ? *inOne : *inTwo];

  SessionPartySnapshot snap;
  snap.GameID = gameIDOf(data);
  snap.LocalPartyID = me.partyID;
  snap.LocalTeamCount = static_cast<std::int64_t>(team->size());
  snap.HasPartyData = !snap.LocalPartyID.empty();
  // This return is needed for correctness: members without a party have an empty partyID too, and
  // the comparison below would group them all with the local player.
  if (!snap.HasPartyData) return snap;
  for (const TeamMember& m : *team) {
    if (m.partyID != snap.LocalPartyID) continue;
    // Ids and names are collected separately, so a member without a puuid can still be recognised
    // by name.
    if (!m.puuid.empty()) snap.SamePartyPUUIDs.insert(m.puuid);
    if (std::string key = normalizeMatchKey(m.name); !key.empty()) snap.SamePartyNames.insert(std::move(key));
  }
  return snap;
}

std::int64_t ExtractGameCreationMs(const Value& game) {
  if (!game.isObject()) return 0;
  const std::int64_t n = safeInt64(game["gameCreation"]);
  // The size of the number tells its unit: 1777666509123 is taken as milliseconds, 1777666509 as
  // seconds and becomes 1777666509000. Smaller and negative values fall through to the date text.
  if (n > 1'000'000'000'000) return n;
  // Ten digits are seconds; the product stays far inside 64 bits.
  if (n > 1'000'000'000) return n * 1000;
  const std::string date = trimmed(game["gameCreationDate"]);
  if (date.empty()) return 0;
  const auto t = parseRFC3339(date);
  return t ? unixMillis(*t) : 0;
}

std::optional<MatchCoplayRecord> ExtractCoplayFromMatchDetail(const Value& game, std::string_view localPUUID,
                                                              std::int64_t localSummonerID) {
  if (!game.isObject()) return std::nullopt;
  MatchCoplayRecord rec;
  rec.GameID = gameIDOf(game);
  if (rec.GameID.empty()) return std::nullopt;

  std::unordered_map<std::int64_t, const Value*> identities;
  for (const Value& e : asSlice(game["participantIdentities"])) {
    const std::int64_t id = safeInt(e["participantId"]);
    // Ids of 0 or below are not stored, so they find no identity later. A repeated id keeps its
    // last player.
    if (id > 0 && e["player"].isObject()) identities[id] = &e["player"];
  }
  static const Value kNone;
  const auto identity = [&](std::int64_t id) -> const Value& {
    const auto it = identities.find(id);
    return it == identities.end() ? kNone : *it->second;
  };

  const LocalIdentity local{CleanPUUID(localPUUID), localSummonerID};
  const auto participants = asSlice(game["participants"]);
  for (const Value& p : participants) {
    if (!p.isObject()) continue;
    // There is no fallback to the list position here, unlike in the second pass, so a participant
    // without an id is recognised only by its own fields.
    const Value& who = identity(safeInt(p["participantId"]));
    const std::string puuid = CleanPUUID(firstNonEmpty({asString(p["puuid"]), asString(who["puuid"])}));
    std::int64_t sid = safeInt64(p["summonerId"]);
    if (sid == 0) sid = safeInt64(who["summonerId"]);
    if (local.is(puuid, sid)) {
      rec.LocalTeamID = safeInt(p["teamId"]);
      break;
    }
  }
  rec.IsCustom = isCustomGameType(game["gameType"]);
  // A normal game has nothing to split the sides by without the local team. A custom game goes on
  // with team 0 and lists everyone as a co-player.
  if (!rec.IsCustom && rec.LocalTeamID == 0) return std::nullopt;

  CoplayCollector c{rec, local};
  std::int64_t position = 0;
  for (const Value& p : participants) {
    // Counted before anything is skipped, so it stays the 1-based place in the list, which stands
    // in for a missing participantId: the second entry without an id gets identity 2.
    ++position;
    if (!p.isObject() || isBot(p)) continue;
    std::int64_t id = safeInt(p["participantId"]);
    const Value& who = identity(id == 0 ? position : id);
    const std::string raw = firstNonEmpty({asString(p["puuid"]), asString(who["puuid"])});
    std::int64_t sid = safeInt64(p["summonerId"]);
    // A summoner id from the identity can save an entry with an all-zero puuid: with id 44 it
    // passes the first test in add and is kept by name.
    if (sid == 0) sid = safeInt64(who["summonerId"]);
    c.add(raw, sid, safeInt(p["teamId"]),
          firstNonEmpty({asString(p["riotIdGameName"]), asString(who["gameName"]), asString(p["summonerName"]),
                         asString(who["summonerName"])}),
          firstNonEmpty({asString(p["riotIdTagline"]), asString(p["riotIdTagLine"]), asString(who["tagLine"]),
                         asString(who["gameTag"])}));
  }
  rec.DurationSec = safeInt(game["gameDuration"]);
  c.finish(game);
  return rec;
}

std::optional<MatchCoplayRecord> ExtractCoplayFromEog(const Value& payload, std::string_view localPUUID,
                                                      std::int64_t localSummonerID) {
  const Value eog = UnwrapEogPayload(payload);
  if (!eog.isObject() || eog.members()->empty()) return std::nullopt;
  MatchCoplayRecord rec;
  rec.GameID = gameIDOf(eog);
  if (rec.GameID.empty()) return std::nullopt;
  const auto teams = asSlice(eog["teams"]);
  if (teams.empty()) return std::nullopt;

  const LocalIdentity local{CleanPUUID(localPUUID), localSummonerID};
  // The block's own flags or the caller's ids are enough, so this works even when the caller knows
  // neither id.
  const auto isLocal = [&](const Value& pl) {
    return asBool(pl["isLocalPlayer"]) || asBool(pl["localPlayer"]) ||
           local.is(CleanPUUID(asString(pl["puuid"])), safeInt64(pl["summonerId"]));
  };
  // The team block's id wins; the player's own is used only when the block has none.
  const auto teamOf = [](const Value& team, const Value& pl) {
    const std::int64_t t = safeInt(team["teamId"]);
    return t != 0 ? t : safeInt(pl["teamId"]);
  };

  // The local team is sought in three places, each tried only if the one before gave 0: the
  // localPlayer object, the team marked isPlayerTeam, then the local player's own entry.
  rec.LocalTeamID = safeInt(asMap(eog["localPlayer"])["teamId"]);
  if (rec.LocalTeamID == 0) {
    for (const Value& t : teams) {
      if (t.isObject() && asBool(t["isPlayerTeam"])) {
        rec.LocalTeamID = safeInt(t["teamId"]);
        break;
      }
    }
  }
  // The inner break leaves only the player list; the loop condition ends the search once a team id
  // is found. An entry that gives 0 lets the next team be tried.
  for (std::size_t i = 0; rec.LocalTeamID == 0 && i < teams.size(); ++i) {
    if (!teams[i].isObject()) continue;
    for (const Value& pl : asSlice(teams[i]["players"])) {
      if (pl.isObject() && isLocal(pl)) {
        rec.LocalTeamID = teamOf(teams[i], pl);
        break;
      }
    }
  }
  rec.IsCustom = isCustomGameType(eog["gameType"]) || isCustomGameType(eog["queueType"]);
  if (!rec.IsCustom && rec.LocalTeamID == 0) return std::nullopt;

  CoplayCollector c{rec, local};
  for (const Value& t : teams) {
    if (!t.isObject()) continue;
    for (const Value& pl : asSlice(t["players"])) {
      if (!pl.isObject() || isBot(pl)) continue;
      const std::int64_t team = teamOf(t, pl);
      const std::string raw = trimmed(pl["puuid"]);
      const std::int64_t sid = safeInt64(pl["summonerId"]);
      // Comes before the local test, so an entry without any id is ignored even if it is flagged
      // as local.
      if (raw == kZeroPUUID && sid == 0) continue;
      // The block's own local marks count even when the ids differ.
      if (isLocal(pl)) {
        c.seeLocal(team);
        continue;
      }
      c.add(raw, sid, team,
            firstNonEmpty({asString(pl["riotIdGameName"]), asString(pl["gameName"]), asString(pl["summonerName"])}),
            firstNonEmpty({asString(pl["riotIdTagLine"]), asString(pl["riotIdTagline"]), asString(pl["tagLine"]),
                           asString(pl["gameTag"])}));
    }
  }
  std::int64_t length = safeInt(eog["gameLength"]);
  // A gameLength of 0 or less counts as missing and gameDuration is used instead.
  rec.DurationSec = length >= 1 ? length : safeInt(eog["gameDuration"]);
  c.finish(eog);
  return rec;
}

}  // namespace vt::lcu
