#include "lcu/eog.h"

#include <map>
#include <set>
#include <utility>

#include "common/augments.h"
#include "common/identity.h"
#include "common/text.h"
#include "lcu/coerce.h"
#include "lcu/floors.h"

namespace vt::lcu {

namespace {

// Who a player of the statistics block or of a team is, for matching the two.
struct PlayerKeys {
  std::string puuid;
  std::int64_t sid = 0;
  std::int64_t teamID = 0;
  std::int64_t champID = 0;
  std::string exactName;
  std::string normName;
};

// An augment source: a player of the statistics block and its list as found.
struct AugSource {
  PlayerKeys keys;
  Value aids;  // the array, or absent when the player has none
  [[nodiscard]] bool hasAids() const { return !aids.items().empty(); }
};

PlayerKeys keysOf(const Value& p) {
  PlayerKeys k;
  const std::string name = firstNonEmpty({asString(p["riotIdGameName"]), asString(p["summonerName"])});
  const std::string tag = firstNonEmpty({asString(p["riotIdTagLine"]), asString(p["riotIdTagline"])});
  k.exactName = text::toLower(name);
  if (!tag.empty() && !name.empty() && name.find('#') == std::string::npos) {
    k.exactName = text::toLower(name + "#" + tag);
  }
  k.puuid = CleanPUUID(asString(p["puuid"]));
  k.sid = safeInt64(p["summonerId"]);
  k.teamID = safeInt(p["teamId"]);
  k.champID = safeInt(p["championId"]);
  k.normName = normalizeMatchKey(name);
  return k;
}

bool compatible(const PlayerKeys& a, const PlayerKeys& b) {
  if (!a.puuid.empty() && !b.puuid.empty() && a.puuid != b.puuid) return false;
  if (a.sid >= 1 && b.sid >= 1 && a.sid != b.sid) return false;
  if (a.teamID >= 1 && b.teamID >= 1 && a.teamID != b.teamID) return false;
  if (a.champID >= 1 && b.champID >= 1 && a.champID != b.champID) return false;
  const std::string fa = FullNameKey(a.exactName);
  const std::string fb = FullNameKey(b.exactName);
  return fa.empty() || fb.empty() || fa == fb;
}

// The source for a team player: the first step that finds one decides.
const AugSource* findSource(const std::vector<AugSource>& sources, const PlayerKeys& p) {
  if (!p.puuid.empty()) {
    for (const auto& s : sources) {
      if (s.keys.puuid == p.puuid) return &s;
    }
  }
  if (p.sid >= 1) {
    for (const auto& s : sources) {
      if (s.keys.sid == p.sid && compatible(s.keys, p)) return &s;
    }
  }
  if (p.teamID >= 1 && p.champID >= 1) {
    for (const auto& s : sources) {
      if (s.keys.teamID == p.teamID && s.keys.champID == p.champID && compatible(s.keys, p) && s.hasAids()) return &s;
    }
  }
  if (p.exactName.find('#') != std::string::npos) {
    for (const auto& s : sources) {
      if (s.keys.exactName == p.exactName && compatible(s.keys, p)) return &s;
    }
  }
  if (!p.normName.empty()) {
    const AugSource* only = nullptr;
    int count = 0;
    for (const auto& s : sources) {
      if (s.keys.normName == p.normName && compatible(s.keys, p) && s.hasAids()) {
        only = &s;
        ++count;
      }
    }
    if (count == 1) return only;
  }
  return nullptr;
}

Value synthesizeTeams(std::span<const Value> players) {
  std::map<std::int64_t, Value::Array> byTeam;
  for (const Value& p : players) {
    if (!p.isObject()) continue;
    std::int64_t team = safeInt(p["teamId"]);
    if (team == 0) team = 100;
    byTeam[team].push_back(p);
  }
  Value::Array teams;
  for (auto& [id, list] : byTeam) {
    teams.push_back(Value(Value::Object{{"teamId", Value(id)}, {"players", Value(std::move(list))}}));
  }
  return Value(std::move(teams));
}

Value copyAugments(std::span<const Value> teams, const std::vector<AugSource>& sources) {
  Value::Array rebuilt;
  rebuilt.reserve(teams.size());
  for (const Value& team : teams) {
    const auto players = asSlice(team["players"]);
    if (!team.isObject() || players.empty()) {
      rebuilt.push_back(team);
      continue;
    }
    const std::int64_t teamID = safeInt(team["teamId"]);
    Value::Array list;
    list.reserve(players.size());
    for (const Value& p : players) {
      if (!p.isObject() || !asSlice(p["augmentPlatformIds"]).empty()) {
        list.push_back(p);
        continue;
      }
      PlayerKeys keys = keysOf(p);
      if (keys.teamID == 0) keys.teamID = teamID;
      const AugSource* src = findSource(sources, keys);
      if (src != nullptr && src->hasAids()) {
        Value copy = p;
        copy.set("augmentPlatformIds", src->aids);
        list.push_back(std::move(copy));
      } else {
        list.push_back(p);
      }
    }
    Value copy = team;
    copy.set("players", Value(std::move(list)));
    rebuilt.push_back(std::move(copy));
  }
  return Value(std::move(rebuilt));
}

}  // namespace

bool isEmptyFieldValue(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Absent:
    case Value::Kind::Null:
      return true;
    case Value::Kind::String:
      return text::isBlank(v.text());
    case Value::Kind::Number:
      return text::isBlank(v.text()) || v.text() == "0";
    case Value::Kind::Int:
      return v.intValue() == 0;
    case Value::Kind::Double:
      return v.doubleValue() == 0;
    case Value::Kind::Array:
      return v.items().empty();
    default:
      return false;
  }
}

