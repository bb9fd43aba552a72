// Proxy settings as the program finds them, one per line: the request URL,
// then HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy, NO_PROXY and
// no_proxy (the environment form the Linux desktop uses), then the system
// switch ("1" is on), its "ProxyServer" list and its "ProxyOverride" list.
// A missing line is an unset value.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <boost/url/ipv4_address.hpp>
#include <boost/url/parse.hpp>

#include "cloud/proxy.h"
#include "common/text.h"
#include "fuzz_support.h"
#include "protocol/room.h"
#include "protocol/web_url.h"

namespace {

using namespace vt;

// What reaches the HTTP layer as its proxy: a URL with a scheme and a host,
// nothing that could split the option it is written into.
void checkProxyURL(const cloud::ProxyChoice& choice, bool knownScheme) {
  if (!choice) return;
  if (std::any_of(choice->begin(), choice->end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; })) {
    std::abort();
  }
  auto u = boost::urls::parse_uri_reference(*choice);
  if (!u || !u->has_scheme() || u->encoded_host().empty()) std::abort();
  if (knownScheme) {
    const std::string scheme = text::toLower(u->scheme());
    if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h") std::abort();
  }
}

// The host a request to `url` is addressed to, lower-cased, without brackets.
std::optional<std::string> targetHost(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  const auto u = parsed ? protocol::withWholeHost(*parsed) : std::nullopt;
  if (!u || u->encoded_host().empty()) return std::nullopt;
  std::string_view host = u->encoded_host();
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return text::toLower(host);
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  auto v4 = boost::urls::parse_ipv4_address(host);
  return v4 && v4->is_loopback();
}

// "*" stands for any run of characters, the empty one included.
void checkWildcard(std::string_view pattern, std::string_view text) {
  std::string bare(pattern);
  std::erase(bare, '*');
  if (!cloud::wildcardMatch(pattern, bare)) std::abort();
  if (cloud::wildcardMatch(pattern, text) && text.size() < bare.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> lines = text::split(fuzz::asText(data, size), "\n");
  auto line = [&](std::size_t i) -> std::optional<std::string> {
    return i < lines.size() ? std::optional(lines[i]) : std::nullopt;
  };
  const std::string url = line(0).value_or("");

  static const char* const kNames[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                                       "NO_PROXY",    "no_proxy"};
  const auto env = cloud::ProxyEnvironment::from([&](const std::string& name) -> std::optional<std::string> {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (name == kNames[i]) return line(1 + i);
    }
    return std::nullopt;
  });
  platform::SystemProxySettings system{line(7) == "1", line(8).value_or(""), line(9).value_or("")};

  const auto fromEnv = cloud::environmentProxy(url, env);
  checkProxyURL(fromEnv, true);
  const auto host = targetHost(url);
  if (fromEnv && (!host || isLoopbackHost(*host))) std::abort();

  checkProxyURL(cloud::systemProxy(url, system), false);
  for (std::string_view scheme : {"https", "http", ""}) {
    checkProxyURL(cloud::parseWindowsProxyServer(system.server, scheme), false);
  }
  if (host) (void)cloud::shouldBypassWindowsProxy(*host, system.bypass);
  checkWildcard(system.bypass, url);

  const auto chosen = cloud::resolveProxyWith(url, env, [&] { return std::optional(system); });
  checkProxyURL(chosen, false);
  if (chosen && (text::isBlank(url) || protocol::IsLoopbackURL(url))) std::abort();
  return 0;
}
