#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vt::cloud {

// Scheme, host and port of a URL, letter case folded and the scheme's port
// filled in, so "https://Room.example.com:443" and "https://room.example.com"
// are one origin; nullopt where the text names no whole host.
[[nodiscard]] std::optional<std::string> originKey(std::string_view url);

// Whether two URLs name one origin: the room PIN follows a redirect only then.
[[nodiscard]] bool sameOrigin(std::string_view a, std::string_view b);

}  // namespace vt::cloud
