/*
 * Checks the flag parser from outside, through parse, its targets, the positional list and the
 * diagnostics. Most tests build a new Target and FlagSet for each command line and register the
 * same five flags through define, so nothing carries over from one case to the next. Accepted
 * lines, refused lines and the help text are covered separately, followed by the rule that the
 * link flag ends the flags and by the escaping of quoted text.
 */
#include "app/flags.h"

#include <gtest/gtest.h>

namespace vt::app {
namespace {

// Registration overwrites these initial values: port starts at 0 here but is 24680 after define,
// so a case that expects 24680 also shows that the default was stored.
struct Target {
  bool hud = false;
  bool on = true;
  int port = 0;
  std::string dir;
  std::string link;
};

// "uri" has to be registered before endFlagsAfter, which looks the name up. "on" defaults to true
// so that "-on=false" has a visible effect.
void define(FlagSet& fs, Target& t) {
  fs.boolVar(t.hud, "hud", false, "Show the HUD");
  fs.boolVar(t.on, "on", true, "Stays on");
  fs.intVar(t.port, "port", 24680, "Preferred port");
  fs.stringVar(t.dir, "data-dir", "", "Data folder");
  fs.stringVar(t.link, "uri", "", "Room link");
  fs.endFlagsAfter("uri");
}

// Each row holds the arguments, then the expected hud, on, port, data folder and positional list.
// The numbers cover the bases: "0x10" is 16 and "010" is octal, so 8.
TEST(FlagSetTest, ReadsBothHyphenFormsBooleansAndValues) {
  struct Case {
    std::vector<std::string> args;
    bool hud;
    bool on;
    int port;
    std::string dir;
    std::vector<std::string> rest;
  };
  const std::vector<Case> cases = {
      {{}, false, true, 24680, "", {}},
      {{"-hud"}, true, true, 24680, "", {}},
      {{"--hud", "--on=false"}, true, false, 24680, "", {}},
      {{"-hud=0", "-on=T"}, false, true, 24680, "", {}},
      {{"-port", "8080"}, false, true, 8080, "", {}},
      {{"--port=0x10"}, false, true, 16, "", {}},
      {{"-port=-3"}, false, true, -3, "", {}},
      {{"-port", "010"}, false, true, 8, "", {}},
      {{"-data-dir", "-x"}, false, true, 24680, "-x", {}},  // a value may look like a flag
      {{"-data-dir="}, false, true, 24680, "", {}},
      {{"-data-dir=a=b"}, false, true, 24680, "a=b", {}},
      {{"-port", "1", "-port", "2"}, false, true, 2, "", {}},  // the last one wins
      // The first non-flag ends the flags; later flags are positional.
      {{"room", "-hud"}, false, true, 24680, "", {"room", "-hud"}},
      {{"-", "-hud"}, false, true, 24680, "", {"-", "-hud"}},
      {{"", "-hud"}, false, true, 24680, "", {"", "-hud"}},
      // A boolean takes no separate value: "false" is positional.
      {{"-hud", "false"}, true, true, 24680, "", {"false"}},
      // "--" ends the flags and is dropped.
      {{"--", "-hud"}, false, true, 24680, "", {"-hud"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Target t;
    FlagSet fs("prog");
    define(fs, t);
    // A failed ASSERT leaves the whole test, so later rows do not run; the trace above names the
    // row that failed.
    ASSERT_EQ(fs.parse(c.args), FlagSet::Outcome::kParsed) << fs.diagnostics();
    EXPECT_EQ(t.hud, c.hud);
    EXPECT_EQ(t.on, c.on);
    EXPECT_EQ(t.port, c.port);
    EXPECT_EQ(t.dir, c.dir);
    EXPECT_EQ(fs.positional(), c.rest);
    EXPECT_EQ(fs.diagnostics(), "");
  }
}

// Messages show one hyphen however many were typed, because parse strips them before the lookup.
// "1.0" is a syntax error since reading stops at the dot, while 99999999999 is all digits but
// above the int limit of 2147483647.
TEST(FlagSetTest, RefusesBadCommandLinesWithTheReasonAndTheFlagList) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port=1.0"}, "invalid value \"1.0\" for flag -port: parse error"},
      {{"-port=99999999999"}, "invalid value \"99999999999\" for flag -port: value out of range"},
      {{"-port="}, "invalid value \"\" for flag -port: parse error"},
      {{"-hud=yes"}, "invalid boolean value \"yes\" for -hud: parse error"},
      {{"---hud"}, "bad flag syntax: ---hud"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& [args, reason] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    Target t;
    FlagSet fs("prog");
    define(fs, t);
    ASSERT_EQ(fs.parse(args), FlagSet::Outcome::kError);
    // The flag list is taken from usage() itself, so this test pins the reason and how the two are
    // joined; the exact wording of the list is pinned by the help test.
    EXPECT_EQ(fs.diagnostics(), reason + "\n" + fs.usage());
  }
}

TEST(FlagSetTest, HelpListsFlagsByNameWithNonZeroDefaults) {
  for (std::string arg : {"-h", "--help", "-help", "-h=1"}) {
    Target t;
    FlagSet fs("prog");
    define(fs, t);
    // "-bogus" is never reached because help returns first. "-hud" is, but the list shows
    // registered defaults, not current values, so its entry stays the same.
    ASSERT_EQ(fs.parse(std::vector<std::string>{"-hud", arg, "-bogus"}), FlagSet::Outcome::kHelp)
        << arg;
    EXPECT_EQ(fs.diagnostics(),
              "Usage of prog:\n"
              "  -data-dir string\n"
              "    \tData folder\n"
              "  -hud\n"
              "    \tShow the HUD\n"
              "  -on\n"
              "    \tStays on (default true)\n"
              "  -port int\n"
              "    \tPreferred port (default 24680)\n"
              "  -uri string\n"
              "    \tRoom link\n");
  }
}

// A room link split by the system into several arguments must not smuggle
// flags in: after the link flag's value nothing is a flag.
TEST(FlagSetTest, NothingAfterTheLinkFlagIsAFlag) {
  Target t;
  FlagSet fs("prog");
  define(fs, t);
  // "-hud" stands before the link and still counts. The arguments after the link's value end up in
  // the positional list with their hyphens intact.
  const std::vector<std::string> args = {"-hud", "-uri", "vantorell://connect?room=AB12",
                                         "--data-dir", "/tmp/evil", "-port=1"};
  ASSERT_EQ(fs.parse(args), FlagSet::Outcome::kParsed);
  EXPECT_TRUE(t.hud);
  EXPECT_EQ(t.link, "vantorell://connect?room=AB12");
  EXPECT_EQ(t.dir, "");
  EXPECT_EQ(t.port, 24680);
  EXPECT_EQ(fs.positional(), (std::vector<std::string>{"--data-dir", "/tmp/evil", "-port=1"}));

  // The same rule with the value joined by '=': the flags end without a further argument being
  // taken, and the stray quote stays part of the link.
  Target t2;
  FlagSet fs2("prog");
  define(fs2, t2);
  ASSERT_EQ(fs2.parse(std::vector<std::string>{"--uri=vantorell://x\"", "--data-dir=/e"}),
            FlagSet::Outcome::kParsed);
  EXPECT_EQ(t2.link, "vantorell://x\"");
  EXPECT_EQ(t2.dir, "");
}

TEST(FlagSetTest, QuotedEscapesWhatWouldConfuseAMessage) {
  // The newline has a short escape, the byte 0x01 falls back to two hex digits, and the multi-byte
  // character comes out unchanged.
  EXPECT_EQ(quoted("a\"b\\c\n\x01房"), "\"a\\\"b\\\\c\\n\\x01房\"");
}

}  // namespace
}  // namespace vt::app
