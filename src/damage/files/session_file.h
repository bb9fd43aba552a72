// The session file damage_session.json: one workspace's night, rewritten
// whole after every persisted change and read back forgivingly.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json_fwd.h"
#include "damage/night/round_list.h"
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

// A stored round's text as an element of the file's history list, shared by
// every save that still holds the round unchanged.
using RoundText = std::shared_ptr<const std::string>;

// Rounds as encoded by the last save and the last snapshot, by record, in
// the file's form and in the snapshot text's compact one: a round still held
// by the same record is not encoded again (records never change). Most saves
// change one round of a night, and the rounds are most of the file and of
// the snapshot's text.
class RoundTexts {
 public:
  // As an element of the file's history list.
  [[nodiscard]] RoundText textOf(const RoundList::Record& round);
  // dumpCompact(Json(round)), made from the file's text when there is one.
  [[nodiscard]] RoundText compactOf(const RoundList::Record& round);
  // Forgets the rounds not asked for since the last call.
  void dropUnused();

 private:
  struct Entry {
    RoundList::Record round;  // held, so that its address names no other record
    RoundText text;           // either may be empty until asked for
    RoundText compact;
    bool used = false;
  };
  Entry& entryOf(const RoundList::Record& round);
  std::map<const RoundResult*, Entry> byRecord_;
};

// Dumped JSON, indented at any depth, in its compact form: every space and
// line break outside a string goes.
[[nodiscard]] std::string squeezeJson(std::string_view text);

// The file as one save carries it: every field but the history, and the
// history as the texts of its rounds, in order.
struct SessionDraft {
  persistedSession fields;  // History unused
  std::vector<RoundText> history;
};

// encodeSessionFile, byte for byte, written field by field into one buffer:
// no tree of the whole night is built.
[[nodiscard]] std::string encodeSessionFile(const SessionDraft& draft);
// encodeSessionFile of `s` with `history` for its rounds, byte for byte, the
// rounds' texts taken from `texts`.
[[nodiscard]] std::string encodeSessionFile(const persistedSession& s, const RoundList& history, RoundTexts& texts);
// Fails on text that is not JSON or holds a value of the wrong type; there
// is no partial load.
[[nodiscard]] Result<persistedSession> decodeSessionFile(std::string_view text);

}  // namespace vt::damage
