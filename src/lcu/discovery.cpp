#include "lcu/discovery.h"

#include <algorithm>
#include <set>

#include "common/text.h"
#include "lcu/probes.h"
#include "platform/files.h"
#include "platform/process.h"

namespace vt::lcu {

namespace {

constexpr std::size_t kMaxLogs = 10;
constexpr std::int64_t kLogHeadBytes = 65'536;

using Probe = std::function<ProbeVerdict(const Credentials&)>;

// Runs the probe; a rejection for an untrusted certificate leaves its own
// trail entry, so a foreign program on the client's port is told apart from
// a stale lockfile.
bool accepted(const Probe& probe, const Credentials& c, std::vector<std::string>& attempts,
              const std::string& staleEntry) {
  if (!probe) return true;
  ProbeVerdict v = probe(c);
  if (v.live) return true;
  attempts.push_back(staleEntry);
  if (v.untrusted) attempts.push_back("tls_untrusted:" + std::to_string(c.Port));
  return false;
}

void addProcessLogDirs(UniquePaths& dirs, const std::string& folder) {
  std::string parent = folderOf(folder);
  dirs.add(folder);
  dirs.add(joinPath(folder, {"Logs", "LeagueClient Logs"}));
  dirs.add(joinPath(parent, {"Logs", "LeagueClient Logs"}));
  dirs.add(joinPath(parent, {"Game", "Logs", "LeagueClient Logs"}));
}

std::optional<Credentials> discoverFromUxLogs(
    const std::vector<std::string>& folders, const std::set<std::int64_t>& clientPIDs,
    const std::function<Result<std::string>(const std::string&, std::int64_t)>& readHead, const Probe& probe,
    std::vector<std::string>& attempts) {
  if (folders.empty()) return std::nullopt;
  auto reader = readHead ? readHead : readFileHeadSharedPlatform;
  std::vector<uxLogCandidate> candidates;
  UniquePaths taken;
  for (const std::string& folder : folders) {
    auto entries = platform::listDir(folder);
    if (!entries) continue;
    for (const auto& e : *entries) {
      if (e.isDir || !IsUxLogFileName(e.name)) continue;
      std::string path = joinPath(folder, {e.name});
      if (!taken.add(path)) continue;
      auto info = platform::statPath(platform::nativePath(path));
      if (!info) continue;
      std::vector<std::int64_t> pids = ExtractPIDsFromUxLogName(e.name);
      bool matched = std::any_of(pids.begin(), pids.end(), [&](std::int64_t p) { return clientPIDs.contains(p); });
      candidates.push_back({path, pids.empty() ? 0 : pids.front(), info->modTime, matched});
    }
  }
  if (candidates.empty()) return std::nullopt;
  std::stable_sort(candidates.begin(), candidates.end(), [](const uxLogCandidate& a, const uxLogCandidate& b) {
    if (a.pidMatched != b.pidMatched) return a.pidMatched;
    return a.modTime > b.modTime;
  });
  if (candidates.size() > kMaxLogs) candidates.resize(kMaxLogs);

  std::set<std::string> seen;
  for (const uxLogCandidate& c : candidates) {
    auto head = reader(c.path, kLogHeadBytes);
    if (!head || head->empty()) continue;
    std::string name = lastElement(c.path);
    for (const Credentials& cred : ParseAllUxLogCredentials(*head, c.pid)) {
      if (!seen.insert(credentialKey(cred)).second) continue;
      if (!accepted(probe, cred, attempts, "ux_log_stale:" + name)) continue;
      attempts.push_back("ux_log_hit:" + name);
      return cred;
    }
  }
  return std::nullopt;
}

}  // namespace

const std::vector<std::string>& defaultLockfilePaths() {
  static const std::vector<std::string> paths = {
      "C:\\Riot Games\\League of Legends\\lockfile",
      "D:\\Riot Games\\League of Legends\\lockfile",
      "C:\\WeGameApps\\英雄联盟\\LeagueClient\\lockfile",
      "D:\\WeGameApps\\英雄联盟\\LeagueClient\\lockfile",
      "E:\\WeGameApps\\英雄联盟\\LeagueClient\\lockfile",
      "F:\\WeGameApps\\英雄联盟\\LeagueClient\\lockfile",
      "C:\\WeGameApps\\英雄联盟(26)\\LeagueClient\\lockfile",
      "D:\\WeGameApps\\英雄联盟(26)\\LeagueClient\\lockfile",
      "E:\\WeGameApps\\英雄联盟(26)\\LeagueClient\\lockfile",
      "F:\\WeGameApps\\英雄联盟(26)\\LeagueClient\\lockfile",
      "C:\\WeGame\\英雄联盟\\LeagueClient\\lockfile",
      "D:\\WeGame\\英雄联盟\\LeagueClient\\lockfile",
      "E:\\WeGame\\英雄联盟\\LeagueClient\\lockfile",
      "F:\\WeGame\\英雄联盟\\LeagueClient\\lockfile",
      "C:\\WeGame\\英雄联盟(26)\\LeagueClient\\lockfile",
      "D:\\WeGame\\英雄联盟(26)\\LeagueClient\\lockfile",
      "E:\\WeGame\\英雄联盟(26)\\LeagueClient\\lockfile",
      "F:\\WeGame\\英雄联盟(26)\\LeagueClient\\lockfile",
      "C:\\Program Files\\Tencent\\英雄联盟\\LeagueClient\\lockfile",
      "D:\\Program Files\\Tencent\\英雄联盟\\LeagueClient\\lockfile",
      "C:\\Program Files (x86)\\Tencent\\英雄联盟\\LeagueClient\\lockfile",
  };
  return paths;
}

DiscoveryResult Discover(const DiscoverOptions& opts) {
  DiscoveryResult result;
  std::vector<std::string>& attempts = result.Attempts;
  auto readFile = opts.ReadFile ? opts.ReadFile : readFileSharedPlatform;
  auto queryCmdLine = opts.QueryCmdLine ? opts.QueryCmdLine : queryLeagueCommandLinePlatform;
  bool elevated = opts.IsElevatedFn ? opts.IsElevatedFn() : IsCurrentProcessElevated();
  result.Elevated = elevated;

  std::vector<std::string> installDirs;
  if (opts.DiscoverDirs) {
    installDirs = opts.DiscoverDirs();
  } else if (!opts.CandidatePaths && !opts.ReadFile) {
    installDirs = discoverInstallDirsPlatform();
  }

  std::string explicitPath = text::trim(opts.ExplicitLockfile);
  const std::vector<std::string>& candidates = opts.CandidatePaths ? *opts.CandidatePaths : defaultLockfilePaths();
  auto addFixedLockfiles = [&](UniquePaths& paths) {
    for (const std::string& dir : installDirs) {
      paths.add(joinPath(dir, {"lockfile"}));
      paths.add(joinPath(dir, {"LeagueClient", "lockfile"}));
    }
    for (const std::string& path : candidates) paths.add(path);
  };

  auto connected = [&](Credentials c, std::int64_t pid) {
    result.Status = std::string(kStatusConnected);
    result.ProcessFound = true;
    result.PID = pid;
    result.Creds = std::move(c);
    return result;
  };
  auto tryLockfile = [&](const std::string& path) -> std::optional<Credentials> {
    auto bytes = readFile(path);
    if (!bytes) {
      if (!explicitPath.empty() && text::equalFold(path, explicitPath)) attempts.push_back("lockfile_unreadable:" + path);
      return std::nullopt;
    }
    if (bytes->empty()) {
      attempts.push_back("lockfile_empty_0_bytes:" + path);
      return std::nullopt;
    }
    auto creds = ParseLockfileContent(*bytes);
    if (!creds) {
      attempts.push_back("lockfile_malformed:" + path);
      return std::nullopt;
    }
    if (!accepted(opts.ProbeFn, *creds, attempts, "lockfile_stale:" + path)) return std::nullopt;
    attempts.push_back("lockfile_hit:" + path);
    return creds;
  };

  // The lockfile paths that need no process come first: the list of
  // processes is the costly part of a search, and a client found through
  // its lockfile needs none.
  UniquePaths tried;
  if (!explicitPath.empty()) tried.add(explicitPath);
  addFixedLockfiles(tried);
  for (const std::string& path : tried.list()) {
    if (auto creds = tryLockfile(path)) {
      std::int64_t pid = creds->PID;
      return connected(std::move(*creds), pid);
    }
  }

  std::vector<ProcessInfo> processes;
  if (opts.FindProcess) {
    ProcessInfo p = opts.FindProcess();
    if (p.Found) processes.push_back(std::move(p));
  } else {
    processes = findAllLeagueProcessesPlatform();
  }
  const ProcessInfo* primary = processes.empty() ? nullptr : &processes.front();
  auto processPID = [&](const Credentials& c) { return c.PID != 0 || !primary ? c.PID : primary->PID; };

  // The whole list in its order (the log search walks it), and the paths
  // beside the client's own image, which only a process names.
  UniquePaths lockfiles;
  if (!explicitPath.empty()) lockfiles.add(explicitPath);
  for (const ProcessInfo& p : processes) {
    if (p.ExePath.empty()) continue;
    std::string folder = folderOf(p.ExePath);
    for (const std::string& path : {joinPath(folder, {"lockfile"}), joinPath(folderOf(folder), {"lockfile"})}) {
      lockfiles.add(path);
      if (!tried.add(path)) continue;
      if (auto creds = tryLockfile(path)) {
        std::int64_t pid = creds->PID;
        return connected(std::move(*creds), pid);
      }
    }
  }
  addFixedLockfiles(lockfiles);

  std::string cmdline;
  if (primary) {
    cmdline = queryCmdLine();
    if (text::isBlank(cmdline)) {
      attempts.push_back("cmdline_empty");
    } else {
      auto all = ParseAllCommandLines(cmdline);
      if (all.empty()) attempts.push_back("cmdline_unparseable");
      for (Credentials& c : all) {
        if (!accepted(opts.ProbeFn, c, attempts, "cmdline_unreachable:" + std::to_string(c.Port))) continue;
        attempts.push_back("cmdline_hit:" + std::to_string(c.Port));
        std::int64_t pid = processPID(c);
        return connected(std::move(c), pid);
      }
    }
  }

  if (primary || !opts.LogDirs.empty()) {
    UniquePaths dirs;
    for (const std::string& d : opts.LogDirs) dirs.add(d);
    if (!(opts.ReadFile && opts.LogDirs.empty() && !opts.DiscoverDirs)) {
      for (const ProcessInfo& p : processes) {
        if (!p.ExePath.empty()) addProcessLogDirs(dirs, folderOf(p.ExePath));
      }
      for (const std::string& f : installDirs) {
        dirs.add(f);
        dirs.add(joinPath(f, {"LeagueClient"}));
        dirs.add(joinPath(f, {"Logs", "LeagueClient Logs"}));
        dirs.add(joinPath(f, {"LeagueClient", "Logs", "LeagueClient Logs"}));
        dirs.add(joinPath(f, {"Game", "Logs", "LeagueClient Logs"}));
      }
      if (!opts.ReadFile && !opts.CandidatePaths) {
        for (const std::string& lockfile : lockfiles.list()) addProcessLogDirs(dirs, folderOf(lockfile));
      }
    }
    std::set<std::int64_t> pids;
    for (const ProcessInfo& p : processes) {
      if (p.PID > 0) pids.insert(p.PID);
    }
    if (auto c = discoverFromUxLogs(dirs.list(), pids, opts.ReadLogHead, opts.ProbeFn, attempts)) {
      std::int64_t pid = processPID(*c);
      return connected(std::move(*c), pid);
    }
  }

  result.PID = primary ? primary->PID : 0;
  if (primary && !elevated && text::isBlank(cmdline)) {
    attempts.push_back("elevation_required:wegame_or_admin_client");
    result.Status = std::string(kStatusElevationRequired);
    result.ProcessFound = true;
    result.Elevated = false;
    return result;
  }
  attempts.push_back(primary ? "process_found_starting_up" : "client_not_running");
  result.Status = std::string(kStatusClientNotRunning);
  result.ProcessFound = primary != nullptr;
  return result;
}

}  // namespace vt::lcu
