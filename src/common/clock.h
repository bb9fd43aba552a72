#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vt {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;
// Injected wherever "now" matters, so tests can run a night in milliseconds.
using NowFn = std::function<TimePoint()>;

// Floor division, so instants before 1970 round down like Unix time does.
[[nodiscard]] inline int64_t unixSeconds(TimePoint t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}
[[nodiscard]] inline int64_t unixMillis(TimePoint t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
[[nodiscard]] inline int64_t unixNanos(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Saturates at the ends of what a TimePoint holds (about the years 1678 and
// 2262 with nanosecond ticks), so a stored instant from a damaged file never
// overflows.
[[nodiscard]] inline TimePoint fromUnixMillis(int64_t ms) {
  using Ms = std::chrono::milliseconds;
  constexpr int64_t lo = std::chrono::duration_cast<Ms>(Clock::duration::min()).count() + 1;
  constexpr int64_t hi = std::chrono::duration_cast<Ms>(Clock::duration::max()).count() - 1;
  return TimePoint(std::chrono::duration_cast<Clock::duration>(Ms(ms < lo ? lo : ms > hi ? hi : ms)));
}
[[nodiscard]] inline TimePoint fromUnixNanos(int64_t ns) {
  return TimePoint(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

// The time from `fn` when one is set, else the system clock.
[[nodiscard]] inline TimePoint nowFrom(const NowFn& fn) { return fn ? fn() : Clock::now(); }

}  // namespace vt
