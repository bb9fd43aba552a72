// A room server address as a user types it or a link carries it.

#include <cstdlib>
#include <string>

#include "common/text.h"
#include "curl_host.h"

#include "fuzz_support.h"
#include "origin_checks.h"
#include "protocol/room.h"
#include "updater/release.h"
#include "updater/wiring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = vt::fuzz::asText(data, size);
  const std::string origin = vt::protocol::NormalizeServerURL(text);
  vt::fuzz::checkOrigin(origin);
  // The updater takes custom origins through the same rule.
  if (vt::updater::detail::normalizeOrigin(text) != origin) std::abort();

  // The origin names the host as typed: where libcurl reads both, the call
  // goes to the host the user meant.
  if (origin != vt::protocol::kDefaultServerOrigin && text.find('\0') == std::string_view::npos) {
    const std::string_view typed = vt::text::trimView(text);
    const bool hasScheme = vt::text::hasPrefix(vt::text::toLower(typed.substr(0, 8)), "http://") ||
                           vt::text::hasPrefix(vt::text::toLower(typed.substr(0, 8)), "https://");
    const auto meant = vt::fuzz::curlTarget(hasScheme ? std::string(typed) : "https://" + std::string(typed));
    const auto used = vt::fuzz::curlTarget(origin);
    if (meant && used && meant->host != used->host) std::abort();
  }

  // As a custom update origin it becomes the one host downloads may use:
  // its own addresses pass, over plain http only on this machine.
  auto parts = vt::updater::parseUrlParts(origin);
  if (!parts) std::abort();
  const vt::updater::TrustRule trust({}, parts->hostPort);
  const bool secure = parts->scheme == "https" || vt::updater::isLoopbackHost(parts->hostName);
  if (trust.allows(origin + "/dl/vantorell-linux-amd64") != secure) std::abort();

  // The loopback test decides which client carries a call; it must agree
  // with itself on the origin it is given and on the calls built from it.
  const bool loopback = vt::protocol::IsLoopbackURL(origin);
  if (vt::protocol::IsLoopbackURL(origin + "/api/rooms/ABCD") != loopback) std::abort();
  (void)vt::protocol::IsLoopbackURL(text);

  // Room codes typed beside it: normalizing twice changes nothing.
  const std::string code = vt::protocol::NormalizeRoomCode(text);
  if (vt::protocol::NormalizeRoomCode(code) != code) std::abort();
  if (vt::protocol::IsValidRoomCode(text) != vt::protocol::IsValidRoomCode(code)) std::abort();
  return 0;
}
