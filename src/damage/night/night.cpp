#include "damage/night/night.h"

#include <chrono>

#include <fmt/format.h>

#include "damage/engine.h"
#include "damage/engine_core.h"
#include "platform/localtime.h"

namespace vt::damage {

std::string gameNightDate(TimePoint t) {
  // Read the wall clock first and step back a calendar day before 06:00,
  // rather than subtracting six hours from the instant: on the days the
  // clocks change the two differ, and the night must still end at 06:00.
  const vt::platform::LocalTm tm = vt::platform::toLocal(t);
  std::chrono::year_month_day date{std::chrono::year(tm.year), std::chrono::month(unsigned(tm.month)),
                                   std::chrono::day(unsigned(tm.day))};
  if (tm.hour < 6) date = std::chrono::sys_days(date) - std::chrono::days(1);
  return fmt::format("{:04d}-{:02d}-{:02d}", int(date.year()), unsigned(date.month()), unsigned(date.day()));
}

TimePoint EngineCore::now() const { return nowFrom(nowFn); }

std::string EngineCore::todayDateStr() const { return gameNightDate(now()); }

void EngineCore::stampRoundPlayedAtLocked(RoundResult& round, std::int64_t playedAtMs, bool setLabel) const {
  if (playedAtMs <= 0) {
    if (round.PlayedAtMs == 0) round.PlayedAtMs = unixMillis(now());
    return;
  }
  const TimePoint at = fromUnixMillis(playedAtMs);
  round.PlayedAtMs = playedAtMs;
  round.SessionDate = gameNightDate(at);
  if (!setLabel) return;
  const vt::platform::LocalTm tm = vt::platform::toLocal(at);
  // A game of another night carries its date in the label.
  round.CreatedAt = round.SessionDate == todayDateStr()
                        ? fmt::format("{:02d}:{:02d}", tm.hour, tm.minute)
                        : fmt::format("{:02d}-{:02d} {:02d}:{:02d}", tm.month, tm.day, tm.hour, tm.minute);
}

}  // namespace vt::damage
