// Saturating int64 arithmetic: every product and sum is taken in 128 bits and
// pinned to the int64 range, so a hand-edited file or a hostile peer's absurd
// count can never wrap a total around.
#pragma once

#include <cstdint>
#include <limits>

namespace vt {

using WideInt = __int128;

[[nodiscard]] constexpr std::int64_t saturateInt64(WideInt v) noexcept {
  constexpr WideInt lo = std::numeric_limits<std::int64_t>::min();
  constexpr WideInt hi = std::numeric_limits<std::int64_t>::max();
  if (v < lo) return std::numeric_limits<std::int64_t>::min();
  if (v > hi) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

// The one home of saturating int64 arithmetic: counts, damage, amounts, gold.
[[nodiscard]] constexpr std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
  return saturateInt64(static_cast<WideInt>(a) + static_cast<WideInt>(b));
}
[[nodiscard]] constexpr std::int64_t saturatingMul(std::int64_t a, std::int64_t b) noexcept {
  return saturateInt64(static_cast<WideInt>(a) * static_cast<WideInt>(b));
}

}  // namespace vt
