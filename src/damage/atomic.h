#pragma once

// The atomic file writer every data file goes through, and the shared remarks
// file remarks.json that carries players' remarks across workspaces.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"

namespace vt::damage {

// Replaces the file at `path` with `bytes` so that no reader ever sees a
// half-written file: a temporary file in the same folder is written and
// flushed, renamed over the target (up to five tries, for readers on Windows
// that briefly hold the file open), and the folder is flushed. A blank path
// succeeds without touching the disk. On failure no temporary file is left
// and the target is either untouched or fully replaced. `mode` 0 or 0600
// keeps the owner-only mode of the temporary file.
[[nodiscard]] Status AtomicWriteFile(const std::string& path, std::string_view bytes, unsigned mode);

// Sleeps between rename tries; tests swap it to observe the back-off without
// waiting. Returns the previous function.
using RenameRetrySleepFn = void (*)(std::chrono::milliseconds);
RenameRetrySleepFn SetRenameRetrySleep(RenameRetrySleepFn fn);

// Renames an unreadable data file to "<path>.broken-YYYYmmdd-HHMMSS" (local
// time of `now`, with "-2", "-3", ... when that name is taken), so that a
// later write never destroys what the user might still recover. Gives the
// new path.
[[nodiscard]] Result<std::string> MoveAsideBroken(const std::string& path, TimePoint now);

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

// Adds the shared entries whose keys the file lacks; entries already in the
// file win. Writes only when something was added; an unreadable file is left
// as it is and its error returned.
[[nodiscard]] Status SeedSharedRemarksFile(const std::string& path, const RemarksTable& remarks,
                                           const NowFn& now = {});

}  // namespace vt::damage
