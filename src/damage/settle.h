// Scoring rules shared by every road that settles a game.
#pragma once

#include <cstdint>

#include "damage/types.h"

namespace vt::damage {

// One player's scored damage: 0 for raw <= 0, else
// (raw × clamp(factor, 100..500) × max(multiplier, 1) + 50) / 100, rounded
// down. Computed wide and saturated at INT64_MAX, so no input overflows.
[[nodiscard]] std::int64_t ComputeScoredDamage(std::int64_t raw, Factor factor, std::int64_t multiplier);

// Rounds to one decimal, halves away from zero (6.25 -> 6.3, -6.25 -> -6.3).
[[nodiscard]] double round1(double x);

}  // namespace vt::damage
