// The rename() of the engine tests (engine_support/rename_kill.h): passes
// every rename until a test limits them, then refuses each one past the
// limit as a full disk would.

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "engine_support/rename_kill.h"

namespace {

std::atomic<int> gRenamesLeft{-1};
std::atomic<int> gRenamesSeen{0};

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
  using RenameFn = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "rename"));
  int left = gRenamesLeft.load();
  while (left > 0 && !gRenamesLeft.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) {
    errno = EIO;
    return -1;
  }
  gRenamesSeen.fetch_add(1);
  return real(from, to);
}

namespace vt::engine::testing {

void allowRenames(int n) { gRenamesLeft = n; }
int renamesSeen() { return gRenamesSeen.load(); }
void resetRenamesSeen() { gRenamesSeen = 0; }

}  // namespace vt::engine::testing
