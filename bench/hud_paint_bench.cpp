// Cost of one HUD frame on the HUD thread, which shares the machine with the
// game: the layout alone (recording canvas) and the full Cairo/Pango paint of
// the busiest sections at 96 and 144 dpi.
#include <benchmark/benchmark.h>

#include <string>

#include "hud/cairo_canvas.h"
#include "hud/geometry.h"
#include "hud/painter.h"
#include "hud/recording_canvas.h"
#include "hud/samples/sample_states.h"

namespace {

using namespace vt::hud;

const HUDState& sample(const std::string& name) {
  static const auto all = samples::all();
  for (const auto& s : all) {
    if (s.name == name) return s.state;
  }
  return all.front().state;
}

void BM_LayoutOnly(benchmark::State& state) {
  const HUDState& st = sample("live");
  for (auto _ : state) {
    RecordingCanvas c;
    paintHUD(c, 410, 258, 96, st);
    benchmark::DoNotOptimize(c.calls().size());
  }
}
BENCHMARK(BM_LayoutOnly);

void BM_CairoFrame(benchmark::State& state, const char* name, int dpi) {
  const HUDState& st = sample(name);
  const int w = scalePx(kDefaultWidth, dpi), h = scalePx(kDefaultHeight, dpi);
  for (auto _ : state) {
    auto img = renderHUD(w, h, dpi, st);
    benchmark::DoNotOptimize(img->pixels.data());
  }
}
BENCHMARK_CAPTURE(BM_CairoFrame, live_96, "live", 96)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CairoFrame, live10_96, "live10", 96)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CairoFrame, solo_144, "solo", 144)->Unit(benchmark::kMillisecond);

}  // namespace
