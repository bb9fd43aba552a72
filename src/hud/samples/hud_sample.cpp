// Paints the sample HUD states to PNG files, or shows them one after the
// other in the HUD window, to look at the HUD without a game.
//
//   vt_hud_sample [-dpi N] OUTDIR         writes OUTDIR/<sample>.png
//   vt_hud_sample [-dpi N] -window SECS   shows each sample for SECS seconds

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "hud/cairo_canvas.h"
#include "hud/controller.h"
#include "hud/geometry.h"
#include "hud/samples/sample_states.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: vt_hud_sample [-dpi N] OUTDIR | [-window SECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vt::hud;
  int dpi = kBaseDPI;
  int windowSeconds = 0;
  std::string outDir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-dpi" && i + 1 < argc) {
      dpi = std::atoi(argv[++i]);
    } else if (a == "-window" && i + 1 < argc) {
      windowSeconds = std::atoi(argv[++i]);
    } else if (!a.empty() && a[0] != '-' && outDir.empty()) {
      outDir = a;
    } else {
      return usage();
    }
  }
  if (windowSeconds <= 0 && outDir.empty()) return usage();

  if (windowSeconds > 0) {
    Controller hud;
    hud.Start(true);
    if (!hud.HasWindow()) {
      std::fprintf(stderr, "no desktop to show the HUD on (is DISPLAY set?)\n");
      return 1;
    }
    for (const auto& s : samples::all()) {
      std::printf("%s\n", s.name.c_str());
      std::fflush(stdout);
      hud.Update(s.state);
      std::this_thread::sleep_for(std::chrono::seconds(windowSeconds));
      if (!hud.IsVisible()) break;  // closed with the close box
    }
    hud.Close();
    return 0;
  }

  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  const int w = scalePx(kDefaultWidth, dpi), h = scalePx(kDefaultHeight, dpi);
  for (const auto& s : samples::all()) {
    const std::string path = (std::filesystem::path(outDir) / (s.name + ".png")).string();
    if (auto r = writeHUDPNG(path, w, h, dpi, s.state); !r) {
      std::fprintf(stderr, "%s\n", r.error().fullText().c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
