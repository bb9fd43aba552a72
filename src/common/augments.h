// Augments whose pick is flagged as banned at the table.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vt {

struct BannedAugment {
  std::string APIName;  // the game's internal name
  std::string CNName;   // Chinese name shown to the table
  std::string Tier;     // Chinese rarity label
};

// Augment id to entry; fixed at start and never changed.
[[nodiscard]] const std::map<std::int64_t, BannedAugment>& bannedAugmentTable();

}  // namespace vt
