// Placement and scaling of the HUD window. Every length is given at 96 dpi
// and scaled with scalePx; the rules are pure so both the window code and
// tests use them unchanged.
#pragma once

#include <optional>

#include "hud/canvas.h"

namespace vt::hud {

inline constexpr int kBaseDPI = 96;
inline constexpr int kMaxDPI = 384;
inline constexpr int kDefaultWidth = 410;
inline constexpr int kDefaultHeight = 258;

// v at 96 dpi scaled to `dpi`, rounded half away from zero; dpi 96 or less keeps v.
[[nodiscard]] int scalePx(int v, int dpi);

// The system dpi as measured, or 96 when nothing was measured or it lies outside 96..384.
[[nodiscard]] int acceptSystemDPI(std::optional<int> measured);
// Whether a dpi change to this value is taken (96..384).
[[nodiscard]] bool acceptsDPIChange(int dpi);

// The primary work area, or the screen from (0, 0) when there is none or it
// is empty; a screen that reports no size counts as 1280 x 720.
[[nodiscard]] Rect workAreaOrScreen(std::optional<Rect> workArea, int screenWidth, int screenHeight);

struct Placement {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Placement&) const = default;
};

// The first rectangle: the default size in the top-right corner of the work
// area, shrunk (not below 280 x 180) when the work area is too small.
[[nodiscard]] Placement computeInitialHUDRect(const Rect& workArea, int dpi);

struct DPIChangedPlacement {
  Placement rect;
  bool hasPosition = false;  // false: keep the position, only resize
  bool operator==(const DPIChangedPlacement&) const = default;
};

// After a dpi change: the suggested position when there is one, always the default size.
[[nodiscard]] DPIChangedPlacement computeDPIChangedHUDRect(std::optional<Rect> suggested, int dpi);

// Whether a client point lies on the close box in the top-right corner of a
// window `width` pixels wide; any other point drags the window.
[[nodiscard]] bool onCloseBox(int x, int y, int width, int dpi);

}  // namespace vt::hud
