/*
 * Runs the whole program with -demo-push against a fake room server and checks its exit code, its
 * output, the requests the room received and the files left behind. The fixture gives each test a
 * temporary home folder and a room named ROOMA, and run() captures both output streams around
 * runProgram.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/shell.h"
#include "app/startup.h"
#include "common/json.h"
#include "fake_room/fake_room.h"
#include "platform/dir_lock.h"
#include "platform/env.h"
#include "platform/files.h"

namespace vt::app {
namespace {

// The one-shot demo push against a fake room, in a home folder of its own.
class DemoPushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = platform::makeTempDir("vt_demo_push_");
    ASSERT_TRUE(d);
    home = *d;
    // Both variables must be in place before the program runs, so that its default folders fall
    // inside the temporary home.
    homeEnv.emplace("HOME", home);
    dataEnv.emplace("XDG_DATA_HOME", home + "/data");
    room.addRoom("ROOMA", "", "演示房");
  }
  void TearDown() override {
    // The environment is restored before the folder it points to is deleted.
    dataEnv.reset();
    homeEnv.reset();
    std::filesystem::remove_all(home);
  }
  int run(std::vector<std::string> args) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = runProgram(args, desktopShell());
    out = ::testing::internal::GetCapturedStdout();
    err = ::testing::internal::GetCapturedStderr();
    return code;
  }

  std::string home, out, err;
  std::optional<platform::ScopedEnv> homeEnv, dataEnv;
  fake::FakeRoomServer room;
};

TEST_F(DemoPushTest, PushesTwoFramesAndOneGameAndPrintsTheSummary) {
  ASSERT_EQ(run({"-demo-push", "-room", "rooma", "-server", room.origin()}), 0) << err;
  // All of standard output is parsed as one JSON value, so any extra text printed there would
  // break this test.
  const Json summary = Json::parse(out);
  EXPECT_EQ(summary["ok"], true);
  // The room was given as "rooma"; the summary reports it in upper case.
  EXPECT_EQ(summary["roomCode"], "ROOMA");
  EXPECT_EQ(summary["serverUrl"], room.origin());
  EXPECT_GT(summary["playerCount"].get<int>(), 0);
  EXPECT_FALSE(summary["gameId"].get<std::string>().empty());
  int live = 0, ingest = 0;
  for (const auto& r : room.requests()) {
    live += r.target.ends_with("/live-telemetry") ? 1 : 0;
    ingest += r.target.ends_with("/ingest") ? 1 : 0;
  }
  EXPECT_EQ(live, 2);
  EXPECT_EQ(ingest, 1);
}

TEST_F(DemoPushTest, AnUnknownRoomEndsBeforeAnyPush) {
  EXPECT_EQ(run({"-demo-push", "-room", "NOSUCH", "-server", room.origin()}), 1);
  EXPECT_TRUE(err.starts_with("[ERR] 校验房间失败: ")) << err;
  // Looking the room up takes only GET requests, so any other method would mean that something was
  // pushed.
  for (const auto& r : room.requests()) EXPECT_EQ(r.method, "GET") << r.target;
}

// A running instance holds its data folder; the demo push writes the same
// files, so it leaves them alone and says why.
TEST_F(DemoPushTest, AFolderInUseIsLeftAlone) {
  const std::string dir = home + "/in-use";
  std::filesystem::create_directories(dir);
  std::optional<platform::DirLock> held;
  // The lock is moved into held so that it outlives this if and can be released later in the test.
  if (auto lock = platform::DirLock::acquire(dir)) held.emplace(std::move(*lock));
  ASSERT_TRUE(held);
  EXPECT_EQ(run({"-data-dir", dir, "-demo-push", "-room", "rooma", "-server", room.origin()}), 1);
  EXPECT_NE(err.find("正由"), std::string::npos) << err;
  // The refusal comes before any network traffic, even the room check.
  EXPECT_TRUE(room.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(dir + "/config.json"));

  // The same arguments now succeed, which shows that the lock alone caused the refusal.
  held.reset();
  ASSERT_EQ(run({"-data-dir", dir, "-demo-push", "-room", "rooma", "-server", room.origin()}), 0) << err;
  EXPECT_TRUE(std::filesystem::exists(dir + "/config.json")) << "the demo writes the folder it was given";
}

}  // namespace
}  // namespace vt::app
