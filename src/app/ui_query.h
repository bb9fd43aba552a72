#pragma once

// The control panel's address: its first query (theme, tab, backdrop) and
// single parameters added to an address.

#include <string>
#include <string_view>

namespace vt::app {

// "?" and the encoded parameters (keys in alphabetical order: backdrop, tab,
// theme), or "" when none applies. Tab and backdrop count only from 0 to 2.
[[nodiscard]] std::string buildUIQuery(bool light, int tab, int backdrop);

// Sets `key` in the address's query (replacing an earlier value) and writes
// the whole query back encoded, keys in alphabetical order. An address that
// does not parse gets "?key=value" (or "&key=value") appended.
[[nodiscard]] std::string appendQueryParam(std::string_view url, std::string_view key,
                                           std::string_view value);

// A query component escaped as a form value: letters, digits and "-_.~"
// stay, a space becomes "+", everything else is %XX.
[[nodiscard]] std::string queryEscape(std::string_view s);

}  // namespace vt::app
