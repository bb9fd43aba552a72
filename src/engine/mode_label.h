#pragma once

// The match format's short label as the room and the HUD show it.

#include <string>
#include <string_view>

namespace vt::engine {

[[nodiscard]] inline std::string ModeLabel(std::string_view mode) {
  if (mode == "2+2") return "2+2";
  if (mode == "solo") return "各自为战";
  if (mode == "custom10") return "十人自定义";
  return "212";
}

}  // namespace vt::engine
