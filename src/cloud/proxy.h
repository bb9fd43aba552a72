// The one proxy rule of remote calls: the environment's proxy variables, then
// the system proxy; loopback targets never go through a proxy.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_proxy.h"

namespace vt::cloud {

// The proxy variables of an environment; upper-case names win over lower-case.
struct ProxyEnvironment {
  std::string httpsProxy;
  std::string httpProxy;
  std::string noProxy;

  using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

  // HTTPS_PROXY, HTTP_PROXY and NO_PROXY (or their lower-case forms) as
  // `lookup` gives them; an empty value counts as unset.
  [[nodiscard]] static ProxyEnvironment from(const Lookup& lookup);
  // The same from the process environment, read now.
  [[nodiscard]] static ProxyEnvironment fromProcess();
};

// A proxy URL such as "http://127.0.0.1:7890" or "socks5://10.0.0.3:1080";
// none means the request goes direct.
using ProxyChoice = std::optional<std::string>;

// The proxy for one request to `url`, with the process environment read once
// at first use and the system settings read on every call. Never fails:
// anything unusable means direct.
[[nodiscard]] ProxyChoice ResolveRemoteProxy(std::string_view url);

// Reads the system settings; called only when the environment names no proxy.
using SystemProxyReader = std::function<std::optional<platform::SystemProxySettings>()>;

// The same rule over a given environment and system settings reader.
[[nodiscard]] ProxyChoice resolveProxyWith(std::string_view url, const ProxyEnvironment& env,
                                           const SystemProxyReader& readSystem);

// The environment's proxy for `url`, none when unset, unusable or excluded.
[[nodiscard]] ProxyChoice environmentProxy(std::string_view url, const ProxyEnvironment& env);

// The system settings' proxy for `url`.
[[nodiscard]] ProxyChoice systemProxy(std::string_view url, const platform::SystemProxySettings& settings);

// "ProxyServer": one "host:port" (or URL) for every scheme, or a
// "scheme=host:port;..." list. `scheme` is the target's.
[[nodiscard]] ProxyChoice parseWindowsProxyServer(std::string_view server, std::string_view scheme);

// "ProxyOverride": whether `host` (with its port when the URL has one) is
// reached directly. Entries split at ";" and ",", "*" wildcards, "<local>".
[[nodiscard]] bool shouldBypassWindowsProxy(std::string_view host, std::string_view bypass);

// Glob with "*" only; letter case is the caller's business.
[[nodiscard]] bool wildcardMatch(std::string_view pattern, std::string_view text);

}  // namespace vt::cloud
