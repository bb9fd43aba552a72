/*
 * Turns the client's lobby and summoner JSON into typed snapshots and profiles. A lobby is read in
 * two passes: the general member list is collected and indexed by PUUID and summoner id, then any
 * custom-team lists are walked and their entries completed from those indexes. Custom teams
 * replace the general list when they yield at least one member. Summoner profiles are asked for by
 * PUUID first and by summoner id second, and both replies go through the same strict reader. Lobby
 * fields are coerced leniently, while a mistyped summoner field rejects the whole reply.
 */
#include "lcu/lobby.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <fmt/format.h>

#include <charconv>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/identity.h"
#include "common/text.h"
#include "lcu/coerce.h"
#include "lcu/floors.h"

namespace vt::lcu {

namespace {

std::string trimmed(const Value& v) { return text::trim(asString(v)); }

bool isBotOrSpectator(const Value& m) { return asBool(m["isBot"]) || asBool(m["isSpectator"]); }

// Reads one member object. The name comes from the Riot ID fields, then summonerName, then
// summonerInternalName. An entry with only the last of these, or with no name, is marked
// NeedsNameLookup.
LobbyMember extractMemberMap(const Value& m, std::int64_t teamID) {
  LobbyMember out;
  out.PUUID = CleanPUUID(asString(m["puuid"]));
  out.SummonerID = safeInt64(m["summonerId"]);
  const std::string riotName = firstNonEmpty({asString(m["gameName"]), asString(m["riotIdGameName"])});
  const std::string summonerName = trimmed(m["summonerName"]);
  auto [name, tag] = SplitNameTag(
      !riotName.empty() ? riotName : !summonerName.empty() ? summonerName : trimmed(m["summonerInternalName"]),
      firstNonEmpty({asString(m["tagLine"]), asString(m["riotIdTagLine"]), asString(m["riotIdTagline"])}));
  // GameName must be copied before the next line moves the string away.
  out.GameName = name;
  out.DisplayName = std::move(name);
  out.TagLine = std::move(tag);
  out.ProfileIconID = firstPositiveInt(
      {safeInt(m["summonerIconId"]), safeInt(m["profileIconId"]), safeInt(m["iconId"])});
  out.IsLeader = asBool(m["isLeader"]);
  out.TeamID = teamID;
  out.NeedsNameLookup = riotName.empty() && summonerName.empty();
  return out;
}

// Without a PUUID, summoner id or name there is nothing to show or to match the member by.
bool unusable(const LobbyMember& m) { return m.PUUID.empty() && m.SummonerID == 0 && m.DisplayName.empty(); }

// Fills what a custom-team entry lacks from the same player's lobby entry;
// identity and team stay the custom-team entry's.
void mergeFrom(LobbyMember& m, const LobbyMember& src) {
  // The name is replaced when it is empty, or when it is provisional and the source's is not, but
  // never by an empty one. A custom entry with only an internal name thus takes "Alice" from a
  // lobby entry whose gameName is "Alice".
  if ((m.DisplayName.empty() || (m.NeedsNameLookup && !src.NeedsNameLookup)) && !src.DisplayName.empty()) {
    m.DisplayName = src.DisplayName;
    m.GameName = src.GameName;
    // The flag describes where the name came from, so it has to move with it.
    m.NeedsNameLookup = src.NeedsNameLookup;
  }
  if (m.TagLine.empty()) m.TagLine = src.TagLine;
  if (m.ProfileIconID == 0) m.ProfileIconID = src.ProfileIconID;
  // Leadership is only ever added, so a lobby entry without the flag cannot clear it.
  if (src.IsLeader) m.IsLeader = true;
}

// The summoner resources' reply, read by type: a field of another kind fails
// the reply like a broken body would.
struct SummonerReply {
  std::string gameName;
  std::string tagLine;
  std::string displayName;
  std::int64_t profileIconId = 0;
};

// An absent or null field is accepted and leaves the default in place; only a value of another
// kind returns false.
bool readText(const Value& v, std::string& out) {
  if (v.isAbsentOrNull()) return true;
  if (!v.isString()) return false;
  out = v.text();
  return true;
}

std::optional<SummonerReply> readSummonerReply(const Value& v) {
  SummonerReply r;
  // All fields stay at their defaults, which SummonerProfileFromReply then turns into no profile.
  if (v.isAbsentOrNull()) return r;  // a blank reply
  if (!v.isObject()) return std::nullopt;
  if (!readText(v["gameName"], r.gameName) || !readText(v["tagLine"], r.tagLine) ||
      !readText(v["displayName"], r.displayName))
    return std::nullopt;
  const Value& icon = v["profileIconId"];
  if (!icon.isAbsentOrNull()) {
    // An integer literal only, as a typed decoder would take it.
    const std::string& lit = icon.text();
    // 29 passes, while 29.0 and 2e1 are refused even though their values are whole.
    if (!icon.isNumber() || lit.find_first_of(".eE") != std::string::npos) return std::nullopt;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), n);
    // Rejects numbers outside the 64-bit range, which set ec, and literals not consumed to their
    // end.
    if (ec != std::errc() || end != lit.data() + lit.size()) return std::nullopt;
    r.profileIconId = n;
  }
  return r;
}

