/*
 * Runs atomicWriteFile with recorders in place of its durable steps: each logs its call in gCalls,
 * then fails if gFailing names it or else does the real work. The fixture installs the recorders
 * and a sleep that returns at once, and puts the previous ones back, because these settings
 * outlive a test. One test reads the log for the order of a successful write; the other fails each
 * step in turn and checks the error, the number of calls, the surviving content and the folder.
 */
#include "platform/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"

namespace vt::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// What the steps saw, in order; the step named in gFailing fails.
std::vector<std::string> gCalls;
std::string gFailing;

Error injected() { return Error("injected", std::make_error_code(std::errc::io_error)); }

// Only the extension is logged, since the temporary name has a random part. An unreadable file
// logs "?", which then fails the comparison.
Status recordSyncFile(OutFile& file, const std::string& path) {
  // The temporary file already holds every byte when it is flushed.
  gCalls.push_back("sync file " + fs::path(path).extension().string() + " " + readFile(path).value_or("?"));
  // The call is logged before it fails, so failed tries count in gCalls too.
  if (gFailing == "sync file") return std::unexpected(injected());
  return file.sync();
}

Status recordRename(const std::string& from, const std::string& to) {
  gCalls.push_back("rename " + fs::path(from).extension().string() + " to " + fs::path(to).filename().string());
  if (gFailing == "rename") return std::unexpected(injected());
  return renameFile(from, to);
}

Status recordSyncDir(const std::string& dir) {
  gCalls.push_back("sync folder " + fs::path(dir).filename().string());
  if (gFailing == "sync folder") return std::unexpected(injected());
  return syncDir(dir);
}

void noSleep(std::chrono::milliseconds) {}

class AtomicWriteOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vt_atomic_" + std::to_string(std::random_device{}()));
    // The fixed name "data" gives the folder step a predictable log entry under the random parent.
    fs::create_directories(dir_ / "data");
    gCalls.clear();
    gFailing.clear();
    previous_ = setAtomicWriteSteps({&recordSyncFile, &recordRename, &recordSyncDir});
    previousSleep_ = setRenameRetrySleep(&noSleep);
  }
  void TearDown() override {
    setAtomicWriteSteps(previous_);
    setRenameRetrySleep(previousSleep_);
    fs::remove_all(dir_);
  }
  std::string target() const { return (dir_ / "data" / "session.json").string(); }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_ / "data")) out.push_back(e.path().filename().string());
    return out;
  }

  fs::path dir_;
  AtomicWriteSteps previous_;
  RenameRetrySleepFn previousSleep_ = nullptr;
};

TEST_F(AtomicWriteOrder, FlushesTheFileBeforeTheRenameAndTheFolderAfter) {
  ASSERT_TRUE(atomicWriteFile(target(), "new", 0600));
  EXPECT_THAT(gCalls, ElementsAre("sync file .tmp new", "rename .tmp to session.json", "sync folder data"));
  EXPECT_EQ(readFile(target()).value_or(""), "new");
}

// A failed step is reported and stops the write there; the old file stays
// whole unless the rename already replaced it, and no temporary file stays.
TEST_F(AtomicWriteOrder, AFailedStepIsReportedAndLeavesNoTemporary) {
  struct Case {
    std::string failing;
    std::size_t calls;
    std::string content;
  };
  // A failing rename logs one file flush and five tries, 1 + 5 = 6, and never reaches the folder.
  // A failing folder flush comes third, after the rename, so the new content is already in place.
  const Case cases[] = {
      {"sync file", 1, "old"},
      {"rename", 6, "old"},  // five tries
      {"sync folder", 3, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // Each case needs "old" back, as a failed folder flush leaves "new". This writer does not go
    // through the recorders, so the gFailing of the previous case cannot stop it.
    ASSERT_TRUE(writeFileSynced(target(), "old", 0600, CreateMode::kTruncate));
    gCalls.clear();
    gFailing = c.failing;
    auto st = atomicWriteFile(target(), "new", 0600);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "injected");
    EXPECT_EQ(gCalls.size(), c.calls);
    EXPECT_EQ(readFile(target()).value_or(""), c.content);
    EXPECT_THAT(files(), ElementsAre("session.json"));
  }
}

}  // namespace
}  // namespace vt::platform
