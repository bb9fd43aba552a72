#pragma once

// Finding and starting other programs (a browser, the desktop's opener)
// without a shell, so no text of ours is ever read as a command.

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace vt::platform {

// The folders of PATH in order, leaving out empty and relative entries: a
// relative entry would make the current folder choose what we run.
[[nodiscard]] std::vector<std::string> absolutePathDirs();

// A regular file that this user may execute.
[[nodiscard]] bool isExecutableFile(const std::string& path);

// The first `name` in absolutePathDirs() that is an executable file.
[[nodiscard]] std::optional<std::string> findInPath(const std::string& name);

// Starts `path` with `args` (the program name is added as argv[0]) and
// returns without waiting; a background thread reaps the child when it ends.
// Fails when the program cannot be started.
[[nodiscard]] Status spawnDetached(const std::string& path, const std::vector<std::string>& args);


}  // namespace vt::platform