Value UnwrapEogPayload(const Value& payload) {
  if (!payload.isObject()) return {};
  const Value& block = asMap(payload["statsBlock"]);
  if (!block.isObject()) return payload;

  Value merged = payload;
  for (const auto& [key, value] : *block.members()) {
    if (isEmptyFieldValue(merged[key])) merged.set(key, value);
  }

  const auto teams = asSlice(merged["teams"]);
  auto players = asSlice(block["players"]);
  if (players.empty()) players = asSlice(payload["players"]);
  if (players.empty()) return merged;
  if (teams.empty()) {
    merged.set("teams", synthesizeTeams(players));
    return merged;
  }

  std::vector<AugSource> sources;
  bool anyAids = false;
  for (const Value& p : players) {
    if (!p.isObject()) continue;
    AugSource s;
    s.keys = keysOf(p);
    s.aids = p["augmentPlatformIds"];
    if (asSlice(s.aids).empty()) s.aids = p["augments"];
    if (!s.aids.isArray()) s.aids = Value();
    anyAids = anyAids || s.hasAids();
    sources.push_back(std::move(s));
  }
  if (!anyAids) return merged;
  merged.set("teams", copyAugments(teams, sources));
  return merged;
}

bool hasEarlySurrenderFlag(const Value& obj) {
  if (!obj.isObject()) return false;
  return asBool(obj["gameEndedInEarlySurrender"]) || safeInt(obj["GAME_ENDED_IN_EARLY_SURRENDER"]) > 0 ||
         asBool(obj["GAME_ENDED_IN_EARLY_SURRENDER"]) || asBool(obj["gameEndedInIGNBSurrender"]) ||
         safeInt(obj["GAME_ENDED_IN_IGNB_SURRENDER"]) > 0 || asBool(obj["GAME_ENDED_IN_IGNB_SURRENDER"]);
}

bool IsRemake(const Value& payload) {
  const Value flat = UnwrapEogPayload(payload);
  if (!flat.isObject()) return false;
  if (asBool(flat["invalid"]) || asBool(flat["earlySurrenderAccomplished"])) return true;
  if (hasEarlySurrenderFlag(flat)) return true;
  const std::string result = text::toLower(text::trimView(asString(flat["endOfGameResult"])));
  if (text::contains(result, "abort") || text::contains(result, "remake")) return true;
  const Value& local = asMap(flat["localPlayer"]);
  if (hasEarlySurrenderFlag(local) || hasEarlySurrenderFlag(local["stats"])) return true;
  for (const Value& team : asSlice(flat["teams"])) {
    for (const Value& p : asSlice(asMap(team)["players"])) {
      if (hasEarlySurrenderFlag(p) || hasEarlySurrenderFlag(p["stats"])) return true;
    }
  }
  for (const Value& p : asSlice(flat["participants"])) {
    if (hasEarlySurrenderFlag(p) || hasEarlySurrenderFlag(p["stats"])) return true;
  }
  return false;
}

std::vector<BannedAugmentHit> detectBannedAugments(std::string_view summonerName, std::string_view puuid,
                                                   const std::vector<std::int64_t>& augmentIDs) {
  std::vector<BannedAugmentHit> hits;
  const std::string clean = CleanPUUID(puuid);
  std::set<std::int64_t> seen;
  const auto& table = bannedAugmentTable();
  for (std::int64_t id : augmentIDs) {
    auto it = table.find(id);
    if (it == table.end() || !seen.insert(id).second) continue;
    hits.push_back({std::string(summonerName), clean, id, it->second.CNName});
  }
  return hits;
}

}  // namespace vt::lcu
