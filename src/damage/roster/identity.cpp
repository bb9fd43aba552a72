/*
 * Turns a player into text keys and uses them to store and look up factors, remarks and exclusions
 * in the maps of a night. Writers file a value under the strong keys and, for a player without a
 * PUUID, under the weak name keys too. Readers try the strong keys in list order and fall back on
 * a weak key when weakKeyUsable finds no namesake. That search reads the known crew, the roster,
 * the settled rounds and the memories themselves, so a recall depends on what the night holds at
 * that moment. The EngineCore methods at the end run the same functions on the engine's own night.
 */
#include "damage/roster/identity.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/identity.h"
#include "common/text.h"
#include "damage/roster/id_kinds.h"
#include "damage/files/remarks_file.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/settle/rounds.h"

namespace vt::damage {

namespace {

std::string concat(std::string_view prefix, std::string_view rest) {
  std::string out;
  out.reserve(prefix.size() + rest.size());
  out.append(prefix);
  out.append(rest);
  return out;
}

// The name of a weak key: the key without its "gname:" or "name:" prefix.
std::string_view weakKeyName(std::string_view key) {
  // The order of the two tests is free, as "gname:" does not begin with "name:". Both "gname:foo"
  // and "name:foo" give "foo". The result points into key, which has to outlive it.
  if (key.starts_with(kKeyGameName)) return key.substr(kKeyGameName.size());
  if (key.starts_with(kKeyName)) return key.substr(kKeyName.size());
  return key;
}

// A player's own tag: its tag line, or the one written inside its game name.
std::string ownTag(const Player& p) {
  // A filled tag line wins: " EUW " gives "EUW". With a blank one, the game name "Foo#KR1" gives
  // "KR1". The shown name is not searched.
  std::string tag = text::trim(p.TagLine);
  if (tag.empty()) tag = TagInName(p.GameName);
  return tag;
}

// A blank game name counts as none, so the shown name stands in for it.
bool hasGameName(std::string_view gameName) { return !text::isBlank(gameName); }

// Empty when the name normalises to nothing, which callers take as "no key"; "Foo#KR1" gives
// "gname:foo".
std::string gameNameKey(const Player& p) {
  if (p.GameName.empty()) return {};
  std::string n = normName(p.GameName);
  if (n.empty()) return {};
  return concat(kKeyGameName, n);
}

// Both strong key lists start with these two, and recall takes the first key that hits, so the
// PUUID has to stay ahead of the summoner id. A summoner id of zero or less counts as missing.
void appendIdentityHead(const Player& p, std::vector<std::string>& keys) {
  if (std::string puuid = CleanPUUID(p.PUUID); !puuid.empty()) keys.push_back(concat(kKeyPUUID, puuid));
  if (p.SummonerID > 0) keys.push_back(concat(kKeySummonerID, std::to_string(p.SummonerID)));
}

// The settled player, or roster player, goes by this name under another account.
template <typename P>
bool claimsNameWithOtherPUUID(const P& p, std::string_view puuid, std::string_view name) {
  // A player without a PUUID, or with the same one, is no rival. Otherwise a match of either the
  // game name or the shown name is enough. The name must come in normalised, since only the
  // player's side is normalised here.
  std::string other = CleanPUUID(p.PUUID);
  if (other.empty() || other == puuid) return false;
  if (!p.GameName.empty() && normName(p.GameName) == name) return true;
  return normName(p.Name) == name;
}

}  // namespace

std::string normName(std::string_view textIn) { return NameKey(textIn); }

std::string nameBeforeTag(std::string_view name) { return NameBeforeTag(name); }

// A given tag replaces the one inside the name: "Foo#KR1" with "EUW" gives "gtag:foo#euw". Without
// any tag there is no key.
std::string fullGameTagKey(std::string_view name, std::string_view tag) {
  const std::string full = FullNameKey(name, tag);
  return full.empty() ? std::string() : concat(kKeyGameTag, full);
}

// A missing id on either side means unknown, not different, so it is no conflict.
bool puuidConflicts(std::string_view a, std::string_view b) {
  std::string ca = CleanPUUID(a);
  std::string cb = CleanPUUID(b);
  return !ca.empty() && !cb.empty() && ca != cb;
}

bool tagLineConflicts(std::string_view name, std::string_view tag) {
  std::string inName = TagInName(name);
  std::string_view given = text::trimView(tag);
  return !inName.empty() && !given.empty() && !text::equalFold(inName, given);
}

std::vector<std::string> playerStrongFactorKeys(const Player& p) {
  std::vector<std::string> keys;
  appendIdentityHead(p, keys);
  // Falling back on the shown name lets a typed "Foo#KR1" without a game name still get
  // "gtag:foo#kr1".
  const std::string& tagSource = hasGameName(p.GameName) ? p.GameName : p.Name;
  if (std::string gtag = fullGameTagKey(tagSource, p.TagLine); !gtag.empty()) keys.push_back(std::move(gtag));
  return keys;
}

std::vector<std::string> playerWeakFactorKeys(const Player& p) {
  std::vector<std::string> keys;
  // The game name is asked before the shown name. Both keys may carry the same name, as in
  // "gname:foo" and "name:foo".
  if (std::string k = gameNameKey(p); !k.empty()) keys.push_back(std::move(k));
  if (std::string n = normName(p.Name); !n.empty()) keys.push_back(concat(kKeyName, n));
  return keys;
}

std::vector<std::string> playerStrongAliasKeys(const Player& p) {
  std::vector<std::string> keys;
  appendIdentityHead(p, keys);
  // The shown name is left out here, because recallMemoriesLocked may have replaced it with a
  // remark, and a key built from that would not name the account.
  if (std::string gtag = fullGameTagKey(p.GameName, p.TagLine); !gtag.empty()) keys.push_back(std::move(gtag));
  if (!p.ID.empty()) keys.push_back(concat(kKeyID, p.ID));
  return keys;
}

std::vector<std::string> playerWeakAliasKeys(const Player& p) {
  std::vector<std::string> keys;
  if (std::string k = gameNameKey(p); !k.empty()) keys.push_back(std::move(k));
  return keys;
}

bool isLikelyPUUID(std::string_view textIn) {
  // Made-up ids can be long and carry "-" (a typed name in a "custom_" id),
  // so their kind is what keeps them from passing for accounts.
  std::string s = CleanPUUID(textIn);
  // CleanPUUID has already turned the all-zero UUID into an empty string, so the size test drops
  // it.
  if (s.size() < 30 || s.find('-') == std::string::npos) return false;
  return playerIDKind(s) == nullptr;
}

// ---- the night's memories ----------------------------------------------

bool hasConflictingPUUIDForName(const NightState& night, const std::string& puuid, const std::string& name) {
  std::string p = CleanPUUID(puuid);
  if (p.empty() || name.empty()) return false;

  // Finds a crew entry filed under the game name even when its own Name is blank or different,
  // which the scan below would pass over.
  if (auto it = night.knownCrew.find(concat(kKeyGameName, name)); it != night.knownCrew.end()) {
    std::string other = CleanPUUID(it->second.PUUID);
    if (!other.empty() && other != p) return true;
  }
  // Entries filed under other keys, such as "puuid:", can be matched only by their Name, so the
  // whole crew is walked.
  for (const auto& [key, entry] : night.knownCrew) {
    std::string other = CleanPUUID(entry.PUUID);
    if (!other.empty() && other != p && normName(entry.Name) == name) return true;
  }
  for (const Player& pl : night.players) {
    if (claimsNameWithOtherPUUID(pl, p, name)) return true;
  }
  for (const RoundResult& round : night.history) {
    for (const SettledPlayer& sp : roundPlayersOf(round)) {
      if (claimsNameWithOtherPUUID(sp, p, name)) return true;
    }
    // Excluded players are kept in a list of their own and are walked separately, as they claim a
    // name just like those who were counted.
    for (const SettledPlayer& sp : round.ExcludedPlayers) {
      if (claimsNameWithOtherPUUID(sp, p, name)) return true;
    }
  }
  return false;
}

bool hasConflictingTagLineForName(const NightState& night, const std::string& tag, const std::string& name) {
  // Remembered "gtag:" keys hold lower-case tags, so " KR1 " has to become "kr1" before it is
  // compared with them.
  std::string t = text::toLower(text::trimView(tag));
  if (t.empty() || name.empty()) return false;

  for (const Player& pl : night.players) {
    bool named = (!pl.GameName.empty() && normName(pl.GameName) == name) || normName(pl.Name) == name;
    if (!named) continue;
    std::string other = text::toLower(text::trimView(pl.TagLine));
    if (!other.empty() && other != t) return true;
  }

  // Any remembered "gtag:" key of this name with another tag.
  std::string prefix = concat(kKeyGameTag, name);
  // The closing "#" keeps longer names out: "gtag:foo#" is no prefix of "gtag:foobar#euw".
  prefix += '#';
  std::string own = prefix + t;
  auto otherTagIn = [&](const auto& memory) {
    // The maps are sorted, so keys with this prefix stand together: start at the first and stop at
    // the first without it. Only keys are compared, so an entry counts whatever its value, and
    // "gtag:foo#kr11" differs from "gtag:foo#kr1".
    for (auto it = memory.lower_bound(prefix); it != memory.end() && it->first.starts_with(prefix); ++it) {
      if (it->first != own) return true;
    }
    return false;
  };
  if (otherTagIn(night.aliasMemory) || otherTagIn(night.factorMemory) || otherTagIn(night.excludedMemory)) return true;

  for (const auto& [key, entry] : night.knownCrew) {
    if (normName(entry.Name) != name) continue;
    std::string other = text::toLower(TagInName(entry.Name));
    if (!other.empty() && other != t) return true;
  }
  return false;
}

namespace {

// Whether a weak key may be read for this player: not when another account
// goes by the same name, nor when the name is known under another tag line.
bool weakKeyUsable(const NightState& night, std::string_view key, const std::string& puuid, const std::string& tag) {
  // Each test needs the player's own PUUID or tag; a player with neither may read any weak key.
  std::string name(weakKeyName(key));
  if (!puuid.empty() && hasConflictingPUUIDForName(night, puuid, name)) return false;
  if (!tag.empty() && hasConflictingTagLineForName(night, tag, name)) return false;
  return true;
}

}  // namespace

void rememberFactor(NightState& night, const Player& p) {
  // Clamped before storing, so a factor of 0 is kept as 100 and 900 as 500.
  Factor f = clampFactor(p.Factor);
  for (const std::string& k : playerStrongFactorKeys(p)) night.factorMemory[k] = f;
  // With a PUUID the account is known for certain; a bare name would only
  // risk handing this factor to a namesake.
  if (!CleanPUUID(p.PUUID).empty()) return;
  for (const std::string& k : playerWeakFactorKeys(p)) night.factorMemory[k] = f;
}

Factor recallFactor(const NightState& night, const Player& p) {
  for (const std::string& k : playerStrongFactorKeys(p)) {
    // Clamped again on reading, since the map may hold a value that did not come through
    // rememberFactor.
    if (auto it = night.factorMemory.find(k); it != night.factorMemory.end()) return clampFactor(it->second);
  }
  std::string puuid = CleanPUUID(p.PUUID);
  std::string tag = ownTag(p);
  for (const std::string& k : playerWeakFactorKeys(p)) {
    auto it = night.factorMemory.find(k);
    if (it == night.factorMemory.end()) continue;
    // The key is looked up first, so the search through the night runs only for a stored one. A
    // refused key does not end the loop: the shown name may differ from the game name and be free
    // of conflict.
    if (!weakKeyUsable(night, k, puuid, tag)) continue;
    return clampFactor(it->second);
  }
  return kDefaultFactor;
}

bool rememberAlias(NightState& night, const Player& p) {
  bool shared = false;
  std::string remark = text::trim(p.CustomName);
  // A blank remark erases the key rather than storing an empty text. Either way a shared key
  // counts as touched, so a removal is reported too.
  for (const std::string& k : playerStrongAliasKeys(p)) {
    if (remark.empty()) {
      night.aliasMemory.erase(k);
    } else {
      night.aliasMemory[k] = remark;
    }
    if (IsSharedAliasKey(k)) shared = true;
  }
  std::string puuid = CleanPUUID(p.PUUID);
  for (const std::string& k : playerWeakAliasKeys(p)) {
    // An account's remark is not written under a bare name, where a namesake could pick it up.
    if (!puuid.empty()) {
      // Only clearing goes through the name, and only when no other account
      // claims it: that entry may be the namesake's remark.
      if (remark.empty() && !hasConflictingPUUIDForName(night, puuid, std::string(weakKeyName(k)))) {
        night.aliasMemory.erase(k);
      }
    } else if (remark.empty()) {
      night.aliasMemory.erase(k);
    } else {
      night.aliasMemory[k] = remark;
    }
  }
  return shared;
}

std::string recallAlias(const NightState& night, const Player& p) {
  for (const std::string& k : playerStrongAliasKeys(p)) {
    if (auto it = night.aliasMemory.find(k); it != night.aliasMemory.end()) {
      std::string_view v = text::trimView(it->second);
      // A blank stored remark does not end the search; the next key may hold a real one.
      if (!v.empty()) return std::string(v);
    }
  }
  std::string puuid = CleanPUUID(p.PUUID);
  std::string tag = ownTag(p);
  for (const std::string& k : playerWeakAliasKeys(p)) {
    auto it = night.aliasMemory.find(k);
    if (it == night.aliasMemory.end()) continue;
    std::string_view v = text::trimView(it->second);
    if (v.empty() || !weakKeyUsable(night, k, puuid, tag)) continue;
    return std::string(v);
  }
  return {};
}

void rememberExcluded(NightState& night, const Player& p) {
  for (const std::string& k : playerStrongAliasKeys(p)) {
    // Absence stands for "counted", so a player who is no longer excluded has its keys erased
    // instead of set to false.
    if (p.Excluded) {
      night.excludedMemory[k] = true;
    } else {
      night.excludedMemory.erase(k);
    }
  }
  std::string puuid = CleanPUUID(p.PUUID);
  for (const std::string& k : playerWeakAliasKeys(p)) {
    if (!puuid.empty()) {
      // An account that counts again clears the name entry only while no other account claims the
      // name.
      if (!p.Excluded && !hasConflictingPUUIDForName(night, puuid, std::string(weakKeyName(k)))) {
        night.excludedMemory.erase(k);
      }
    } else if (p.Excluded) {
      night.excludedMemory[k] = true;
    } else {
      night.excludedMemory.erase(k);
    }
  }
}

bool recallExcluded(const NightState& night, const Player& p) {
  for (const std::string& k : playerStrongAliasKeys(p)) {
    // A stored false is passed over like a missing key, so a later key can still exclude the
    // player.
    if (auto it = night.excludedMemory.find(k); it != night.excludedMemory.end() && it->second) return true;
  }
  std::string puuid = CleanPUUID(p.PUUID);
  std::string tag = ownTag(p);
  for (const std::string& k : playerWeakAliasKeys(p)) {
    auto it = night.excludedMemory.find(k);
    if (it == night.excludedMemory.end() || !it->second) continue;
    if (weakKeyUsable(night, k, puuid, tag)) return true;
  }
  return false;
}

// ---- engine -------------------------------------------------------------

bool EngineCore::hasConflictingPUUIDForNameLocked(const std::string& puuid, const std::string& name) const {
  return hasConflictingPUUIDForName(night, puuid, name);
}

bool EngineCore::hasConflictingTagLineForNameLocked(const std::string& tag, const std::string& name) const {
  return hasConflictingTagLineForName(night, tag, name);
}

void EngineCore::rememberFactorLocked(const Player& p) { rememberFactor(night, p); }

Factor EngineCore::recallFactorLocked(const Player& p) const { return recallFactor(night, p); }

void EngineCore::rememberAliasLocked(const Player& p) {
  // A demo never reaches the remarks file.
  if (rememberAlias(night, p) && !isDemo) remarksDirty = true;
}

std::string EngineCore::recallAliasLocked(const Player& p) const { return recallAlias(night, p); }

void EngineCore::rememberExcludedLocked(const Player& p) { rememberExcluded(night, p); }

bool EngineCore::recallExcludedLocked(const Player& p) const { return recallExcluded(night, p); }

void EngineCore::recallMemoriesLocked(Player& p) const {
  // The factor must be recalled before Name is overwritten, because its keys are built from Name;
  // afterwards the lookup would run under the remark. Exclusion keys do not use Name, so they can
  // come last.
  p.Factor = recallFactorLocked(p);
  p.CustomName = recallAliasLocked(p);
  if (!p.CustomName.empty()) p.Name = p.CustomName;
  p.Excluded = recallExcludedLocked(p);
}

}  // namespace vt::damage
