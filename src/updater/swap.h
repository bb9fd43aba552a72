#pragma once

// The file side of an installation: where the executable lives, the swap
// with its backup, the rollback, the relaunch, the applied marker and the
// removal of our own leftovers beside the executable.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/error.h"

namespace vt::updater {

// The operations the swap and the cleanup make, replaceable in tests so
// failures can be injected and the retry waits take no time.
struct FileOps {
  std::function<Status(const std::string& from, const std::string& to)> rename;
  std::function<Status(const std::string& path)> remove;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<Result<int>(const std::string& path, const std::vector<std::string>& args,
                            const std::string& workDir)>
      start;
  NowFn now;

  [[nodiscard]] static const FileOps& system();
};

[[nodiscard]] std::string ResolveExecutablePath();

struct Writability {
  bool writable = false;
  std::string hint;  // for the user, when not writable
};
[[nodiscard]] Writability CheckDirWritable(const std::string& exePath);

// "." B ".update." pid ".tmp" beside the executable.
[[nodiscard]] std::string StagingPath(const std::string& exePath);

[[nodiscard]] Status renameWithRetry(const std::string& from, const std::string& to, int tries,
                                     const FileOps& ops = FileOps::system());

// Moves the executable aside and the staged file into its place; gives the
// backup's path. On failure the executable is where it was.
[[nodiscard]] Result<std::string> SwapExecutable(const std::string& exePath,
                                                 const std::string& stagedPath,
                                                 const FileOps& ops = FileOps::system());

// Puts the backup back after the new executable failed to start.
[[nodiscard]] Status RollbackExecutable(const std::string& exePath, const std::string& backupPath,
                                        const FileOps& ops = FileOps::system());

// Starts the executable in its own folder, up to four tries.
[[nodiscard]] Status LaunchNewInstance(const std::string& exePath,
                                       const std::vector<std::string>& args,
                                       const FileOps& ops = FileOps::system());

// update_applied.json: what the last installation did.
struct AppliedMarker {
  std::string fromVersion;
  std::string toVersion;
  std::string appliedAt;  // UTC, RFC 3339 to the second
  std::string oldBinaryPath;
  std::vector<std::string> notes;
};

[[nodiscard]] std::string appliedMarkerPath(const std::string& dataDir);
[[nodiscard]] Status SaveAppliedMarker(const std::string& dataDir, const AppliedMarker& marker);
[[nodiscard]] std::optional<AppliedMarker> LoadAppliedMarker(const std::string& dataDir);
void ClearAppliedMarker(const std::string& dataDir);

// Whether `name` is one of the files the updater leaves beside `exeName`.
[[nodiscard]] bool isOwnedUpdateLeftover(std::string_view name, std::string_view exeName);

// Removes the updater's leftovers beside the executable; gives the number of
// removals that failed.
[[nodiscard]] int CleanupOldBinaries(const std::string& exePath, const std::string& dataDir,
                                     const FileOps& ops = FileOps::system());

// Waits `d` unless a stop is requested first; false when stopped.
using StopWait = std::function<bool(std::stop_token, std::chrono::milliseconds d)>;
[[nodiscard]] bool waitUnlessStopped(std::stop_token stop, std::chrono::milliseconds d);

// Up to six cleanup passes in the background, stopping after the first one
// without failures or on a stop request. The caller keeps the thread.
[[nodiscard]] std::jthread CleanupOldBinariesAsync(std::string exePath, std::string dataDir,
                                                   FileOps ops = FileOps::system(),
                                                   StopWait wait = waitUnlessStopped);

}  // namespace vt::updater
