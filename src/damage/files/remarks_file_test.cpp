/*
 * Checks the shared remarks file together with the atomic writer and the file helpers it stands
 * on. The fixture gives each test its own temporary folder and replaces the wait between rename
 * tries with a recorder, so failing renames run without delay and their waits can be compared. The
 * tests then go from the bare writer through key classification, reading and writing to seeding,
 * and often compare the exact bytes and the folder listing, which would reveal a stray temporary
 * file or a needless rewrite.
 */
#include "damage/files/remarks_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "damage_support/test_support.h"
#include "platform/atomic_file.h"
#include "platform/files.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Guards gSleeps, because the concurrent test writes from several threads and any of them may have
// to retry a rename.
std::mutex gSleepsMu;
std::vector<std::chrono::milliseconds> gSleeps;

// Takes the place of the real wait: it notes the time asked for and returns at once.
void recordSleep(std::chrono::milliseconds d) {
  std::lock_guard lock(gSleepsMu);
  gSleeps.push_back(d);
}

class AtomicFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The setter hands back the function it replaces. TearDown puts that one back, so tests
    // outside this fixture keep their own wait.
    previousSleep_ = platform::setRenameRetrySleep(&recordSleep);
    gSleeps.clear();
  }
  void TearDown() override { platform::setRenameRetrySleep(previousSleep_); }

  std::string path(const std::string& name) const { return dir_.file(name); }

  // Names of files moved aside carry local date and time, so the zone is fixed for the length of
  // each test.
  ScopedTZ tz_{kChinaTZ};
  TempDir dir_{"vt_atomic_"};
  platform::RenameRetrySleepFn previousSleep_ = nullptr;
};

TEST_F(AtomicFiles, BlankPathsTouchNothing) {
  // Working inside the temporary folder means that a blank path wrongly taken as a relative one
  // would leave its file where the last check looks. The checks in between do not end the test on
  // failure, so the old working folder is restored in any case.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  for (const std::string p : {"", "   ", "\t\n", "\u3000"}) {
    EXPECT_TRUE(platform::atomicWriteFile(p, "data", 0600)) << '"' << p << '"';
    EXPECT_TRUE(WriteSharedRemarksFile(p, {{"puuid:a", "甲"}})) << '"' << p << '"';
    EXPECT_TRUE(SeedSharedRemarksFile(p, {{"puuid:a", "甲"}})) << '"' << p << '"';
    SharedRemarksRead r = ReadSharedRemarksFile(p);
    EXPECT_FALSE(r.existed);
    EXPECT_FALSE(r.error);
  }
  fs::current_path(cwd);
  EXPECT_THAT(fileNames(dir_.path()), IsEmpty());
}

TEST_F(AtomicFiles, WritesFileWithModeAndFolders) {
  const std::string p = path("accounts/123/damage_session.json");
  ASSERT_TRUE(platform::atomicWriteFile(p, "{\"a\": 1}", 0600));
  EXPECT_EQ(readFile(p), "{\"a\": 1}");
  EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  auto folder = platform::statPath(path("accounts/123"));
  ASSERT_TRUE(folder);
  // A umask of 022 leaves 0755 and one of 077 leaves 0700; both pass this check and the next,
  // which asks only that the owner keeps full access.
  EXPECT_EQ(folder->mode & ~0755u, 0u);  // 0755, less whatever the umask takes
  EXPECT_EQ(folder->mode & 0700, 0700u);
  EXPECT_THAT(fileNames(dir_.path() / "accounts/123"), ElementsAre("damage_session.json"));

  ASSERT_TRUE(platform::atomicWriteFile(p, "", 0600));  // zero bytes give an empty file
  EXPECT_TRUE(fs::exists(p));
  EXPECT_EQ(fs::file_size(p), 0u);

  // The file already exists with 0600 here, so this shows that the mode comes from the call and
  // not from the file being replaced.
  ASSERT_TRUE(platform::atomicWriteFile(p, "x", 0644));
  EXPECT_EQ(platform::statPath(p)->mode, 0644u);
  EXPECT_THAT(gSleeps, IsEmpty());
}

