// Room links of the vantorell:// scheme and free text pasted into the room
// field, read into a server origin, a room code and a PIN.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace vt::protocol {

// Any part may be empty; `server` is already an origin when set.
struct JoinTarget {
  std::string server;
  std::string room;
  std::string pin;
  bool operator==(const JoinTarget&) const = default;
};

// The PIN a link may carry is cut to this many bytes, on a character boundary.
inline constexpr std::size_t kMaxLinkPinBytes = 32;

// Reads vantorell://connect?server=&room=&pin=, ?join=, vantorell://CODE and
// vantorell:///CODE. Errors are English texts, or the URL parser's own.
[[nodiscard]] Result<JoinTarget> ParseVantorellURI(std::string_view text);

// Reads a room link, a web link carrying ?join=, a "房号：CODE" label or a
// bare code out of pasted text. Nothing recognised gives three empty parts.
[[nodiscard]] JoinTarget ExtractJoinInput(std::string_view text);

}  // namespace vt::protocol
