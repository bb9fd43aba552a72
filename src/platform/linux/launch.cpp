#include "platform/launch.h"

#include <cerrno>
#include <climits>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>

extern char** environ;

namespace vt::platform {
namespace {

Error osError(int err) {
  std::error_code ec(err, std::generic_category());
  return Error(ec.message(), ec);
}

}  // namespace

std::string executablePath() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  // A replaced executable reads as "path (deleted)"; the path is what we want.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  char resolved[PATH_MAX + 1];
  if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

Result<int> startDetached(const std::string& path, const std::vector<std::string>& args,
                          const std::string& workDir) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) return std::unexpected(osError(e));
  if (int e = posix_spawnattr_init(&attr); e != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(osError(e));
  }
  int err = 0;
  if (!workDir.empty()) err = posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  // Nothing of ours leaks into the new process, whoever opened it and
  // however: a listener kept open by the child would hold our port.
  if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (err == 0) err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // glibc's posix_spawn reports a failed exec (missing file, bad format) here.
  if (err == 0) err = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return std::unexpected(osError(err));
  return static_cast<int>(pid);
}

Result<int> waitChild(int pid) {
  int status = 0;
  while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(osError(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace vt::platform
