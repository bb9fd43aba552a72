#pragma once

// The shared remarks file remarks.json, which carries players' remarks across
// workspaces; written through the atomic writer of platform/atomic_file.h.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"
#include "platform/atomic_file.h"

namespace vt::damage {

// Remarks by identity key ("puuid:...", "id:...", ...).
using RemarksTable = std::map<std::string, std::string>;

// Whether a remark under `key` belongs in the shared remarks file (keys that
// name a game account) rather than in one workspace's session file.
// Case-sensitive, not trimmed.
[[nodiscard]] bool IsSharedAliasKey(std::string_view key);

struct SharedRemarksRead {
  RemarksTable remarks;  // shared keys with non-blank values, values trimmed
  bool existed = false;  // a file is there, even when it could not be read
  std::optional<Error> error;
};

// A missing file (or a blank path) reads as an empty table, not existed and
// no error. A file that is there but cannot be read, is not JSON or holds a
// value of the wrong type reads as existed with an error, so that callers
// never take it for a missing one.
[[nodiscard]] SharedRemarksRead ReadSharedRemarksFile(const std::string& path);

// Writes the shared entries with non-blank values (trimmed) as the whole
// file. An existing file that cannot be read is moved aside first (named by
// the time from `now`); when that fails nothing is written.
[[nodiscard]] Status WriteSharedRemarksFile(const std::string& path, const RemarksTable& remarks,
                                            const NowFn& now = {});
// The same through `write` in place of the atomic writer.
[[nodiscard]] Status WriteSharedRemarksFile(const std::string& path, const RemarksTable& remarks,
                                            const NowFn& now, const platform::FileWriter& write);

// Adds the shared entries whose keys the file lacks; entries already in the
// file win. Writes only when something was added; an unreadable file is left
// as it is and its error returned.
[[nodiscard]] Status SeedSharedRemarksFile(const std::string& path, const RemarksTable& remarks,
                                           const NowFn& now = {});

}  // namespace vt::damage
