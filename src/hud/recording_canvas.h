// A canvas that keeps every call, so tests can check a frame call by call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hud/canvas.h"

namespace vt::hud {

struct DrawCall {
  enum class Kind { Fill, Frame, Text };
  Kind kind = Kind::Fill;
  Rect rect;
  Color color;
  std::string text;  // Text only
  Font font;         // Text only
  Align align = Align::Left;
  bool operator==(const DrawCall&) const = default;
};

class RecordingCanvas : public Canvas {
 public:
  void fill(const Rect& r, Color c) override;
  void frame(const Rect& r, Color c) override;
  void text(std::string_view s, const Rect& r, Color c, const Font& font, Align align) override;

  [[nodiscard]] const std::vector<DrawCall>& calls() const { return calls_; }
  // The texts in drawing order.
  [[nodiscard]] std::vector<std::string> texts() const;
  // The first text call with exactly this text.
  [[nodiscard]] std::optional<DrawCall> findText(std::string_view s) const;

 private:
  std::vector<DrawCall> calls_;
};

}  // namespace vt::hud
