// Personal-factor votes: a factor changes once strictly more than two thirds
// of the counted players say yes.
#pragma once

#include <cstdint>
#include <string_view>

#include "damage/types.h"

namespace vt::damage {

inline constexpr const char* kVoteChoicePending = "pending";
inline constexpr const char* kVoteChoiceYes = "yes";
inline constexpr const char* kVoteChoiceNo = "no";

inline constexpr const char* kVoteStatusPending = "pending";
inline constexpr const char* kVoteStatusApproved = "approved";
inline constexpr const char* kVoteStatusRejected = "rejected";
// The ready-made vote of OpenDemoVote. Opened on a real roster it is only a
// showcase: its ballots count, but an approval never changes a real factor.
inline constexpr std::string_view kDemoVoteID = "demo_vote_1";

// Yes votes needed among n voters: 2n/3 + 1 (1 for n <= 0), i.e. strictly
// more than two thirds. Written without 2n so no count can overflow.
[[nodiscard]] constexpr std::int64_t NeededVotes(std::int64_t n) {
  if (n <= 0) return 1;
  return n - n / 3 - (n % 3 != 0 ? 1 : 0) + 1;
}

}  // namespace vt::damage
