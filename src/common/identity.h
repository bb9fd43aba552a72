// Identity helpers shared by every area that keeps or compares game accounts.
#pragma once

#include <string>
#include <string_view>

namespace vt {

// The game client's placeholder for "no account".
inline constexpr std::string_view kZeroPUUID = "00000000-0000-0000-0000-000000000000";

// A PUUID trimmed of white space; the all-zero placeholder gives the empty
// text. Case is kept and the form is not checked.
[[nodiscard]] std::string CleanPUUID(std::string_view puuid);

}  // namespace vt
