/*
 * Checks the command line from both ends: what parseCommandLine makes of given arguments, and what
 * buildRelaunchArgs writes for the next process. Most tests go through the parse helper, which
 * expects a clean parse, and then compare fields or the results of functions such as roomLink and
 * demoPresetName. Tests of help and refused input call parseCommandLine directly, since they need
 * the exit code and diagnostics. The last test joins the two ends by parsing a relaunch list back.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "shell/app_window.h"

namespace vt::app {
namespace {

constexpr std::string_view kOrigin = "https://rooms.example.test";

// exitCode is tested for being set, not for its value, so an unexpected -h with code 0 fails here
// as well. EXPECT is used because a gtest ASSERT cannot return from a function with a result.
CommandLine parse(std::vector<std::string> args) {
  auto parsed = parseCommandLine(args, kOrigin);
  EXPECT_FALSE(parsed.exitCode) << parsed.diagnostics;
  return parsed.flags;
}

TEST(CommandLineTest, DefaultsOfEveryFlag) {
  const CommandLine cl = parse({});
  EXPECT_EQ(cl.port, 24680);
  EXPECT_EQ(cl.tab, -1);
  EXPECT_EQ(cl.backdropMode, -1);
  EXPECT_FALSE(cl.headless || cl.demo || cl.version || cl.relaunch || cl.hud);
  EXPECT_EQ(cl.uri, "");
  EXPECT_EQ(cl.dataDir, "");
}

TEST(CommandLineTest, HelpNamesEveryFlagWithItsText) {
  const auto help = parseCommandLine(std::vector<std::string>{"-h"}, kOrigin);
  // An unset exitCode does not equal 0, so this also proves that -h asks the process to end.
  ASSERT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.diagnostics, usageText(kOrigin));
  const std::string& u = help.diagnostics;
  // -backdrop-mode is registered twelfth yet printed first, which shows the sorting by name. The
  // "(default -1)" is not in the registered text; the usage printer adds it.
  EXPECT_TRUE(u.starts_with("Usage of vantorell:\n  -backdrop-mode int\n"
                            "    \tInitial backdrop mode (0=柔和氛围, 1=清晰原画, 2=纯色极简) "
                            "(default -1)\n"));
  for (std::string_view line : {
           "  -server string\n    \tCloud sync server URL (default https://rooms.example.test)\n",
           "  -port int\n    \tPreferred local control panel loopback port (default 24680)\n",
           "  -tab int\n    \tInitial UI tab (0=对局, 1=结算, 2=总榜) (default -1)\n",
           "  -uri string\n    \tvantorell://connect?server=...&room=...&pin=... URI\n",
           "  -demo\n    \tLaunch with built-in 5-player 2+2+1 showcase data\n",
           "  -version\n    \tPrint version and exit\n",
           "  -vote-demo\n    \tPre-open an active >2/3 multiplier vote in the bottom drawer\n",
       }) {
    EXPECT_NE(u.find(line), std::string::npos) << line;
  }
#if !defined(_WIN32)
  EXPECT_NE(u.find("instead of $XDG_DATA_HOME/Vantorell (~/.local/share/Vantorell)\n"),
            std::string::npos);
#endif
  std::size_t flags = 0;
  // Counts flag headings. The first one follows the newline of the "Usage of" line, and help texts
  // are indented by four spaces and a tab, so they never match. Adding or removing a flag means
  // changing the number below.
  for (std::size_t at = u.find("\n  -"); at != std::string::npos; at = u.find("\n  -", at + 1)) {
    ++flags;
  }
  EXPECT_EQ(flags, 24u);
}

TEST(CommandLineTest, BadCommandLinesEndWithCodeTwo) {
  // One row for each kind of refusal: an unknown flag, a value that is not a number, a missing
  // value and a value that is not a boolean.
  for (std::vector<std::string> args : {std::vector<std::string>{"-bogus"},
                                        {"-port", "x"},
                                        {"-tab"},
                                        {"-headless=maybe"}}) {
    const auto parsed = parseCommandLine(args, kOrigin);
    EXPECT_EQ(parsed.exitCode, 2) << args[0];
    // Only the end is compared, because the parser's own error message comes before the usage
    // text.
    EXPECT_TRUE(parsed.diagnostics.ends_with(usageText(kOrigin)));
  }
}

TEST(CommandLineTest, RoomLinkFromTheFlagOrTheFirstPositional) {
  struct Case {
    std::vector<std::string> args;
    std::string link;
  };
  // The upper-case row shows that letter case is ignored for the match but kept in the result. In
  // the last row "--" ends the flags, so the link after it is the first positional.
  const std::vector<Case> cases = {
      {{"-uri", "  vantorell://connect?room=AB12  "}, "vantorell://connect?room=AB12"},
      {{"-uri", "vantorell://a", "vantorell://b"}, "vantorell://a"},  // the flag wins
      {{" VANTORELL://Connect?room=ab12 "}, "VANTORELL://Connect?room=ab12"},
      {{"https://example.test/?join=AB12"}, ""},
      {{"notes.txt", "vantorell://b"}, ""},  // only the first positional counts
      {{"-uri", "  ", "vantorell://b"}, "vantorell://b"},
      {{"--", "vantorell://c"}, "vantorell://c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roomLink(parse(c.args)), c.link) << testing::PrintToString(c.args);
  }
}

// A link handed over by the system may hold quotes that split it into more
// arguments; none of them may turn into a flag of ours.
TEST(CommandLineTest, ALinkAddsNoFlags) {
  // Once -uri has its value, everything after it is positional, so --update-url, --data-dir and
  // -pin leave their fields empty. The stray quote stays part of the link.
  const CommandLine cl = parse({"-uri", "vantorell://connect?room=AB12\"", "--update-url",
                                "http://127.0.0.2:1/", "--data-dir", "/tmp/x\"", "-pin", "1"});
  EXPECT_EQ(roomLink(cl), "vantorell://connect?room=AB12\"");
  EXPECT_EQ(cl.updateURL, "");
  EXPECT_EQ(cl.dataDir, "");
  EXPECT_EQ(cl.pin, "");

  // No -uri here: the first positional argument ends flag reading by itself, so -headless after it
  // stays off.
  const CommandLine positional =
      parse({"vantorell://connect?room=AB12\"", "--data-dir", "/tmp/x", "-headless"});
  EXPECT_EQ(positional.dataDir, "");
  EXPECT_FALSE(positional.headless);
}

TEST(CommandLineTest, DemoPresetsAndAutomaticUpdates) {
  EXPECT_EQ(demoPresetName(parse({})), "");
  EXPECT_EQ(demoPresetName(parse({"-demo"})), "5p");
  // Each pair combines neighbouring presets, which together pin down the whole order: 10p, 2+2,
  // solo, 5p.
  EXPECT_EQ(demoPresetName(parse({"-demo", "-demo-solo"})), "solo");
  EXPECT_EQ(demoPresetName(parse({"-demo-solo", "-demo-22"})), "2+2");
  EXPECT_EQ(demoPresetName(parse({"-demo-22", "-demo-10"})), "10p");
  EXPECT_FALSE(wantsDemoPreset(parse({"-vote-demo"})));
  EXPECT_TRUE(wantsDemoPreset(parse({"-demo-10"})));

  EXPECT_FALSE(autoUpdateDisabled(parse({})));
  EXPECT_TRUE(autoUpdateDisabled(parse({"-no-auto-update"})));
  EXPECT_TRUE(autoUpdateDisabled(parse({"-demo"})));
  EXPECT_TRUE(autoUpdateDisabled(parse({"-headless"})));
  // A blank update URL names no server, so this headless start behaves like the one without the
  // flag.
  EXPECT_TRUE(autoUpdateDisabled(parse({"-headless", "-update-url", "  "})));
  EXPECT_FALSE(autoUpdateDisabled(parse({"-headless", "-update-url", "http://127.0.0.1:9"})));
  EXPECT_TRUE(autoUpdateDisabled(
      parse({"-headless", "-update-url", "http://127.0.0.1:9", "-no-auto-update"})));
}

TEST(CommandLineTest, PanelAddress) {
  EXPECT_EQ(panelURL(24680, ""), "http://127.0.0.1:24680/");
  // The -1 values for tab and backdrop add nothing to the query; only the theme is left.
  EXPECT_EQ(panelURL(5, shell::buildUIQuery(true, -1, -1)), "http://127.0.0.1:5/?theme=light");
}

TEST(RelaunchArgsTest, CarriesWhatTheNewProcessNeedsInOrder) {
  // The old process was started with OLDROOM and the default port, while its state says AB12 and
  // 31000. The expected list follows the state, trims the padded folder and URL, and holds no
  // trace of -pin, -light, -tab or -demo.
  const CommandLine cl = parse({"-data-dir", " /data ", "-update-url", " http://127.0.0.1:9 ",
                                "-no-auto-update", "-pin", "4242", "-room", "OLDROOM", "-light",
                                "-tab", "1", "-demo", "-hud"});
  RelaunchState st{.boundPort = 31000,
                   .reopenWindow = false,
                   .hasActiveUI = true,
                   .serverURL = "https://rooms.example.test",
                   .roomCode = "AB12",
                   .hudVisible = true};
  EXPECT_EQ(buildRelaunchArgs(cl, st),
            (std::vector<std::string>{"--relaunch", "--port", "31000", "--wait-ui-reconnect",
                                      "--data-dir", "/data", "--update-url", "http://127.0.0.1:9",
                                      "--no-auto-update", "--server", "https://rooms.example.test",
                                      "--room", "AB12", "--hud"}));

  // With no open page the quiet flag replaces the waiting one, and the cleared server and room
  // vanish together with their flags.
  st.hasActiveUI = false;
  st.hudVisible = false;
  st.serverURL.clear();
  st.roomCode.clear();
  EXPECT_EQ(buildRelaunchArgs(parse({}), st),
            (std::vector<std::string>{"--relaunch", "--port", "31000", "--silent-relaunch"}));

  // A window that is to be reopened needs neither the waiting nor the quiet flag, so only the
  // fixed start of the list remains.
  st.reopenWindow = true;
  EXPECT_EQ(buildRelaunchArgs(parse({}), st),
            (std::vector<std::string>{"--relaunch", "--port", "31000"}));
}

TEST(RelaunchArgsTest, HeadlessNeverWaitsForAWindowAndThePinNeverTravels) {
  const CommandLine cl = parse({"-headless", "-pin", "s3cret-pin", "-server",
                                "http://127.0.0.2:7", "-uri", "vantorell://connect?pin=s3cret-pin"});
  // All four combinations must give the same list, as -headless overrides both window states.
  for (bool activeUI : {false, true}) {
    for (bool reopen : {false, true}) {
      const auto args = buildRelaunchArgs(
          cl, {.boundPort = 1, .reopenWindow = reopen, .hasActiveUI = activeUI,
               .serverURL = "http://127.0.0.2:7", .roomCode = "AB12", .hudVisible = false});
      EXPECT_EQ(args, (std::vector<std::string>{"--relaunch", "--port", "1", "--headless",
                                                "--server", "http://127.0.0.2:7", "--room",
                                                "AB12"}));
      // The PIN was given twice, as a flag and inside the link. Searching for a part of it would
      // also find it buried in a longer argument.
      for (const auto& a : args) EXPECT_EQ(a.find("s3cret"), std::string::npos) << a;
    }
  }
}

// What a relaunch writes is what the next process reads back.
TEST(RelaunchArgsTest, TheNewProcessParsesTheListBack) {
  // The space in the folder name checks that each value travels as one list element, with no
  // quoting or splitting.
  const CommandLine cl = parse({"-data-dir", "/srv/v t", "-headless"});
  // reopenWindow and hasActiveUI keep their false defaults. That would normally add
  // --silent-relaunch, but -headless suppresses it.
  const auto args = buildRelaunchArgs(
      cl, {.boundPort = 24999, .serverURL = "https://rooms.example.test", .roomCode = "AB12",
           .hudVisible = true});
  const CommandLine next = parse(args);
  EXPECT_TRUE(next.relaunch);
  EXPECT_TRUE(next.headless);
  EXPECT_TRUE(next.hud);
  EXPECT_EQ(next.port, 24999);
  EXPECT_EQ(next.dataDir, "/srv/v t");
  EXPECT_EQ(next.room, "AB12");
  EXPECT_EQ(next.server, "https://rooms.example.test");
  // Flag reading stops at the first plain argument, so a value without its flag would show up here
  // along with all that follows it.
  EXPECT_TRUE(next.positional.empty());
}

}  // namespace
}  // namespace vt::app
