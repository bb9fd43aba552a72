#pragma once

// The system facts the discovery needs, built on platform/process.h: which
// client processes run, where the game is installed, the client's command
// line, elevation, shared file reads, and the elevated relaunch.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "lcu/credentials.h"

namespace vt::lcu {

// Paths in the form the client's own files use: "\" joins the parts of a
// Windows path (a drive path or one holding "\"), "/" any other; the result is
// cleaned (no doubled separators, "." and ".." resolved).
[[nodiscard]] std::string joinPath(std::string_view base, std::initializer_list<std::string_view> parts);
// The part before the last separator, cleaned.
[[nodiscard]] std::string folderOf(std::string_view path);
[[nodiscard]] std::string lastElement(std::string_view path);

[[nodiscard]] bool IsCurrentProcessElevated();
// Every LeagueClientUx.exe first, then every LeagueClient.exe, each in the
// system's order.
[[nodiscard]] std::vector<ProcessInfo> findAllLeagueProcessesPlatform();
[[nodiscard]] Result<std::string> readFileHeadSharedPlatform(const std::string& path, std::int64_t limit);
[[nodiscard]] Result<std::string> readFileSharedPlatform(const std::string& path);
[[nodiscard]] std::string extractInstallDirFromRegValue(std::string_view value);
[[nodiscard]] std::vector<std::string> discoverInstallDirsPlatform();
[[nodiscard]] std::string queryLeagueCommandLinePlatform();
[[nodiscard]] Status RelaunchElevated(const std::vector<std::string>& args);

// The command-line query with its three sources given, so the fallback rules
// can be tested without a client.
struct CmdlineSources {
  std::function<std::vector<ProcessInfo>()> processes;
  std::function<std::pair<std::string, bool>(std::int64_t pid)> native;  // text, denied
  std::function<std::string()> fallback;  // the hidden PowerShell query
};
[[nodiscard]] std::string queryLeagueCommandLine(const CmdlineSources& sources);

// The install folders from the registry values (read through `readValue`)
// and the launcher's installs file (read through `readInstalls`).
[[nodiscard]] std::vector<std::string> discoverInstallDirs(
    const std::function<std::string(int probe)>& readValue,
    const std::function<Result<std::string>()>& readInstalls);

// A path list that holds each path once, compared case-insensitively, in the
// order of first appearance.
class UniquePaths {
 public:
  // Trims the path; false when it is blank or was added before.
  bool add(std::string_view path);
  [[nodiscard]] const std::vector<std::string>& list() const { return paths_; }

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> lowered_;
};

}  // namespace vt::lcu
