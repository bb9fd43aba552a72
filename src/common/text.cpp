/*
 * Decodes, trims, folds, counts, cuts and splits UTF-8 text one code point at a time. decodeRune()
 * is the base: the forward walks advance by the width it returns, which is at least 1 for
 * non-empty input, so they end even on broken bytes. Case mapping of strings goes through
 * mapRunes(), which re-encodes each result, while trims and cuts return views into the caller's
 * bytes and are valid only as long as those are. Unicode tables come from utf8proc; ASCII is
 * answered without it.
 */
#include "common/text.h"

#include <utf8proc.h>

namespace vt::text {
namespace {

constexpr bool isCont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Width 1 makes the caller try again at the very next byte, so a cut-off E2 82 reads as two
// invalid bytes.
constexpr DecodedRune kInvalid{kReplacementChar, 1};

// Applies a per-code-point mapping, writing invalid bytes as U+FFFD.
template <class Map>
std::string mapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // The mapping must keep ASCII within ASCII, since its result is written as one byte.
      out.push_back(static_cast<char>(map(c)));
      ++i;
      continue;
    }
    DecodedRune d = decodeRune(s.substr(i));
    appendRune(out, map(d.rune));
    i += d.width;
  }
  return out;
}

}  // namespace

DecodedRune decodeRune(std::string_view s) noexcept {
  if (s.empty()) return {kReplacementChar, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};

  // Second-byte bounds rule out overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  std::size_t len;
  char32_t r;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    r = b0 & 0x0F;
    // E0 9F BF would be 7FF, which fits two bytes; ED A0 80 would be the surrogate D800.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    r = b0 & 0x07;
    // F0 8F BF BF would be FFFF, which fits three bytes; F4 90 80 80 would be 110000.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  if (n < 2 || p[1] < lo || p[1] > hi) return kInvalid;
  // Each continuation byte adds six bits: in hex, E2 82 AC gives 2, then 82, then 20AC.
  r = (r << 6) | (p[1] & 0x3F);
  for (std::size_t k = 2; k < len; ++k) {
    if (k >= n || !isCont(p[k])) return kInvalid;
    r = (r << 6) | (p[k] & 0x3F);
  }
  return {r, len};
}

DecodedRune decodeLastRune(std::string_view s) noexcept {
  if (s.empty()) return {kReplacementChar, 0};
  const std::size_t end = s.size();
  if (static_cast<unsigned char>(s[end - 1]) < 0x80) {
    return {static_cast<unsigned char>(s[end - 1]), 1};
  }
  // Step back over at most three continuation bytes to a possible start.
  std::size_t start = end - 1;
  const std::size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && isCont(static_cast<unsigned char>(s[start]))) --start;
  DecodedRune d = decodeRune(s.substr(start));
  // The sequence found must stop exactly at the end: for E2 82 AC 82 the step back reaches E2,
  // whose width 3 falls short of 4, so the last byte alone is reported as invalid.
  if (start + d.width != end) return kInvalid;
  return d;
}

void appendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementChar;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool isSpaceRune(char32_t r) noexcept {
  // Tab, line feed and U+0085 are control characters by category, so the category test below would
  // miss them.
  if (r <= 0xFF) {
    switch (r) {
      case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
      case 0x85: case 0xA0:
        return true;
      default:
        return false;
    }
  }
  if (r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

std::string_view trimLeftView(std::string_view s) noexcept {
  while (!s.empty()) {
    DecodedRune d = decodeRune(s);
    // An invalid byte decodes as U+FFFD, which is not space, so it stops the trim.
    if (!isSpaceRune(d.rune)) break;
    s.remove_prefix(d.width);
  }
  return s;
}

std::string_view trimRightView(std::string_view s) noexcept {
  while (!s.empty()) {
    DecodedRune d = decodeLastRune(s);
    if (!isSpaceRune(d.rune)) break;
    s.remove_suffix(d.width);
  }
  return s;
}

std::string_view trimView(std::string_view s) noexcept { return trimRightView(trimLeftView(s)); }

char32_t toLowerRune(char32_t r) noexcept {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  if (r > 0x10FFFF) return r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

char32_t toUpperRune(char32_t r) noexcept {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  // utf8proc maps ß to U+1E9E, but ß has no simple upper case in the
  // Unicode data; keep it so upper-casing agrees with other implementations.
  if (r > 0x10FFFF || r == 0xDF) return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

std::string toLower(std::string_view s) { return mapRunes(s, toLowerRune); }
std::string toUpper(std::string_view s) { return mapRunes(s, toUpperRune); }

// ß stays ß through both steps and U+1E9E lowers to ß, so the two fold alike.
char32_t foldRune(char32_t r) noexcept {
  if (r < 0x80) return toLowerRune(r);
  // These two have no simple folding; upper-then-lower would wrongly join them with i/I.
  if (r == 0x130 || r == 0x131) return r;
  // Lower of upper joins every member of a case class, including the
  // odd ones out such as U+212A KELVIN SIGN, final sigma and U+1E9E.
  return toLowerRune(toUpperRune(r));
}

std::string caseFold(std::string_view s) { return mapRunes(s, foldRune); }

bool equalFold(std::string_view a, std::string_view b) noexcept {
  while (!a.empty() && !b.empty()) {
    DecodedRune da = decodeRune(a);
    DecodedRune db = decodeRune(b);
    if (da.rune != db.rune && foldRune(da.rune) != foldRune(db.rune)) return false;
    // Each side moves by its own width, as letters that fold alike may differ in length: k takes
    // one byte, U+212A three.
    a.remove_prefix(da.width);
    b.remove_prefix(db.width);
  }
  return a.empty() && b.empty();
}

std::size_t runeCount(std::string_view s) noexcept {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(decodeRune(s).width);
    ++n;
  }
  return n;
}

std::string_view cutRunesView(std::string_view s, std::size_t n) noexcept {
  std::size_t pos = 0;
  for (std::size_t k = 0; k < n && pos < s.size(); ++k) pos += decodeRune(s.substr(pos)).width;
  return s.substr(0, pos);
}

std::string_view cutBytesView(std::string_view s, std::size_t n) noexcept {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t w = decodeRune(s.substr(pos)).width;
    // For "ab中" and n = 4, pos is 2 and w is 3; 5 exceeds 4, so the cut stays at 2.
    if (pos + w > n) break;
    pos += w;
  }
  return s.substr(0, pos);
}

bool isValidUtf8(std::string_view s) noexcept {
  while (!s.empty()) {
    DecodedRune d = decodeRune(s);
    // A real U+FFFD in the text is three bytes wide, so width 1 marks a decoding error.
    if (d.rune == kReplacementChar && d.width == 1) return false;
    s.remove_prefix(d.width);
  }
  return true;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  if (sep.empty()) {
    // Pieces are cut from the original bytes, so invalid ones stay as they are; an empty s gives
    // no pieces here.
    for (auto [r, off, width] : runes(s)) parts.emplace_back(s.substr(off, width));
    return parts;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    parts.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  // The rest after the last separator is added even when empty, so there is one more piece than
  // separators matched.
  parts.emplace_back(s.substr(start));
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace vt::text
