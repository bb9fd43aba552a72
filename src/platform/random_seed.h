// A seed for the program's random generators from the system's random
// source, so draws differ between starts without depending on the clock.
#pragma once

#include <cstdint>

namespace vt::platform {

[[nodiscard]] std::uint64_t randomSeed();

}  // namespace vt::platform
