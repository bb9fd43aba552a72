/*
 * Turns lengths given at 96 dpi into device pixels and derives from them the window's first
 * rectangle, its rectangle after a dpi change and the hit area of the close box. Nothing here
 * holds state; each result depends on the arguments alone. The upper dpi limit lives only in the
 * two range checks, while scalePx itself guards just the lower end.
 */
#include "hud/geometry.h"

#include <algorithm>
#include <cstdint>

namespace vt::hud {

int scalePx(int v, int dpi) {
  if (dpi <= kBaseDPI) return v;
  // Integer half-away-from-zero rounding of v * dpi / 96.
  const std::int64_t num = std::int64_t{v} * dpi;
  // Adding half the divisor before dividing rounds to nearest: 5 at 144 gives 720, then (1440 +
  // 96) / 192 = 8. Division truncates toward zero, so the sign is taken off first and put back
  // after.
  const std::int64_t q = (2 * (num < 0 ? -num : num) + kBaseDPI) / (2 * kBaseDPI);
  return static_cast<int>(num < 0 ? -q : q);
}

int acceptSystemDPI(std::optional<int> measured) {
  if (measured && *measured >= kBaseDPI && *measured <= kMaxDPI) return *measured;
  return kBaseDPI;
}

bool acceptsDPIChange(int dpi) { return dpi >= kBaseDPI && dpi <= kMaxDPI; }

Rect workAreaOrScreen(std::optional<Rect> workArea, int screenWidth, int screenHeight) {
  if (workArea && workArea->width() > 0 && workArea->height() > 0) return *workArea;
  return {0, 0, screenWidth > 0 ? screenWidth : 1280, screenHeight > 0 ? screenHeight : 720};
}

Placement computeInitialHUDRect(const Rect& wa, int dpi) {
  int width = scalePx(kDefaultWidth, dpi);
  int height = scalePx(kDefaultHeight, dpi);
  const int rightMargin = scalePx(24, dpi);
  const int topMargin = scalePx(72, dpi);
  // The floors and the 8/16-pixel distances are device pixels, not scaled.
  if (wa.width() > 0 && width > wa.width() - 16) width = std::max(wa.width() - 16, 280);
  if (wa.height() > 0 && height > wa.height() - 16) height = std::max(wa.height() - 16, 180);
  const int x = std::max(wa.right - width - rightMargin, wa.left + 8);
  int y = wa.top + topMargin;
  // Must follow the height limit above, as it uses the shrunk height.
  if (y + height > wa.bottom - 8) y = std::max(wa.bottom - height - 8, wa.top + 8);
  return {x, y, width, height};
}

DPIChangedPlacement computeDPIChangedHUDRect(std::optional<Rect> suggested, int dpi) {
  DPIChangedPlacement out;
  out.rect.width = scalePx(kDefaultWidth, dpi);
  out.rect.height = scalePx(kDefaultHeight, dpi);
  if (suggested) {
    out.rect.x = suggested->left;
    out.rect.y = suggested->top;
    out.hasPosition = true;
  }
  return out;
}

bool onCloseBox(int x, int y, int width, int dpi) {
  return y >= scalePx(4, dpi) && y <= scalePx(30, dpi) && x >= width - scalePx(34, dpi) &&
         x <= width - scalePx(4, dpi);
}

}  // namespace vt::hud