TEST_F(AtomicFiles, FailedRenamesLeaveTargetAndNoTemporary) {
  // rename(2) cannot put a file over a folder, so every try fails.
  const std::string target = path("remarks.json");
  fs::create_directories(target);
  writeFile(target + "/keep", "old");

  auto st = platform::atomicWriteFile(target, "new", 0600);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "Is a directory");  // the OS text, nothing added
  // The k-th wait is 15 ms times k, five in all, which would add up to 225 ms if they were really
  // slept.
  EXPECT_THAT(gSleeps, ElementsAre(15ms, 30ms, 45ms, 60ms, 75ms));
  // Only the folder is listed, so the temporary file is gone even though the rename failed.
  EXPECT_THAT(fileNames(dir_.path()), ElementsAre("remarks.json"));
  EXPECT_EQ(readFile(target + "/keep"), "old");
}

// A plain file stands where a folder is needed. The remarks reader relies on this same error code
// to tell that no file can be there.
TEST_F(AtomicFiles, FailedFolderCreationReportsTheOSError) {
  writeFile(path("blocker"), "x");
  auto st = platform::atomicWriteFile(path("blocker/sub/file.json"), "data", 0600);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(std::errc::not_a_directory));
  EXPECT_THAT(fileNames(dir_.path()), ElementsAre("blocker"));
}

TEST_F(AtomicFiles, ConcurrentWritesEndWithOneCompleteFile) {
  const std::string p = path("config.json");
  std::vector<std::string> payloads;
  // Each payload is 64 KiB of a single letter, so a file mixed from two writes would equal none of
  // them. The vector is complete before the threads start, which keeps the references they hold
  // valid.
  for (int i = 0; i < 8; ++i) payloads.push_back(std::string(64 * 1024, static_cast<char>('a' + i)));
  {
    // The threads join when this scope closes, so all 80 writes are over before the file is read.
    std::vector<std::jthread> writers;
    for (const auto& bytes : payloads) {
      writers.emplace_back([&p, &bytes] {
        for (int k = 0; k < 10; ++k) EXPECT_TRUE(platform::atomicWriteFile(p, bytes, 0600));
      });
    }
  }
  EXPECT_THAT(payloads, ::testing::Contains(readFile(p)));
  EXPECT_THAT(fileNames(dir_.path()), ElementsAre("config.json"));
}

// The bare prefix puuid: is shared while a bare id: is not, because only the id: branch looks at
// what follows. The key id:Slot_1 is shared since the capital letter keeps it from matching the
// slot kind.
TEST(SharedAliasKey, Classification) {
  struct Case {
    const char* key;
    bool shared;
  };
  const Case cases[] = {
      {"puuid:", true},
      {"puuid:0b3c-11", true},
      {"sid:42", true},
      {"gtag:faker#kr1", true},
      {"id:abc", true},
      {"id:manual_1_甲", true},
      {"id:Slot_1", true},  // case-sensitive
      {"id:", false},
      {"id:slot_1", false},
      {"id:custom_1_x", false},
      {"id:lcu_3_x", false},
      {"gname:faker", false},
      {"name:甲", false},
      {"PUUID:abc", false},
      {"Sid:1", false},
      {"GTAG:a#b", false},
      {" puuid:abc", false},  // not trimmed
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSharedAliasKey(c.key), c.shared) << c.key;
}

// Each row gives the file's content and what a read must return. Rows with an error still expect
// existed to be true and the table empty, so no half-read entries get out.
TEST_F(AtomicFiles, ReadSharedRemarksCases) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    RemarksTable want;
    bool existed;
    bool error;
  };
  const Case cases[] = {
      {"missing", nullptr, {}, false, false},
      {"filters and trims",
       R"({"version": 1, "aliases": {"puuid:a": "  阿甲  ", "name:乙": "乙", "sid:1": "   ",
           "id:slot_2": "x", "gtag:c#1": "丙"}, "other": [1]})",
       {{"puuid:a", "阿甲"}, {"gtag:c#1", "丙"}},
       true,
       false},
      {"version ignored", R"({"version": 99, "aliases": {"sid:7": "七"}})", {{"sid:7", "七"}}, true, false},
      {"null aliases", R"({"aliases": null})", {}, true, false},
      {"null root", "null", {}, true, false},
      {"null alias value", R"({"aliases": {"puuid:a": null}})", {}, true, false},
      {"not JSON", "{\"aliases\": {", {}, true, true},
      {"empty file", "", {}, true, true},
      {"version as text", R"({"version": "1", "aliases": {}})", {}, true, true},
      {"fractional version", R"({"version": 1.5})", {}, true, true},
      {"alias value not text", R"({"aliases": {"puuid:a": 5}})", {}, true, true},
      {"aliases as list", R"({"aliases": ["puuid:a"]})", {}, true, true},
      {"root as list", "[]", {}, true, true},
  };
  for (const auto& c : cases) {
    // One file per row, named after it, so the row without content finds nothing in its place.
    const std::string p = path(std::string(c.name) + ".json");
    if (c.content != nullptr) writeFile(p, c.content);
    SharedRemarksRead r = ReadSharedRemarksFile(p);
    EXPECT_EQ(r.remarks, c.want) << c.name;
    EXPECT_EQ(r.existed, c.existed) << c.name;
    EXPECT_EQ(r.error.has_value(), c.error) << c.name;
  }
}

