// The game-night clock: a night runs from 06:00 local time to 05:59 the next
// morning and carries the date of its evening, so late games stay with the
// night they belong to.
#pragma once

#include <string>

#include "common/clock.h"

namespace vt::damage {

// The date of the night `t` belongs to, as YYYY-MM-DD: its local date, or
// the day before when the local clock reads earlier than 06:00. Dates in
// this form compare correctly as plain text.
[[nodiscard]] std::string gameNightDate(TimePoint t);

// The same, for the other areas (match tables group recent games by night).
[[nodiscard]] inline std::string GameNightDate(TimePoint t) { return gameNightDate(t); }

}  // namespace vt::damage
