#include "lcu/lobby.h"

#include <fmt/format.h>

#include <string>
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

LobbyMember extractMemberMap(const Value& m, std::int64_t teamID) {
  LobbyMember out;
  out.PUUID = CleanPUUID(asString(m["puuid"]));
  out.SummonerID = safeInt64(m["summonerId"]);
  const std::string riotName = firstNonEmpty({asString(m["gameName"]), asString(m["riotIdGameName"])});
  const std::string summonerName = trimmed(m["summonerName"]);
  std::string name = !riotName.empty() ? riotName : !summonerName.empty() ? summonerName : trimmed(m["summonerInternalName"]);
  std::string tag = firstNonEmpty({asString(m["tagLine"]), asString(m["riotIdTagLine"]), asString(m["riotIdTagline"])});
  splitRiotName(name, tag);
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

bool unusable(const LobbyMember& m) { return m.PUUID.empty() && m.SummonerID == 0 && m.DisplayName.empty(); }

// Fills what a custom-team entry lacks from the same player's lobby entry;
// identity and team stay the custom-team entry's.
void mergeFrom(LobbyMember& m, const LobbyMember& src) {
  if ((m.DisplayName.empty() || (m.NeedsNameLookup && !src.NeedsNameLookup)) && !src.DisplayName.empty()) {
    m.DisplayName = src.DisplayName;
    m.GameName = src.GameName;
    m.NeedsNameLookup = src.NeedsNameLookup;
  }
  if (m.TagLine.empty()) m.TagLine = src.TagLine;
  if (m.ProfileIconID == 0) m.ProfileIconID = src.ProfileIconID;
  if (src.IsLeader) m.IsLeader = true;
}

}  // namespace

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
    if (!m.PUUID.empty()) byPUUID[m.PUUID] = members.size();
    if (m.SummonerID > 0) bySummonerID[m.SummonerID] = members.size();
    members.push_back(std::move(m));
  }

  const auto team100 = asSlice(config["customTeam100"]);
  const auto team200 = asSlice(config["customTeam200"]);
  if (!team100.empty() || !team200.empty()) {
    std::vector<LobbyMember> custom;
    std::unordered_set<std::string> seen;
    const auto walk = [&](std::span<const Value> team, std::int64_t teamID) {
      for (const Value& el : team) {
        if (!el.isObject() || isBotOrSpectator(el)) continue;
        LobbyMember m = extractMemberMap(el, teamID);
        if (unusable(m)) continue;
        if (auto it = byPUUID.find(m.PUUID); !m.PUUID.empty() && it != byPUUID.end()) {
          mergeFrom(m, members[it->second]);
        } else if (auto is = bySummonerID.find(m.SummonerID); m.SummonerID > 0 && is != bySummonerID.end()) {
          mergeFrom(m, members[is->second]);
        }
        std::string key = !m.PUUID.empty()    ? m.PUUID
                          : m.SummonerID > 0 ? fmt::format("sid:{}", m.SummonerID)
                                             : "name:" + normalizeMatchKey(m.DisplayName);
        // A player listed in both teams stays in the first.
        if (!seen.insert(std::move(key)).second) continue;
        custom.push_back(std::move(m));
      }
    };
    walk(team100, 100);
    walk(team200, 200);
    snap.IsCustom = true;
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
