#pragma once

// Unicode-aware text helpers over UTF-8 std::string.
//
// Invalid UTF-8 never throws: each byte that does not start a valid sequence
// reads as U+FFFD with a width of one byte, so counts and cuts stay defined
// for whatever a game client or a hand-edited file hands us.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vt::text {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune;
  std::size_t width;  // bytes consumed; 0 only for empty input
};

// Decodes the code point at the start of `s`.
[[nodiscard]] DecodedRune decodeRune(std::string_view s) noexcept;
// Decodes the code point that ends `s`.
[[nodiscard]] DecodedRune decodeLastRune(std::string_view s) noexcept;
// Appends the UTF-8 form of `r`; surrogates and values past U+10FFFF become U+FFFD.
void appendRune(std::string& out, char32_t r);

// Iterates the code points of a string: `for (auto [r, offset, width] : runes(s))`.
class RuneRange {
 public:
  struct Item {
    char32_t rune;
    std::size_t offset;
    std::size_t width;
  };
  class Iterator {
   public:
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(std::string_view s, std::size_t pos) : s_(s), pos_(pos) { load(); }
    Item operator*() const { return {cur_.rune, pos_, cur_.width}; }
    Iterator& operator++() {
      pos_ += cur_.width;
      load();
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iterator& o) const { return pos_ == o.pos_; }

   private:
    void load() { cur_ = pos_ < s_.size() ? decodeRune(s_.substr(pos_)) : DecodedRune{0, 0}; }
    std::string_view s_;
    std::size_t pos_ = 0;
    DecodedRune cur_{0, 0};
  };

  explicit RuneRange(std::string_view s) : s_(s) {}
  [[nodiscard]] Iterator begin() const { return {s_, 0}; }
  [[nodiscard]] Iterator end() const { return {s_, s_.size()}; }

 private:
  std::string_view s_;
};
[[nodiscard]] inline RuneRange runes(std::string_view s) { return RuneRange(s); }

// White space as the rest of the system agrees on it: '\t' '\n' '\v' '\f'
// '\r' ' ', U+0085, U+00A0 and every code point of category Zs, Zl or Zp
// (U+3000 included). Zero-width characters such as U+200B and U+FEFF are not.
[[nodiscard]] bool isSpaceRune(char32_t r) noexcept;

[[nodiscard]] std::string_view trimView(std::string_view s) noexcept;
[[nodiscard]] std::string_view trimLeftView(std::string_view s) noexcept;
[[nodiscard]] std::string_view trimRightView(std::string_view s) noexcept;
[[nodiscard]] inline std::string trim(std::string_view s) { return std::string(trimView(s)); }
[[nodiscard]] inline std::string trimLeft(std::string_view s) { return std::string(trimLeftView(s)); }
[[nodiscard]] inline std::string trimRight(std::string_view s) { return std::string(trimRightView(s)); }
[[nodiscard]] inline bool isBlank(std::string_view s) noexcept { return trimView(s).empty(); }

// Simple (one-to-one) Unicode case mapping per code point. Invalid bytes are
// written as U+FFFD.
[[nodiscard]] char32_t toLowerRune(char32_t r) noexcept;
[[nodiscard]] char32_t toUpperRune(char32_t r) noexcept;
[[nodiscard]] std::string toLower(std::string_view s);
// Trimmed and lower-cased: the form names and queue texts are compared in.
[[nodiscard]] inline std::string lowerTrim(std::string_view s) { return toLower(trimView(s)); }
[[nodiscard]] std::string toUpper(std::string_view s);

// Simple case folding: maps every member of a case class (k, K, U+212A
// KELVIN SIGN; σ, ς, Σ; ß, ẞ) to one representative. Dotted capital I and
// dotless small i stay apart from i and I. Used to compare names ignoring case.
[[nodiscard]] char32_t foldRune(char32_t r) noexcept;
[[nodiscard]] std::string caseFold(std::string_view s);
[[nodiscard]] bool equalFold(std::string_view a, std::string_view b) noexcept;

// Number of code points; each invalid byte counts as one.
[[nodiscard]] std::size_t runeCount(std::string_view s) noexcept;
// The first `n` code points of `s`, bytes unchanged.
[[nodiscard]] std::string_view cutRunesView(std::string_view s, std::size_t n) noexcept;
[[nodiscard]] inline std::string cutRunes(std::string_view s, std::size_t n) {
  return std::string(cutRunesView(s, n));
}
// The longest start of `s` of at most `n` bytes that ends where a character
// ends, so a byte limit never leaves half a character behind.
[[nodiscard]] std::string_view cutBytesView(std::string_view s, std::size_t n) noexcept;
[[nodiscard]] bool isValidUtf8(std::string_view s) noexcept;

[[nodiscard]] inline bool hasPrefix(std::string_view s, std::string_view prefix) noexcept {
  return s.starts_with(prefix);
}
[[nodiscard]] inline bool contains(std::string_view s, std::string_view part) noexcept {
  return s.find(part) != std::string_view::npos;
}

// Splits around every `sep`; an empty `sep` splits after each code point.
// An empty `s` gives one empty piece (for a non-empty sep).
[[nodiscard]] std::vector<std::string> split(std::string_view s, std::string_view sep);
[[nodiscard]] std::string join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace vt::text
