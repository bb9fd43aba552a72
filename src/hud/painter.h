// One frame of the native HUD: a header strip with title, status badge and
// close glyph, a body showing the first of six sections that applies, and a
// one-line footer. Pure: all drawing goes through the Canvas.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hud/canvas.h"
#include "hud/state.h"

namespace vt::hud {

namespace palette {
inline constexpr Color kBackground{0x26, 0x26, 0x24};
inline constexpr Color kHeader{0x30, 0x2F, 0x2C};
inline constexpr Color kStripe{0x2C, 0x2B, 0x28};
inline constexpr Color kAccent{0xD9, 0x77, 0x57};
inline constexpr Color kText{0xF4, 0xF2, 0xEC};
inline constexpr Color kMuted{0x9C, 0x98, 0x8D};
inline constexpr Color kGreen{0x5B, 0xB9, 0x8C};
inline constexpr Color kRed{0xE0, 0x6C, 0x75};
}  // namespace palette

// The three fonts at a dpi.
[[nodiscard]] Font titleFont(int dpi);
[[nodiscard]] Font bodyFont(int dpi);
[[nodiscard]] Font smallFont(int dpi);

enum class BadgeTone { Gold, Emerald, Muted };

struct Badge {
  std::string text;
  BadgeTone tone = BadgeTone::Muted;
  bool operator==(const Badge&) const = default;
};

// Whether the live table is wanted: an active live record while the game is
// not already ending.
[[nodiscard]] bool isLiveShown(const HUDState& st);
[[nodiscard]] Badge formatHUDBadge(bool liveShown, const HUDState& st);

// 9999 and below as plain digits, from 10000 on as thousands with one decimal ("12.3k").
[[nodiscard]] std::string formatCompactNum(std::int64_t n);
// Digits grouped by three with "," ("-1,234").
[[nodiscard]] std::string formatExactNum(std::int64_t n);
// "Name#Tag" shows "Name"; a name that starts with "#" stays whole.
[[nodiscard]] std::string shortName(std::string_view name);

// Paints a width x height frame at `dpi`; nothing when either side is 0 or less.
void paintHUD(Canvas& canvas, int width, int height, int dpi, const HUDState& st);

}  // namespace vt::hud
