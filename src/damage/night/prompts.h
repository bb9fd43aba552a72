// The two prompts that follow the clock as well as the night, and the
// texts of the table-switch prompt.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "damage/night/round_list.h"
#include "damage/types.h"

namespace vt::damage {

// What the prompts are read from: the night as its snapshot shows it, and
// the dates and dismissals the snapshot does not carry. Views only; the
// night (or the snapshot) must outlive it.
struct PromptSource {
  bool isDemo = false;
  std::string_view rosterSource;
  const std::vector<Player>& players;
  const RoundList& history;
  std::string_view sessionDate;
  std::string_view lastRoundAt;
  std::string_view overnightDismissedDate;
  std::string_view tableSwitchDismissedSig;
};

// The session still holds an earlier game night than the one `now` is in.
[[nodiscard]] std::optional<OvernightLedgerInfo> overnightPrompt(const PromptSource& night, TimePoint now);
// The lobby or the hours since the last game suggest a new table; never
// beside the overnight prompt.
[[nodiscard]] std::optional<TableSwitchInfo> tableSwitchPrompt(const PromptSource& night, TimePoint now);

// "换下 2 人、新进 1 人", "2 人离队", "新进 1 人" or "队友变动".
[[nodiscard]] std::string formatLobbyDeltaCN(std::int64_t left, std::int64_t joined);

// Whole minutes, the rest dropped: "1 分钟" (at most a minute), "59 分钟",
// "2 小时 5 分", "2 小时", "1 天 3 小时", "2 天".
[[nodiscard]] std::string formatGapDurationCN(std::chrono::milliseconds gap);

}  // namespace vt::damage
