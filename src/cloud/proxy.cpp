/*
 * Decides which proxy, if any, a request URL goes through. Proxy environment variables are
 * consulted first, and the system settings are read only when those yield nothing. Each source has
 * its own syntax for proxy values and its own exclusion list, so each has its own parser and
 * matcher, while both start from the same split of the URL into scheme, host and port. An empty
 * result means a direct connection, and malformed input also ends there instead of raising an
 * error.
 */
#include "cloud/proxy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

#include "common/text.h"
#include "platform/env.h"
#include "protocol/room.h"
#include "protocol/web_url.h"

namespace vt::cloud {

namespace {

// What the rules look at of a request URL.
struct Target {
  std::string scheme;    // lower case
  std::string hostPort;  // as the URL carries it, brackets and port included
  std::string host;      // lower case, without brackets or port
  std::string port;      // the explicit port, else the scheme's default
};

// Gives nullopt for text that does not parse or has no host, such as a relative path, and both
// proxy sources then answer with no proxy.
std::optional<Target> parseTarget(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  const auto u = parsed ? protocol::withWholeHost(*parsed) : std::nullopt;
  if (!u || u->encoded_host().empty()) return std::nullopt;
  Target t;
  t.scheme = text::toLower(u->scheme());
  t.hostPort = u->encoded_host_and_port();
  std::string_view host = u->encoded_host();
  // An IPv6 host arrives as "[::1]"; parseIP and the list comparisons need the bare "::1".
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  t.host = text::toLower(host);
  t.port = u->port();
  if (t.port.empty()) t.port = t.scheme == "https" ? "443" : t.scheme == "http" ? "80" : "";
  return t;
}

// The upper-case name wins. A variable that is set but empty counts as unset, so the lower-case
// one still gets its turn.
std::string envAny(const ProxyEnvironment::Lookup& lookup, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    auto v = lookup(name);
    if (v && !v->empty()) return *v;
  }
  return {};
}

// A proxy variable's value as a proxy URL; a bare "host:port" means http.
ProxyChoice readProxyValue(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::string candidate(value);
  auto u = boost::urls::parse_uri_reference(candidate);
  if (!u || !u->has_scheme() || u->encoded_host().empty()) {
    if (value.find("://") != std::string_view::npos) return std::nullopt;
    candidate = "http://" + std::string(value);
    u = boost::urls::parse_uri_reference(candidate);
    if (!u) return std::nullopt;
  }
  std::string scheme = text::toLower(u->scheme());
  if (u->encoded_host().empty()) return std::nullopt;
  if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h") {
    return std::nullopt;
  }
  return candidate;
}

// An IP address as 16 bytes (IPv4 mapped into IPv6), so one prefix test
// serves both families.
std::optional<std::array<unsigned char, 16>> parseIP(std::string_view s) {
  if (auto v4 = boost::urls::parse_ipv4_address(s)) {
    return boost::urls::ipv6_address(*v4).to_bytes();
  }
  if (auto v6 = boost::urls::parse_ipv6_address(s)) return v6->to_bytes();
  return std::nullopt;
}

bool isLoopbackIP(const std::array<unsigned char, 16>& ip) {
  static const auto v6 = boost::urls::ipv6_address::loopback().to_bytes();
  static const std::array<unsigned char, 12> v4Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (ip == v6) return true;
  return std::equal(v4Prefix.begin(), v4Prefix.end(), ip.begin()) && ip[12] == 127;
}

// Compares byte by byte until the bits run out. With 116 bits, 14 bytes must match whole and the
// next is masked with 0xf0 for the 4 left over. Zero bits match any address.
bool inPrefix(const std::array<unsigned char, 16>& ip, const std::array<unsigned char, 16>& net, int bits) {
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if ((ip[i] & mask) != (net[i] & mask)) return false;
  }
  return true;
}

