#pragma once

// This program's own executable and process, and the start of a new
// instance of it.

#include <string>
#include <vector>

#include "common/error.h"

namespace vt::platform {

// The running executable's full path, links resolved; empty when unknown.
[[nodiscard]] std::string executablePath();


// Starts `path` with `args` (not counting the program name) in `workDir`, in a
// session of its own, with no descriptor but the standard three, without
// waiting for it. A program that cannot be
// started at all fails here, not later. Returns the new process's id.
[[nodiscard]] Result<int> startDetached(const std::string& path, const std::vector<std::string>& args,
                                        const std::string& workDir);

// Waits for a child started by startDetached and gives its exit status, or
// -1 when it was killed by a signal. For tests and tools.
[[nodiscard]] Result<int> waitChild(int pid);

}  // namespace vt::platform
