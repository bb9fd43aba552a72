/*
 * Replaces an executable by renaming files inside its own folder, and later removes what that
 * leaves behind. SwapExecutable moves the current file to a backup name and the staged file into
 * the freed path; the backup path it returns is what RollbackExecutable needs to undo the step.
 * Swap, rollback, launch and cleanup act through FileOps, while the probe and the marker use the
 * platform calls directly. The backup, staging, probe and failed names built here must stay in
 * step with isOwnedUpdateLeftover, which decides what cleanup may delete.
 */
#include "updater/swap.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/out_file.h"
#include "platform/launch.h"
#include "platform/process.h"
#include "updater/json_fold.h"

namespace vt::updater {

using namespace vt::text;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string dirOf(const std::string& p) { return fs::path(p).parent_path().string(); }
std::string baseOf(const std::string& p) { return fs::path(p).filename().string(); }
std::string join(const std::string& dir, const std::string& name) { return (fs::path(dir) / name).string(); }

int64_t nowNanos(const FileOps& ops) { return unixNanos(nowFrom(ops.now)); }

// Empty text is not a number, so a name that ends right after ".old." is not taken for a timed
// backup.
bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

const FileOps& FileOps::system() {
  // Built once on first use and alive until the program ends, so the default arguments in the
  // header can bind to it.
  static const FileOps ops{
      [](const std::string& from, const std::string& to) { return platform::renameFile(from, to); },
      [](const std::string& path) { return platform::removeFile(path); },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      [](const std::string& path, const std::vector<std::string>& args, const std::string& dir) {
        return platform::startDetached(path, args, dir);
      },
      nullptr,
  };
  return ops;
}

std::string ResolveExecutablePath() { return platform::executablePath(); }

Writability CheckDirWritable(const std::string& exePath) {
  if (isBlank(exePath)) return {false, "无法定位当前程序路径，请通过浏览器手动下载最新版。"};
  // The name fits the probe pattern in isOwnedUpdateLeftover, so a probe left behind by a crash is
  // removed by a later cleanup.
  std::string probe =
      join(dirOf(exePath), fmt::format(".{}.probe.{}.tmp", baseOf(exePath), platform::processID()));
  auto file = platform::OutFile::createNew(probe, 0600);
  if (!file) {
    // Only a denied access gets the advice to restart as administrator; other errors are shown
    // with their own message.
    if (platform::isAccessDenied(file.error())) {
      return {false,
              "当前程序所在目录无写入权限（例如 Program Files），请点「管理员身份重启」或把程序移到桌面/"
              "普通文件夹后再自动更新。"};
    }
    return {false,
            fmt::format("程序所在目录不可写（{}），可移到普通文件夹或手动下载更新。", file.error().message)};
  }
  (void)file->close();
  (void)platform::removeFile(probe);
  return {true, ""};
}

// The staged file sits in the executable's folder, so moving it in is a rename within one
// directory. The process id keeps two running updaters from sharing a name.
std::string StagingPath(const std::string& exePath) {
  return join(dirOf(exePath), fmt::format(".{}.update.{}.tmp", baseOf(exePath), platform::processID()));
}

// Returns at the first success, otherwise the error of the last try. With tries at zero or below
// nothing is renamed and the result is a failure.
Status renameWithRetry(const std::string& from, const std::string& to, int tries, const FileOps& ops) {
  Status last = fail("rename: no attempt");
  for (int i = 0; i < tries; ++i) {
    last = ops.rename(from, to);
    if (last) return {};
    // Waits grow by 50 ms up to 250 ms and none follows the last try: 4 tries wait 50 + 100 + 150
    // = 300 ms.
    if (i + 1 < tries && ops.sleep) ops.sleep(std::min<std::chrono::milliseconds>((i + 1) * 50ms, 250ms));
  }
  return last;
}

Result<std::string> SwapExecutable(const std::string& exePath, const std::string& stagedPath,
                                   const FileOps& ops) {
  if (isBlank(exePath) || isBlank(stagedPath)) return fail("无效的程序替换路径");
  // Checked before the first rename, so a missing package leaves the executable untouched.
  if (auto st = platform::statPath(stagedPath); !st) return wrap("未找到校验完成的更新包", st.error());

  std::string backup = exePath + ".old";
  if (platform::exists(backup)) {
    // A backup that has vanished meanwhile counts as removed. One that cannot be deleted keeps its
    // name, and this swap uses a name with the time in it.
    if (auto r = ops.remove(backup); !r && !platform::isNotFound(r.error())) {
      backup = fmt::format("{}.old.{}", exePath, nowNanos(ops));
    }
  }
  if (auto moved = renameWithRetry(exePath, backup, 12, ops); !moved) {
    backup = fmt::format("{}.old.{}", exePath, nowNanos(ops));
    if (!renameWithRetry(exePath, backup, 6, ops)) {
      // Reports why the first backup name failed, not the second. Nothing has been moved at this
      // point.
      return wrap("无法备份当前运行程序（可能被安全软件锁定）", moved.error());
    }
  }
  // No file exists at exePath between the backup rename and this one. When all tries fail, the
  // staged file stays where it is for the caller.
  if (auto in = renameWithRetry(stagedPath, exePath, 15, ops); !in) {
    (void)renameWithRetry(backup, exePath, 12, ops);
    return wrap("写入新版本失败，已自动回滚到原版本", in.error());
  }
  return backup;
}

Status RollbackExecutable(const std::string& exePath, const std::string& backupPath, const FileOps& ops) {
  // Without both paths there is nothing to undo, which counts as success.
  if (isBlank(exePath) || isBlank(backupPath)) return {};
  // The new executable is moved aside to free the path, but the backup is renamed in whether or
  // not that worked. Only the backup's rename decides the result.
  std::string failed = fmt::format("{}.failed.{}.tmp", exePath, nowNanos(ops));
  (void)renameWithRetry(exePath, failed, 4, ops);
  Status restored = renameWithRetry(backupPath, exePath, 6, ops);
  (void)ops.remove(failed);
  return restored;
}

Status LaunchNewInstance(const std::string& exePath, const std::vector<std::string>& args,
                         const FileOps& ops) {
  // One wait before each try, so the first start is immediate and four failures take 1200 ms of
  // waiting.
  constexpr std::chrono::milliseconds kWaits[] = {0ms, 200ms, 400ms, 600ms};
  Status last = fail("launch: no attempt");
  for (auto wait : kWaits) {
    if (wait > 0ms && ops.sleep) ops.sleep(wait);
    auto pid = ops.start(exePath, args, dirOf(exePath));
    if (pid) return {};
    last = std::unexpected(pid.error());
  }
  return last;
}

// A blank data folder gives an empty path. The marker functions take that as having no marker:
// saving succeeds without writing, loading finds none, clearing does nothing.
std::string appliedMarkerPath(const std::string& dataDir) {
  if (isBlank(dataDir)) return {};
  return join(dataDir, "update_applied.json");
}

Status SaveAppliedMarker(const std::string& dataDir, const AppliedMarker& m) {
  std::string path = appliedMarkerPath(dataDir);
  if (path.empty()) return {};
  if (auto r = platform::makeDirs(dataDir, 0755); !r) return r;
  Json j = Json::object();
  j["fromVersion"] = m.fromVersion;
  j["toVersion"] = m.toVersion;
  j["appliedAt"] = m.appliedAt;
  // Empty optional values are left out of the file instead of being written as empty entries.
  if (!m.oldBinaryPath.empty()) j["oldBinaryPath"] = m.oldBinaryPath;
  if (!m.notes.empty()) j["notes"] = m.notes;
  if (auto r = platform::writeFileSynced(path, dumpIndented(j), 0600, platform::CreateMode::kTruncate);
      !r) {
    return r;
  }
  // An older marker keeps its own mode when replaced in place.
  return platform::setMode(path, 0600);
}

// An unreadable file, broken JSON and a top-level value that is not an object all read as no
// marker, so callers need no error path.
std::optional<AppliedMarker> LoadAppliedMarker(const std::string& dataDir) {
  std::string path = appliedMarkerPath(dataDir);
  if (path.empty()) return std::nullopt;
  auto text = platform::readFile(path);
  if (!text) return std::nullopt;
  try {
    Json j = Json::parse(*text);
    if (!j.is_object()) return std::nullopt;
    AppliedMarker m;
    detail::getFold(j, "fromVersion", m.fromVersion);
    detail::getFold(j, "toVersion", m.toVersion);
    detail::getFold(j, "appliedAt", m.appliedAt);
    detail::getFold(j, "oldBinaryPath", m.oldBinaryPath);
    detail::getFold(j, "notes", m.notes);
    return m;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void ClearAppliedMarker(const std::string& dataDir) {
  std::string path = appliedMarkerPath(dataDir);
  if (!path.empty()) (void)platform::removeFile(path);
}

bool isOwnedUpdateLeftover(std::string_view nameIn, std::string_view exeNameIn) {
  std::string name = toLower(nameIn);
  std::string exe = toLower(exeNameIn);
  // With an empty name the patterns below would shrink to ".old" and the like, and match files
  // that belong to others.
  if (exe.empty()) return false;
  if (name == exe + ".old") return true;
  // The 5 is the length of ".old.": for "app", "app.old.12" is cut at 8, leaving "12".
  if (hasPrefix(name, exe + ".old.") && isDigits(std::string_view(name).substr(exe.size() + 5))) return true;
  auto wrapped = [&](const std::string& prefix, std::string_view suffix) {
    // The length test keeps prefix and suffix from sharing a character. "app.failed.tmp" has 14
    // characters where 11 + 4 are needed, so it is refused although both ends match.
    return name.size() >= prefix.size() + suffix.size() && hasPrefix(name, prefix) && name.ends_with(suffix);
  };
  return wrapped("." + exe + ".update.", ".tmp") || wrapped("." + exe + ".probe.", ".tmp") ||
         wrapped(exe + ".failed.", ".tmp");
}

int CleanupOldBinaries(const std::string& exePath, const std::string& dataDir, const FileOps& ops) {
  if (isBlank(exePath)) return 0;
  const std::string dir = dirOf(exePath);
  const std::string exeName = baseOf(exePath);
  int failures = 0;
  auto removeCounting = [&](const std::string& path) {
    // A file that is already gone is not a failure; the scan below may meet one that the marker
    // step has removed.
    if (auto r = ops.remove(path); !r && !platform::isNotFound(r.error())) ++failures;
  };
  if (auto marker = LoadAppliedMarker(dataDir); marker && !marker->oldBinaryPath.empty()) {
    const std::string& old = marker->oldBinaryPath;
    // The marker is read from disk, so its path is followed only to this folder and only to a name
    // the updater makes.
    if (equalFold(dirOf(old), dir) && isOwnedUpdateLeftover(baseOf(old), exeName)) removeCounting(old);
  }
  // A bare file name has no parent part; the current folder is listed then.
  auto entries = platform::listDir(dir.empty() ? "." : dir);
  if (!entries) return failures;
  for (const auto& e : *entries) {
    if (!e.isDir && isOwnedUpdateLeftover(e.name, exeName)) removeCounting(join(dir, e.name));
  }
  return failures;
}

bool waitUnlessStopped(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, stop, d, [] { return false; });
}

std::jthread CleanupOldBinariesAsync(std::string exePath, std::string dataDir, FileOps ops, StopWait wait) {
  // Everything is moved into the thread's function, because the thread runs on after this call
  // returns.
  return std::jthread([exePath = std::move(exePath), dataDir = std::move(dataDir), ops = std::move(ops),
                       wait = std::move(wait)](std::stop_token stop) {
    // The first pass runs before any wait. These five separate the six passes and add up to 11.6
    // s.
    constexpr std::chrono::milliseconds kWaits[] = {300ms, 800ms, 1500ms, 3000ms, 6000ms};
    if (CleanupOldBinaries(exePath, dataDir, ops) == 0) return;
    for (auto d : kWaits) {
      if (!wait(stop, d)) return;
      if (CleanupOldBinaries(exePath, dataDir, ops) == 0) return;
    }
  });
}

}  // namespace vt::updater
