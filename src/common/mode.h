#pragma once

// The match format of a night. Inside the program it is this enum; the
// texts ("2+2+1", "2+2", "solo", "custom10") live only in JSON, the session
// file and the damage engine's records, and are read and written here.

#include <optional>
#include <string_view>

namespace vt {

enum class MatchMode { k221, k22, kSolo, kCustom10 };

// The exact texts only: no trimming, no case folding.
[[nodiscard]] constexpr std::optional<MatchMode> parseMatchMode(std::string_view text) {
  if (text == "2+2+1") return MatchMode::k221;
  if (text == "2+2") return MatchMode::k22;
  if (text == "solo") return MatchMode::kSolo;
  if (text == "custom10") return MatchMode::kCustom10;
  return std::nullopt;
}

[[nodiscard]] constexpr std::string_view modeText(MatchMode m) {
  switch (m) {
    case MatchMode::k221: return "2+2+1";
    case MatchMode::k22: return "2+2";
    case MatchMode::kSolo: return "solo";
    case MatchMode::kCustom10: return "custom10";
  }
  return "2+2+1";
}

// Whether a mode text names the given format.
[[nodiscard]] constexpr bool isMode(std::string_view text, MatchMode m) { return parseMatchMode(text) == m; }

}  // namespace vt
