#pragma once

#include <optional>
#include <string>

namespace vt::platform {

// This process's id.
[[nodiscard]] int processID();

// The user's home folder: $HOME, else the account database's entry; none
// when neither names a folder.
[[nodiscard]] std::optional<std::string> homeDir();

// The user's per-user configuration folder: $XDG_CONFIG_HOME when set and
// absolute, else the home folder's ".config"; none without a home folder.
[[nodiscard]] std::optional<std::string> userConfigDir();

// The user's per-user data folder: $XDG_DATA_HOME when set and absolute,
// else the home folder's ".local/share"; none without a home folder.
[[nodiscard]] std::optional<std::string> userDataDir();

}  // namespace vt::platform
