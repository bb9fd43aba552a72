/*
 * Exercises the swap, rollback, relaunch, marker and cleanup on real files in temporary folders.
 * ScriptedOps makes a chosen rename or removal fail a set number of times and records the renames
 * and the total wait asked for. The failure counts mirror the retry limits in the implementation,
 * so changing a limit there means changing the counts here. One test starts a real shell script,
 * and the cleanup tests also use the real thread.
 */
#include "updater/swap.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/launch.h"
#include "platform/process.h"
#include "updater_support/files.h"

namespace vt::updater {
namespace {

using namespace std::chrono_literals;
using testing::readBytes;
using testing::ScriptedOps;
using testing::TempDir;
using testing::writeBytes;

// The time the scripted clock has to give, in nanoseconds; it ends the names of timed backups and
// failed executables.
constexpr const char* kStamp = "1734567890123456789";

// Each test gets its own folder holding an "old" executable and a "new" staged file. The member
// order matters: the paths need dir, and ops is made from scripted. Tests set failures on scripted
// after ops exists, so the two must share state.
struct SwapFixture : ::testing::Test {
  TempDir dir;
  std::string exe = dir.file("vantorell");
  std::string staged = dir.file(".vantorell.update.1.tmp");
  ScriptedOps scripted;
  FileOps ops = scripted.ops();

