/*
 * Builds the text key under which a settled seat or a live player counts as one person. Both
 * builders try a name apart from the game name first, then the PUUID, then id and name, and put a
 * prefix before the result so that a name and an id of equal text stay different. They have to
 * agree for the same person, because the table-switch prompt matches keys of one against keys of
 * the other.
 */
#include "damage/night/person_key.h"

#include <utility>

#include "common/identity.h"
#include "common/text.h"
#include "damage/roster/id_kinds.h"
#include "damage/roster/identity.h"

namespace vt::damage {

namespace {

std::string withPrefix(std::string_view prefix, std::string_view rest) {
  std::string out;
  out.reserve(prefix.size() + rest.size());
  out.append(prefix);
  out.append(rest);
  return out;
}

// A shown name that is not the game name (ignoring case) is a remark or a
// typed name, and the person is counted under it.
bool namedApart(std::string_view shown, std::string_view gameName) {
  std::string_view s = vt::text::trimView(shown);
  std::string_view g = vt::text::trimView(gameName);
  return !s.empty() && !g.empty() && !vt::text::equalFold(s, g);
}

}  // namespace

bool isLocalOnlyPlayerID(std::string_view id) noexcept {
  const PlayerIDKind* kind = playerIDKind(id);
  // An id of no known kind gives null and counts as an account id.
  return kind != nullptr && kind->personByName;
}

std::string personKey(const SettledPlayer& p) {
  if (namedApart(p.Name, p.GameName)) return withPrefix(kPersonKeyName, normName(p.Name));
  if (std::string_view puuid = vt::text::trimView(p.PUUID); !puuid.empty()) {
    return withPrefix(kPersonKeyPUUID, puuid);
  }
  std::string_view id = vt::text::trimView(p.PlayerID);
  if (id.empty() || isLocalOnlyPlayerID(id)) {
    // A blank name cannot tell people apart, so the id is used after all, even when made up or
    // empty.
    if (std::string name = normName(p.Name); !name.empty()) return withPrefix(kPersonKeyName, name);
  }
  return withPrefix(kPersonKeyID, id);
}

std::string personKeyForLivePlayer(const Player& p) {
  if (namedApart(p.Name, p.GameName)) return withPrefix(kPersonKeyName, normName(p.Name));
  if (std::string puuid = CleanPUUID(p.PUUID); !puuid.empty()) return withPrefix(kPersonKeyPUUID, puuid);
  std::string_view id = vt::text::trimView(p.ID);
  if (!id.empty() && !isLocalOnlyPlayerID(id)) return withPrefix(kPersonKeyID, id);
  if (std::string name = normName(p.Name); !name.empty()) return withPrefix(kPersonKeyName, name);
  return withPrefix(kPersonKeyID, id);
}

std::string pairKey(std::string_view a, std::string_view b) {
  // Swaps the two views only, so "b" and "a" give "a|b".
  if (b < a) std::swap(a, b);
  std::string out;
  out.reserve(a.size() + b.size() + 1);
  out.append(a);
  out.push_back('|');
  out.append(b);
  return out;
}

}  // namespace vt::damage
