/*
 * Takes ranked locks in good and bad orders and checks what the rank check reports. The fixture
 * switches checking on and swaps in a handler that records a text, since the default handler
 * aborts the process; both settings are global, so TearDown puts the old ones back.
 */
#include "common/lock_rank.h"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <string>

namespace vt {
namespace {

std::string lastViolation;
void recordViolation(std::string_view taking, int takingRank, int heldRank) {
  lastViolation = std::string(taking) + " " + std::to_string(takingRank) + "<=" + std::to_string(heldRank);
}

class LockRankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wasOn = lockRankChecking();
    setLockRankChecking(true);
    previous = setLockRankViolationHandler(&recordViolation);
    lastViolation.clear();
  }
  void TearDown() override {
    setLockRankViolationHandler(previous);
    setLockRankChecking(wasOn);
  }
  bool wasOn = false;
  LockRankViolationFn previous = nullptr;
};

TEST_F(LockRankTest, OuterThenInnerPassesInnerThenOuterIsReported) {
  RankedMutex account(LockRank::kAccount, "accountMu");
  RankedSharedMutex mu(LockRank::kMigration, "mu");
  {
    std::lock_guard a(account);
    std::shared_lock m(mu);
  }
  EXPECT_EQ(lastViolation, "");
  // Fresh locks for the wrong order, so no pair is ever taken both ways.
  RankedMutex account2(LockRank::kAccount, "accountMu");
  RankedSharedMutex mu2(LockRank::kMigration, "mu");
  {
    std::unique_lock m(mu2);
    std::lock_guard a(account2);
  }
  // Rank 10 was asked for while 50 was held, and the recorder returned, so the lock was still
  // taken.
  EXPECT_EQ(lastViolation, "accountMu 10<=50");
}

TEST_F(LockRankTest, ReleasingInAnyOrderKeepsTheRecordRight) {
  RankedMutex account(LockRank::kAccount, "accountMu");
  RankedSharedMutex mu(LockRank::kMigration, "mu");
  RankedMutex hub(LockRank::kUIHub, "ui");
  account.lock();
  mu.lock();
  account.unlock();
  mu.unlock();
  { std::lock_guard h(hub); }
  { std::lock_guard a(account); }
  // A leftover hold of 50 would slip past hub at 90, but would be reported when account asks for
  // 10.
  EXPECT_EQ(lastViolation, "");
  // A failed try records no hold.
  std::lock_guard m(mu);
  EXPECT_FALSE(mu.try_lock_shared());
}

TEST_F(LockRankTest, OffMeansNoChecks) {
  setLockRankChecking(false);
  RankedMutex account(LockRank::kAccount, "accountMu");
  RankedMutex hub(LockRank::kUIHub, "ui");
  // Rank 90 before rank 10 is a wrong order, which would be reported with checking on.
  std::lock_guard h(hub);
  std::lock_guard a(account);
  EXPECT_EQ(lastViolation, "");
}

}  // namespace
}  // namespace vt
