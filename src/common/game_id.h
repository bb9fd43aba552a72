#pragma once

// The id of one game as the game client numbers it: decimal digits, never
// "0". Parsed once where an id comes in, so the rest of the program never
// meets a text that would join a client path or name no game.

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

class GameId {
 public:
  // Surrounding blanks are trimmed; anything but ASCII digits, or only
  // zeros, is no game id.
  [[nodiscard]] static std::optional<GameId> parse(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    bool nonZero = false;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      nonZero = nonZero || c != '0';
    }
    if (!nonZero) return std::nullopt;
    return GameId(std::string(text));
  }

  // Blank or only zeros: the client's way of saying "no game", as opposed
  // to a text that is no id at all.
  [[nodiscard]] static bool namesNoGame(std::string_view text) {
    for (char c : text) {
      if (c != '0' && !isBlank(c)) return false;
    }
    return true;
  }

  [[nodiscard]] const std::string& text() const { return text_; }
  auto operator<=>(const GameId&) const = default;

 private:
  explicit GameId(std::string text) : text_(std::move(text)) {}
  static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
  std::string text_;
};

}  // namespace vt
