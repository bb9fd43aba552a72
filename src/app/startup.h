#pragma once

// The program's entry point: reads the command line, answers the one-shot
// modes, hands over to a running instance, or assembles the running program
// and takes it down again in order when asked to stop.

#include <span>
#include <string>

#include "app/shell.h"

namespace vt::app {

// Returns the process's exit code: 0 for every ordinary end, 1 after an
// "[ERR]" line, 2 for a command line the parser refused.
[[nodiscard]] int runProgram(std::span<const std::string> args, const Shell& shell);

}  // namespace vt::app
