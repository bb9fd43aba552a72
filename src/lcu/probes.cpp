/*
 * Locates the League client in two ways: through its running processes, whose command lines carry
 * the port and token, and through install folders taken from the registry and the Riot client's
 * install list. The decisions sit in queryLeagueCommandLine and discoverInstallDirs, which receive
 * their sources as callables; the functions ending in Platform plug in the real system calls. The
 * path helpers work on text alone and never touch the disk. The results keep the order in which
 * the sources were asked.
 */
#include "lcu/probes.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"

namespace vt::lcu {

namespace {

// Judged by the text, not by the running system: "C:/Games" and "a\b" count, "/opt/lol" does not.
// The cast is needed because std::isalpha is undefined for negative char values, which UTF-8 bytes
// can be.
bool isWindowsPath(std::string_view p) {
  bool drive = p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
  return drive || p.find('\\') != std::string_view::npos;
}

// Normalizes by text only, without resolving links. "C:/Games//LOL/../TCLS/" keeps the drive,
// drops the empty part, lets ".." remove LOL and returns "C:\Games\TCLS".
std::string cleanPath(std::string_view p) {
  bool windows = isWindowsPath(p);
  char sep = windows ? '\\' : '/';
  std::string prefix;
  bool rooted = false;
  // The drive is cut off first so that the root test sees what follows it: "C:\x" is rooted, while
  // "C:x" is not and stays "C:x".
  if (windows && p.size() >= 2 && p[1] == ':') {
    prefix = std::string(p.substr(0, 2));
    p.remove_prefix(2);
  }
  if (!p.empty() && (p[0] == '/' || (windows && p[0] == '\\'))) rooted = true;
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // The bound includes the end, so a trailing separator yields one last empty part, which is
  // skipped. After it, i is past the end and the loop stops.
  while (i <= p.size()) {
    std::size_t j = windows ? p.find_first_of("/\\", i) : p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // A ".." removes the name before it. With none left it is kept in a relative path and
      // dropped under a root: "../a" stays, "/../a" becomes "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = prefix;
  if (rooted) out += sep;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  // Reached when everything cancels out, as with "a/.." or an empty path.
  if (out.empty()) out = ".";
  return out;
}

std::size_t lastSeparator(std::string_view p) {
  return isWindowsPath(p) ? p.find_last_of("/\\") : p.rfind('/');
}

// A lone "/" becomes empty here, and UniquePaths::add then refuses it.
std::string stripTrailingSeparators(std::string s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

// Removes quotes at either end even when they are not paired.
std::string stripQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

struct RegistryProbe {
  platform::RegistryRoot root;
  const char* subKey;
  const char* value;
};

constexpr auto HKCU = platform::RegistryRoot::kCurrentUser;
constexpr auto HKLM = platform::RegistryRoot::kLocalMachine;

// The position in this table is the probe number given to readValue, and the order decides which
// folders come first in the result.
const RegistryProbe installDirRegistryProbes[] = {
    {HKCU, "Software\\Tencent\\LOL", "InstallPath"},
    {HKCU, "Software\\Tencent\\LOL", "InstallDir"},
    {HKCU, "Software\\Tencent\\LOL", "setup"},
    {HKLM, "SOFTWARE\\WOW6432Node\\Tencent\\LOL", "InstallPath"},
    {HKLM, "SOFTWARE\\Tencent\\LOL", "InstallPath"},
    {HKLM, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\英雄联盟", "InstallLocation"},
    {HKLM, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\英雄联盟", "InstallSource"},
    {HKLM, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\英雄联盟", "UninstallString"},
    {HKLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\英雄联盟", "InstallLocation"},
    {HKLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\英雄联盟", "InstallSource"},
    {HKLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\英雄联盟", "UninstallString"},
};
// Has to equal the number of rows above: the loop runs from 0 to one below it, and the table is
// read without a bounds check.
constexpr int kRegistryProbeCount = 11;

// Prints one command line per matching process. The output encoding is set first so that non-ASCII
// folder names arrive as UTF-8.
constexpr std::string_view kCmdlineScript =
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; Get-CimInstance Win32_Process -Filter "
    "\"Name='LeagueClientUx.exe'\" | Select-Object -ExpandProperty CommandLine";

// An unset or blank variable falls back to the usual folder.
std::string installsFilePath() {
  std::string programData = text::trim(platform::getEnv("ProgramData").value_or(""));
  if (programData.empty()) programData = "C:\\ProgramData";
  return joinPath(programData, {"Riot Games", "RiotClientInstalls.json"});
}

}  // namespace

// The base alone decides the separator. Empty parts are skipped, and the final cleaning removes
// doubled separators, so the base may end in one.
std::string joinPath(std::string_view base, std::initializer_list<std::string_view> parts) {
  char sep = isWindowsPath(base) ? '\\' : '/';
  std::string out(base);
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += sep;
    out += part;
  }
  return cleanPath(out);
}

std::string folderOf(std::string_view path) {
  std::size_t cut = lastSeparator(path);
  if (cut == std::string_view::npos) return ".";
  // The separator stays in the head so that a file directly under a root keeps it: "C:\a.exe"
  // gives "C:\", not "C:".
  std::string_view head = path.substr(0, cut + 1);
  return cleanPath(head);
}

std::string lastElement(std::string_view path) {
  // Cleaning first removes a trailing separator, so "C:\LOL\TCLS\" gives "TCLS" and not empty
  // text.
  std::string clean = cleanPath(path);
  std::size_t cut = lastSeparator(clean);
  return cut == std::string::npos ? clean : clean.substr(cut + 1);
}

// Compares in lower case but stores the first spelling seen: after "D:\LOL", "d:\lol" is refused.
// The two lists grow together.
bool UniquePaths::add(std::string_view path) {
  std::string p = text::trim(path);
  if (p.empty()) return false;
  std::string lower = text::toLower(p);
  if (std::find(lowered_.begin(), lowered_.end(), lower) != lowered_.end()) return false;
  lowered_.push_back(std::move(lower));
  paths_.push_back(std::move(p));
  return true;
}

bool IsCurrentProcessElevated() { return platform::isCurrentProcessElevated(); }

std::vector<ProcessInfo> findAllLeagueProcessesPlatform() {
  std::vector<ProcessInfo> ux;
  std::vector<ProcessInfo> launcher;
  const auto league = [](const platform::ProcessEntry& p) {
    return text::equalFold(p.name, "LeagueClientUx.exe") || text::equalFold(p.name, "LeagueClient.exe");
  };
  for (const auto& p : platform::findProcesses(league)) {
    ProcessInfo info{true, p.pid, p.name, p.exePath};
    if (text::equalFold(p.name, "LeagueClientUx.exe")) {
      ux.push_back(std::move(info));
    } else if (text::equalFold(p.name, "LeagueClient.exe")) {
      launcher.push_back(std::move(info));
    }
  }
  // LeagueClientUx.exe entries go before LeagueClient.exe ones, whatever order the system listed
  // them in.
  ux.insert(ux.end(), std::make_move_iterator(launcher.begin()), std::make_move_iterator(launcher.end()));
  return ux;
}

Result<std::string> readFileHeadSharedPlatform(const std::string& path, std::int64_t limit) {
  return platform::readFileHeadShared(path, limit);
}

Result<std::string> readFileSharedPlatform(const std::string& path) {
  return platform::readFileHeadShared(path, 4'194'304);
}

std::string extractInstallDirFromRegValue(std::string_view value) {
  std::string s = text::trim(value);
  if (s.empty()) return {};
  if (s.front() == '"') {
    std::size_t close = s.find('"', 1);
    // The closing quote ends the path and drops the arguments; without one, just the outer quotes
    // are removed.
    s = close != std::string::npos ? text::trim(std::string_view(s).substr(1, close - 1)) : stripQuotes(s);
  } else {
    // The position found in the lowered copy is applied to s, so lowering must keep the byte
    // length.
    std::string lower = text::toLower(s);
    std::size_t exe = lower.find(".exe");
    if (exe != std::string::npos) {
      std::size_t after = exe + 4;
      // The extension ends the path only at the end of the text or before a blank, so a folder
      // such as "C:\a.exe.d" is not cut in two.
      if (after == s.size() || s[after] == ' ' || s[after] == '\t') s = text::trim(std::string_view(s).substr(0, after));
    }
  }
  s = stripQuotes(text::trim(s));
  if (s.empty()) return {};
  if (text::toLower(s).ends_with(".exe")) s = folderOf(s);
  return stripTrailingSeparators(text::trim(s));
}

std::vector<std::string> discoverInstallDirs(const std::function<std::string(int probe)>& readValue,
                                             const std::function<Result<std::string>()>& readInstalls) {
  UniquePaths dirs;
  auto add = [&](std::string_view dir) { dirs.add(stripTrailingSeparators(text::trim(dir))); };
  for (int i = 0; i < kRegistryProbeCount; ++i) {
    std::string value = readValue(i);
    if (value.empty()) continue;
    std::string dir = extractInstallDirFromRegValue(value);
    if (dir.empty()) continue;
    add(dir);
    std::string last = lastElement(dir);
    // These names are subfolders of an installation, so the parent is added after them:
    // "D:\LOL\TCLS" also yields "D:\LOL".
    if (text::equalFold(last, "TCLS") || text::equalFold(last, "Game") || text::equalFold(last, "LeagueClient")) {
      add(folderOf(dir));
    }
  }
  // A failed read is passed over, and the folders from the registry still stand.
  if (auto installs = readInstalls()) {
    for (const auto& dir : ParseRiotClientInstallsJSON(*installs)) add(dir);
  }
  return dirs.list();
}

std::vector<std::string> discoverInstallDirsPlatform() {
  return discoverInstallDirs(
      [](int i) {
        const RegistryProbe& p = installDirRegistryProbes[i];
        return platform::readRegistryString(p.root, p.subKey, p.value);
      },
      [] { return platform::readFile(platform::nativePath(installsFilePath())); });
}

// Asks each process directly and turns to the slower fallback only when that gave no complete line
// and no refusal.
std::string queryLeagueCommandLine(const CmdlineSources& sources) {
  std::vector<std::string> lines;
  bool queried = false;
  bool denied = false;
  bool complete = false;
  for (const ProcessInfo& p : sources.processes()) {
    // An entry without a name is still asked, since it may be the right process; LeagueClient.exe
    // is left out.
    if (p.PID <= 0 || !(p.Name.empty() || text::equalFold(p.Name, "LeagueClientUx.exe"))) continue;
    queried = true;
    auto [line, refused] = sources.native(p.PID);
    if (refused) {
      denied = true;
      continue;
    }
    if (line.empty()) continue;
    // Port and token must stand in the same line; two halves from different processes do not
    // count.
    if (text::contains(line, "--app-port=") && text::contains(line, "--remoting-auth-token=")) complete = true;
    lines.push_back(std::move(line));
  }
  if (complete) return text::join(lines, "\n");
  // With no process to ask, or after a refusal, the fallback is not started, and incomplete lines
  // already read are dropped.
  if (!queried || denied) return {};
  std::string out = sources.fallback ? sources.fallback() : std::string();
  // The port alone is enough here. Without it, the incomplete direct lines are returned, which may
  // be empty text.
  if (text::contains(out, "--app-port=")) return out;
  return text::join(lines, "\n");
}

std::string queryLeagueCommandLinePlatform() {
  return queryLeagueCommandLine({
      .processes = findAllLeagueProcessesPlatform,
      .native =
          [](std::int64_t pid) {
            auto read = platform::readProcessCommandLine(pid);
            return std::pair{read.text, read.denied};
          },
      .fallback =
          [] {
            // The wait is limited to four seconds, and -NoProfile keeps the user's profile script
            // from adding delay or output of its own.
            return platform::runHiddenCommand(std::chrono::seconds(4), "powershell",
                                              {"-NoProfile", "-NonInteractive", "-Command", std::string(kCmdlineScript)});
          },
  });
}

Status RelaunchElevated(const std::vector<std::string>& args) { return platform::relaunchElevated(args); }

}  // namespace vt::lcu
