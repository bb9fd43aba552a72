#include "cloud/origin.h"

#include <boost/url/parse.hpp>

#include "common/text.h"
#include "protocol/web_url.h"

namespace vt::cloud {

std::optional<std::string> originKey(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  const auto u = parsed ? protocol::withWholeHost(*parsed) : std::nullopt;
  if (!u || u->encoded_host().empty()) return std::nullopt;
  std::string scheme = text::toLower(u->scheme());
  std::string port(u->port());
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return scheme + "://" + text::toLower(u->encoded_host()) + ":" + port;
}

bool sameOrigin(std::string_view a, std::string_view b) {
  auto ka = originKey(a);
  // Two empty optionals compare equal, so ka is tested first; otherwise two relative URLs would
  // count as one origin.
  return ka && ka == originKey(b);
}

}  // namespace vt::cloud
