#pragma once

// Release version texts: "v1.2.3", "1.2.3-rc.1", "1.2.3+build" and friends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::updater {

struct ParsedVersion {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  std::string preRelease;  // empty when there is none
};

// None when the text is no version (an upper-case "V", two or four numbers,
// a number beyond 64 bits).
[[nodiscard]] std::optional<ParsedVersion> parseVersion(std::string_view text);

// "1.2.3" or "1.2.3-rc.1": no "v", no leading zeros, no build metadata.
// Empty when the text is no version.
[[nodiscard]] std::string NormalizeVersion(std::string_view text);

// -1, 0 or 1; an invalid version sorts before every valid one.
[[nodiscard]] int CompareVersions(std::string_view a, std::string_view b);

// A valid candidate is newer than an unparseable current version.
[[nodiscard]] bool IsNewerVersion(std::string_view candidate, std::string_view current);

}  // namespace vt::updater
