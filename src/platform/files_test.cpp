/*
 * Exercises the file primitives on a real disk, the flush hook, and the conversion between
 * instants and local time. The Files tests each work in a folder of their own that is deleted
 * afterwards; the LocalTime tests set TZ to rules written out in full. The flush hook and the
 * environment belong to the whole process, so whatever changes them also restores them, or later
 * tests would run with the leftovers.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "platform/env.h"
#include "platform/localtime.h"
#include "platform/out_file.h"

namespace vt::platform {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vt_files_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// The flushes seen while a recorder stands in for the real call.
int gFlushes = 0;
bool gFlushFails = false;
// Keeps fsync's contract: 0, or -1 with errno set, from which the caller takes its error. Failed
// flushes are counted as well.
int recordFlush(int) {
  ++gFlushes;
  if (!gFlushFails) return 0;
  errno = EIO;
  return -1;
}

// A writer that promises the bytes are on the disk asks for the flush, and a
// flush that fails is its failure.
TEST_F(Files, TheSyncedWritersFlushToTheDisk) {
  gFlushes = 0;
  gFlushFails = false;
  // The returned call is kept so that the last line can put it back, and check that the recorder
  // was still installed until then.
  const FileSyncCall real = setFileSyncCall(&recordFlush);
  ASSERT_TRUE(writeFileSynced(path("synced"), "abc", 0600, CreateMode::kExclusive));
  EXPECT_EQ(gFlushes, 1);

  auto out = OutFile::createNew(path("piecewise"), 0600);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->write("x"));
  EXPECT_EQ(gFlushes, 1) << "a write alone flushes nothing";
  ASSERT_TRUE(out->sync());
  EXPECT_EQ(gFlushes, 2);
  ASSERT_TRUE(out->close());

  gFlushFails = true;
  EXPECT_FALSE(writeFileSynced(path("unflushed"), "abc", 0600, CreateMode::kExclusive));
  EXPECT_FALSE(fs::exists(path("unflushed"))) << "a new file that was not flushed is removed";
  auto failing = OutFile::createNew(path("piecewise2"), 0600);
  ASSERT_TRUE(failing);
  EXPECT_FALSE(failing->sync());
  // Two flushes from the successful half, one from the failed whole-file write and one from the
  // failed sync.
  EXPECT_EQ(gFlushes, 4);
  EXPECT_EQ(setFileSyncCall(real), &recordFlush);
}

TEST_F(Files, MakeDirsCreatesParentsAndAcceptsExisting) {
  // The trailing slash is part of the test: it must not count as another, empty folder name.
  const std::string deep = path("a/b/c/");
  ASSERT_TRUE(makeDirs(deep, 0755));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(makeDirs(deep, 0755));
  auto info = statPath(path("a/b"));
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->isDir);
  // Compares the owner's bits alone, because the umask may clear others from 0755.
  EXPECT_EQ(info->mode & 0700, 0700u);
}

TEST_F(Files, MakeDirsThroughAFileFails) {
  ASSERT_TRUE(writeFileSynced(path("f"), "x", 0600, CreateMode::kExclusive));
  auto st = makeDirs(path("f/sub"), 0755);
  ASSERT_FALSE(st);
  // The file in the middle of the path gives "not a directory", which isNotFound does not treat as
  // a missing path.
  EXPECT_TRUE(st.error().is(std::errc::not_a_directory));
  EXPECT_EQ(st.error().message, "Not a directory");
}

TEST_F(Files, WriteReadAndStat) {
  const std::string p = path("data.json");
  ASSERT_TRUE(writeFileSynced(p, "hello", 0600, CreateMode::kExclusive));
  EXPECT_EQ(readFile(p).value(), "hello");

  auto again = writeFileSynced(p, "other", 0600, CreateMode::kExclusive);
  ASSERT_FALSE(again);
  EXPECT_TRUE(isExists(again.error()));
  EXPECT_EQ(readFile(p).value(), "hello");

  // Writing nothing still truncates, so "hello" must be gone rather than left in place.
  ASSERT_TRUE(writeFileSynced(p, "", 0600, CreateMode::kTruncate));
  EXPECT_EQ(readFile(p).value(), "");

  auto info = statPath(p);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->isDir);
  EXPECT_EQ(info->mode, 0600u);
  auto age = Clock::now() - modTime(p).value();
  // One minute is a loose upper bound that leaves room for a slow machine.
  EXPECT_LT(age, std::chrono::minutes(1));
  EXPECT_TRUE(exists(p));
}

TEST_F(Files, MissingFilesAreNotFound) {
  auto r = readFile(path("nope"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(isNotFound(r.error()));
  EXPECT_EQ(r.error().message, "No such file or directory");
  EXPECT_FALSE(exists(path("nope")));
  EXPECT_FALSE(modTime(path("nope")));
  EXPECT_FALSE(removeFile(path("nope")));
}

TEST_F(Files, RenameNoReplaceKeepsAnExistingTarget) {
  ASSERT_TRUE(writeFileSynced(path("a"), "A", 0600, CreateMode::kExclusive));
  ASSERT_TRUE(writeFileSynced(path("b"), "B", 0600, CreateMode::kExclusive));
  // The refused rename must leave both files as they were. The same source then moves to the free
  // name "c", and renameFile replaces "b" with it, so "b" ends up holding "A".
  auto st = renameNoReplace(path("a"), path("b"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(isExists(st.error()));
  EXPECT_EQ(readFile(path("a")).value(), "A");
  EXPECT_EQ(readFile(path("b")).value(), "B");

  ASSERT_TRUE(renameNoReplace(path("a"), path("c")));
  EXPECT_FALSE(exists(path("a")));
  ASSERT_TRUE(renameFile(path("c"), path("b")));
  EXPECT_EQ(readFile(path("b")).value(), "A");
  EXPECT_TRUE(syncDir(dir_.string()));
}

TEST_F(Files, ReplacingAFileByRenameChangesItsID) {
  ASSERT_TRUE(writeFileSynced(path("f"), "same", 0600, CreateMode::kExclusive));
  const auto before = statPath(path("f"));
  ASSERT_TRUE(before);
  ASSERT_TRUE(writeFileSynced(path("f"), "same", 0600, CreateMode::kTruncate));
  EXPECT_EQ(statPath(path("f"))->fileID, before->fileID) << "rewritten in place";

  // The content is the same throughout, so the ID alone tells the files apart. "g" is created
  // while "f" still exists, so the two cannot share an ID.
  ASSERT_TRUE(writeFileSynced(path("g"), "same", 0600, CreateMode::kExclusive));
  ASSERT_TRUE(renameFile(path("g"), path("f")));
  EXPECT_NE(statPath(path("f"))->fileID, before->fileID);
}

TEST_F(Files, MakeTempDirGivesANewPrivateEmptyFolderEachTime) {
  auto a = makeTempDir("vt_tempdir_");
  auto b = makeTempDir("vt_tempdir_");
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_NE(*a, *b);
  for (const std::string& d : {*a, *b}) {
    // Compares the folders themselves, not their spelling, so a link or a trailing slash in the
    // temporary path does not matter.
    EXPECT_TRUE(fs::equivalent(fs::path(d).parent_path(), fs::temp_directory_path())) << d;
    EXPECT_TRUE(fs::path(d).filename().string().starts_with("vt_tempdir_")) << d;
    EXPECT_TRUE(fs::is_empty(d));
    EXPECT_EQ(statPath(d)->mode, 0700u);
  }
  fs::remove_all(*a);
  fs::remove_all(*b);

  // An unset TMPDIR and an empty one are different states, hence the optional. The variable is
  // restored before the result is checked.
  const std::optional<std::string> savedTmp = getEnv("TMPDIR");
  setEnv("TMPDIR", path("no/such/folder"));
  auto missing = makeTempDir("vt_tempdir_");
  if (savedTmp) {
    setEnv("TMPDIR", *savedTmp);
  } else {
    unsetEnv("TMPDIR");
  }
  EXPECT_FALSE(missing);
}

// Fixes TZ for one test and restores it afterwards.
class LocalTime : public ::testing::Test {
 protected:
  void TearDown() override {
    if (saved_) {
      setEnv("TZ", *saved_);
    } else {
      unsetEnv("TZ");
    }
    resetTimezone();
  }
  // resetTimezone has to follow each change of TZ, so that the conversions use the new rule and
  // not one read earlier.
  void useZone(const std::string& tz) {
    setEnv("TZ", tz);
    resetTimezone();
  }

  // Read when the fixture is constructed, before a test body can call useZone.
  std::optional<std::string> saved_ = getEnv("TZ");
};

TEST_F(LocalTime, ConvertsBothWays) {
  useZone("CST-8");  // UTC+8 without daylight saving, no zone files needed
  struct Case {
    std::int64_t unixMs;
    LocalTm local;
  };
  // The second case lies one second before the epoch and guards the rounding of negative values:
  // 08:00:00 less one second is 07:59:59. The third crosses into a new year in local time, eight
  // hours ahead of UTC.
  const Case cases[] = {
      {0, {1970, 1, 1, 8, 0, 0}},
      {-1000, {1970, 1, 1, 7, 59, 59}},
      {1'704'038'400'000, {2024, 1, 1, 0, 0, 0}},     // 2023-12-31 16:00 UTC
      {1'709'164'799'000, {2024, 2, 29, 7, 59, 59}},  // leap day
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toLocal(fromUnixMillis(c.unixMs)), c.local) << c.unixMs;
    EXPECT_EQ(unixMillis(fromLocal(c.local)), c.unixMs) << c.unixMs;
  }
  // Sub-seconds are dropped; overflowing fields carry into the next unit.
  EXPECT_EQ(toLocal(fromUnixMillis(999)), (LocalTm{1970, 1, 1, 8, 0, 0}));
  // January 32 is February 1, and hour 24 of that day is midnight of February 2.
  EXPECT_EQ(toLocal(fromLocal({2024, 1, 32, 24, 0, 0})), (LocalTm{2024, 2, 2, 0, 0, 0}));
}

TEST_F(LocalTime, FollowsDaylightSaving) {
  // UTC-5 in winter and UTC-4 in summer, changing on the second Sunday of March and the first
  // Sunday of November.
  useZone("EST5EDT,M3.2.0,M11.1.0");
  // 2024-03-10 is the first day of daylight saving: noon is 16:00 UTC.
  EXPECT_EQ(unixMillis(fromLocal({2024, 3, 10, 12, 0, 0})), 1'710'086'400'000);
  // A day earlier noon is still 17:00 UTC, so the two noons lie 82,800 seconds or 23 hours apart.
  EXPECT_EQ(unixMillis(fromLocal({2024, 3, 9, 12, 0, 0})), 1'710'003'600'000);
  EXPECT_EQ(toLocal(fromUnixMillis(1'710'086'400'000)), (LocalTm{2024, 3, 10, 12, 0, 0}));
}

}  // namespace
}  // namespace vt::platform
