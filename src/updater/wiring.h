#pragma once

// What the updater takes from the rest of the program: server origins, the
// loopback test, the proxy rule and the shared HTTP layer.

#include <memory>
#include <string>
#include <string_view>

#include "updater/http.h"

namespace vt::updater::detail {

[[nodiscard]] std::string normalizeOrigin(std::string_view text);
[[nodiscard]] bool isLoopbackURL(std::string_view url);
[[nodiscard]] ProxyResolver defaultProxyResolver();
[[nodiscard]] std::shared_ptr<HttpTransport> defaultTransport();

}  // namespace vt::updater::detail
