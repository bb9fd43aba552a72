/*
 * Stores drawing calls in the order they arrive instead of painting them, so tests can inspect a
 * frame.
 */
#include "hud/recording_canvas.h"

namespace vt::hud {

void RecordingCanvas::fill(const Rect& r, Color c) { calls_.push_back({DrawCall::Kind::Fill, r, c, {}, {}, {}}); }

void RecordingCanvas::frame(const Rect& r, Color c) { calls_.push_back({DrawCall::Kind::Frame, r, c, {}, {}, {}}); }

void RecordingCanvas::text(std::string_view s, const Rect& r, Color c, const Font& font, Align align) {
  // Copies the characters, because the view may end with the call.
  calls_.push_back({DrawCall::Kind::Text, r, c, std::string(s), font, align});
}

std::vector<std::string> RecordingCanvas::texts() const {
  std::vector<std::string> out;
  for (const DrawCall& c : calls_) {
    if (c.kind == DrawCall::Kind::Text) out.push_back(c.text);
  }
  return out;
}

// Matches the whole text exactly and returns a copy of the first hit.
std::optional<DrawCall> RecordingCanvas::findText(std::string_view s) const {
  for (const DrawCall& c : calls_) {
    if (c.kind == DrawCall::Kind::Text && c.text == s) return c;
  }
  return std::nullopt;
}

}  // namespace vt::hud
