#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace vt::updater::detail {

// Reads "2026-01-02T03:04:05Z", with fractional seconds and a numeric zone too.
// A time the clock cannot hold (before 1678 or after 2261) gives its first or last instant.
[[nodiscard]] std::optional<TimePoint> parseRFC3339(std::string_view text);

// "2026-01-02T03:04:05Z": UTC to the second.
[[nodiscard]] std::string formatUTCSeconds(TimePoint t);

}  // namespace vt::updater::detail
