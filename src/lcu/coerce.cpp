/*
 * Reads numbers and texts out of loosely typed values, giving 0 or empty text for what cannot be
 * read. The integer readers choose a parser by the kind of value, and floating-point input goes
 * through fromDouble, which settles sign, rounding and range in one place. asString works the
 * other way and keeps number literals as written, so long ids lose no digits. The remaining
 * helpers are small pure functions that share no changing state.
 */
#include "lcu/coerce.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/text.h"

namespace vt::lcu {

namespace {

// 2^63: the first double that no longer fits a signed 64-bit integer.
constexpr double kInt64Limit = 9223372036854775808.0;

// A base-10 signed 64-bit integer: an optional sign and digits, nothing else.
bool parseInt64(std::string_view s, std::int64_t& out) {
  // from_chars accepts a minus sign but no plus. The plus is dropped only before a digit, so "+-1"
  // is not read as -1.
  if (s.size() > 1 && s.front() == '+' && s[1] >= '0' && s[1] <= '9') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// A decimal floating-point number with optional sign, fraction and exponent
// (also "inf" and "nan", which the caller turns into 0).
bool parseDouble(std::string_view s, double& out) {
  // Looser than the integer parser, so that "+.5" is read. A second sign keeps the plus in place,
  // and from_chars then refuses the text.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
  // The end pointer must reach the end of the text: "12abc" parses as 12 without an error but
  // stops early.
  return ec == std::errc() && p == s.data() + s.size();
}

std::int64_t fromDouble(double d) {
  // The sign is tested before rounding: -0.3 is negative and reads as 0.
  if (!std::isfinite(d) || d < 0) return 0;
  // Adding 0.5 and truncating would turn 0.49999999999999994 into 1; std::round gives 0.
  const double r = std::round(d);
  // Out of range is as unreadable as a broken text.
  if (r >= kInt64Limit) return 0;
  return static_cast<std::int64_t>(r);
}

std::int64_t fromLiteral(std::string_view lit) {
  std::int64_t i = 0;
  // The integer parse comes first because a double cannot hold ids such as 4611686018427387905
  // exactly. An integer too large for it falls through to the double parse and ends as 0 there.
  if (parseInt64(lit, i)) return i < 0 ? 0 : i;
  double d = 0;
  if (parseDouble(lit, d)) return fromDouble(d);
  return 0;
}

std::string doubleText(double d) {
  if (std::isnan(d)) return "NaN";
  if (!std::isfinite(d)) return {};
  // Fixed notation can need 309 digits before the point, or well over 300 after it for the tiniest
  // values.
  char buf[400];
  // The bound keeps the cast within range. Larger whole values such as 1e20 take the fixed
  // notation below.
  if (std::trunc(d) == d && std::fabs(d) < kInt64Limit) {
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(d));
    return std::string(buf, p);
  }
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buf, p);
}

}  // namespace

std::string asString(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String:
    case Value::Kind::Number:
      return v.text();
    case Value::Kind::Int:
      return std::to_string(v.intValue());
    case Value::Kind::Double:
      return doubleText(v.doubleValue());
    default:
      return {};
  }
}

std::string AsIDString(const Value& v) { return text::trim(asString(v)); }

std::int64_t safeInt(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String: {
      double d = 0;
      // The detour through double makes the text "9223372036854775807" round up to 2^63 and read
      // as 0; safeInt64 reads it exactly.
      return parseDouble(text::trimView(v.text()), d) ? fromDouble(d) : 0;
    }
    case Value::Kind::Number:
      return fromLiteral(v.text());
    case Value::Kind::Int:
      return v.intValue() < 0 ? 0 : v.intValue();
    case Value::Kind::Double:
      return fromDouble(v.doubleValue());
    default:
      return 0;
  }
}

std::int64_t safeInt64(const Value& v) {
  if (v.isString()) {
    std::int64_t i = 0;
    return parseInt64(text::trimView(v.text()), i) && i > 0 ? i : 0;
  }
  // Only texts are held to plain integers: the number literal 1e3 gives 1000 here, while the text
  // "1e3" gives 0.
  return safeInt(v);
}

const Value& asMap(const Value& v) noexcept {
  // Static, so the returned reference stays valid after the call. For an object the reference is
  // to the argument itself, which must outlive its use.
  static const Value none;
  return v.isObject() ? v : none;
}

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    std::string_view s = text::trimView(t);
    if (!s.empty()) return std::string(s);
  }
  return {};
}

std::int64_t firstPositiveInt(std::initializer_list<std::int64_t> values) noexcept {
  for (std::int64_t v : values) {
    if (v >= 1) return v;
  }
  return 0;
}

std::string_view teamIDToSide(std::int64_t teamID) noexcept {
  if (teamID == 100) return "blue";
  if (teamID == 200) return "red";
  return {};
}

bool HasAnyAugments(const std::vector<MatchIngestPlayer>& players) noexcept {
  for (const auto& p : players) {
    if (!p.Augments.empty()) return true;
  }
  return false;
}

}  // namespace vt::lcu
