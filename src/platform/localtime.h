#pragma once

#include <string>

#include "common/clock.h"

namespace vt::platform {

// A wall-clock reading in the local time zone; month 1-12, day 1-31.
struct LocalTm {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;

  friend bool operator==(const LocalTm&, const LocalTm&) = default;
};

// Sub-second parts are dropped.
[[nodiscard]] LocalTm toLocal(TimePoint t);

// The instant a local reading names. Out-of-range fields carry over (day 32
// is the next month's first); in a daylight-saving fold or gap the C library
// picks one of the candidates.
[[nodiscard]] TimePoint fromLocal(const LocalTm& tm);

// "2026-12-19T23:05:00+08:00" in the local zone; "Z" for a zero offset.
[[nodiscard]] std::string formatRFC3339Local(TimePoint t);

// Re-reads the time-zone setting (TZ) after it changed.
void resetTimezone();

}  // namespace vt::platform
