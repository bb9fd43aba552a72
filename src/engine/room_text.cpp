/*
 * Turns text typed for a room code or server into one fixed form. A server text without a scheme
 * gets one chosen by its host, is parsed as a URI and is then cut down to scheme, host and port,
 * so a path or query is lost. Text that is blank or cannot be used gives the default origin.
 */
#include "engine/room_text.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "common/text.h"

namespace vt::engine {
namespace {

bool isPrivateHost(std::string_view hostport) {
  std::string host = text::toLower(hostport);
  if (host.starts_with("localhost") || host.starts_with("127.") || host.starts_with("192.168.") ||
      host.starts_with("10.")) {
    return true;
  }
  if (host.starts_with("172.")) {
    int second = 0;
    std::size_t i = 4;
    for (; i < host.size() && host[i] >= '0' && host[i] <= '9' && i < 7; ++i) second = second * 10 + (host[i] - '0');
    return i > 4 && i < host.size() && host[i] == '.' && second >= 16 && second <= 31;
  }
  return false;
}

}  // namespace

std::string NormalizeRoomCode(std::string_view text) {
  return text::toUpper(text::trimView(text));
}

std::string NormalizeServerURL(std::string_view raw) {
  std::string s = text::trim(raw);
  if (s.empty()) return std::string(kDefaultServerOrigin);
  const std::string lower = text::toLower(s);
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) {
    s = (isPrivateHost(s) ? "http://" : "https://") + s;
  }
  auto parsed = boost::urls::parse_uri(s);
  if (!parsed) return std::string(kDefaultServerOrigin);
  const auto& u = *parsed;
  std::string scheme = text::toLower(std::string_view(u.scheme().data(), u.scheme().size()));
  if ((scheme != "http" && scheme != "https") || u.encoded_host().empty()) {
    return std::string(kDefaultServerOrigin);
  }
  std::string out = scheme + "://";
  out += std::string_view(u.encoded_host_and_port().data(), u.encoded_host_and_port().size());
  return out;
}

}  // namespace vt::engine
