// Known crew: people confirmed to have played with the local player, and the
// acquaintance test the crew recognition asks before it trusts a game.

#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/roster/identity.h"
#include "platform/localtime.h"

namespace vt::damage {

namespace {

std::string prefixed(std::string_view prefix, std::string_view rest) {
  std::string out(prefix);
  out.append(rest);
  return out;
}

// Finds without inserting. The pointer leads into the map itself, so it may be used only while the
// lock is held and the entry stays in place.
template <typename Map>
const typename Map::mapped_type* lookup(const Map& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

// Files one entry under the account key and the game-name key, so a person can later be found by
// either. A key that comes out empty is skipped, and an entry already under a key is overwritten.
// The caller must hold the write operation, as AddKnownCrew does.
void EngineCore::rememberKnownCrewLocked(const std::string& puuid, const std::string& name,
                                     const std::string& source) {
  KnownCrewEntry entry;
  entry.PUUID = CleanPUUID(puuid);
  entry.Name = nameBeforeTag(name);
  platform::LocalTm t = platform::toLocal(now());
  entry.ConfirmedAt =
      fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", t.year, t.month, t.day, t.hour, t.minute);
  entry.Source = source;
  if (!entry.PUUID.empty()) night.knownCrew[prefixed(kKeyPUUID, entry.PUUID)] = entry;
  if (std::string n = normName(entry.Name); !n.empty()) night.knownCrew[prefixed(kKeyGameName, n)] = entry;
}

// Erases only keys built from the PUUID, the summoner ID and the bare game name. Exclusions under
// a tagged or shown name stay and can still mark the person.
void EngineCore::clearExcludedForMemberLocked(const std::string& puuid, std::int64_t summonerID,
                                          const std::string& name) {
  if (std::string p = CleanPUUID(puuid); !p.empty()) {
    night.excludedMemory.erase(prefixed(kKeyPUUID, p));
    night.excludedMemory.erase(prefixed(kKeyID, p));
  }
  if (summonerID > 0) {
    std::string sid = std::to_string(summonerID);
    night.excludedMemory.erase(prefixed(kKeySummonerID, sid));
    // The summoner ID also appears inside an id key: 42 is erased both as the plain number and as
    // "sid_42".
    night.excludedMemory.erase(prefixed(kKeyID, "sid_" + sid));
  }
  if (std::string n = normName(name); !n.empty()) night.excludedMemory.erase(prefixed(kKeyGameName, n));
}

// Lifting the exclusion, remembering and persisting share one write operation, and persisting
// comes last so that it stores both changes. The 0 stands for an unknown summoner ID and leaves
// those keys alone.
void Engine::AddKnownCrew(const std::string& puuid, const std::string& name, const std::string& source) {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);
  c.clearExcludedForMemberLocked(puuid, 0, name);
  c.rememberKnownCrewLocked(puuid, name, source);
  c.persistLocked();
}

// Asks from the strongest evidence to the weakest: account keys, tagged name, bare name. The first
// hit returns, so a crew entry under the PUUID wins over a remark under the bare name. Within a
// step a remark comes before a factor, and a factor before crew membership.
std::pair<bool, std::string> Engine::IsLocalAcquaintance(const std::string& puuid, const std::string& riotName) const {
  const EngineCore& c = *core_;
  std::shared_lock lock(c.mu);
  const std::string p = CleanPUUID(puuid);
  const std::string n = normName(riotName);
  const std::string g = fullGameTagKey(riotName, "");

  auto remarkAt = [&](const std::string& key) {
    const std::string* v = lookup(c.night.aliasMemory, key);
    return v != nullptr && !text::isBlank(*v);
  };
  // A factor of exactly 1.00 is everyone's default and says nothing.
  auto factorAt = [&](const std::string& key) {
    const Factor* v = lookup(c.night.factorMemory, key);
    return v != nullptr && *v > kDefaultFactor;
  };

  if (!p.empty()) {
    const std::string byPUUID = prefixed(kKeyPUUID, p);
    const std::string byID = prefixed(kKeyID, p);
    if (remarkAt(byPUUID) || remarkAt(byID)) return {true, "熟人备注"};
    if (factorAt(byPUUID) || factorAt(byID)) return {true, "已设系数"};
    if (c.night.knownCrew.contains(byPUUID) || c.night.knownCrew.contains(byID)) return {true, "曾同房车友"};
  }
  if (!g.empty()) {
    if (remarkAt(g)) return {true, "熟人备注"};
    if (factorAt(g)) return {true, "已设系数"};
  }
  if (!n.empty()) {
    // A bare name proves nothing when another account goes by it.
    if (!p.empty() && c.hasConflictingPUUIDForNameLocked(p, n)) return {false, ""};
    // A tag in the given name is checked too, so a caller without a PUUID can still be told apart
    // from a namesake.
    if (std::string tag = TagInName(riotName); !tag.empty() && c.hasConflictingTagLineForNameLocked(tag, n)) {
      return {false, ""};
    }
    const std::string byGameName = prefixed(kKeyGameName, n);
    const std::string byName = prefixed(kKeyName, n);
    if (remarkAt(byGameName) || remarkAt(byName)) return {true, "熟人备注"};
    if (factorAt(byGameName) || factorAt(byName)) return {true, "已设系数"};
    if (const KnownCrewEntry* entry = lookup(c.night.knownCrew, byGameName)) {
      std::string entryPUUID = CleanPUUID(entry->PUUID);
      // The entry is refused only when both sides have a PUUID and these differ; a missing one on
      // either side contradicts nothing.
      if (p.empty() || entryPUUID.empty() || entryPUUID == p) return {true, "曾同房车友"};
    }
  }
  return {false, ""};
}

std::pair<std::string, std::string> Engine::ResolveDisplayAndPersonKey(const std::string& puuid,
                                                                       const std::string& riotName) const {
  const EngineCore& c = *core_;
  const std::string p = CleanPUUID(puuid);
  const std::string base = nameBeforeTag(riotName);
  // The alias recall works on a Player, so a temporary one carries the account and the name
  // without its tag.
  Player probe;
  probe.ID = p;
  probe.PUUID = p;
  probe.Name = base;
  probe.GameName = base;
  std::string remark;
  {
    std::shared_lock lock(c.mu);
    remark = c.recallAliasLocked(probe);
  }
  // A remark outranks the PUUID as the person key, so two accounts with the same remark count as
  // one person. The string is a copy and is used after the lock is released.
  if (!remark.empty()) return {remark, prefixed(kKeyName, normName(remark))};
  if (!p.empty()) return {base, prefixed(kKeyPUUID, p)};
  return {base, prefixed(kKeyName, normName(base))};
}

}  // namespace vt::damage
