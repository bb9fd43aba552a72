#pragma once

#include <optional>
#include <string>

namespace vt::platform {

// The user's system-wide proxy settings in the Windows per-user form: a
// switch, the "ProxyServer" text and the "ProxyOverride" bypass list.
struct SystemProxySettings {
  bool enabled = false;
  std::string server;
  std::string bypass;
};

// Read anew on every call so a changed setting applies to the next request.
// None when the system keeps no such settings or they cannot be read. On
// Linux the environment variables are the system proxy, so this is none.
[[nodiscard]] std::optional<SystemProxySettings> readSystemProxySettings();

}  // namespace vt::platform
