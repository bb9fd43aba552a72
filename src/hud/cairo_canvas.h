// The canvas on Cairo with Pango text: draws HUD frames into X windows (see
// platform/overlay_window.h) and into images and PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <cairo.h>

#include "common/error.h"
#include "hud/canvas.h"
#include "hud/state.h"

namespace vt::hud {

// The face of every HUD font, as a Pango family list: the Windows UI font
// where it is installed, else the CJK face from fonts-noto-cjk.
inline constexpr std::string_view kFontFamilies = "Microsoft YaHei UI,Noto Sans CJK SC";

class CairoCanvas : public Canvas {
 public:
  // Draws through `cr`, which the caller owns and keeps alive.
  explicit CairoCanvas(cairo_t* cr);
  void fill(const Rect& r, Color c) override;
  void frame(const Rect& r, Color c) override;
  void text(std::string_view s, const Rect& r, Color c, const Font& font, Align align) override;

  // What the texts so far came to, to check that fonts cover them and cells hold them.
  struct TextStats {
    int texts = 0;
    int missingGlyphs = 0;  // characters no installed font has
    int ellipsized = 0;     // cut at the end to fit their cell
    int tooTall = 0;        // taller than their cell, so cut at top or bottom
  };
  [[nodiscard]] const TextStats& stats() const { return stats_; }

 private:
  cairo_t* cr_;
  TextStats stats_;
};

// A painted frame: width x height pixels, each 0xRRGGBB, row by row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  [[nodiscard]] std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

[[nodiscard]] Result<Image> renderHUD(int width, int height, int dpi, const HUDState& st,
                                      CairoCanvas::TextStats* stats = nullptr);
// Writes pixels as a PNG file (a window's screenshot, say).
[[nodiscard]] Status writeImagePNG(const std::string& path, const Image& img);
// Paints the frame and writes it as a PNG file.
[[nodiscard]] Status writeHUDPNG(const std::string& path, int width, int height, int dpi, const HUDState& st);

}  // namespace vt::hud
