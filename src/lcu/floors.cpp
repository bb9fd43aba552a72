#include "lcu/floors.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "common/identity.h"
#include "common/json_fields.h"
#include "common/text.h"
#include "lcu/coerce.h"

namespace vt::lcu {

namespace {

std::string lowerTrim(std::string_view s) { return text::toLower(text::trimView(s)); }

std::string firstText(const Value& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    std::string s = text::trim(asString(obj[k]));
    if (!s.empty()) return s;
  }
  return {};
}

// Name and tag of a seat; a name written as "name#tag" gives its tag when
// no tag key does.
void nameAndTag(const Value& seat, std::initializer_list<const char*> nameKeys,
                std::initializer_list<const char*> tagKeys, FloorEntry& e) {
  auto [name, tag] = SplitNameTag(firstText(seat, nameKeys), firstText(seat, tagKeys));
  e.SummonerName = std::move(name);
  e.TagLine = std::move(tag);
}

void nameChampion(const ChampionLookup* champions, FloorEntry& e) {
  if (e.ChampionID > 0 && champions != nullptr) e.ChampionName = champions->Lookup(e.ChampionID);
}

std::string fullKeyOf(const FloorEntry& e) { return normalizeMatchKey(e.SummonerName) + "#" + lowerTrim(e.TagLine); }

template <class Map, class Key>
std::int64_t findIn(const Map& m, const Key& k) {
  auto it = m.find(k);
  return it == m.end() ? 0 : it->second;
}

}  // namespace

using namespace json_fields;

void to_json(Json& j, const FloorEntry& v) {
  j = Json::object();
  put(j, "floor", v.Floor);
  put(j, "cellId", v.CellID);
  putInt(j, "summonerId", v.SummonerID);
  putText(j, "puuid", v.PUUID);
  putText(j, "summonerName", v.SummonerName);
  putText(j, "tagLine", v.TagLine);
  putInt(j, "championId", v.ChampionID);
  putText(j, "championName", v.ChampionName);
}

void readJson(const Json& j, FloorEntry& v) {
  getOpt(j, "floor", v.Floor);
  getOpt(j, "cellId", v.CellID);
  getOpt(j, "summonerId", v.SummonerID);
  getOpt(j, "puuid", v.PUUID);
  getOpt(j, "summonerName", v.SummonerName);
  getOpt(j, "tagLine", v.TagLine);
  getOpt(j, "championId", v.ChampionID);
  getOpt(j, "championName", v.ChampionName);
}

void from_json(const Json& j, FloorEntry& v) { readStrict(j, v); }

std::string normalizeMatchKey(std::string_view name) { return NameKey(name); }

FloorSnapshotPtr RebuildFloorSnapshot(std::vector<FloorEntry> entries) {
  if (entries.empty()) return nullptr;
  auto s = std::make_shared<FloorSnapshot>();
  const std::size_t n = entries.size();
  s->byPUUID_.reserve(n);
  s->bySummonerID_.reserve(n);
  s->byFullID_.reserve(n);
  s->byName_.reserve(n);
  s->nameCounts_.reserve(n);
  s->byChampID_.reserve(n);
  s->byChampName_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    FloorEntry& e = entries[i];
    const auto floor = static_cast<std::int64_t>(i + 1);
    e.Floor = floor;
    if (!e.PUUID.empty()) s->byPUUID_[e.PUUID] = floor;
    if (e.SummonerID > 0) s->bySummonerID_[e.SummonerID] = floor;
    const std::string key = normalizeMatchKey(e.SummonerName);
    if (!key.empty()) {
      s->byName_[key] = floor;
      ++s->nameCounts_[key];
      if (!e.TagLine.empty()) s->byFullID_[key + "#" + lowerTrim(e.TagLine)] = floor;
    }
    if (e.ChampionID > 0) s->byChampID_[e.ChampionID] = floor;
    std::string champ = lowerTrim(e.ChampionName);
    if (!champ.empty()) s->byChampName_[std::move(champ)] = floor;
  }
  s->entries_ = std::move(entries);
  return s;
}

FloorSnapshotPtr ExtractChampSelectFloors(const Value& session, const ChampionLookup* champions) {
  const auto team = asSlice(session["myTeam"]);
  std::vector<FloorEntry> seats;
  seats.reserve(team.size());
  for (const Value& seat : team) {
    if (!seat.isObject()) continue;
    FloorEntry e;
    e.CellID = safeInt(seat["cellId"]);
    e.SummonerID = safeInt64(seat["summonerId"]);
    e.PUUID = CleanPUUID(asString(seat["puuid"]));
    e.ChampionID = safeInt(seat["championId"]);
    if (e.ChampionID == 0) e.ChampionID = safeInt(seat["championPickIntent"]);
    nameAndTag(seat, {"gameName", "riotIdGameName", "summonerName"},
               {"tagLine", "gameTag", "riotIdTagLine", "riotIdTagline"}, e);
    nameChampion(champions, e);
    seats.push_back(std::move(e));
  }
  std::stable_sort(seats.begin(), seats.end(),
                   [](const FloorEntry& a, const FloorEntry& b) { return a.CellID < b.CellID; });
  return RebuildFloorSnapshot(std::move(seats));
}

