// RFC 3339 date-times: the game client's creation dates and the UTC stamps
// the program writes on its own records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace vt {

// "2026-05-01T20:15:09Z", "2026-05-01T22:15:09.123456+02:00": date, "T" (or
// "t"), time with optional fraction, "Z" (or "z") or a numeric offset. Fraction
// digits beyond the clock's resolution are dropped. None for anything else,
// including a day the month does not have.
[[nodiscard]] std::optional<TimePoint> parseRFC3339(std::string_view text);

// The instant in UTC with whole seconds and the zone letter Z
// (2026-05-01T20:15:09Z); the fraction is dropped, not rounded.
[[nodiscard]] std::string formatRFC3339UTC(TimePoint t);

}  // namespace vt
