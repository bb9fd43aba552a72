/*
 * Converts between a time point and local calendar fields, with full years and months from 1 to
 * 12, at whole-second precision.
 */
#include "platform/localtime.h"

#include <time.h>

namespace vt::platform {

LocalTm toLocal(TimePoint t) {
  time_t secs = static_cast<time_t>(unixSeconds(t));
  struct tm tm {};
  ::localtime_r(&secs, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

TimePoint fromLocal(const LocalTm& lt) {
  struct tm tm {};
  tm.tm_year = lt.year - 1900;
  tm.tm_mon = lt.month - 1;
  tm.tm_mday = lt.day;
  tm.tm_hour = lt.hour;
  tm.tm_min = lt.minute;
  tm.tm_sec = lt.second;
  // -1 lets mktime work out from the zone rules whether daylight saving applies.
  tm.tm_isdst = -1;
  time_t secs = ::mktime(&tm);
  return TimePoint(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(secs)));
}

void resetTimezone() { ::tzset(); }

}  // namespace vt::platform
