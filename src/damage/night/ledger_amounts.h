// Stake amounts are int64 hundredths; every product and sum of them is taken
// in 128 bits and pinned to the int64 range, so a hand-edited session file or
// an absurd stake can never wrap a balance around.
#pragma once

#include <cstdint>

#include "common/saturating.h"

namespace vt::damage {

using WideAmount = WideInt;

[[nodiscard]] constexpr std::int64_t saturateAmount(WideAmount v) noexcept { return saturateInt64(v); }

using vt::saturatingAdd;
using vt::saturatingMul;

}  // namespace vt::damage
