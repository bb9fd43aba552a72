/*
 * Formats an instant as local time, deriving the zone offset from the difference between the
 * wall-clock reading and the true Unix time.
 */
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "platform/localtime.h"

namespace vt::platform {

std::string formatRFC3339Local(TimePoint t) {
  const LocalTm tm = toLocal(t);
  using namespace std::chrono;
  const sys_days day = year{tm.year} / month{static_cast<unsigned>(tm.month)} /
                       std::chrono::day{static_cast<unsigned>(tm.day)};
  // Counts the local reading as if it were UTC, so at +08:00 it runs 28800 seconds ahead of `t`.
  const std::int64_t wall = duration_cast<seconds>(day.time_since_epoch()).count() +
                            tm.hour * 3600LL + tm.minute * 60LL + tm.second;
  const std::int64_t offset = wall - unixSeconds(t);
  std::string zone = "Z";
  if (offset != 0) {
    // Division keeps the sign, so the magnitude is split instead: -12600 gives "-03:30". Leftover
    // offset seconds are dropped.
    const std::int64_t mag = offset < 0 ? -offset : offset;
    zone = fmt::format("{}{:02d}:{:02d}", offset < 0 ? '-' : '+', mag / 3600, (mag % 3600) / 60);
  }
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}", tm.year, tm.month, tm.day, tm.hour,
                     tm.minute, tm.second, zone);
}

}  // namespace vt::platform