// Opening or reading a folder fails with an error that is neither "not found" nor "not a
// directory", so the reader must report that something is there.
TEST_F(AtomicFiles, UnreadableRemarksFileCountsAsExisting) {
  fs::create_directories(path("remarks.json"));
  SharedRemarksRead r = ReadSharedRemarksFile(path("remarks.json"));
  EXPECT_TRUE(r.existed);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->is(std::errc::is_a_directory));
}

TEST_F(AtomicFiles, WriteSharedRemarksForm) {
  const std::string p = path("remarks.json");
  ASSERT_TRUE(WriteSharedRemarksFile(p, {
                                            {"puuid:b", " 乙 "},
                                            {"id:Z9", "大写"},
                                            {"gtag:a#1", "甲"},
                                            {"id:a1", "小写"},
                                            {"name:丁", "丁"},
                                            {"id:slot_1", "座位"},
                                            {"sid:3", "  "},
                                        }));
  // Four of the seven entries remain: the name: key, the slot key and the blank value are dropped.
  // Keys sort by byte, which puts id:Z9 before id:a1, and the text ends without a newline.
  EXPECT_EQ(readFile(p),
            "{\n"
            "  \"version\": 1,\n"
            "  \"aliases\": {\n"
            "    \"gtag:a#1\": \"甲\",\n"
            "    \"id:Z9\": \"大写\",\n"
            "    \"id:a1\": \"小写\",\n"
            "    \"puuid:b\": \"乙\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(platform::statPath(p)->mode, 0600u);

  // Writing replaces the whole file and merges nothing, so a table without shared entries leaves
  // an empty aliases object.
  ASSERT_TRUE(WriteSharedRemarksFile(p, {{"name:x", "local only"}}));
  EXPECT_EQ(readFile(p), "{\n  \"version\": 1,\n  \"aliases\": {}\n}");
}

TEST_F(AtomicFiles, BrokenRemarksFileIsMovedAsideBeforeWriting) {
  const std::string p = path("remarks.json");
  // The fixed clock makes the suffix predictable: 2024-05-06 07:08:09 becomes 20240506-070809.
  const TimePoint at = platform::fromLocal({2024, 5, 6, 7, 8, 9});
  const NowFn now = [at] { return at; };

  writeFile(p, "{not json");
  ASSERT_TRUE(WriteSharedRemarksFile(p, {{"puuid:a", "甲"}}, now));
  EXPECT_EQ(readFile(p + ".broken-20240506-070809"), "{not json");
  EXPECT_EQ(ReadSharedRemarksFile(p).remarks, (RemarksTable{{"puuid:a", "甲"}}));

  // A second broken file in the same second gets a name of its own.
  writeFile(p, R"({"aliases": {"puuid:a": 1}})");
  // The file just written is valid JSON, but its number in place of text makes it unreadable as
  // remarks, so it is moved aside too. The first broken copy must survive under its own name.
  ASSERT_TRUE(WriteSharedRemarksFile(p, {{"puuid:b", "乙"}}, now));
  EXPECT_EQ(readFile(p + ".broken-20240506-070809"), "{not json");
  EXPECT_EQ(readFile(p + ".broken-20240506-070809-2"), R"({"aliases": {"puuid:a": 1}})");

  // A readable file is simply replaced.
  ASSERT_TRUE(WriteSharedRemarksFile(p, {{"puuid:c", "丙"}}, now));
  EXPECT_THAT(fileNames(dir_.path()), ElementsAre("remarks.json", "remarks.json.broken-20240506-070809",
                                         "remarks.json.broken-20240506-070809-2"));
}

TEST_F(AtomicFiles, LeftoverTemporaryFilesOfOneTargetAreRemoved) {
  const std::string p = path("damage_session.json");
  writeFile(p, "kept");
  for (const char* name : {"damage_session.json.123.tmp", "damage_session.json.4294967295.tmp",
                           "damage_session.json.x1.tmp", "damage_session.json..tmp", "damage_session.json.12.tmp.bak",
                           "remarks.json.77.tmp", "damage_session.json.broken-20240506-070809"}) {
    writeFile(path(name), "partial");
  }
  // Only names with digits alone between the target's name and a final .tmp count as leftovers.
  // Two of the seven match; x1, the empty middle part, the .bak ending and the other target's file
  // stay.
  EXPECT_EQ(platform::removeLeftoverTempFiles(p), 2u);
  EXPECT_THAT(fileNames(dir_.path()),
              ElementsAre("damage_session.json", "damage_session.json..tmp", "damage_session.json.12.tmp.bak",
                          "damage_session.json.broken-20240506-070809", "damage_session.json.x1.tmp",
                          "remarks.json.77.tmp"));
  EXPECT_EQ(readFile(p), "kept");
  EXPECT_EQ(platform::removeLeftoverTempFiles(path("missing/damage_session.json")), 0u);
  EXPECT_EQ(platform::removeLeftoverTempFiles(""), 0u);
}

// A missing file gives an error here, which is why the remarks writer moves a file aside only
// after a read has found one.
TEST_F(AtomicFiles, MoveAsideBrokenNeedsAFile) {
  auto r = platform::moveAsideBroken(path("damage_session.json"), Clock::now());
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::isNotFound(r.error()));
}

