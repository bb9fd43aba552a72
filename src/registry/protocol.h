#pragma once

// Registers this program as the handler of vantorell:// room links for the
// current user only (no administrator rights), so the desktop starts it with
// the link after --uri.

#include <cstdio>
#include <string>

#include "common/error.h"

namespace vt::registry {

inline constexpr const char* kScheme = "vantorell";
inline constexpr const char* kDesktopEntry = "vantorell-url.desktop";

// Registers the scheme for `executable`, or for the running program when it
// is blank. Running it again rewrites the same entry.
[[nodiscard]] Status RegisterVantorellProtocol(const std::string& executable = {});

struct ProtocolRegistration {
  bool registered = false;
  std::string command;  // the command the desktop runs, as registered
};

// Registered when the scheme's default is our entry and the entry holds a
// command. The command is not compared with the running program.
[[nodiscard]] ProtocolRegistration IsVantorellProtocolRegistered();

// The -register-protocol mode: registers, prints the outcome to `out` or
// `err` and gives the exit code (0 or 1).
int runRegisterProtocolCommand(std::FILE* out, std::FILE* err);

}  // namespace vt::registry
