#pragma once

// The room-code and server-origin rules the engine applies to its settings
// and start-up room, until the room-link library provides them.

#include <string>
#include <string_view>

namespace vt::engine {

inline constexpr std::string_view kDefaultServerOrigin = "https://room.vantorell.app";

// Trimmed and upper-cased.
[[nodiscard]] std::string NormalizeRoomCode(std::string_view text);

// "scheme://host[:port]" with the scheme lower-cased; a text without a
// scheme gets http:// for loopback and private addresses, else https://;
// a blank or unusable text gives kDefaultServerOrigin.
[[nodiscard]] std::string NormalizeServerURL(std::string_view text);

}  // namespace vt::engine
