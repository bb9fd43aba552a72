#pragma once

// Opens the control panel as a desktop window: an installed Chromium-family
// browser in app mode, with a profile folder of our own and a size fitted to
// the primary screen, else the desktop's default browser. Each call starts a
// new browser process and returns at once; every failure is silent.

#include <string>
#include <vector>

namespace vt::shell {

struct ScreenMetrics {
  int workWidth = 1920;
  int workHeight = 1040;
  int dpi = 96;
};

// The primary work area and the desktop's dpi (a dpi outside 96 to 384
// reads as 96); the defaults above without a desktop.
[[nodiscard]] ScreenMetrics queryPrimaryWorkAreaAndDPI();

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// The window size in logical pixels at 96 dpi for a work area in device pixels.
[[nodiscard]] WindowSize computeAdaptiveWindowSize(int workWidth, int workHeight, int dpi);

// The browser's profile folder: always under the default data folder, never
// the -data-dir one, so every instance shares the panel's stored settings.
[[nodiscard]] std::string appProfileDir(const std::string& defaultDataDir);

// Chromium-family browsers found along the absolute entries of PATH, most
// wanted first, each path once.
[[nodiscard]] std::vector<std::string> discoverChromiumCandidates();

// The browser's arguments for the panel at `url`.
[[nodiscard]] std::vector<std::string> appWindowArguments(const std::string& url, const std::string& profileDir,
                                                          WindowSize size);

// Opens the panel at `url`, the profile under `defaultDataDir`.
void openAppWindow(const std::string& url, const std::string& defaultDataDir);

// The panel's first query string from the theme, tab and backdrop flags:
// "?" and the encoded parameters, or empty when there are none.
[[nodiscard]] std::string buildUIQuery(bool light, int tab, int backdrop);

// `url` with `key` set to `value` in its query (replacing an earlier value;
// the query re-encoded with its keys in order). An address that does not
// parse gets "?key=value" or "&key=value" appended.
[[nodiscard]] std::string appendQueryParam(const std::string& url, const std::string& key, const std::string& value);

}  // namespace vt::shell
