#include "platform/atomic_file.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "platform/process.h"

namespace vt::platform {
namespace {

constexpr int kRenameTries = 5;
constexpr std::chrono::milliseconds kRenameBackoffStep{15};
// Plenty for one second's worth of broken files; the loop must end somewhere.
constexpr int kAsideNameTries = 1000;

// Serialises the renames of all atomic writes in the process, so two writes
// of one path end with one complete file. A leaf lock: nothing is called
// while it is held except the rename and the back-off sleep.
std::mutex& renameMutex() {
  static std::mutex mu;
  return mu;
}

// The temporary files this process is writing right now, which a leftover
// sweep of the same folder must not take.
struct InFlight {
  std::mutex mu;
  std::set<std::string> paths;
};
InFlight& inFlight() {
  static InFlight f;
  return f;
}

void realSleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

Status realSyncFile(OutFile& file, const std::string&) { return file.sync(); }

std::mutex gStepsMu;
AtomicWriteSteps gSteps;

AtomicWriteSteps currentSteps() {
  AtomicWriteSteps s;
  {
    std::lock_guard lock(gStepsMu);
    s = gSteps;
  }
  if (s.syncFile == nullptr) s.syncFile = &realSyncFile;
  if (s.rename == nullptr) s.rename = &renameFile;
  if (s.syncDir == nullptr) s.syncDir = &syncDir;
  return s;
}

std::atomic<RenameRetrySleepFn> gRetrySleep{&realSleep};

std::uint32_t randomU32() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return static_cast<std::uint32_t>(rng());
}

std::string fileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Writes, flushes and closes a file that `tmp` names for this call alone;
// a file it could not complete is removed again.
Status writeSyncedTemp(const std::string& tmp, std::string_view bytes, const AtomicWriteSteps& steps) {
  auto file = OutFile::createNew(tmp, 0600);
  if (!file) return std::unexpected(file.error());
  Status st = file->write(bytes);
  if (st) st = steps.syncFile(*file, tmp);
  if (st) st = file->close();
  if (!st) {
    (void)file->close();
    (void)removeFile(tmp);
  }
  return st;
}

// Creates "<base>.<random>.tmp" exclusively in `dir`, written and flushed,
// and registered as in flight until the caller forgets it.
Result<std::string> writeTempFile(const std::string& dir, const std::string& base, std::string_view bytes,
                                  const AtomicWriteSteps& steps) {
  for (int attempt = 0;; ++attempt) {
    std::string tmp = joinPath(dir, fmt::format("{}.{}.tmp", base, randomU32()));
    {
      std::lock_guard lock(inFlight().mu);
      if (!inFlight().paths.insert(tmp).second) continue;
    }
    auto st = writeSyncedTemp(tmp, bytes, steps);
    if (st) return tmp;
    {
      std::lock_guard lock(inFlight().mu);
      inFlight().paths.erase(tmp);
    }
    if (!isExists(st.error()) || attempt >= 10000) return std::unexpected(st.error());
  }
}

void forgetTempFile(const std::string& tmp) {
  std::lock_guard lock(inFlight().mu);
  inFlight().paths.erase(tmp);
}

// "<base>.<digits>.tmp", the only names writeTempFile makes for `base`.
bool isTempNameOf(std::string_view name, std::string_view base) {
  if (!name.starts_with(base) || !name.ends_with(".tmp")) return false;
  name.remove_prefix(base.size());
  name.remove_suffix(4);
  if (name.size() < 2 || name.front() != '.') return false;
  name.remove_prefix(1);
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string folderOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? std::string(".") : dir;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

std::string siblingPath(const std::string& path, const std::string& name) {
  return (std::filesystem::path(path).parent_path() / name).string();
}

AtomicWriteSteps setAtomicWriteSteps(AtomicWriteSteps steps) {
  std::lock_guard lock(gStepsMu);
  return std::exchange(gSteps, steps);
}

RenameRetrySleepFn setRenameRetrySleep(RenameRetrySleepFn fn) {
  return gRetrySleep.exchange(fn != nullptr ? fn : &realSleep);
}

Status atomicWriteFile(const std::string& path, std::string_view bytes, unsigned mode) {
  if (text::isBlank(path)) return {};

  const std::string dir = folderOf(path);
  if (auto st = makeDirs(dir, 0755); !st) return st;

  const AtomicWriteSteps steps = currentSteps();
  auto tmp = writeTempFile(dir, fileNameOf(path), bytes, steps);
  if (!tmp) return std::unexpected(tmp.error());

  if (mode != 0 && mode != 0600) {
    (void)setMode(*tmp, mode);  // best effort: the owner can still fix it
  }

  Status renamed;
  {
    std::lock_guard lock(renameMutex());
    for (int attempt = 1; attempt <= kRenameTries; ++attempt) {
      renamed = steps.rename(*tmp, path);
      if (renamed) break;
      gRetrySleep.load()(kRenameBackoffStep * attempt);
    }
  }
  if (!renamed) (void)removeFile(*tmp);
  forgetTempFile(*tmp);
  if (!renamed) return renamed;
  // Without this the rename itself may not survive a power cut.
  return steps.syncDir(dir);
}

Result<std::string> moveAsideBroken(const std::string& path, TimePoint now) {
  return moveAsideBrokenAs(path, path, now);
}

Result<std::string> moveAsideBrokenAs(const std::string& from, const std::string& path, TimePoint now) {
  const LocalTm t = toLocal(now);
  const std::string stem = fmt::format("{}.broken-{:04}{:02}{:02}-{:02}{:02}{:02}", path, t.year,
                                       t.month, t.day, t.hour, t.minute, t.second);
  for (int n = 1; n <= kAsideNameTries; ++n) {
    std::string target = n == 1 ? stem : fmt::format("{}-{}", stem, n);
    auto st = renameNoReplace(from, target);
    if (st) {
      (void)syncDir(folderOf(path));
      return target;
    }
    if (!isExists(st.error())) return std::unexpected(st.error());
  }
  return fail(fmt::format("no free name to move {} aside", path));
}

std::size_t removeLeftoverTempFiles(const std::string& path) {
  if (text::isBlank(path)) return 0;
  const std::string dir = folderOf(path);
  const std::string base = fileNameOf(path);
  auto entries = listDir(dir);
  if (!entries) return 0;
  std::size_t removed = 0;
  std::lock_guard lock(inFlight().mu);
  for (const DirEntry& entry : *entries) {
    const std::string& name = entry.name;
    if (entry.isDir || !isTempNameOf(name, base)) continue;
    const std::string full = joinPath(dir, name);
    if (inFlight().paths.contains(full)) continue;
    if (removeFile(full)) ++removed;
  }
  return removed;
}

}  // namespace vt::platform
