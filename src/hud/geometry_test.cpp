/*
 * Table-driven GoogleTest checks of scaling, dpi limits, window placement and close-box hits. The
 * expected values are written as plain device pixels, so a change to a default size, margin or
 * rounding rule shows up here as a failed row. The loops use EXPECT, which lets the remaining rows
 * run after a failure.
 */
#include "hud/geometry.h"

#include <gtest/gtest.h>

namespace vt::hud {
namespace {

// Exact halves are the point: 34 at 120 is 42.5 and gives 43, -1 at 144 is -1.5 and gives -2. The
// rows at 72 and 0 dpi pin that nothing is scaled down.
TEST(HudGeometry, ScalePxRoundsHalvesAwayFromZero) {
  struct Case {
    int v, dpi, want;
  } cases[] = {
      {410, 96, 410}, {410, 72, 410},  {410, 0, 410},  {34, 120, 43}, {30, 120, 38}, {-30, 120, -38},
      {410, 144, 615}, {258, 144, 387}, {5, 144, 8},  {1, 144, 2},   {3, 168, 5},   {13, 120, 16},
      {0, 384, 0},    {-1, 144, -2},   {7, 97, 7},
  };
  for (const Case& tc : cases) EXPECT_EQ(scalePx(tc.v, tc.dpi), tc.want) << tc.v << " at " << tc.dpi;
}

// At 300 wide the width becomes 300 - 16 = 284, and x = 300 - 284 - 24 = -8 gives way to 8. At 250
// wide the floor of 280 wins over 234, so the window runs past the right edge.
TEST(HudGeometry, InitialRect) {
  struct Case {
    const char* name;
    Rect workArea;
    int dpi;
    Placement want;
  } cases[] = {
      {"96 dpi", {0, 0, 1920, 1040}, 96, {1920 - 410 - 24, 72, 410, 258}},
      // 615 x 387, 36 from the right edge and 108 from the top.
      {"144 dpi", {0, 0, 2560, 1400}, 144, {2560 - 615 - 36, 108, 615, 387}},
      {"offset work area", {100, 30, 1380, 830}, 144, {1380 - 615 - 36, 138, 615, 387}},
      {"600 wide", {0, 0, 600, 800}, 96, {600 - 410 - 24, 72, 410, 258}},
      {"300 wide", {0, 0, 300, 800}, 96, {8, 72, 284, 258}},
      {"250 wide", {0, 0, 250, 800}, 96, {8, 72, 280, 258}},
      // Too low for the top margin: pushed up to 8 above the bottom, never above top + 8.
      {"low", {0, 0, 1280, 300}, 96, {1280 - 434, 300 - 258 - 8, 410, 258}},
      {"very low", {0, 0, 1280, 150}, 96, {1280 - 434, 8, 410, 180}},
      {"empty work area keeps the default size", {0, 0, 0, 0}, 96, {8, 8, 410, 258}},
  };
  for (const Case& tc : cases) EXPECT_EQ(computeInitialHUDRect(tc.workArea, tc.dpi), tc.want) << tc.name;
}

TEST(HudGeometry, WorkAreaFallsBackToTheScreen) {
  EXPECT_EQ(workAreaOrScreen(Rect{0, 24, 1920, 1080}, 1920, 1080), (Rect{0, 24, 1920, 1080}));
  EXPECT_EQ(workAreaOrScreen(std::nullopt, 1920, 1080), (Rect{0, 0, 1920, 1080}));
  // A work area of zero width counts as missing even though its height is 490.
  EXPECT_EQ(workAreaOrScreen(Rect{10, 10, 10, 500}, 1920, 1080), (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(workAreaOrScreen(std::nullopt, 0, 0), (Rect{0, 0, 1280, 720}));
}

TEST(HudGeometry, DPIRanges) {
  EXPECT_EQ(acceptSystemDPI(std::nullopt), 96);
  EXPECT_EQ(acceptSystemDPI(72), 96);
  EXPECT_EQ(acceptSystemDPI(96), 96);
  EXPECT_EQ(acceptSystemDPI(144), 144);
  EXPECT_EQ(acceptSystemDPI(384), 384);
  // Too large a value falls back to 96; it is not clamped to 384.
  EXPECT_EQ(acceptSystemDPI(400), 96);
  EXPECT_FALSE(acceptsDPIChange(72));
  EXPECT_FALSE(acceptsDPIChange(400));
  EXPECT_TRUE(acceptsDPIChange(96));
  EXPECT_TRUE(acceptsDPIChange(384));
}

TEST(HudGeometry, DPIChangedRect) {
  // The suggested size of 9899 x 9949 is ignored; only its left and top are used.
  EXPECT_EQ(computeDPIChangedHUDRect(Rect{100, 50, 9999, 9999}, 144), (DPIChangedPlacement{{100, 50, 615, 387}, true}));
  // No suggestion: only the size follows the dpi, and no work-area limit applies again.
  EXPECT_EQ(computeDPIChangedHUDRect(std::nullopt, 192), (DPIChangedPlacement{{0, 0, 820, 516}, false}));
}

// Both ends of the box are inclusive. At 96 dpi and width 410 it spans x 376 to 406 and y 4 to 30;
// at 144 dpi and width 615 it spans x 564 to 609 and y 6 to 45.
TEST(HudGeometry, CloseBoxEdges) {
  struct Case {
    int x, y, width, dpi;
    bool want;
  } cases[] = {
      {376, 4, 410, 96, true},   {406, 30, 410, 96, true},  {375, 10, 410, 96, false}, {407, 10, 410, 96, false},
      {390, 3, 410, 96, false},  {390, 31, 410, 96, false}, {564, 6, 615, 144, true},  {563, 6, 615, 144, false},
      {609, 45, 615, 144, true}, {610, 45, 615, 144, false}, {609, 46, 615, 144, false},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(onCloseBox(tc.x, tc.y, tc.width, tc.dpi), tc.want) << tc.x << "," << tc.y << " of " << tc.width << " at " << tc.dpi;
  }
}

}  // namespace
}  // namespace vt::hud
