#include "platform/process.h"

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

#include "platform/env.h"

namespace vt::platform {
namespace {

std::optional<std::string> absoluteEnv(const char* name) {
  auto v = getEnv(name);
  if (!v || v->empty() || v->front() != '/') return std::nullopt;
  return v;
}

std::optional<std::string> underHome(const char* rest) {
  auto home = homeDir();
  if (!home) return std::nullopt;
  return *home + "/" + rest;
}

}  // namespace

int processID() { return static_cast<int>(::getpid()); }

std::optional<std::string> homeDir() {
  if (auto home = getEnv("HOME"); home && !home->empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

std::optional<std::string> userConfigDir() {
  if (auto dir = absoluteEnv("XDG_CONFIG_HOME")) return dir;
  return underHome(".config");
}

std::optional<std::string> userDataDir() {
  if (auto dir = absoluteEnv("XDG_DATA_HOME")) return dir;
  return underHome(".local/share");
}

}  // namespace vt::platform
