#pragma once

// The process's share of descriptors: what a server needs to keep the
// connections it holds below the number it may open.

#include <cstddef>

namespace vt::platform {

// Raises the soft limit on open descriptors to the hard one, as servers
// commonly do at start; the soft limit in force afterwards (unchanged when
// the system refuses). 0 when the system has no such limit.
std::size_t raiseOpenFilesLimit();

// The soft limit on open descriptors; 0 when the system has none.
[[nodiscard]] std::size_t openFilesLimit();

// How many descriptors the process holds now; 0 when that cannot be told.
[[nodiscard]] std::size_t openDescriptorCount();

}  // namespace vt::platform
