// Floating-point values in the form the data files have always used: a whole
// value is written without a fraction (100, not 100.0), any other value in its
// shortest round-trip form (33.3).
#pragma once

#include <cmath>
#include <cstdint>

#include "common/json.h"

namespace vt {

// A double as a JSON number. Whole values below 2^53 in magnitude become JSON
// integers, which every double of that size is exactly; -0 becomes 0.
[[nodiscard]] inline Json jsonNumber(double x) {
  constexpr double kExactLimit = 9007199254740992.0;  // 2^53
  if (std::isfinite(x) && std::fabs(x) < kExactLimit && std::trunc(x) == x) {
    return Json(static_cast<std::int64_t>(x));
  }
  return Json(x);
}

}  // namespace vt
