#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/env.h"

#include "platform/env.h"

namespace vt::platform {
namespace {

TEST(WindowsArguments, QuotedByTheFullRules) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--relaunch", "--port", "24680"}, "--relaunch --port 24680"},
      {{"a b"}, "\"a b\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{""}, "\"\""},
      {{"x", "", "y"}, "x \"\" y"},
      {{"C:\\dir\\"}, "C:\\dir\\"},                      // bare: backslashes stay
      {{"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},          // before the closing quote: doubled
      {{"a\\\"b c"}, "\"a\\\\\\\"b c\""},                // before a quote: 2n+1
      {{"a\\\\b c"}, "\"a\\\\b c\""},                    // elsewhere: unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(quoteWindowsArguments(c.args), c.line);
}

TEST(Processes, SeesItselfAndMapsWinePaths) {
  auto all = listProcesses();
  EXPECT_FALSE(all.empty());
  setEnv("WINEPREFIX", "/tmp/pfx");
  EXPECT_EQ(nativePath("C:\\Riot Games\\lockfile"), "/tmp/pfx/drive_c/Riot Games/lockfile");
  EXPECT_EQ(nativePath("d:/Games/x"), "/tmp/pfx/dosdevices/d:/Games/x");
  EXPECT_EQ(nativePath("/home/a/b"), "/home/a/b");
  unsetEnv("WINEPREFIX");
  EXPECT_FALSE(relaunchElevated({"--relaunch"}));
  EXPECT_EQ(readProcessCommandLine(0).text, "");
}

}  // namespace
}  // namespace vt::platform
