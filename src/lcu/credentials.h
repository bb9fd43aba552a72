#pragma once

// What the game client leaves behind about how to reach it (its lockfile,
// the command line of its UI process, the head of that process's logs, the
// launcher's installs file) and the pure parsers that read those texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace vt::lcu {

inline constexpr std::string_view kSourceLockfile = "lockfile";
inline constexpr std::string_view kSourceCmdline = "process_cmdline";
inline constexpr std::string_view kSourceUxLog = "ux_log";

// How to reach one running client. The token (`Password`) lives only in
// memory: the JSON form leaves it out and no error or log text carries it.
struct Credentials {
  int Port = 0;
  std::string Password;
  std::string Protocol;  // "https" or "http"
  std::int64_t PID = 0;
  std::string Source;    // kSourceLockfile, kSourceCmdline or kSourceUxLog
};

void to_json(Json& j, const Credentials& c);

// One running client process as the process probe reports it.
struct ProcessInfo {
  bool Found = false;
  std::int64_t PID = 0;
  std::string Name;     // as the process list gives it, letter case kept
  std::string ExePath;  // empty when it cannot be queried
};

// One client log file the log search considers.
struct uxLogCandidate {
  std::string path;
  std::int64_t pid = 0;
  TimePoint modTime{};
  bool pidMatched = false;
};

[[nodiscard]] std::optional<Credentials> ParseLockfileContent(std::string_view content);
[[nodiscard]] std::vector<Credentials> ParseAllCommandLines(std::string_view text);
[[nodiscard]] std::int64_t ExtractPIDFromUxLogName(std::string_view name);
[[nodiscard]] std::vector<std::int64_t> ExtractPIDsFromUxLogName(std::string_view name);
[[nodiscard]] bool IsUxLogFileName(std::string_view name);
[[nodiscard]] std::vector<Credentials> ParseAllUxLogCredentials(std::string_view text, std::int64_t fallbackPID);
[[nodiscard]] std::vector<std::string> ParseRiotClientInstallsJSON(std::string_view bytes);

// "port:token", the key under which a credential counts once.
[[nodiscard]] std::string credentialKey(const Credentials& c);

}  // namespace vt::lcu
