#include "cloud/origin.h"

#include <boost/url/parse.hpp>

#include "common/text.h"
#include "protocol/web_url.h"

namespace vt::cloud {

std::optional<std::string> originKey(std::string_view url) {
  auto u = boost::urls::parse_uri_reference(url);
  // "https://203.0.113.7.example.com" reads as host 203.0.113.7: no origin.
  if (!u || u->encoded_host().empty() || !protocol::hostIsWhole(*u)) return std::nullopt;
  std::string scheme = text::toLower(u->scheme());
  std::string port(u->port());
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return scheme + "://" + text::toLower(u->encoded_host()) + ":" + port;
}

bool sameOrigin(std::string_view a, std::string_view b) {
  auto ka = originKey(a);
  return ka && ka == originKey(b);
}

}  // namespace vt::cloud
