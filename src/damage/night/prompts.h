// Texts of the table-switch prompt.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vt::damage {

// "换下 2 人、新进 1 人", "2 人离队", "新进 1 人" or "队友变动".
[[nodiscard]] std::string formatLobbyDeltaCN(std::int64_t left, std::int64_t joined);

// Whole minutes, the rest dropped: "1 分钟" (at most a minute), "59 分钟",
// "2 小时 5 分", "2 小时", "1 天 3 小时", "2 天".
[[nodiscard]] std::string formatGapDurationCN(std::chrono::milliseconds gap);

}  // namespace vt::damage
