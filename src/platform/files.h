#pragma once

// File-system primitives. Every failure carries the OS error text as its
// message and the OS error as its code (see isNotFound).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error.h"

namespace vt::platform {

// Creates `path` and every missing parent with `mode`; an existing folder is fine.
[[nodiscard]] Status makeDirs(const std::string& path, unsigned mode = 0755);

// Creates a new, empty folder that only the owner may use, in the system's
// temporary folder, named `prefix` and a unique suffix; returns its path.
[[nodiscard]] Result<std::string> makeTempDir(const std::string& prefix);

enum class CreateMode {
  kExclusive,  // fail with "file exists" when the path is taken
  kTruncate,   // create or replace the contents in place
};

// Opens `path` with `mode` (applied at creation, subject to the umask), writes
// all of `bytes`, flushes them to the disk and closes the file. When a file
// that this call created cannot be completed, it is removed again.
[[nodiscard]] Status writeFileSynced(const std::string& path, std::string_view bytes, unsigned mode,
                                     CreateMode create);

[[nodiscard]] Result<std::string> readFile(const std::string& path);

// The call that flushes an open file to the disk (fsync's contract: 0, or -1
// with errno set), used by writeFileSynced and OutFile::sync. Tests put a
// recorder in to see that the writers really flush; nullptr brings the real
// call back. Gives the call it replaces.
using FileSyncCall = int (*)(int fd);
FileSyncCall setFileSyncCall(FileSyncCall call);

// Replaces `to` with `from` in one step.
[[nodiscard]] Status renameFile(const std::string& from, const std::string& to);
// Like renameFile, but fails with "file exists" instead of replacing `to`.
[[nodiscard]] Status renameNoReplace(const std::string& from, const std::string& to);

// Removes a file or an empty folder.
[[nodiscard]] Status removeFile(const std::string& path);

[[nodiscard]] Status setMode(const std::string& path, unsigned mode);

// Flushes a folder's entries (a rename within it) to the disk. File systems
// that cannot sync a folder count as success.
[[nodiscard]] Status syncDir(const std::string& path);

struct FileInfo {
  bool isDir = false;
  std::uint64_t size = 0;
  unsigned mode = 0;  // permission bits only
  TimePoint modTime{};
  std::uint64_t fileID = 0;  // the file's identity on its volume; replacing it by a rename changes it
};

[[nodiscard]] Result<FileInfo> statPath(const std::string& path);
[[nodiscard]] Result<TimePoint> modTime(const std::string& path);
[[nodiscard]] bool exists(const std::string& path);

// True when the error says the path is not there. A path through a file
// ("not a directory") does not count: nothing can be created there either.
[[nodiscard]] bool isNotFound(const Error& err);
[[nodiscard]] bool isExists(const Error& err);

}  // namespace vt::platform