  void SetUp() override {
    writeBytes(exe, "old");
    writeBytes(staged, "new");
  }
};

// The content tells the files apart: ".old" must end up with the bytes of the program just
// replaced, not with "older".
TEST_F(SwapFixture, SwapKeepsTheOldOneAsBackup) {
  writeBytes(exe + ".old", "older");  // a deletable earlier backup: its name is reused
  auto backup = SwapExecutable(exe, staged, ops);
  ASSERT_TRUE(backup) << backup.error().fullText();
  EXPECT_EQ(*backup, exe + ".old");
  EXPECT_EQ(readBytes(exe), "new");
  EXPECT_EQ(readBytes(*backup), "old");
  EXPECT_FALSE(platform::exists(staged));
}

TEST_F(SwapFixture, UndeletableBackupNameGetsATimeSuffix) {
  writeBytes(exe + ".old", "older");
  // One failure is enough, since the swap tries this removal only once before it picks another
  // name.
  scripted.failRemoveOf(exe + ".old", 1);
  auto backup = SwapExecutable(exe, staged, ops);
  ASSERT_TRUE(backup);
  EXPECT_EQ(*backup, exe + ".old." + kStamp);
  EXPECT_EQ(readBytes(exe + ".old"), "older");
}

TEST_F(SwapFixture, BackupRenameRetriesThenFallsBackToAFreshName) {
  // Twelve failures use up the first backup name. Five of the six tries on the timed name fail
  // too, so the last possible one succeeds.
  scripted.failRenameTo(exe + ".old", 12);
  scripted.failRenameTo(exe + ".old." + kStamp, 5);
  auto backup = SwapExecutable(exe, staged, ops);
  ASSERT_TRUE(backup);
  EXPECT_EQ(*backup, exe + ".old." + kStamp);
  EXPECT_EQ(readBytes(exe), "new");
  // 12 tries wait 2250 ms and 6 tries (the sixth succeeding) 750 ms.
  EXPECT_EQ(scripted.slept, 3000ms);
}

// Here the sixth try on the timed name fails as well, so both names are used up and the swap gives
// up before moving anything.
TEST_F(SwapFixture, BackupImpossibleLeavesTheExecutableInPlace) {
  scripted.failRenameTo(exe + ".old", 12);
  scripted.failRenameTo(exe + ".old." + kStamp, 6);
  auto backup = SwapExecutable(exe, staged, ops);
  ASSERT_FALSE(backup);
  EXPECT_EQ(backup.error().fullText(), "无法备份当前运行程序（可能被安全软件锁定）: injected rename failure");
  EXPECT_EQ(readBytes(exe), "old");
  EXPECT_EQ(readBytes(staged), "new");
}

TEST_F(SwapFixture, MovingTheNewOneInFailsAndRollsBack) {
  // Exactly the 15 tries of moving the new file in. The next rename to the same path, which brings
  // the backup back, is the sixteenth and succeeds.
  scripted.failRenameTo(exe, 15);
  auto backup = SwapExecutable(exe, staged, ops);
  ASSERT_FALSE(backup);
  EXPECT_EQ(backup.error().fullText(), "写入新版本失败，已自动回滚到原版本: injected rename failure");
  EXPECT_EQ(readBytes(exe), "old");
  EXPECT_EQ(readBytes(staged), "new");  // left to the caller
  EXPECT_FALSE(platform::exists(exe + ".old"));
}

TEST_F(SwapFixture, MissingStagedFileTouchesNothing) {
  std::filesystem::remove(staged);
  auto backup = SwapExecutable(exe, staged, ops);
  ASSERT_FALSE(backup);
  EXPECT_TRUE(backup.error().fullText().starts_with("未找到校验完成的更新包: ")) << backup.error().fullText();
  // The wrapped error keeps its kind, so callers can still ask whether the file was missing.
  EXPECT_TRUE(platform::isNotFound(backup.error()));
  EXPECT_EQ(readBytes(exe), "old");
  // No rename was even tried, which shows that the staged file is checked first.
  EXPECT_TRUE(scripted.renames.empty());
  // The staged file is missing here too, so this message also shows that blank paths are refused
  // before the disk is looked at.
  EXPECT_EQ(SwapExecutable(" ", staged, ops).error().message, "无效的程序替换路径");
}

TEST_F(SwapFixture, RollbackRestoresTheBackupAndDropsTheFailedOne) {
  auto backup = SwapExecutable(exe, staged, ops);
  ASSERT_TRUE(backup);
  ASSERT_TRUE(RollbackExecutable(exe, *backup, ops));
  EXPECT_EQ(readBytes(exe), "old");
  // The staged name went away with the swap and the failed name with the rollback, so only the
  // executable remains.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"vantorell"}));
  EXPECT_TRUE(RollbackExecutable("", *backup, ops));  // nothing to do

  // The failed executable cannot be moved aside: the backup still wins.
  writeBytes(staged, "new");
  backup = SwapExecutable(exe, staged, ops);
  ASSERT_TRUE(backup);
  // Four failures use up the tries to move the new executable aside. It is still at its path when
  // the backup is renamed over it.
  scripted.failRenameTo(exe + ".failed." + kStamp + ".tmp", 4);
  EXPECT_TRUE(RollbackExecutable(exe, *backup, ops));
  EXPECT_EQ(readBytes(exe), "old");
}

// The waits follow from the tries: 12 tries have 11 waits, 50 + 100 + 150 + 200 and then seven of
// 250, which is 2250 ms.
TEST(RenameWithRetryTest, WaitsGrowTo250Milliseconds) {
  TempDir dir;
  struct Case {
    int tries;
    std::chrono::milliseconds waited;
  } cases[] = {{4, 300ms}, {6, 750ms}, {12, 2250ms}, {15, 3000ms}};
  for (const auto& c : cases) {
    ScriptedOps scripted;
    // More failures than the largest case has tries, so no case can succeed early.
    scripted.failRenameTo(dir.file("b"), 100);
    auto r = renameWithRetry(dir.file("a"), dir.file("b"), c.tries, scripted.ops());
    EXPECT_FALSE(r);
    EXPECT_EQ(scripted.slept, c.waited) << c.tries;
    EXPECT_EQ(scripted.renames.size(), static_cast<std::size_t>(c.tries));
  }
}

TEST(LaunchTest, RetriesFourTimesWithGrowingWaits) {
  ScriptedOps scripted;
  FileOps ops = scripted.ops();
  int calls = 0;
  std::string seenDir;
  ops.start = [&](const std::string&, const std::vector<std::string>&, const std::string& dir) -> Result<int> {
    seenDir = dir;
    // The first three starts fail and the fourth succeeds, after waits of 200 + 400 + 600 ms.
    if (++calls < 4) return fail("busy");
    return 42;
  };
  EXPECT_TRUE(LaunchNewInstance("/opt/v/vantorell", {"-relaunch"}, ops));
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(scripted.slept, 1200ms);
  EXPECT_EQ(seenDir, "/opt/v");

  // Four more calls only bring the counter to -96, still below 4, so every try fails and the last
  // error comes back.
  calls = -100;
  auto r = LaunchNewInstance("/opt/v/vantorell", {}, ops);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error().message, "busy");
}

TEST(LaunchTest, StartsARealProgramInItsFolderAndReportsExecFailures) {
  TempDir dir;
  std::string script = dir.file("stub.sh");
  // The script records its working folder and its arguments, the two things the launch has to pass
  // on.
  writeBytes(script, "#!/bin/sh\npwd > ran.txt\necho \"$@\" >> ran.txt\n");
  ASSERT_TRUE(platform::setMode(script, 0755));
  FileOps ops = FileOps::system();
  int pid = 0;
  // LaunchNewInstance returns only a status, so the start is wrapped to catch the process id.
  ops.start = [&](const std::string& p, const std::vector<std::string>& a, const std::string& d) {
    auto r = platform::startDetached(p, a, d);
    if (r) pid = *r;
    return r;
  };
  ASSERT_TRUE(LaunchNewInstance(script, {"-relaunch", "-silent-relaunch"}, ops));
  ASSERT_GT(pid, 0);
  // The script runs on its own; its output may be read only after it has ended.
  EXPECT_EQ(platform::waitChild(pid).value_or(-2), 0);
  // The temporary folder may be reached through a symbolic link while pwd prints the resolved
  // path, so the expected path is resolved too.
  EXPECT_EQ(readBytes(dir.file("ran.txt")), std::filesystem::canonical(dir.path()).string() +
                                                "\n-relaunch -silent-relaunch\n");

  // Not an executable at all: every try fails at once.
  ScriptedOps scripted;
  FileOps fast = scripted.ops();
  auto r = LaunchNewInstance(dir.file("missing"), {}, fast);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::isNotFound(r.error()));
}

