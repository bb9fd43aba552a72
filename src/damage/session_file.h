// The session file damage_session.json: one workspace's night, rewritten
// whole after every persisted change and read back forgivingly.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json_fwd.h"
#include "damage/types.h"

namespace vt::damage {

inline constexpr std::string_view kSessionFileName = "damage_session.json";

// The file's root, keys in this order. Never carries the demo state, the
// open vote, the selected round, the paths or the revision.
struct persistedSession {
  vt::damage::Mode Mode;
  std::string RosterSource;
  bool GroupsLocked = false;
  // An empty list is written as null; null reads back as empty.
  std::vector<Player> Players;
  std::vector<Group> Groups;
  std::vector<SideHook> Hooks;
  std::map<std::string, Factor> FactorMemory;
  std::map<std::string, std::string> AliasMemory;
  std::map<std::string, bool> ExcludedMemory;
  std::map<std::string, KnownCrewEntry> KnownCrew;
  std::vector<RoundResult> History;
  std::string LobbySig;
  std::string SessionDate;
  std::string LastRoundAt;
  std::string OvernightDismissedDate;
  std::string TableSwitchDismissedSig;
  std::optional<vt::damage::LedgerRule> LedgerRule;
  bool operator==(const persistedSession&) const = default;
};

void to_json(Json& j, const persistedSession& v);
// Strict by type: a value of the wrong JSON type throws vt::JsonTypeError.
void readJson(const Json& j, persistedSession& v);

// The file's bytes: two-space indent, tables in ascending key order, no
// newline after the closing brace.
[[nodiscard]] std::string encodeSessionFile(const persistedSession& s);
// Fails on text that is not JSON or holds a value of the wrong type; there
// is no partial load.
[[nodiscard]] Result<persistedSession> decodeSessionFile(std::string_view text);

}  // namespace vt::damage