// A failed request and an unusable reply both give nullopt, so the caller can move on to the next
// identity either way.
std::optional<SummonerProfile> askSummoner(const Ctx& ctx, const Client& client, const std::string& path) {
  Value reply;
  if (!client.GetJSON(ctx, path, reply)) return std::nullopt;
  return SummonerProfileFromReply(reply);
}

}  // namespace

std::optional<SummonerProfile> SummonerProfileFromReply(const Value& reply) {
  const auto r = readSummonerReply(reply);
  if (!r) return std::nullopt;
  std::string name = text::trim(r->gameName);
  if (name.empty()) name = text::trim(r->displayName);
  // Either a name or an icon makes a profile: an icon of 12 with no name is kept, while a reply
  // with neither is treated as not found.
  if (name.empty() && r->profileIconId == 0) return std::nullopt;
  return SummonerProfile{std::move(name), text::trim(r->tagLine), r->profileIconId};
}

std::optional<SummonerProfile> ResolveSummonerProfile(const Ctx& ctx, const Client* client, std::string_view puuid,
                                                      std::int64_t summonerID) {
  if (client == nullptr) return std::nullopt;
  const std::string clean = CleanPUUID(puuid);
  if (!clean.empty()) {
    // One path segment whatever the text holds: "/", "?" and "#" are escaped.
    const std::string segment = boost::urls::encode(clean, boost::urls::pchars);
    if (auto p = askSummoner(ctx, *client, "/lol-summoner/v2/summoners/puuid/" + segment)) return p;
  }
  // Reached when the PUUID is empty or gave no profile. Ids of 0 or below send no request.
  if (summonerID > 0) return askSummoner(ctx, *client, fmt::format("/lol-summoner/v1/summoners/{}", summonerID));
  return std::nullopt;
}

// Returns nullopt when the value is not an object or when neither the custom teams nor the general
// list yields a usable member.
std::optional<LobbySnapshot> ExtractLobbySnapshot(const Value& lobby) {
  if (!lobby.isObject()) return std::nullopt;
  const Value& config = asMap(lobby["gameConfig"]);

  LobbySnapshot snap;
  snap.PartyID = firstNonEmpty({asString(lobby["partyId"]), asString(asMap(lobby["localMember"])["partyId"])});
  snap.QueueID = safeInt(config["queueId"]);
  snap.IsCustom = asBool(config["isCustom"]);
  snap.GameMode = trimmed(config["gameMode"]);
  snap.MapID = safeInt(config["mapId"]);

  // Indexes hold positions in `members`; a later duplicate key wins.
  std::vector<LobbyMember> members;
  std::unordered_map<std::string, std::size_t> byPUUID;
  std::unordered_map<std::int64_t, std::size_t> bySummonerID;
  for (const Value& el : asSlice(lobby["members"])) {
    if (!el.isObject() || isBotOrSpectator(el)) continue;
    LobbyMember m = extractMemberMap(el, safeInt(el["teamId"]));
    if (unusable(m)) continue;
    // The size before push_back is the position this member is about to take. Positions are stored
    // rather than pointers, since the vector may reallocate as it grows.
    if (!m.PUUID.empty()) byPUUID[m.PUUID] = members.size();
    if (m.SummonerID > 0) bySummonerID[m.SummonerID] = members.size();
    members.push_back(std::move(m));
  }

  const auto team100 = asSlice(config["customTeam100"]);
  const auto team200 = asSlice(config["customTeam200"]);
  // One non-empty custom team is enough to take this path, whatever the isCustom field said.
  if (!team100.empty() || !team200.empty()) {
    std::vector<LobbyMember> custom;
    std::unordered_set<std::string> seen;
    const auto walk = [&](std::span<const Value> team, std::int64_t teamID) {
      for (const Value& el : team) {
        if (!el.isObject() || isBotOrSpectator(el)) continue;
        LobbyMember m = extractMemberMap(el, teamID);
        if (unusable(m)) continue;
        // PUUID is tried before summoner id. Empty PUUIDs and ids that are not positive are
        // excluded from matching, as they are from the indexes.
        if (auto it = byPUUID.find(m.PUUID); !m.PUUID.empty() && it != byPUUID.end()) {
          mergeFrom(m, members[it->second]);
        } else if (auto is = bySummonerID.find(m.SummonerID); m.SummonerID > 0 && is != bySummonerID.end()) {
          mergeFrom(m, members[is->second]);
        }
        // The strongest identity present becomes the duplicate key. The prefixes keep the kinds
        // apart: summoner id 42 gives "sid:42", while a player merely named "42" gives "name:42".
        std::string key = !m.PUUID.empty()    ? m.PUUID
                          : m.SummonerID > 0 ? fmt::format("sid:{}", m.SummonerID)
                                             : "name:" + normalizeMatchKey(m.DisplayName);
        // A player listed in both teams stays in the first.
        if (!seen.insert(std::move(key)).second) continue;
        custom.push_back(std::move(m));
      }
    };
    // The order decides which team keeps a player listed in both, here team 100. The team id comes
    // from the list being walked, not from the entry.
    walk(team100, 100);
    walk(team200, 200);
    snap.IsCustom = true;
    // If the custom lists hold only bots, spectators or unusable entries, the general members are
    // used instead, with IsCustom still set.
    if (!custom.empty()) {
      snap.Members = std::move(custom);
      return snap;
    }
  }

  if (members.empty()) return std::nullopt;
  snap.Members = std::move(members);
  return snap;
}

}  // namespace vt::lcu
