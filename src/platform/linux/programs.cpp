/*
 * Finds executables in the absolute folders of PATH and starts programs that run on by themselves.
 * findInPath only returns a path; spawnDetached takes one and does no search of its own.
 */
#include "platform/programs.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/env.h"

extern char** environ;

namespace vt::platform {

// Relative and empty entries, which a shell would resolve against the current folder, are dropped:
// "/usr/bin/:bin::/" gives "/usr/bin" and "/".
std::vector<std::string> absolutePathDirs() {
  std::vector<std::string> dirs;
  const auto path = getEnv("PATH");
  if (!path) return dirs;
  std::string_view rest = *path;
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    if (dir.starts_with('/')) dirs.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return dirs;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  // The regular-file test matters because folders usually carry the execute bit too.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> findInPath(const std::string& name) {
  // A name with a slash is a path already and is never searched for.
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  for (const auto& dir : absolutePathDirs()) {
    std::string candidate = dir == "/" ? "/" + name : dir + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

Status spawnDetached(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.push_back(path);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // all must not grow after this, as argv points into its strings.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child gets its own session so a terminal's signals to us leave it be.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error code and need not set errno.
  if (rc != 0) return fail(Error("无法启动 " + path, std::error_code(rc, std::generic_category())));
  // Only reaps: the thread owns nothing and ends when the child does.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace vt::platform
