#pragma once
// What every origin and join target the room readers hand on must be: the
// room server calls are built by appending a path to the origin, and a room
// code is pasted into that path.

#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/url/parse.hpp>

#include "protocol/links.h"
#include "protocol/room.h"
#include "protocol/web_url.h"

namespace vt::fuzz {

// "http://" or "https://", then a host with its port and nothing after it,
// the same origin when normalized again, and still that host once the room
// server's paths are appended.
inline void checkOrigin(std::string_view origin) {
  std::string_view rest;
  if (origin.starts_with("https://")) {
    rest = origin.substr(8);
  } else if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else {
    std::abort();
  }
  if (rest.empty()) std::abort();
  for (char c : rest) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') std::abort();
  }
  if (protocol::NormalizeServerURL(origin) != origin) std::abort();
  const std::string call = std::string(origin) + "/api/rooms/ABCD/verify-pin";
  auto parsed = boost::urls::parse_uri(call);
  const auto url = parsed ? protocol::withWholeHost(*parsed) : std::nullopt;
  if (!url || url->encoded_host().empty() || url->encoded_host_and_port() != rest ||
      url->encoded_path() != "/api/rooms/ABCD/verify-pin") {
    std::abort();
  }
}

// Each part either empty or in the form its user expects.
inline void checkJoinTarget(const protocol::JoinTarget& t) {
  if (!t.server.empty()) checkOrigin(t.server);
  if (!t.room.empty()) {
    if (!protocol::IsValidRoomCode(t.room) || protocol::NormalizeRoomCode(t.room) != t.room) std::abort();
    // The room field is read again when the target is bound.
    if (protocol::ExtractJoinInput(t.room) != protocol::JoinTarget{"", t.room, ""}) std::abort();
  }
  if (t.pin.size() > protocol::kMaxLinkPinBytes) std::abort();
}

}  // namespace vt::fuzz
