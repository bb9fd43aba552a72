// Stake amounts are int64 hundredths; every product and sum of them is taken
// in 128 bits and pinned to the int64 range, so a hand-edited session file or
// an absurd stake can never wrap a balance around.
#pragma once

#include <cstdint>
#include <limits>

namespace vt::damage {

using WideAmount = __int128;

[[nodiscard]] constexpr std::int64_t saturateAmount(WideAmount v) noexcept {
  constexpr WideAmount lo = std::numeric_limits<std::int64_t>::min();
  constexpr WideAmount hi = std::numeric_limits<std::int64_t>::max();
  if (v < lo) return std::numeric_limits<std::int64_t>::min();
  if (v > hi) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

// The one home of saturating int64 arithmetic: counts, damage, amounts.
[[nodiscard]] constexpr std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
  return saturateAmount(static_cast<WideAmount>(a) + static_cast<WideAmount>(b));
}
[[nodiscard]] constexpr std::int64_t saturatingMul(std::int64_t a, std::int64_t b) noexcept {
  return saturateAmount(static_cast<WideAmount>(a) * static_cast<WideAmount>(b));
}

}  // namespace vt::damage