// Whether a NO_PROXY list sends `t` direct, by the rules every HTTP tool
// shares: "*" for all, CIDR blocks, IPs with or without port, and domains
// ("example.com" and ".example.com" match subdomains; the first also itself).
bool excludedByNoProxy(const Target& t, std::string_view noProxy) {
  // Empty when the host is a name; address and CIDR entries then cannot match, because names are
  // not resolved here.
  auto ip = parseIP(t.host);
  for (const std::string& raw : text::split(noProxy, ",")) {
    std::string entry = text::toLower(text::trimView(raw));
    if (entry.empty()) continue;
    if (entry == "*") return true;

    if (std::size_t slash = entry.find('/'); slash != std::string::npos) {
      auto net = parseIP(entry.substr(0, slash));
      std::string bitsText = entry.substr(slash + 1);
      bool v4 = boost::urls::parse_ipv4_address(entry.substr(0, slash)).has_value();
      int bits = 0;
      // Digits only and at most three of them, so std::stoi below can neither throw nor overflow.
      bool ok = net && !bitsText.empty() && bitsText.size() <= 3 &&
                bitsText.find_first_not_of("0123456789") == std::string::npos;
      if (ok) {
        bits = std::stoi(bitsText);
        ok = bits <= (v4 ? 32 : 128);
      }
      if (ok && ip && inPrefix(*ip, *net, v4 ? bits + 96 : bits)) return true;
      if (ok) continue;
    }

    std::string host = entry;
    std::string port;
    // "[::1]:8080" splits into "::1" and "8080". Without brackets a port is taken only if there is
    // exactly one colon, so a bare "::1" stays whole.
    if (entry.front() == '[') {
      std::size_t close = entry.find(']');
      if (close == std::string::npos) continue;
      host = entry.substr(1, close - 1);
      if (close + 1 < entry.size()) {
        if (entry[close + 1] != ':') continue;
        port = entry.substr(close + 2);
      }
    } else if (std::size_t colon = entry.rfind(':');
               colon != std::string::npos && entry.find(':') == colon) {
      host = entry.substr(0, colon);
      port = entry.substr(colon + 1);
      if (host.empty()) continue;
    }

    // Comparing bytes makes different spellings of one IPv6 address equal. The continue keeps
    // address entries out of the suffix matching below.
    if (auto entryIP = parseIP(host)) {
      if (ip && *ip == *entryIP && (port.empty() || port == t.port)) return true;
      continue;
    }
    if (host.empty()) continue;
    // "*.example.com" turns into ".example.com", which matches subdomains but not the domain
    // itself.
    if (host.starts_with("*.")) host.erase(0, 1);
    bool matchSelf = host.front() != '.';
    // The leading dot forces a match at a label boundary: "example.com" covers "a.example.com" but
    // not "badexample.com". The domain itself is compared separately, without the dot.
    if (matchSelf) host.insert(0, ".");
    bool hostMatches = t.host.ends_with(host) || (matchSelf && t.host == host.substr(1));
    if (hostMatches && (port.empty() || port == t.port)) return true;
  }
  return false;
}

