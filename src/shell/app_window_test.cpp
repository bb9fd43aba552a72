/*
 * Checks how the panel window is sized, how its address is built and how a browser is found and
 * started. Sizing and query helpers are compared with tables of expected values. The launch tests
 * put a shell script that poses as the browser on PATH, call openAppWindow, and read back the
 * arguments the script recorded. Since the launch returns at once, the recorded log is what the
 * tests wait for. One launch test also needs a virtual display and is skipped when none can be
 * started.
 */
#include "shell/app_window.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/overlay_probe.h"
#include "platform/programs.h"
#include "shell_support/test_support.h"

namespace vt::shell {
namespace {

using testing::ScopedEnv;

// Sizes are expected to shrink with the screen down to a floor and to stop growing at 1120x740.
TEST(AppWindow, WindowSizeFollowsTheWorkAreaAndDPI) {
  struct Case {
    int w, h, dpi;
    WindowSize want;
  };
  // Device pixels become logical ones first: 1280x680 at 120 dpi is divided by 1.25 to 1024x544,
  // and the window is then 36 narrower and 40 lower, 988x504. 3840x2160 at 192 dpi is 1920x1080,
  // large enough for the full 1120x740.
  const Case cases[] = {
      {1920, 1040, 96, {1120, 740}},
      {1366, 728, 96, {1120, 688}},
      {1280, 680, 120, {988, 504}},  // logical 1024 x 544
      {800, 600, 96, {764, 560}},
      {600, 450, 96, {584, 434}},
      {300, 200, 96, {360, 320}},    // the floors win over the screen
      {1920, 1040, 500, {1120, 740}},  // an impossible dpi counts as 96
      {3840, 2160, 192, {1120, 740}},
      {0, 1040, 96, {1120, 740}},    // no work area
      {1920, -1, 96, {1120, 740}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(computeAdaptiveWindowSize(c.w, c.h, c.dpi), c.want) << c.w << "x" << c.h << "@" << c.dpi;
  }
}

TEST(AppWindow, QueryHelpers) {
  EXPECT_EQ(buildUIQuery(false, -1, -1), "");
  EXPECT_EQ(buildUIQuery(true, -1, -1), "?theme=light");
  // A backdrop of 5 is out of range and is left out, as are tab 5 and backdrop -3 below; 0 is a
  // real choice and is kept. Keys come out in alphabetical order.
  EXPECT_EQ(buildUIQuery(true, 1, 5), "?tab=1&theme=light");
  EXPECT_EQ(buildUIQuery(false, 5, -3), "");
  EXPECT_EQ(buildUIQuery(true, 2, 0), "?backdrop=0&tab=2&theme=light");
  EXPECT_EQ(buildUIQuery(false, 0, 2), "?backdrop=2&tab=0");

  const std::string panel = "http://127.0.0.1:24680/";
  EXPECT_EQ(appendQueryParam(panel, "update", "1"), panel + "?update=1");
  EXPECT_EQ(appendQueryParam(panel + "?theme=light", "update", "1"), panel + "?theme=light&update=1");
  // The old update=0 is replaced, not joined by a second one, and the key moves to its sorted
  // place after tab.
  EXPECT_EQ(appendQueryParam(panel + "?update=0&tab=1", "update", "1"), panel + "?tab=1&update=1");
  EXPECT_EQ(appendQueryParam(panel + "?b=x%20y", "a", "&"), panel + "?a=%26&b=x+y");
  // Encoded text in earlier values survives the rewrite.
  EXPECT_EQ(appendQueryParam(panel + "?b=x+y&a=%E6%88%BF", "c", "a b"), panel + "?a=%E6%88%BF&b=x+y&c=a+b");
  // The parameter has to go before the fragment, or it would become part of it.
  EXPECT_EQ(appendQueryParam(panel + "#top", "update", "1"), panel + "?update=1#top");
  // An address that does not parse still gets the parameter.
  EXPECT_EQ(appendQueryParam("http://[bad/?x=1", "update", "1"), "http://[bad/?x=1&update=1");
  EXPECT_EQ(appendQueryParam("http://[bad/", "k y", "a b"), "http://[bad/?k+y=a+b");
}

TEST(AppWindow, PathSearchUsesAbsoluteEntriesOnly) {
  // The empty entry, bin and ./x are dropped because they depend on the current folder. /usr/bin/
  // loses its trailing slash, while the root stays "/".
  ScopedEnv path("PATH", "/usr/local/bin::bin:./x:/usr/bin/:/");
  EXPECT_EQ(platform::absolutePathDirs(), (std::vector<std::string>{"/usr/local/bin", "/usr/bin", "/"}));
}

class FakeBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::scratchDir("vt-browser");
    log_ = dir_ + "/args.log";
    dataDir_ = dir_ + "/data";
  }
  // A fake program `name` in its own folder that records its arguments, one a line.
  std::string fakeProgram(const std::string& name) {
    const std::string bin = dir_ + "/bin-" + name;
    (void)platform::makeDirs(bin);
    // The script collects the arguments under another name and renames the file at the end, so the
    // log appears complete or not at all. mv is called by its full path because the tests replace
    // PATH.
    testing::writeScript(bin + "/" + name,
                         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log_ + ".part'; done\n"
                         "/bin/mv '" + log_ + ".part' '" + log_ + "'\n");
    return bin;
  }
  // Splits the log into one string per argument. The split depends on the newline the script
  // writes after each argument.
  std::vector<std::string> recorded() {
    std::vector<std::string> lines;
    std::string all = testing::waitForFile(log_);
    for (std::size_t pos = 0; pos < all.size();) {
      const std::size_t nl = all.find('\n', pos);
      lines.push_back(all.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return lines;
  }
  std::string dir_, log_, dataDir_;
};

TEST_F(FakeBrowser, ChromiumFirstOnPathGetsTheAppArguments) {
  const std::string bin = fakeProgram("chromium");
  ScopedEnv path("PATH", "relative:" + bin + ":/usr/bin");
  // Without a display the default 1920x1040 at 96 dpi applies, which gives the 1120x740 expected
  // below.
  ScopedEnv display("DISPLAY", std::nullopt);
  const auto found = discoverChromiumCandidates();
  ASSERT_FALSE(found.empty());
  // Only the first candidate is compared, since /usr/bin may hold real browsers too.
  EXPECT_EQ(found.front(), bin + "/chromium");

  openAppWindow("http://127.0.0.1:24680/?theme=light", dataDir_);
  EXPECT_EQ(recorded(), (std::vector<std::string>{"--app=http://127.0.0.1:24680/?theme=light",
                                                  "--user-data-dir=" + dataDir_ + "/app-profile",
                                                  "--window-size=1120,740", "--no-proxy-server", "--no-first-run",
                                                  "--no-default-browser-check"}));
  EXPECT_TRUE(platform::statPath(dataDir_ + "/app-profile").value_or(platform::FileInfo{}).isDir);
}

TEST_F(FakeBrowser, WithoutABrowserTheDefaultOpenerGetsTheAddress) {
  const std::string bin = fakeProgram("xdg-open");
  // A browser in a relative PATH entry is never run.
  const std::string rel = dir_ + "/rel";
  (void)platform::makeDirs(rel);
  testing::writeScript(rel + "/chromium", "echo ran > '" + dir_ + "/relative-ran'\n");
  ScopedEnv path("PATH", "rel:" + bin);
  ScopedEnv display("DISPLAY", std::nullopt);
  std::error_code ec;
  const auto cwd = std::filesystem::current_path();
  // From this folder the entry "rel" resolves to the script above, so skipping it must come from
  // the rule on relative entries and not from a missing file.
  std::filesystem::current_path(dir_, ec);
  EXPECT_TRUE(discoverChromiumCandidates().empty());
  openAppWindow("http://127.0.0.1:1/", dataDir_);
  std::filesystem::current_path(cwd, ec);
  EXPECT_EQ(recorded(), (std::vector<std::string>{"http://127.0.0.1:1/"}));
  // Checked after recorded() has seen the opener run, so the launch has already taken place.
  EXPECT_FALSE(platform::exists(dir_ + "/relative-ran"));
}

TEST_F(FakeBrowser, WindowIsSizedForTheDesktopsWorkAreaAndDPI) {
  auto display = platform::VirtualDisplay::start(1600, 900);
  if (!display) GTEST_SKIP() << display.error().message;
  auto probe = platform::DesktopProbe::open();
  ASSERT_TRUE(probe.has_value());
  (*probe)->setWorkArea({0, 0, 1600, 900});
  EXPECT_EQ(queryPrimaryWorkAreaAndDPI().dpi, 96);  // no Xft.dpi
  (*probe)->setWorkArea({0, 40, 1280, 680});
  (*probe)->setDesktopDPI(120);
  // The work area starts at y 40, but only its size is reported.
  const ScreenMetrics m = queryPrimaryWorkAreaAndDPI();
  EXPECT_EQ(m.workWidth, 1280);
  EXPECT_EQ(m.workHeight, 680);
  EXPECT_EQ(m.dpi, 120);

  const std::string bin = fakeProgram("google-chrome");
  ScopedEnv path("PATH", bin);
  openAppWindow("http://127.0.0.1:2/", dataDir_);
  const auto args = recorded();
  // The size is the third argument; the count is asserted first so that the index is valid.
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[2], "--window-size=988,504");
}

}  // namespace
}  // namespace vt::shell
