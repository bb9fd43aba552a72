// Entry point. The one-shot flags and the demo night exist so far; the real
// start-up (game client, control panel, HUD, tray) is wired in later.

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "common/version.h"
#include "damage/engine.h"

namespace {

#if defined(_WIN32)
constexpr std::string_view kOS = "windows";
#else
constexpr std::string_view kOS = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view kArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kArch = "arm64";
#else
constexpr std::string_view kArch = "unknown";
#endif

void printUsage() {
  fmt::print(stderr,
             "Usage of vantorell:\n"
             "  -demo\n"
             "    \tLaunch with built-in 5-player 2+2+1 showcase data\n"
             "  -version\n"
             "    \tPrint version and exit\n");
}

// Accepts "-name" and "--name" like the rest of the flag handling will.
std::string_view flagName(std::string_view arg) {
  if (arg.starts_with("--")) return arg.substr(2);
  if (arg.starts_with("-")) return arg.substr(1);
  return {};
}

// Shows the built-in five-player night: the engine settles the demo games
// through the real settlement, and nothing is read from or written to disk.
int runDemo() {
  vt::damage::Engine engine("", "", "", false);
  if (auto shown = engine.LoadDemoPreset("5p"); !shown) {
    fmt::print(stderr, "[ERR] {}\n", shown.error().message);
    return 1;
  }
  const auto snap = engine.Snapshot();
  fmt::print("{} v{} 演示数据（{} · {}）\n\n", vt::kProductName, vt::kVersion, snap.DemoPreset,
             snap.ModeFormula);
  for (const auto& round : snap.History) fmt::print("{}\n\n", round.ReportText);
  fmt::print("{}\n\n", snap.Leaderboard.LeaderboardText);
  if (!snap.NightLedger.Text.empty()) fmt::print("{}\n", snap.NightLedger.Text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool version = false;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view name = flagName(arg);
    if (name.empty()) break;  // the first non-flag ends the flags
    if (name == "version") {
      version = true;
    } else if (name == "demo") {
      demo = true;
    } else if (name == "h" || name == "help") {
      printUsage();
      return 0;
    } else {
      fmt::print(stderr, "flag provided but not defined: {}\n", arg);
      printUsage();
      return 2;
    }
  }

  if (version) {
    fmt::print("{} v{} ({}/{})\n", vt::kProductName, vt::kVersion, kOS, kArch);
    return 0;
  }
  if (demo) return runDemo();
  fmt::print("{} v{}：伤害引擎仍在搭建中，暂无可运行的界面。\n", vt::kProductName, vt::kVersion);
  return 0;
}
