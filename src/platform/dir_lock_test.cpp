/*
 * Checks DirLock from inside this process, where a second acquire must fail while the first hold
 * lives, and against other processes through the flock program. Programs started with ChildProcess
 * act as the competitor, as a bystander that outlives the hold, and as a holder that gets killed.
 * Each test has its own temporary folder.
 */
#include "platform/dir_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "platform/files.h"
#include "platform/child_process.h"

namespace vt::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DirLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = makeTempDir("vt_dirlock_");
    ASSERT_TRUE(dir);
    dir_ = *dir;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Whether another process could take the same lock right now.
  bool freeForAnotherProcess() const {
    // With -n, flock fails at once when the lock is taken; otherwise it runs true and exits with
    // 0. Its own hold ends with it, so the probe leaves the folder free.
    auto p = ChildProcess::start("/usr/bin/flock",
                                 {"-n", dir_ + "/" + kDirLockFileName, "/usr/bin/true"});
    EXPECT_TRUE(p);
    return (*p)->wait(5s) == 0;
  }

  std::string dir_;
};

TEST_F(DirLockTest, OneHolderAtATimeAndTheHolderIsNamed) {
  // Neither level exists yet, so acquire has to create both.
  const std::string data = dir_ + "/nested/data";
  auto first = DirLock::acquire(data);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_EQ(DirLock::holderPid(data), static_cast<long>(::getpid()));

  auto second = DirLock::acquire(data);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(std::errc::resource_unavailable_try_again))
      << second.error().message;

  // A move hands the hold over without a gap: the folder stays locked after `first` is emptied and
  // becomes free when `gone` leaves its scope.
  DirLock moved = std::move(*first);
  EXPECT_FALSE(DirLock::acquire(data));
  { DirLock gone = std::move(moved); }
  EXPECT_TRUE(DirLock::acquire(data));
}

TEST_F(DirLockTest, OtherProcessesSeeTheHoldAndChildrenDoNotInheritIt) {
  auto lock = DirLock::acquire(dir_);
  ASSERT_TRUE(lock);
  EXPECT_FALSE(freeForAnotherProcess());

  // A program started while the lock is held (a browser, a relaunched copy)
  // must not keep the folder locked after this holder lets go.
  auto child = ChildProcess::start("/usr/bin/sleep", {"30"});
  // The child sleeps well past the checks below, so an inherited descriptor would still be open
  // during them.
  ASSERT_TRUE(child);
  { DirLock released = std::move(*lock); }
  EXPECT_TRUE(freeForAnotherProcess());
  EXPECT_TRUE(DirLock::acquire(dir_));
}

TEST_F(DirLockTest, AHolderThatDiesReleasesTheFolder) {
  // The shell locks descriptor 9 and then turns into sleep by exec, so the process killed below is
  // the one holding the lock. "locked" is printed after the lock is taken, which makes it the cue
  // to go on.
  const std::string script = "exec 9>'" + dir_ + "/" + kDirLockFileName +
                             "'; flock -n 9 || exit 3; echo locked; exec sleep 30";
  auto holder = ChildProcess::start("/bin/sh", {"-c", script});
  ASSERT_TRUE(holder);
  ASSERT_TRUE((*holder)->waitForOutput("locked", 5s)) << (*holder)->err();
  EXPECT_FALSE(DirLock::acquire(dir_));
  (*holder)->sendSignal(ProcessSignal::kKill);
  // Waiting until the child is reaped ensures its descriptors are closed before the next acquire.
  EXPECT_TRUE((*holder)->wait(5s));
  EXPECT_TRUE(DirLock::acquire(dir_));
}

TEST_F(DirLockTest, HolderPidOfAFolderWithoutLockOrWithJunk) {
  EXPECT_EQ(DirLock::holderPid(dir_), std::nullopt);
  ASSERT_TRUE(writeFileSynced(dir_ + "/" + kDirLockFileName, "junk", 0600, CreateMode::kTruncate));
  EXPECT_EQ(DirLock::holderPid(dir_), std::nullopt);
}

}  // namespace
}  // namespace vt::platform
