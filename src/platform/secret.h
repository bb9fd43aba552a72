#pragma once

// Per-user protection of small secrets at rest (the room PIN). A protected
// value opens only for the same user on the same machine; anything else
// (another user's value, a damaged or foreign one) fails to open.

#include <string>
#include <string_view>

#include "common/error.h"

namespace vt::platform {

// The secret sealed for this user, as standard Base64 with padding.
[[nodiscard]] Result<std::string> protectSecret(std::string_view plain);

// The secret back from protectSecret's text.
[[nodiscard]] Result<std::string> unprotectSecret(std::string_view protectedBase64);

// Where the per-user key lives; tests point it at a folder of their own.
// An empty folder restores the default (the user's configuration folder).
void setSecretKeyDirForTesting(std::string dir);

}  // namespace vt::platform
