#include "hud/cairo_canvas.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "hud/geometry.h"
#include "hud/painter.h"
#include "hud/samples/sample_states.h"

namespace vt::hud {
namespace {

std::uint32_t rgb(Color c) { return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b; }

// Every sample at 96 and 144 dpi: painted, written under the build tree for
// a look by eye, every character covered by a font and every line within its cell.
TEST(HudCairo, PaintsEverySampleToPNG) {
  const std::filesystem::path dir = std::filesystem::current_path() / "hud_png";
  std::filesystem::create_directories(dir);
  for (int dpi : {96, 144}) {
    const int w = scalePx(kDefaultWidth, dpi), h = scalePx(kDefaultHeight, dpi);
    for (const auto& s : samples::all()) {
      SCOPED_TRACE(s.name + " at " + std::to_string(dpi));
      const std::string path = (dir / (s.name + (dpi == 96 ? "" : "@" + std::to_string(dpi)) + ".png")).string();
      ASSERT_TRUE(writeHUDPNG(path, w, h, dpi, s.state)) << path;
      EXPECT_GT(std::filesystem::file_size(path), 1000u);

      CairoCanvas::TextStats stats;
      auto img = renderHUD(w, h, dpi, s.state, &stats);
      ASSERT_TRUE(img);
      EXPECT_GT(stats.texts, 5);
      EXPECT_EQ(stats.missingGlyphs, 0);
      EXPECT_EQ(stats.tooTall, 0);
      // The border, the header strip and the body background.
      EXPECT_EQ(img->at(0, 0), rgb(palette::kAccent));
      EXPECT_EQ(img->at(w - 1, h / 2), rgb(palette::kAccent));
      EXPECT_EQ(img->at(2, 2), rgb(palette::kHeader));
      EXPECT_EQ(img->at(2, h - 30 * dpi / 96), rgb(palette::kBackground));
    }
  }
}

TEST(HudCairo, LongTextsEndInAnEllipsisInsideTheirCell) {
  for (const auto& s : samples::all()) {
    if (s.name != "live") continue;
    CairoCanvas::TextStats stats;
    auto img = renderHUD(410, 258, 96, s.state, &stats);
    ASSERT_TRUE(img);
    EXPECT_EQ(stats.ellipsized, 1);  // the long name
    // Nothing of the cut name spills into the K/D/A column's left gap (x 206..208).
    const int rowTop = 64 + 2 * 30;
    for (int y = rowTop; y < rowTop + 28; ++y) {
      for (int x = 206; x < 208; ++x) EXPECT_EQ(img->at(x, y), rgb(palette::kBackground)) << x << "," << y;
    }
  }
}

TEST(HudCairo, TextIsDrawnInItsColour) {
  HUDState st;
  st.StatusDetail = "已连上本机 LOL 客户端 (端口 51234)";
  auto img = renderHUD(410, 258, 96, st);
  ASSERT_TRUE(img);
  int textPixels = 0;
  for (int y = 72; y < 102; ++y) {
    for (int x = 14; x < 396; ++x) textPixels += (img->at(x, y) >> 8 & 0xFF) > 0xC0;  // bright as the text colour
  }
  EXPECT_GT(textPixels, 200);
  for (int y = 110; y < 258 - 30; ++y) {
    for (int x = 14; x < 396; ++x) ASSERT_LT(img->at(x, y) >> 8 & 0xFF, 0xE0);  // the muted and coloured lines are dimmer
  }
}

TEST(HudCairo, RejectsAnEmptyImage) {
  EXPECT_FALSE(renderHUD(0, 10, 96, HUDState{}));
  EXPECT_FALSE(writeHUDPNG("/nonexistent-dir/x.png", 410, 258, 96, HUDState{}));
}

}  // namespace
}  // namespace vt::hud
