#include "damage/atomic.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/localtime.h"

namespace vt::damage {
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

void realSleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

std::atomic<RenameRetrySleepFn> gRetrySleep{&realSleep};

std::uint32_t randomU32() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return static_cast<std::uint32_t>(rng());
}

std::string folderOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? std::string(".") : dir;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

// Creates "<base>.<random>.tmp" exclusively in `dir`, written and flushed.
Result<std::string> writeTempFile(const std::string& dir, const std::string& base,
                                  std::string_view bytes) {
  for (int attempt = 0;; ++attempt) {
    std::string tmp = joinPath(dir, fmt::format("{}.{}.tmp", base, randomU32()));
    auto st = platform::writeFileSynced(tmp, bytes, 0600, platform::CreateMode::kExclusive);
    if (st) return tmp;
    if (!platform::isExists(st.error()) || attempt >= 10000) return std::unexpected(st.error());
  }
}

RemarksTable sharedOnly(const RemarksTable& in) {
  RemarksTable out;
  for (const auto& [key, value] : in) {
    std::string v = text::trim(value);
    if (v.empty() || !IsSharedAliasKey(key)) continue;
    out.emplace(key, std::move(v));
  }
  return out;
}

// The file's root is {"version": int, "aliases": {text: text}}; other keys
// are ignored, null counts as absent.
Result<RemarksTable> parseSharedRemarks(std::string_view bytes) {
  auto root = parseJson(bytes);
  if (!root) return std::unexpected(root.error());
  RemarksTable aliases;
  try {
    if (!root->is_null()) {
      std::int64_t version = 0;
      getOpt(*root, "version", version);
      getOpt(*root, "aliases", aliases);
    }
  } catch (const JsonTypeError& e) {
    return fail(e.what());
  }
  return aliases;
}

}  // namespace

RenameRetrySleepFn SetRenameRetrySleep(RenameRetrySleepFn fn) {
  return gRetrySleep.exchange(fn != nullptr ? fn : &realSleep);
}

Status AtomicWriteFile(const std::string& path, std::string_view bytes, unsigned mode) {
  if (text::isBlank(path)) return {};

  const std::string dir = folderOf(path);
  if (auto st = platform::makeDirs(dir, 0755); !st) return st;

  auto tmp = writeTempFile(dir, std::filesystem::path(path).filename().string(), bytes);
  if (!tmp) return std::unexpected(tmp.error());

  if (mode != 0 && mode != 0600) {
    (void)platform::setMode(*tmp, mode);  // best effort: the owner can still fix it
  }

  Status renamed;
  {
    std::lock_guard lock(renameMutex());
    for (int attempt = 1; attempt <= kRenameTries; ++attempt) {
      renamed = platform::renameFile(*tmp, path);
      if (renamed) break;
      gRetrySleep.load()(kRenameBackoffStep * attempt);
    }
  }
  if (!renamed) {
    (void)platform::removeFile(*tmp);
    return renamed;
  }
  // Without this the rename itself may not survive a power cut.
  return platform::syncDir(dir);
}

Result<std::string> MoveAsideBroken(const std::string& path, TimePoint now) {
  const platform::LocalTm t = platform::toLocal(now);
  const std::string stem = fmt::format("{}.broken-{:04}{:02}{:02}-{:02}{:02}{:02}", path, t.year,
                                       t.month, t.day, t.hour, t.minute, t.second);
  for (int n = 1; n <= kAsideNameTries; ++n) {
    std::string target = n == 1 ? stem : fmt::format("{}-{}", stem, n);
    auto st = platform::renameNoReplace(path, target);
    if (st) {
      (void)platform::syncDir(folderOf(path));
      return target;
    }
    if (!platform::isExists(st.error())) return std::unexpected(st.error());
  }
  return fail(fmt::format("no free name to move {} aside", path));
}

bool IsSharedAliasKey(std::string_view key) {
  if (key.starts_with("puuid:") || key.starts_with("sid:") || key.starts_with("gtag:")) return true;
  if (!key.starts_with("id:")) return false;
  std::string_view rest = key.substr(3);
  if (rest.empty()) return false;
  return !rest.starts_with("slot_") && !rest.starts_with("custom_") && !rest.starts_with("lcu_");
}

SharedRemarksRead ReadSharedRemarksFile(const std::string& path) {
  SharedRemarksRead out;
  if (text::isBlank(path)) return out;

  auto bytes = platform::readFile(path);
  if (!bytes) {
    if (platform::isNotFound(bytes.error())) return out;
    // Something is in the way of reading; unless a folder on the path is a
    // file, a file may well be there, so it must not look missing.
    out.existed = !bytes.error().is(std::errc::not_a_directory);
    out.error = bytes.error();
    return out;
  }
  out.existed = true;
  auto parsed = parseSharedRemarks(*bytes);
  if (!parsed) {
    out.error = parsed.error();
    return out;
  }
  out.remarks = sharedOnly(*parsed);
  return out;
}

Status WriteSharedRemarksFile(const std::string& path, const RemarksTable& remarks,
                              const NowFn& now) {
  if (text::isBlank(path)) return {};

  Json root = Json::object();
  root["version"] = 1;
  root["aliases"] = sortedObject(sharedOnly(remarks));
  const std::string bytes = dumpIndented(root);

  if (SharedRemarksRead current = ReadSharedRemarksFile(path); current.existed && current.error) {
    if (auto moved = MoveAsideBroken(path, nowFrom(now)); !moved) {
      return std::unexpected(moved.error());
    }
  }
  return AtomicWriteFile(path, bytes, 0600);
}

Status SeedSharedRemarksFile(const std::string& path, const RemarksTable& remarks,
                             const NowFn& now) {
  if (text::isBlank(path)) return {};

  SharedRemarksRead current = ReadSharedRemarksFile(path);
  if (current.error) return std::unexpected(*current.error);

  bool added = false;
  for (const auto& [key, value] : sharedOnly(remarks)) {
    added |= current.remarks.emplace(key, value).second;
  }
  if (!added) return {};
  return WriteSharedRemarksFile(path, current.remarks, now);
}

}  // namespace vt::damage
