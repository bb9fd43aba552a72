#pragma once

// Finds a running game client and the credentials that reach it: lockfiles,
// then the client's command line, then its logs, each credential checked by
// a probe, with a trail of what was tried.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "lcu/credentials.h"

namespace vt::lcu {

inline constexpr std::string_view kStatusConnected = "connected";
inline constexpr std::string_view kStatusElevationRequired = "elevation_required";
inline constexpr std::string_view kStatusClientNotRunning = "client_not_running";

// A probe's answer. Converts from a plain yes or no; `untrusted` says the
// port answered with a certificate that does not lead to the client's root.
struct ProbeVerdict {
  bool live = false;
  bool untrusted = false;
  ProbeVerdict() = default;
  ProbeVerdict(bool isLive) : live(isLive) {}  // NOLINT: a bool is the common answer
};

struct DiscoverOptions {
  std::string ExplicitLockfile;
  std::optional<std::vector<std::string>> CandidatePaths;
  std::vector<std::string> LogDirs;
  std::function<std::vector<std::string>()> DiscoverDirs;
  std::function<Result<std::string>(const std::string& path)> ReadFile;
  std::function<Result<std::string>(const std::string& path, std::int64_t limit)> ReadLogHead;
  std::function<ProcessInfo()> FindProcess;
  std::function<std::string()> QueryCmdLine;
  std::function<bool()> IsElevatedFn;
  std::function<ProbeVerdict(const Credentials&)> ProbeFn;
};

struct DiscoveryResult {
  std::optional<Credentials> Creds;
  std::string Status;
  bool ProcessFound = false;
  std::int64_t PID = 0;
  bool Elevated = false;
  std::vector<std::string> Attempts;
};

[[nodiscard]] const std::vector<std::string>& defaultLockfilePaths();

[[nodiscard]] DiscoveryResult Discover(const DiscoverOptions& options);

}  // namespace vt::lcu