FloorSnapshotPtr ExtractSessionTeamFloors(const Value& session, std::string_view localPUUID,
                                          std::int64_t localSummonerID, const ChampionLookup* champions) {
  const Value& gameData = session["gameData"];
  if (!gameData.isObject()) return nullptr;
  const std::string local = CleanPUUID(localPUUID);
  if (local.empty() && localSummonerID <= 0) return nullptr;

  // Champions the session lists apart from the teams, for seats without one.
  std::unordered_map<std::string, std::int64_t> champByPUUID;
  std::unordered_map<std::string, std::int64_t> champByInternalName;
  for (const Value& sel : asSlice(gameData["playerChampionSelections"])) {
    if (!sel.isObject()) continue;
    const std::int64_t champ = safeInt(sel["championId"]);
    if (champ <= 0) continue;
    if (std::string p = CleanPUUID(asString(sel["puuid"])); !p.empty()) champByPUUID[p] = champ;
    if (std::string n = lowerTrim(asString(sel["summonerInternalName"])); !n.empty()) champByInternalName[n] = champ;
  }

  const auto readTeam = [&](const Value& list, bool& hasLocal) {
    std::vector<FloorEntry> seats;
    hasLocal = false;
    const auto members = asSlice(list);
    for (std::size_t j = 0; j < members.size(); ++j) {
      const Value& m = members[j];
      if (!m.isObject() || asBool(m["isBot"]) || asBool(m["botPlayer"])) continue;
      FloorEntry e;
      const std::string raw = text::trim(asString(m["puuid"]));
      e.PUUID = CleanPUUID(raw);
      e.SummonerID = safeInt64(m["summonerId"]);
      if (raw == kZeroPUUID && e.SummonerID == 0) continue;
      if ((!local.empty() && local == e.PUUID) || (localSummonerID > 0 && localSummonerID == e.SummonerID)) {
        hasLocal = true;
      }
      nameAndTag(m, {"riotIdGameName", "gameName", "summonerName"},
                 {"riotIdTagLine", "riotIdTagline", "tagLine", "gameTag"}, e);
      e.ChampionID = safeInt(m["championId"]);
      if (e.ChampionID < 1 && !e.PUUID.empty()) e.ChampionID = findIn(champByPUUID, e.PUUID);
      if (e.ChampionID < 1) {
        if (std::string n = lowerTrim(asString(m["summonerInternalName"])); !n.empty()) {
          e.ChampionID = findIn(champByInternalName, n);
        }
      }
      nameChampion(champions, e);
      e.CellID = static_cast<std::int64_t>(j);
      seats.push_back(std::move(e));
    }
    return seats;
  };

  for (const char* key : {"teamOne", "teamTwo"}) {
    bool hasLocal = false;
    auto seats = readTeam(gameData[key], hasLocal);
    if (hasLocal && seats.size() >= 2 && seats.size() <= 5) return RebuildFloorSnapshot(std::move(seats));
  }
  return nullptr;
}

std::int64_t ResolveFloor(const FloorSnapshot* s, std::string_view puuid, std::int64_t summonerID,
                          std::string_view name, std::int64_t championID, std::string_view championName) {
  if (s == nullptr) return 0;
  const std::string clean = CleanPUUID(puuid);
  if (!clean.empty()) {
    if (auto f = findIn(s->byPUUID_, clean)) return f;
  }
  if (summonerID > 0) {
    if (auto f = findIn(s->bySummonerID_, summonerID)) return f;
  }
  const std::string full = FullNameKey(name);
  if (!full.empty()) {
    if (auto f = findIn(s->byFullID_, full)) return f;
  }
  const std::string key = normalizeMatchKey(name);
  if (!key.empty() && findIn(s->nameCounts_, key) < 2) {
    if (auto r = findIn(s->byName_, key)) {
      const FloorEntry& e = s->entries_[static_cast<std::size_t>(r - 1)];
      const bool puuidConflict = !clean.empty() && !e.PUUID.empty() && clean != e.PUUID;
      const bool tagConflict = !full.empty() && !e.TagLine.empty() && full != fullKeyOf(e);
      if (!puuidConflict && !tagConflict) return r;
    }
  }
  if (championID > 0) {
    if (auto f = findIn(s->byChampID_, championID)) return f;
  }
  const std::string champ = lowerTrim(championName);
  if (!champ.empty()) {
    if (auto f = findIn(s->byChampName_, champ)) return f;
  }
  return 0;
}

}  // namespace vt::lcu
