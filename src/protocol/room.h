// Room codes, room server origins and the loopback test: what users type
// becomes the two values every room server call is addressed by.
#pragma once

#include <string>
#include <string_view>

namespace vt::protocol {

// The room server's own origin; it stands in for blank or unusable text.
inline constexpr std::string_view kDefaultServerOrigin = "https://room.vantorell.app";

// Trimmed and upper-cased. Never fails.
[[nodiscard]] std::string NormalizeRoomCode(std::string_view text);
// 4 to 16 of "A"-"Z" and "0"-"9" after normalizing.
[[nodiscard]] bool IsValidRoomCode(std::string_view text);

// "http://" or "https://" and the host as typed (with its port); private
// addresses typed without a scheme get http, everything else https. Text it
// cannot use gives kDefaultServerOrigin; the result is never empty.
[[nodiscard]] std::string NormalizeServerURL(std::string_view text);

// True only when the URL's host is exactly "127.0.0.1", "localhost" or "::1"
// (letter case aside). Other 127/8 addresses count as remote on purpose.
[[nodiscard]] bool IsLoopbackURL(std::string_view text);

}  // namespace vt::protocol