TEST_F(AtomicFiles, SeedAddsOnlyMissingKeys) {
  const std::string p = path("remarks.json");
  // Compact on purpose: any rewrite would re-indent it.
  const std::string original = R"({"version":1,"aliases":{"puuid:a":"甲","sid:2":"乙"}})";
  writeFile(p, original);

  // None of the four entries adds anything: two keys are already in the file, one with another
  // value, one key is not shared and one value is blank. The bytes must therefore stay the same.
  ASSERT_TRUE(SeedSharedRemarksFile(p, {{"puuid:a", "别名"}, {"sid:2", "乙"}, {"name:x", "x"},
                                        {"gtag:q#1", "  "}}));
  EXPECT_EQ(readFile(p), original);

  // One new key is enough to rewrite the file. The remark for puuid:a keeps the file's 甲 over the
  // 别名 passed in, and 丙 is stored trimmed.
  ASSERT_TRUE(SeedSharedRemarksFile(p, {{"puuid:a", "别名"}, {"gtag:c#1", " 丙 "}}));
  EXPECT_EQ(ReadSharedRemarksFile(p).remarks,
            (RemarksTable{{"puuid:a", "甲"}, {"sid:2", "乙"}, {"gtag:c#1", "丙"}}));
}

// Unlike the writer, which would move this file aside and carry on, the seeder gives up, so the
// listing shows no .broken copy.
TEST_F(AtomicFiles, SeedLeavesMalformedFileAlone) {
  const std::string p = path("remarks.json");
  writeFile(p, "[1, 2");
  EXPECT_FALSE(SeedSharedRemarksFile(p, {{"puuid:a", "甲"}}));
  EXPECT_EQ(readFile(p), "[1, 2");
  EXPECT_THAT(fileNames(dir_.path()), ElementsAre("remarks.json"));
}

TEST_F(AtomicFiles, SeedCreatesMissingFileOnlyWithSharedEntries) {
  const std::string p = path("data/remarks.json");
  // Neither key is shared, so there is nothing to add and not even an empty file is created.
  ASSERT_TRUE(SeedSharedRemarksFile(p, {{"name:x", "x"}, {"id:lcu_1_x", "y"}}));
  EXPECT_FALSE(fs::exists(p));
  // The data folder does not exist yet; the write creates it along with the file.
  ASSERT_TRUE(SeedSharedRemarksFile(p, {{"id:manual_1_甲", "甲"}}));
  EXPECT_EQ(ReadSharedRemarksFile(p).remarks, (RemarksTable{{"id:manual_1_甲", "甲"}}));
}

}  // namespace
}  // namespace vt::damage
