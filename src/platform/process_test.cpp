#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/files.h"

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

// A process keeps its id when it replaces its image: right after a fork it
// still shows its parent's (Wine starts every Windows program so). One seen
// in that moment shows its own image on the next pass.
TEST(Processes, AProcessSeenJustBeforeItsExecShowsItsNewImage) {
  auto dir = makeTempDir("vt_exec_");
  ASSERT_TRUE(dir);
  const std::string gate = *dir + "/go";
  auto child = ChildProcess::start(
      "/bin/bash", {"-c", "while [ ! -e '" + gate + "' ]; do sleep 0.01; done; exec -a /opt/lol/LeagueClientUx.exe sleep 30"});
  ASSERT_TRUE(child);
  const long pid = (*child)->pid();
  auto listed = [&]() -> std::string {
    for (const ProcessEntry& e : listProcesses()) {
      if (e.pid == pid) return e.name + " " + e.exePath;
    }
    return "none";
  };
  auto image = [&] {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename().string();
  };
  EXPECT_EQ(listed().substr(0, 5), "bash ");
  ASSERT_TRUE(writeFileSynced(gate, "", 0600, CreateMode::kExclusive));
  for (int i = 0; i < 500 && image() != "sleep"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(image(), "sleep");
  EXPECT_EQ(listed(), "LeagueClientUx.exe /opt/lol/LeagueClientUx.exe");
  child->reset();
  std::filesystem::remove_all(*dir);
}

}  // namespace
}  // namespace vt::platform