// The variables are read once, on first use, so later changes to them are not seen by
// ResolveRemoteProxy.
const ProxyEnvironment& processEnvironment() {
  static const ProxyEnvironment env = ProxyEnvironment::fromProcess();
  return env;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::from(const Lookup& lookup) {
  ProxyEnvironment env;
  env.httpsProxy = envAny(lookup, "HTTPS_PROXY", "https_proxy");
  env.httpProxy = envAny(lookup, "HTTP_PROXY", "http_proxy");
  env.noProxy = envAny(lookup, "NO_PROXY", "no_proxy");
  return env;
}

ProxyEnvironment ProxyEnvironment::fromProcess() { return from(platform::getEnv); }

// Only the variable for the URL's own scheme counts, so HTTP_PROXY has no effect on an https URL.
// Loopback hosts go direct whatever NO_PROXY says.
ProxyChoice environmentProxy(std::string_view url, const ProxyEnvironment& env) {
  auto t = parseTarget(url);
  if (!t) return std::nullopt;
  ProxyChoice proxy;
  if (t->scheme == "https") {
    proxy = readProxyValue(env.httpsProxy);
  } else if (t->scheme == "http") {
    proxy = readProxyValue(env.httpProxy);
  }
  if (!proxy) return std::nullopt;
  if (t->host == "localhost") return std::nullopt;
  if (auto ip = parseIP(t->host); ip && isLoopbackIP(*ip)) return std::nullopt;
  if (excludedByNoProxy(*t, env.noProxy)) return std::nullopt;
  return proxy;
}

ProxyChoice systemProxy(std::string_view url, const platform::SystemProxySettings& settings) {
  auto t = parseTarget(url);
  if (!t || !settings.enabled) return std::nullopt;
  // Passes the host with its port, because a bypass entry may name either form.
  if (!text::isBlank(settings.bypass) && shouldBypassWindowsProxy(t->hostPort, settings.bypass)) {
    return std::nullopt;
  }
  if (text::isBlank(settings.server)) return std::nullopt;
  return parseWindowsProxyServer(settings.server, t->scheme);
}

// Blank and loopback URLs return before either source is consulted. readSystem may be an empty
// function or return nothing; both mean no system proxy.
ProxyChoice resolveProxyWith(std::string_view url, const ProxyEnvironment& env,
                             const SystemProxyReader& readSystem) {
  if (text::isBlank(url) || protocol::IsLoopbackURL(url)) return std::nullopt;
  if (auto proxy = environmentProxy(url, env)) return proxy;
  if (!readSystem) return std::nullopt;
  if (auto system = readSystem()) return systemProxy(url, *system);
  return std::nullopt;
}

ProxyChoice ResolveRemoteProxy(std::string_view url) {
  return resolveProxyWith(url, processEnvironment(), platform::readSystemProxySettings);
}

ProxyChoice parseWindowsProxyServer(std::string_view server, std::string_view scheme) {
  std::string_view text = text::trimView(server);
  if (text.empty()) return std::nullopt;
  std::string target = text::toLower(text::trimView(scheme));

  std::string value;
  bool fromSocks = false;
  if (text.find('=') == std::string_view::npos) {
    value = text;
  } else {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& raw : text::split(text, ";")) {
      std::string_view piece = text::trimView(raw);
      std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      std::string key = text::toLower(text::trimView(piece.substr(0, eq)));
      std::string val = text::trim(piece.substr(eq + 1));
      if (val.empty()) continue;
      // The last entry for a key wins. Empty values were skipped above, so they cannot erase an
      // earlier good one.
      std::erase_if(entries, [&](const auto& e) { return e.first == key; });
      entries.emplace_back(std::move(key), std::move(val));
    }
    auto find = [&](std::string_view key) -> const std::string* {
      for (const auto& e : entries) {
        if (e.first == key) return &e.second;
      }
      return nullptr;
    };
    // Falls back from the request's own scheme to https, then http, then socks. The pointer refers
    // into entries, so the value is copied out before that list goes away.
    const std::string* hit = find(target.empty() ? "https" : target);
    if (hit == nullptr) hit = find("https");
    if (hit == nullptr) hit = find("http");
    if (hit == nullptr && (hit = find("socks")) != nullptr) fromSocks = true;
    if (hit == nullptr) return std::nullopt;
    value = *hit;
  }

  if (value.find("://") == std::string::npos) value.insert(0, fromSocks ? "socks5://" : "http://");
  // "://" further in ("//host://x") is no scheme: such text is no proxy URL.
  auto u = boost::urls::parse_uri_reference(value);
  if (!u || !u->has_scheme() || u->encoded_host().empty()) return std::nullopt;
  return value;
}

// Entries are separated by semicolons or commas and compared in lower case, both with the port and
// without it: "room.lan" matches on any port, "room.lan:8443" on that one alone.
bool shouldBypassWindowsProxy(std::string_view hostIn, std::string_view bypass) {
  std::string host = text::toLower(text::trimView(hostIn));
  if (host.empty() || text::isBlank(bypass)) return false;

  std::string bare = host;
  if (host.front() == '[') {
    std::size_t close = host.find(']');
    bare = host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else if (std::size_t colon = host.rfind(':'); colon != std::string::npos && colon > 0) {
    bare = host.substr(0, colon);
  }

  std::string list(bypass);
  std::replace(list.begin(), list.end(), ',', ';');
  for (const std::string& raw : text::split(list, ";")) {
    std::string entry = text::toLower(text::trimView(raw));
    if (entry.empty()) continue;
    if (entry == "<local>") {
      // A name without a dot, such as "printer", counts as local.
      if (bare.find('.') == std::string::npos) return true;
      continue;
    }
    if (std::size_t sep = entry.find("://"); sep != std::string::npos) entry.erase(0, sep + 3);
    if (wildcardMatch(entry, host) || wildcardMatch(entry, bare)) return true;
  }
  return false;
}

bool wildcardMatch(std::string_view pattern, std::string_view text) {
  if (pattern == "*") return true;
  if (pattern.find('*') == std::string_view::npos) return pattern == text;
  std::vector<std::string> parts = text::split(pattern, "*");
  // The text before the first star must start the input. It is removed before the rest is tried,
  // so pieces cannot overlap: "ab*ba" does not match "aba".
  if (!text.starts_with(parts.front())) return false;
  text.remove_prefix(parts.front().size());
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    // Taking the leftmost hit for each middle piece leaves the most text for those that follow, so
    // no backtracking is needed.
    std::size_t at = text.find(parts[i]);
    if (at == std::string_view::npos) return false;
    text.remove_prefix(at + parts[i].size());
  }
  // What follows the last star must end the remaining text; for "10.*" that piece is empty and any
  // ending passes.
  return text.ends_with(parts.back());
}

}  // namespace vt::cloud
