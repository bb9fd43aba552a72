/*
 * Draws fills, one-pixel frames and single-line texts with Cairo and Pango, and turns painted HUD
 * frames into pixels or PNG files. CairoCanvas draws through a context lent by its caller.
 * renderHUD and writeHUDPNG have paintSurface create an image surface and run paintHUD on it, then
 * copy its pixels out or save it. writeImagePNG goes the opposite way, from pixels to a surface.
 * Sizes are checked before a surface is created, and a failure to create or write one is returned
 * as an error.
 */
#include "hud/cairo_canvas.h"

#include <memory>

#include <pango/pangocairo.h>

#include "hud/painter.h"

namespace vt::hud {

namespace {

void setColor(cairo_t* cr, Color c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
// A layout is a GObject, so it is released by dropping a reference, unlike the font description
// below.
struct LayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
struct FontDescDeleter {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

Result<SurfacePtr> paintSurface(int width, int height, int dpi, const HUDState& st,
                                CairoCanvas::TextStats* stats = nullptr) {
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  // Cairo reports failure through the surface's status and never returns null, so a null check
  // would miss it.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return fail(std::string("无法创建 HUD 画布: ") + cairo_status_to_string(cairo_surface_status(surface.get())));
  }
  ContextPtr cr(cairo_create(surface.get()));
  CairoCanvas canvas(cr.get());
  paintHUD(canvas, width, height, dpi, st);
  if (stats) *stats = canvas.stats();
  // The context goes first, then the flush completes any pending drawing, since renderHUD reads
  // the surface's memory directly.
  cr.reset();
  cairo_surface_flush(surface.get());
  return surface;
}

}  // namespace

CairoCanvas::CairoCanvas(cairo_t* cr) : cr_(cr) {}

void CairoCanvas::fill(const Rect& r, Color c) {
  // Cairo accepts negative sizes and would paint a mirrored rectangle, so empty and inverted ones
  // are dropped here.
  if (r.width() <= 0 || r.height() <= 0) return;
  setColor(cr_, c);
  cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
  cairo_fill(cr_);
}

void CairoCanvas::frame(const Rect& r, Color c) {
  if (r.width() <= 0 || r.height() <= 0) return;
  setColor(cr_, c);
  cairo_save(cr_);
  cairo_set_line_width(cr_, 1.0);
  // Cairo centres a line on its path. For edges 0 and 10 the path runs from 0.5 to 9.5, so the
  // line covers exactly pixels 0 and 9; on whole coordinates it would blur across two pixels.
  cairo_rectangle(cr_, r.left + 0.5, r.top + 0.5, r.width() - 1, r.height() - 1);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

void CairoCanvas::text(std::string_view s, const Rect& r, Color c, const Font& font, Align align) {
  if (r.width() <= 0 || r.height() <= 0 || s.empty()) return;
  std::unique_ptr<PangoLayout, LayoutDeleter> layout(pango_cairo_create_layout(cr_));
  std::unique_ptr<PangoFontDescription, FontDescDeleter> desc(pango_font_description_new());
  const std::string families(kFontFamilies);
  pango_font_description_set_family(desc.get(), families.c_str());
  // An absolute size bypasses Pango's own dpi scaling, as the painter asks in pixels. Pango counts
  // in 1/1024 units: 16 pixels become 16384.
  pango_font_description_set_absolute_size(desc.get(), static_cast<double>(font.pixelHeight) * PANGO_SCALE);
  // Pango's weights use the same scale, 400 for normal and 700 for bold, so the number passes
  // straight through.
  pango_font_description_set_weight(desc.get(), static_cast<PangoWeight>(font.weight));
  pango_layout_set_font_description(layout.get(), desc.get());
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  // Both the ellipsis and right alignment work against this width; without it neither takes
  // effect.
  pango_layout_set_width(layout.get(), r.width() * PANGO_SCALE);
  pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  pango_layout_set_alignment(layout.get(), align == Align::Right ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
  pango_layout_set_text(layout.get(), s.data(), static_cast<int>(s.size()));

  int textWidth = 0, textHeight = 0;
  pango_layout_get_pixel_size(layout.get(), &textWidth, &textHeight);
  ++stats_.texts;
  stats_.missingGlyphs += pango_layout_get_unknown_glyphs_count(layout.get());
  if (pango_layout_is_ellipsized(layout.get())) ++stats_.ellipsized;
  if (textHeight > r.height()) ++stats_.tooTall;
  cairo_save(cr_);
  cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
  // Keeps text taller than its cell from spilling into its neighbours. The restore below lifts the
  // clip, which would otherwise narrow all later drawing.
  cairo_clip(cr_);
  setColor(cr_, c);
  // Text 20 high in a cell of 28 starts 4 pixels down; at 32 high it starts 2 above and loses 2 at
  // each end. The x is the left edge even for right-aligned text, which the layout shifts itself.
  cairo_move_to(cr_, r.left, r.top + (r.height() - textHeight) / 2);
  pango_cairo_show_layout(cr_, layout.get());
  cairo_restore(cr_);
}

Result<Image> renderHUD(int width, int height, int dpi, const HUDState& st, CairoCanvas::TextStats* stats) {
  if (width <= 0 || height <= 0) return fail("HUD 画布尺寸无效");
  auto surface = paintSurface(width, height, dpi, st, stats);
  if (!surface) return fail(surface.error());
  Image img{width, height, {}};
  img.pixels.resize(static_cast<std::size_t>(width) * height);
  const unsigned char* data = cairo_image_surface_get_data(surface->get());
  const int stride = cairo_image_surface_get_stride(surface->get());
  for (int y = 0; y < height; ++y) {
    // Rows lie stride bytes apart, which may be more than width * 4.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    // RGB24 keeps each pixel in a native 32-bit word whose top byte is unused; masking it off
    // leaves 0xRRGGBB.
    for (int x = 0; x < width; ++x) img.pixels[static_cast<std::size_t>(y) * width + x] = row[x] & 0xFFFFFF;
  }
  return img;
}

namespace {

Status writeSurface(cairo_surface_t* surface, const std::string& path) {
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    return fail("无法写入 HUD 图片 " + path + ": " + cairo_status_to_string(status));
  }
  return {};
}

}  // namespace

Status writeImagePNG(const std::string& path, const Image& img) {
  // The pixel count must match the size exactly, as at() does no bounds check in the copy below.
  if (img.width <= 0 || img.height <= 0 || img.pixels.size() != static_cast<std::size_t>(img.width) * img.height) {
    return fail("HUD 画布尺寸无效");
  }
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, img.width, img.height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return fail("无法创建 HUD 画布");
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < img.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < img.width; ++x) row[x] = img.at(x, y);
  }
  // Tells Cairo that the memory was changed behind its back, before it reads the surface for the
  // PNG.
  cairo_surface_mark_dirty(surface.get());
  return writeSurface(surface.get(), path);
}

Status writeHUDPNG(const std::string& path, int width, int height, int dpi, const HUDState& st) {
  if (width <= 0 || height <= 0) return fail("HUD 画布尺寸无效");
  auto surface = paintSurface(width, height, dpi, st);
  if (!surface) return fail(surface.error());
  return writeSurface(surface->get(), path);
}

}  // namespace vt::hud
