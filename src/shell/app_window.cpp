#include "shell/app_window.h"

#include <algorithm>
#include <map>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "platform/files.h"
#include "platform/overlay_window.h"
#include "platform/programs.h"

namespace vt::shell {
namespace {

int usableDPI(int dpi) { return dpi >= 96 && dpi <= 384 ? dpi : 96; }

// Preference order: the plain Chromium build first, then the branded ones,
// each with the names distributions give their channels.
constexpr const char* kBrowserNames[] = {
    "chromium",       "chromium-browser",      "google-chrome",       "google-chrome-stable",
    "google-chrome-beta", "google-chrome-unstable", "microsoft-edge", "microsoft-edge-stable",
    "microsoft-edge-beta", "microsoft-edge-dev",  "brave-browser",       "brave-browser-stable",
    "brave-browser-beta", "brave-browser-nightly", "brave",
};

// Query escaping as form values have it: unreserved bytes stay, a space is "+".
std::string queryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        return std::nullopt;
      }
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

using Query = std::map<std::string, std::vector<std::string>>;

std::string encodeQuery(const Query& q) {
  std::string out;
  for (const auto& [key, values] : q) {
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      out += queryEscape(key) + "=" + queryEscape(v);
    }
  }
  return out;
}

// Pairs that do not decode are dropped, as a form reader drops them.
Query parseQuery(std::string_view raw) {
  Query q;
  while (!raw.empty()) {
    const std::size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    auto value = queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (key && value) q[*key].push_back(*value);
  }
  return q;
}

}  // namespace

ScreenMetrics queryPrimaryWorkAreaAndDPI() {
  ScreenMetrics m;
  auto display = platform::OverlayDisplay::open();
  if (!display) return m;
  m.dpi = usableDPI((*display)->systemDPI().value_or(96));
  // Without a published work area the whole screen is free.
  platform::OverlayRect area{0, 0, (*display)->screenWidth(), (*display)->screenHeight()};
  if (auto published = (*display)->workArea()) area = *published;
  if (area.width > 0 && area.height > 0) {
    m.workWidth = area.width;
    m.workHeight = area.height;
  }
  return m;
}

WindowSize computeAdaptiveWindowSize(int workWidth, int workHeight, int dpi) {
  if (workWidth <= 0 || workHeight <= 0) return {1120, 740};
  dpi = usableDPI(dpi);
  const int lw = workWidth * 96 / dpi;
  const int lh = workHeight * 96 / dpi;
  int w = std::max(std::min(lw - 36, 1120), 640);
  int h = std::max(std::min(lh - 40, 740), 480);
  if (lw > 0 && w > lw - 16) w = std::max(lw - 16, 360);
  if (lh > 0 && h > lh - 16) h = std::max(lh - 16, 320);
  return {w, h};
}

std::string appProfileDir(const std::string& defaultDataDir) { return defaultDataDir + "/app-profile"; }

std::vector<std::string> discoverChromiumCandidates() {
  std::vector<std::string> found;
  const auto dirs = platform::absolutePathDirs();
  for (const char* name : kBrowserNames) {
    for (const auto& dir : dirs) {
      std::string path = (dir == "/" ? "" : dir) + "/" + name;
      if (!platform::isExecutableFile(path)) continue;
      if (std::find(found.begin(), found.end(), path) == found.end()) found.push_back(std::move(path));
    }
  }
  return found;
}

std::vector<std::string> appWindowArguments(const std::string& url, const std::string& profileDir, WindowSize size) {
  return {"--app=" + url,
          "--user-data-dir=" + profileDir,
          fmt::format("--window-size={},{}", size.width, size.height),
          "--no-proxy-server",
          "--no-first-run",
          "--no-default-browser-check"};
}

void openAppWindow(const std::string& url, const std::string& defaultDataDir) {
  const std::string profile = appProfileDir(defaultDataDir);
  (void)platform::makeDirs(profile, 0755);
  const ScreenMetrics screen = queryPrimaryWorkAreaAndDPI();
  const WindowSize size = computeAdaptiveWindowSize(screen.workWidth, screen.workHeight, screen.dpi);
  const auto args = appWindowArguments(url, profile, size);
  for (const auto& browser : discoverChromiumCandidates()) {
    if (platform::spawnDetached(browser, args)) return;
  }
  if (auto opener = platform::findInPath("xdg-open")) (void)platform::spawnDetached(*opener, {url});
}

std::string buildUIQuery(bool light, int tab, int backdrop) {
  Query q;
  if (light) q["theme"].push_back("light");
  if (tab >= 0 && tab <= 2) q["tab"].push_back(std::to_string(tab));
  if (backdrop >= 0 && backdrop <= 2) q["backdrop"].push_back(std::to_string(backdrop));
  const std::string encoded = encodeQuery(q);
  return encoded.empty() ? std::string() : "?" + encoded;
}

std::string appendQueryParam(const std::string& url, const std::string& key, const std::string& value) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) {
    return url + (url.find('?') == std::string::npos ? "?" : "&") + queryEscape(key) + "=" + queryEscape(value);
  }
  boost::urls::url u(*parsed);
  Query q = u.has_query() ? parseQuery(std::string_view(u.encoded_query())) : Query{};
  q[key] = {value};
  u.set_encoded_query(encodeQuery(q));
  return std::string(u.buffer());
}

}  // namespace vt::shell
