/*
 * Converts between time texts and clock time points. Parsing checks the fixed date and time fields
 * by position, then moves an index over the optional fraction and the zone, and joins the parts
 * only once the whole text is accepted. Formatting goes the other way and drops the fraction.
 */
#include "updater/timefmt.h"

#include <charconv>
#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace vt::updater::detail {
namespace {

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  std::from_chars(s.data() + pos, s.data() + pos + n, out);
  return true;
}

}  // namespace

std::optional<TimePoint> parseRFC3339(std::string_view s) {
  using namespace std::chrono;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  // Twenty characters, the 19 fixed ones and at least one for the zone, cover every index read
  // after the size test.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return std::nullopt;
  std::size_t pos = 19;
  nanoseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    int64_t value = 0;
    int count = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (count < 9) {
        value = value * 10 + (s[pos] - '0');
        ++count;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales to nanoseconds: ".25" leaves value 25 and count 2, and seven more zeros make
    // 250000000. Digits past the ninth were skipped above.
    for (int i = count; i < 9; ++i) value *= 10;
    frac = nanoseconds(value);
  }
  minutes offset{0};
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh = 0, om = 0;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = hours(oh) + minutes(om);
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // Local time minus its offset is UTC: 12:00 at +02:00 becomes 10:00. Whole seconds keep far
  // years from overflowing before the clamps below.
  const sys_seconds t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) - offset;
  // The clock spans about 292 years either side of 1970 ("0997-..." or
  // "9999-..." would overflow it): a time beyond stays at the clock's end.
  if (t <= floor<seconds>(TimePoint::min()) + seconds(1)) return TimePoint::min();
  // The one-second margin leaves room for the fraction added afterwards.
  if (t >= floor<seconds>(TimePoint::max()) - seconds(1)) return TimePoint::max();
  return time_point_cast<Clock::duration>(t) + duration_cast<Clock::duration>(frac);
}

std::string formatUTCSeconds(TimePoint t) {
  // Floor rounds towards the past, so half a second before 1970 prints as 23:59:59 of 1969.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", secs);
}

}  // namespace vt::updater::detail
