/*
 * Converts between RFC 3339 text and the program's clock. Parsing moves one cursor left to right
 * through date, time, fraction and zone, and gives up at the first mismatch. The instant is worked
 * out and range-checked in whole seconds before it is converted to the clock's finer unit.
 * Formatting splits an instant into a UTC day and a time of day.
 */
#include "common/rfc3339.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

namespace vt {

namespace {

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // The cursor and the result change only once all n digits have been accepted.
  pos += n;
  out = v;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<TimePoint> parseRFC3339(std::string_view s) {
  using namespace std::chrono;
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!digits(s, pos, 4, y) || !expect(s, pos, '-') || !digits(s, pos, 2, mo) || !expect(s, pos, '-') ||
      !digits(s, pos, 2, d))
    return std::nullopt;
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't')) return std::nullopt;
  ++pos;
  if (!digits(s, pos, 2, h) || !expect(s, pos, ':') || !digits(s, pos, 2, mi) || !expect(s, pos, ':') ||
      !digits(s, pos, 2, sec))
    return std::nullopt;
  // A leap second (:60) has no place on the system clock.
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;

  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    // Worth of the first fraction digit in nanoseconds, so .5 gives 500,000,000. After the ninth
    // digit the scale is 0, so a longer fraction adds nothing and cannot overflow.
    std::int64_t scale = 100'000'000;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  int offsetSec = 0;
  if (pos >= s.size()) return std::nullopt;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    // The offset is how far local time is ahead of UTC, so it is subtracted below: 12:15:09-08:00
    // has -28800 and becomes 20:15:09.
    offsetSec = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  const sys_seconds wall = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec};
  const auto utc = wall - seconds{offsetSec};
  // The clock counts nanoseconds in 64 bits (years 1678 to 2262); an instant
  // outside that cannot be held and is refused rather than wrapped.
  constexpr seconds kLimit = duration_cast<seconds>(Clock::duration::max()) - seconds{1};
  // The one second held back in kLimit leaves room for the fraction added after this check.
  if (utc.time_since_epoch() > kLimit || utc.time_since_epoch() < -kLimit) return std::nullopt;
  return time_point_cast<Clock::duration>(utc) + duration_cast<Clock::duration>(nanoseconds{nanos});
}

std::string formatRFC3339UTC(TimePoint t) {
  using namespace std::chrono;
  // Floor, not truncation, matters before 1970: -1 ms becomes second -1, then day -1, leaving
  // 86399 seconds, or 23:59:59.
  const auto secs = floor<seconds>(t);
  const auto dayStart = floor<days>(secs);
  const year_month_day ymd{dayStart};
  const hh_mm_ss<seconds> hms{secs - dayStart};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

}  // namespace vt
