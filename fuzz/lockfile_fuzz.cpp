// The client's lockfile, as read from disk: any bytes.

#include <cstdlib>

#include "fuzz_support.h"
#include "lcu/credentials.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto got = vt::lcu::ParseLockfileContent(vt::fuzz::asText(data, size));
  if (got) {
    // What the parser accepts must be reachable.
    if (got->Port < 1 || got->Port > 65535 || got->Password.empty()) std::abort();
    if (got->Protocol != "https" && got->Protocol != "http") std::abort();
  }
  return 0;
}
