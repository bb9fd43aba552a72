// Looking players up on a roster.
#pragma once

#include <string_view>
#include <vector>

#include "damage/types.h"

namespace vt::damage {

// The player with exactly this id, or null.
[[nodiscard]] inline const Player* findPlayer(const std::vector<Player>& roster, std::string_view id) {
  for (const Player& p : roster) {
    if (p.ID == id) return &p;
  }
  return nullptr;
}

[[nodiscard]] inline Player* findPlayer(std::vector<Player>& roster, std::string_view id) {
  for (Player& p : roster) {
    if (p.ID == id) return &p;
  }
  return nullptr;
}

}  // namespace vt::damage
