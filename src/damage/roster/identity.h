// Identity keys: how one person is recognised across a lobby member, a
// champion-select seat, a typed name and a settled player, so that factors,
// remarks and exclusions survive a roster being replaced.
//
// Strong keys name one account for certain ("puuid:", "sid:", "gtag:", "id:");
// weak keys are bare normalised names ("gname:", "name:") and are offered only
// when no other account can be meant.
//
// White space is Unicode white space (vt::text::trim); lower-casing is simple
// per-code-point Unicode lower-casing (vt::text::toLower); tag lines compare
// under simple case folding (vt::text::equalFold).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "damage/types.h"

namespace vt::damage {

inline constexpr std::string_view kKeyPUUID = "puuid:";
inline constexpr std::string_view kKeySummonerID = "sid:";
inline constexpr std::string_view kKeyGameTag = "gtag:";
inline constexpr std::string_view kKeyID = "id:";
inline constexpr std::string_view kKeyGameName = "gname:";
inline constexpr std::string_view kKeyName = "name:";

// Trimmed, lower-cased and cut before the first "#" (and trimmed again),
// unless that "#" stands first: "  Foo Bar#KR1 " -> "foo bar", "#x" -> "#x".
std::string normName(std::string_view text);
// The name without its tag line, case kept: trimmed, cut before the first
// "#" unless it stands first, trimmed again ("  Foo #KR1 " -> "Foo").
[[nodiscard]] std::string nameBeforeTag(std::string_view name);

// "gtag:" + FullNameKey(name, tag), or empty when that is empty. The tag
// line written in a name is TagInName (common/identity.h).
std::string fullGameTagKey(std::string_view name, std::string_view tag);

// Both PUUIDs are present after cleaning and differ byte for byte.
bool puuidConflicts(std::string_view a, std::string_view b);

// The tag line inside `name` and the trimmed `tag` are both present and
// differ ignoring case.
bool tagLineConflicts(std::string_view name, std::string_view tag);

// Key lists in lookup order; keys with an empty part are left out.
// Factor: puuid, sid, gtag (game name, else shown name) | gname, name.
std::vector<std::string> playerStrongFactorKeys(const Player& p);
std::vector<std::string> playerWeakFactorKeys(const Player& p);
// Alias and exclusion: puuid, sid, gtag (game name only), id | gname.
std::vector<std::string> playerStrongAliasKeys(const Player& p);
std::vector<std::string> playerWeakAliasKeys(const Player& p);

// A real account PUUID rather than one of the program's own player ids
// (damage/id_kinds.h): at least 30 bytes
// after cleaning and containing "-". The all-zero UUID is none.
bool isLikelyPUUID(std::string_view text);

// ---- the night's memories of people -------------------------------------
// What the engine remembers of a person, kept in the night's factor, remark
// and exclusion memories and read back for a new seat of the same person.

struct NightState;

// Another account (known crew, tonight's roster or a settled player of
// tonight) goes by `name` (normalised) under a PUUID other than `puuid`.
bool hasConflictingPUUIDForName(const NightState& night, const std::string& puuid, const std::string& name);
// `name` (normalised) is known under a tag line other than `tag`: on the
// roster, in a remembered "gtag:" key or in the known crew.
bool hasConflictingTagLineForName(const NightState& night, const std::string& tag, const std::string& name);

// Stores the player's factor under its strong keys, and under its names too
// when it has no PUUID.
void rememberFactor(NightState& night, const Player& p);
// The stored factor, clamped; a weak key only while no namesake conflicts.
Factor recallFactor(const NightState& night, const Player& p);
// Stores (or, when blank, clears) the player's remark; true when a key the
// shared remarks file keeps was touched.
bool rememberAlias(NightState& night, const Player& p);
std::string recallAlias(const NightState& night, const Player& p);
void rememberExcluded(NightState& night, const Player& p);
bool recallExcluded(const NightState& night, const Player& p);

}  // namespace vt::damage