TEST(MarkerTest, SavedPrivatelyAndReadBack) {
  TempDir dir;
  std::string data = dir.file("data/sub");
  AppliedMarker m{"2.5.3", "2.6.0", "2026-06-01T12:00:00Z", "/opt/v/vantorell.old", {"一", "二"}};
  ASSERT_TRUE(SaveAppliedMarker(data, m));
  std::string path = appliedMarkerPath(data);
  EXPECT_EQ(path, data + "/update_applied.json");
  // Fixes the file's exact form: two-space indent, keys in the order they are set, text outside
  // ASCII unescaped and no newline at the end.
  EXPECT_EQ(readBytes(path),
            "{\n  \"fromVersion\": \"2.5.3\",\n  \"toVersion\": \"2.6.0\",\n  \"appliedAt\": "
            "\"2026-06-01T12:00:00Z\",\n  \"oldBinaryPath\": \"/opt/v/vantorell.old\",\n  \"notes\": [\n    "
            "\"一\",\n    \"二\"\n  ]\n}");
  EXPECT_EQ(platform::statPath(path)->mode, 0600u);
  // The nested data folder did not exist before; saving created it.
  EXPECT_EQ(platform::statPath(data)->mode, 0755u);
  auto back = LoadAppliedMarker(data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->notes, m.notes);
  EXPECT_EQ(back->oldBinaryPath, m.oldBinaryPath);

  // Saves over the first marker with no backup path and no notes, so neither key may be left in
  // the file.
  ASSERT_TRUE(SaveAppliedMarker(data, {"2.5.3", "2.6.0", "t", "", {}}));
  EXPECT_EQ(readBytes(path).find("oldBinaryPath"), std::string::npos);
  EXPECT_EQ(readBytes(path).find("notes"), std::string::npos);

  writeBytes(path, "{broken");
  EXPECT_FALSE(LoadAppliedMarker(data));
  // Clearing goes by the path alone, so it also removes a marker that cannot be parsed.
  ClearAppliedMarker(data);
  EXPECT_FALSE(platform::exists(path));
  EXPECT_TRUE(SaveAppliedMarker(" ", m));  // no data folder: nothing written
  EXPECT_FALSE(LoadAppliedMarker(""));
}

TEST(LeftoverTest, OnlyTheUpdatersOwnNames) {
  const std::string b = "Vantorell";
  // Case is ignored, and any text may stand between the fixed start and ".tmp"; only the timed
  // backup needs digits.
  for (const char* name : {"Vantorell.old", "vantorell.OLD", "Vantorell.old.1734567890123456789",
                           ".Vantorell.update.4242.tmp", ".vantorell.probe.7.tmp", "Vantorell.failed.99.tmp"}) {
    EXPECT_TRUE(isOwnedUpdateLeftover(name, b)) << name;
  }
  // Near misses: no digits after ".old.", a letter among them, a staging name without its leading
  // dot, the program itself, another program's backup, and a staging name that does not end in
  // ".tmp".
  for (const char* name : {"Vantorell.old.", "Vantorell.old.12a", "Vantorell.old.bak", "Vantorell.update.1.tmp",
                           "Vantorell.tmp", "Vantorell", "Other.old", ".Vantorell.update.tmp.bak"}) {
    EXPECT_FALSE(isOwnedUpdateLeftover(name, b)) << name;
  }
}

