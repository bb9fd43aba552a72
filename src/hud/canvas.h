// The painter's drawing surface: solid fills, one-pixel frames and one-line
// text cells. Kept this small so the frame can be drawn by Cairo here, by GDI
// on Windows and by a recorder in tests.
#pragma once

#include <cstdint>
#include <string_view>

namespace vt::hud {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Color&) const = default;
};

// Edges in pixels; right and bottom are exclusive.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  [[nodiscard]] int width() const { return right - left; }
  [[nodiscard]] int height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

enum class FontRole { Title, Body, Small };
enum class Align { Left, Right };

// A font as the painter asks for it: its role, the glyph height in pixels
// (without internal leading) and the weight (400 regular, 700 bold). The face
// is the canvas's choice.
struct Font {
  FontRole role = FontRole::Body;
  int pixelHeight = 0;
  int weight = 400;
  bool operator==(const Font&) const = default;
};

class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void fill(const Rect& r, Color c) = 0;
  // A one-pixel border just inside `r`.
  virtual void frame(const Rect& r, Color c) = 0;
  // One line, vertically centred in `r`, cut with "…" at the end when too long.
  virtual void text(std::string_view s, const Rect& r, Color c, const Font& font, Align align) = 0;
};

}  // namespace vt::hud
