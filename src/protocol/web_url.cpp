#include "protocol/web_url.h"

#include <exception>
#include <string>
#include <string_view>

#include <boost/url/parse.hpp>

namespace vt::protocol {
namespace {

// unreserved / sub-delims / pct-encoded: what a host name may hold.
bool isNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<boost::urls::url> withWholeHost(const boost::urls::url_view_base& url) {
  // After an authority the path is empty or starts with "/"; anything else is
  // the rest of a host Boost cut short.
  const std::string_view path = url.encoded_path();
  if (!url.has_authority() || path.empty() || path.front() == '/') return boost::urls::url(url);
  // Only an IPv4-looking start is re-read; a port already read ("1.2.3.4:80.x")
  // or a bracketed address with more after it names nothing.
  if (url.host_type() != boost::urls::host_type::ipv4 || url.has_port()) return std::nullopt;

  const std::size_t slash = path.find('/');
  std::string_view rest = path.substr(0, slash);
  const std::string_view tail = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  std::string_view port;
  if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    port = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
    if (!allDigits(port)) return std::nullopt;
  }
  for (char c : rest) {
    if (!isNameChar(c)) return std::nullopt;
  }

  try {
    boost::urls::url out(url);
    out.set_encoded_path("");
    out.set_encoded_host_name(std::string(url.encoded_host()) + std::string(rest));
    if (!port.empty()) out.set_port(port);
    // Boost 1.81 writes a path of "/" alone as "/./"; the flag writes it as is.
    if (tail == "/") {
      out.set_path_absolute(true);
    } else {
      out.set_encoded_path(tail);
    }
    return out;
  } catch (const std::exception&) {
    return std::nullopt;  // a malformed escape ("%zz") in the name
  }
}

std::optional<std::string> resolveReference(std::string_view base, std::string_view reference) {
  auto baseURI = boost::urls::parse_uri(base);
  const auto b = baseURI ? withWholeHost(*baseURI) : std::nullopt;
  if (!b) return std::nullopt;
  auto refURI = boost::urls::parse_uri_reference(reference);
  std::string absolute;
  if (refURI && !refURI->has_scheme() && refURI->has_authority()) {
    // Resolving a network-path reference re-reads its authority, and Boost
    // throws where it cut that host short ("//127.0.0.1je1.0"). With the
    // base's scheme in front, the reference is copied as it stands.
    absolute = std::string(b->scheme()) + ":" + std::string(reference);
    refURI = boost::urls::parse_uri_reference(absolute);
  }
  const auto ref = refURI ? withWholeHost(*refURI) : std::nullopt;
  if (!ref) return std::nullopt;
  try {
    boost::urls::url out;
    if (!boost::urls::resolve(*b, *ref, out)) return std::nullopt;
    return std::string(out.buffer());
  } catch (const std::exception&) {
    // Boost 1.81 re-validates the parts it copies; none of ours should fail
    // that, and a bad address must not end the program if one does.
    return std::nullopt;
  }
}

}  // namespace vt::protocol
