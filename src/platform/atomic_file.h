#pragma once

// Whole-file replacement for the data files: the atomic writer with its
// rename retries, moving a damaged file aside, and removing the temporary
// files a killed write left behind. Built on the primitives of files.h.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"
#include "platform/out_file.h"

namespace vt::platform {

// Replaces the file at `path` with `bytes` so that no reader ever sees a
// half-written file: a temporary file "<name>.<random>.tmp" in the same
// folder is written and flushed, renamed over the target (up to five tries,
// for readers on Windows that briefly hold the file open), and the folder is
// flushed. A blank path succeeds without touching the disk. On failure no
// temporary file is left and the target is either untouched or fully
// replaced. `mode` 0 or 0600 keeps the owner-only mode of the temporary file.
[[nodiscard]] Status atomicWriteFile(const std::string& path, std::string_view bytes, unsigned mode);

// A whole-file writer with atomicWriteFile's contract; callers that write
// data files take one so that tests can put a slow or failing disk there.
using FileWriter = std::function<Status(const std::string& path, std::string_view bytes, unsigned mode)>;

// The steps that make atomicWriteFile durable, in the order it takes them:
// the flush of the written temporary file, the rename over the target (each
// try) and the flush of the folder. Tests swap them to watch that order or
// to fail one; an empty member stands for the real step. Returns the
// previous steps.
struct AtomicWriteSteps {
  Status (*syncFile)(OutFile& file, const std::string& path) = nullptr;
  Status (*rename)(const std::string& from, const std::string& to) = nullptr;
  Status (*syncDir)(const std::string& dir) = nullptr;
};
AtomicWriteSteps setAtomicWriteSteps(AtomicWriteSteps steps);

// Sleeps between rename tries; tests swap it to observe the back-off without
// waiting. Returns the previous function.
using RenameRetrySleepFn = void (*)(std::chrono::milliseconds);
RenameRetrySleepFn setRenameRetrySleep(RenameRetrySleepFn fn);

// Renames an unreadable data file to "<path>.broken-YYYYmmdd-HHMMSS" (local
// time of `now`, with "-2", "-3", ... when that name is taken), so that a
// later write never destroys what the user might still recover. Gives the
// new path.
[[nodiscard]] Result<std::string> moveAsideBroken(const std::string& path, TimePoint now);
// The same name, for a copy of a damaged part of `path` written at `from`.
[[nodiscard]] Result<std::string> moveAsideBrokenAs(const std::string& from, const std::string& path, TimePoint now);

// Removes the temporary files of atomicWriteFile for `path` that a write
// killed before its rename left in the folder; writes of this process still
// under way are left alone. Gives how many went; a blank path or a missing
// folder removes nothing.
std::size_t removeLeftoverTempFiles(const std::string& path);

// The folder holding `path` ("." for a bare name), and `name` inside `dir`.
[[nodiscard]] std::string folderOf(const std::string& path);
[[nodiscard]] std::string joinPath(const std::string& dir, const std::string& name);
// The file `name` in the folder of `path` (just `name` for a bare file name).
[[nodiscard]] std::string siblingPath(const std::string& path, const std::string& name);

}  // namespace vt::platform
