#pragma once

// The desktop's handler for a URL scheme, per user: on XDG desktops a
// desktop entry in the user's applications folder and the scheme's default
// in the user's mimeapps.list.

#include <string>

#include "common/error.h"

namespace vt::platform {

struct SchemeHandler {
  std::string scheme;       // "vantorell"
  std::string entryName;    // desktop entry file name, "vantorell-url.desktop"
  std::string appName;      // shown by the desktop
  std::string executable;   // absolute path; quoted in the command only when it must be
  std::string argsPattern;  // after the executable, "%u" standing for the link
};

// Writes (or rewrites) the entry and makes it the scheme's default, keeping
// every other line of mimeapps.list. Folders are created when missing.
[[nodiscard]] Status registerSchemeHandler(const SchemeHandler& h);

struct SchemeHandlerState {
  bool registered = false;
  std::string command;  // the entry's Exec line as written
};

// Registered when the scheme's default names the entry and the entry holds
// a non-empty command; otherwise (false, "").
[[nodiscard]] SchemeHandlerState querySchemeHandler(const std::string& scheme, const std::string& entryName);

// Where the two files live for the current user ($XDG_DATA_HOME/applications
// and $XDG_CONFIG_HOME, each with its home-folder default); empty without a home.
[[nodiscard]] std::string schemeEntryPath(const std::string& entryName);
[[nodiscard]] std::string mimeAppsListPath();

}  // namespace vt::platform
