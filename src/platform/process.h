#pragma once

// Processes, rights and the few Windows facilities the game-client discovery
// asks about. Every probe answers with an empty value on failure; on Linux
// the game client runs under Wine, so Windows paths ("C:\...") are looked up
// inside the Wine prefix.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace vt::platform {

struct ProcessEntry {
  std::int64_t pid = 0;
  // The executable's file name. Under Wine argv[0] is a Windows path, so
  // this is what follows its last '/' or '\'.
  std::string name;
  // The executable's full path: a Windows argv[0] under Wine, else the image
  // the system reports; empty when it cannot be read.
  std::string exePath;
  // The image the system reports; empty when it cannot be read.
  std::string image;
};

// The processes this program can see, in id order. A process's image and
// command line are read when its id first shows, not on every call.
[[nodiscard]] std::vector<ProcessEntry> listProcesses();
// Those of them that `wanted` accepts: cheaper than the whole list, which
// is asked after process by process.
[[nodiscard]] std::vector<ProcessEntry> findProcesses(const std::function<bool(const ProcessEntry&)>& wanted);

struct CommandLineRead {
  std::string text;     // the arguments joined by the Windows quoting rules; empty on failure
  bool denied = false;  // the system refused for lack of rights
};
[[nodiscard]] CommandLineRead readProcessCommandLine(std::int64_t pid);

// Whether this process runs with administrator rights; false on any failure.
[[nodiscard]] bool isCurrentProcessElevated();

// The first `limit` bytes of a file (1 MiB when the limit is below 1), read
// so that the writer may go on writing, renaming or deleting it. An error
// after some bytes returns those bytes.
[[nodiscard]] Result<std::string> readFileHeadShared(const std::string& path, std::int64_t limit);

// The path where this system keeps the file a Windows path names: under
// Wine's prefix for a drive path, unchanged otherwise.
[[nodiscard]] std::string nativePath(std::string_view path);

struct DirEntry {
  std::string name;
  bool isDir = false;
};
// The entries of a folder in ascending name order.
[[nodiscard]] Result<std::vector<DirEntry>> listDir(const std::string& path);

enum class RegistryRoot { kCurrentUser, kLocalMachine };
// A registry text value (REG_SZ, or REG_EXPAND_SZ expanded), trimmed; empty
// when absent or on a system without a registry.
[[nodiscard]] std::string readRegistryString(RegistryRoot root, const std::string& subKey,
                                             const std::string& valueName);

// Runs a program without a window and returns its trimmed standard output;
// empty on failure, a non-zero exit or the time-out.
[[nodiscard]] std::string runHiddenCommand(std::chrono::milliseconds timeout, const std::string& program,
                                           const std::vector<std::string>& args);

// One command-line text from arguments by the Windows rules, so that the
// receiving program's parser gives back exactly these arguments: an empty
// argument or one with white space or a quote is wrapped in quotes, and
// backslashes are doubled where they precede a quote or the closing quote.
[[nodiscard]] std::string quoteWindowsArguments(const std::vector<std::string>& args);

// Starts this program again with administrator rights and these arguments.
[[nodiscard]] Status relaunchElevated(const std::vector<std::string>& args);

// Starts `program` with the full argument vector `argv` (argv[0] included)
// and `env` added to this process's environment, without waiting for it.
[[nodiscard]] Result<std::int64_t> startProcess(const std::string& program, const std::vector<std::string>& argv,
                                                const std::vector<std::pair<std::string, std::string>>& env = {});
// Ends a process this program started and reaps it.
void killProcess(std::int64_t pid);

// This process's id.
[[nodiscard]] int processID();

// The user's home folder: $HOME, else the account database's entry; none
// when neither names a folder.
[[nodiscard]] std::optional<std::string> homeDir();

// The user's per-user configuration folder: $XDG_CONFIG_HOME when set and
// absolute, else the home folder's ".config"; none without a home folder.
[[nodiscard]] std::optional<std::string> userConfigDir();

// The user's per-user data folder: $XDG_DATA_HOME when set and absolute,
// else the home folder's ".local/share"; none without a home folder.
[[nodiscard]] std::optional<std::string> userDataDir();

}  // namespace vt::platform
