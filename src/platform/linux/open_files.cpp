/*
 * Reads and raises the process's soft limit on open descriptors and counts the ones in use through
 * /proc/self/fd; 0 stands for a failed query.
 */
#include "platform/open_files.h"

#include <dirent.h>
#include <sys/resource.h>

#include <limits>

namespace vt::platform {
namespace {

std::size_t asSize(rlim_t v) {
  if (v == RLIM_INFINITY || v > std::numeric_limits<std::size_t>::max()) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

}  // namespace

std::size_t raiseOpenFilesLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur != lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    // A process may raise its soft limit up to the hard one without privilege; if that is refused,
    // the old value is reported.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return asSize(lim.rlim_cur);
}

std::size_t openFilesLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  return asSize(lim.rlim_cur);
}

std::size_t openDescriptorCount() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return 0;
  std::size_t n = 0;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n > 0 ? n - 1 : 0;  // the listing's own descriptor
}

}  // namespace vt::platform
