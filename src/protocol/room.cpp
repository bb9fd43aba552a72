/*
 * Brings typed room codes and server addresses into one form and tells whether a URL points at
 * this machine. Server text gets a scheme if it has none, is parsed, and is cut down to scheme,
 * host and port; what names no usable server becomes the default origin, not an error.
 */
#include "protocol/room.h"

#include <boost/url/parse.hpp>
#include <re2/re2.h>

#include "common/text.h"
#include "protocol/internal.h"
#include "protocol/web_url.h"

namespace vt::protocol {

namespace {

const RE2& validRoomCode() {
  static const RE2 re("^[A-Z0-9]{4,16}$");
  return re;
}

// 172.16.x.x to 172.31.x.x.
const RE2& private172() {
  static const RE2 re(R"(^172\.(1[6-9]|2\d|3[01])\.)");
  return re;
}

bool looksPrivate(std::string_view lowered) {
  return lowered.starts_with("localhost") || lowered.starts_with("127.") ||
         lowered.starts_with("192.168.") || lowered.starts_with("10.") ||
         RE2::PartialMatch(lowered, private172());
}

}  // namespace

bool internal::beginsWithHTTPScheme(std::string_view text) {
  static const RE2 re("(?i)^https?://");
  return RE2::PartialMatch(text, re);
}

std::string NormalizeRoomCode(std::string_view text) { return text::toUpper(text::trimView(text)); }

// Normalizes first, so " ab12 " is valid too; a caller that keeps the code must normalize it
// itself.
bool IsValidRoomCode(std::string_view text) {
  return RE2::FullMatch(NormalizeRoomCode(text), validRoomCode());
}

std::string NormalizeServerURL(std::string_view text) {
  std::string_view trimmed = text::trimView(text);
  if (trimmed.empty()) return std::string(kDefaultServerOrigin);

  std::string candidate;
  if (internal::beginsWithHTTPScheme(trimmed)) {
    candidate = trimmed;
  } else {
    // The scheme has to be there before parsing: "localhost:3000" alone would read as a scheme
    // named "localhost".
    candidate = looksPrivate(text::toLower(trimmed)) ? "http://" : "https://";
    candidate += trimmed;
  }

  auto parsed = boost::urls::parse_uri_reference(candidate);
  const auto url = parsed ? withWholeHost(*parsed) : std::nullopt;
  if (!url) return std::string(kDefaultServerOrigin);
  std::string scheme = text::toLower(url->scheme());
  std::string_view hostPort = url->encoded_host_and_port();
  // A port alone (":8080") names no server.
  if (url->encoded_host().empty() || (scheme != "http" && scheme != "https")) {
    return std::string(kDefaultServerOrigin);
  }
  return scheme + "://" + std::string(hostPort);
}

// Needs a full URL: a bare "localhost" parses as a path, has no host and gives false.
bool IsLoopbackURL(std::string_view text) {
  auto parsed = boost::urls::parse_uri_reference(text::trimView(text));
  const auto url = parsed ? withWholeHost(*parsed) : std::nullopt;
  if (!url) return false;
  std::string_view host = url->encoded_host();
  // An IPv6 host comes with its brackets: "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string name = text::toLower(host);
  return name == "127.0.0.1" || name == "localhost" || name == "::1";
}

}  // namespace vt::protocol
