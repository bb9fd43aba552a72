/*
 * Joins two std::random_device draws into one 64-bit seed, first draw high.
 */
#include "platform/random_seed.h"

#include <random>

namespace vt::platform {

std::uint64_t randomSeed() {
  std::random_device source;
  return (static_cast<std::uint64_t>(source()) << 32) ^ static_cast<std::uint64_t>(source());
}

}  // namespace vt::platform