TEST(CleanupTest, RemovesOnlyOwnLeftoversInTheFolder) {
  TempDir dir;
  TempDir elsewhere;
  TempDir data;
  std::string exe = dir.file("vantorell");
  for (const char* name : {"vantorell", "vantorell.old", "vantorell.old.5", ".vantorell.update.9.tmp",
                           ".vantorell.probe.9.tmp", "vantorell.failed.1.tmp", "vantorell.old.bak", "notes.txt"}) {
    writeBytes(dir.file(name), "x");
  }
  std::filesystem::create_directory(dir.file("vantorell.old.7"));  // a folder is never ours
  writeBytes(elsewhere.file("vantorell.old"), "x");
  // The marker names a file in another folder: it stays.
  ASSERT_TRUE(SaveAppliedMarker(data.path().string(), {"1", "2", "t", elsewhere.file("vantorell.old"), {}}));

  // Zero means that no removal failed, not that nothing was removed: five leftovers are deleted
  // here, through the real file operations.
  EXPECT_EQ(CleanupOldBinaries(exe, data.path().string()), 0);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"notes.txt", "vantorell", "vantorell.old.7", "vantorell.old.bak"}));
  EXPECT_TRUE(platform::exists(elsewhere.file("vantorell.old")));
  EXPECT_TRUE(LoadAppliedMarker(data.path().string()));  // the marker itself stays
  // Without an executable path there is no folder to scan, so the call ends before reading the
  // marker.
  EXPECT_EQ(CleanupOldBinaries("", data.path().string()), 0);
}

TEST(CleanupTest, CountsFailuresAndRetriesInTheBackground) {
  TempDir dir;
  std::string exe = dir.file("vantorell");
  writeBytes(dir.file("vantorell.old"), "x");

  // Succeeds at once: one pass.
  {
    ScriptedOps scripted;
    std::vector<std::chrono::milliseconds> waits;
    auto t = CleanupOldBinariesAsync(exe, "", scripted.ops(), [&](std::stop_token, std::chrono::milliseconds d) {
      waits.push_back(d);
      return true;
    });
    // The callback writes to waits on the other thread, so the list is read only after the join.
    t.join();
    EXPECT_TRUE(waits.empty());
    EXPECT_FALSE(platform::exists(dir.file("vantorell.old")));
  }
  // Keeps failing: six passes, 11.6 s of waits between them.
  writeBytes(dir.file("vantorell.old"), "x");
  ScriptedOps scripted;
  // More failures than all the passes below can use up, so the file stays undeletable to the end
  // of the test.
  scripted.failRemoveOf(dir.file("vantorell.old"), 100);
  // One file and one failed removal. The empty data folder means no marker, so only the folder
  // scan finds it.
  EXPECT_EQ(CleanupOldBinaries(exe, "", scripted.ops()), 1);
  std::chrono::milliseconds total{0};
  int passes = 0;
  auto t = CleanupOldBinariesAsync(exe, "", scripted.ops(), [&](std::stop_token, std::chrono::milliseconds d) {
    total += d;
    ++passes;
    return true;
  });
  t.join();
  // This counts the waits, not the cleanups: five waits lie between six cleanups, 300 + 800 + 1500
  // + 3000 + 6000 ms.
  EXPECT_EQ(passes, 5);
  EXPECT_EQ(total, 11600ms);

  // A stop request ends the waits.
  auto stopped = CleanupOldBinariesAsync(exe, "", scripted.ops());
  stopped.request_stop();
  stopped.join();
}

TEST(WritableTest, ProbesTheFolder) {
  TempDir dir;
  std::string exe = dir.file("vantorell");
  EXPECT_TRUE(CheckDirWritable(exe).writable);
  // The probe is gone again, and the executable itself was never created: the check needs only its
  // folder.
  EXPECT_EQ(dir.names(), std::vector<std::string>{});

  Writability none = CheckDirWritable("  ");
  EXPECT_FALSE(none.writable);
  EXPECT_EQ(none.hint, "无法定位当前程序路径，请通过浏览器手动下载最新版。");

  // A probe left by an earlier process with our id blocks until cleaned up.
  std::string probe = dir.file(".vantorell.probe." + std::to_string(platform::processID()) + ".tmp");
  // The probe must be a new file, so an existing one makes the check fail. That is not a denied
  // access, hence the general hint.
  writeBytes(probe, "");
  Writability blocked = CheckDirWritable(exe);
  EXPECT_FALSE(blocked.writable);
  EXPECT_TRUE(blocked.hint.starts_with("程序所在目录不可写（")) << blocked.hint;
  // Cleanup knows a probe by its name, whatever process id it carries, and so frees the name for
  // the next check.
  EXPECT_EQ(CleanupOldBinaries(exe, ""), 0);
  EXPECT_TRUE(CheckDirWritable(exe).writable);

  EXPECT_EQ(StagingPath(exe), dir.file(".vantorell.update." + std::to_string(platform::processID()) + ".tmp"));
}

TEST(ExecutablePathTest, IsThisTestProgram) {
  std::string self = ResolveExecutablePath();
  // Tied to the name of the built test program; renaming that target means changing this line.
  EXPECT_TRUE(self.ends_with("/vt_updater_tests")) << self;
  EXPECT_TRUE(std::filesystem::path(self).is_absolute());
}

}  // namespace
}  // namespace vt::updater
