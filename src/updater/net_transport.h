#pragma once

// The updater's hops over the program's shared HTTP client.

#include <memory>
#include <string>

#include "updater/http.h"

namespace vt::updater {

// `anchorsPem` empty: the system's certificate store with host names
// checked (the real release hosts); tests pass their own CA.
[[nodiscard]] std::shared_ptr<HttpTransport> makeNetTransport(const std::string& anchorsPem = "");

}  // namespace vt::updater
