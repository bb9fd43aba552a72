// Saving outside the lock: what an operation reports about its save, a slow
// disk that readers never wait for, and queued saves that end with the
// newest state.

#include "damage/files/saver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "damage/engine.h"
#include "damage/files/remarks_file.h"
#include "damage/files/session_file.h"
#include "damage/test_support.h"
#include "platform/atomic_file.h"

namespace vt::damage {
namespace {

using namespace std::chrono_literals;

const std::string kPUUID = "7a0e1c52-5b3d-4e8f-9a6b-2c4d6e8f0a21";
const TimePoint kNow = fromUnixMillis(1772890200000);  // 2026-03-07 21:30 in Shanghai

// A disk whose writes of one file fail, every other write going through.
platform::FileWriter failingFor(std::string suffix) {
  return [suffix](const std::string& path, std::string_view bytes, unsigned mode) -> Status {
    if (path.ends_with(suffix)) return fail("Permission denied");
    return platform::atomicWriteFile(path, bytes, mode);
  };
}

class SavingTest : public ::testing::Test {
 protected:
  std::unique_ptr<Engine> open() const {
    auto e = std::make_unique<Engine>("acct", dir.file("damage_session.json"), dir.file("remarks.json"), false);
    e->SetNowFn([] { return kNow; });
    return e;
  }
  // A lobby of four game accounts led by Alpha.
  static void seatAccount(Engine& e) {
    ASSERT_TRUE(e.SyncLobbyMembers(lobbyOf({lobbyMember(kPUUID, "Alpha", "KR1", true), lobbyMember("puuid-b", "B"),
                                            lobbyMember("puuid-c", "C"), lobbyMember("puuid-d", "D")})));
  }
  std::string sessionBytes() const { return readFile(dir.path() / "damage_session.json"); }
  std::string remarksBytes() const { return readFile(dir.path() / "remarks.json"); }

  ScopedTZ tz{"Asia/Shanghai"};
  TempDir dir{"vt_saving_"};
};

TEST_F(SavingTest, AChangeWhoseSaveFailedSaysSoAndTheFilesStayInAgreement) {
  auto e = open();
  seatAccount(*e);
  auto named = e->SetAccountRemark(kPUUID, "Alpha", "Alpha哥");
  ASSERT_TRUE(named);
  EXPECT_TRUE(named.Outcome.saved());
  const std::string session = sessionBytes();
  const std::string remarks = remarksBytes();

  // remarks.json cannot be written: the change is in memory, not on disk,
  // and the session file does not take it either.
  e->SetFileWriter(failingFor("remarks.json"));
  auto boss = e->SetAccountRemark(kPUUID, "Alpha", "Boss");
  ASSERT_TRUE(boss);
  EXPECT_EQ(*boss, "Boss");
  ASSERT_FALSE(boss.Outcome.saved());
  EXPECT_EQ(boss.Outcome.NotSaved->what, "remarks");
  EXPECT_EQ(boss.Outcome.NotSaved->message, "Permission denied");
  EXPECT_EQ(e->Snapshot().Players[0].Name, "Boss");
  EXPECT_EQ(sessionBytes(), session);
  EXPECT_EQ(remarksBytes(), remarks);
  // A later change still owes the remark: it is not saved either.
  auto excluded = e->SetPlayerExcluded(e->Snapshot().Players[3].ID, true);
  ASSERT_TRUE(excluded);
  EXPECT_FALSE(excluded.Outcome.saved());
  EXPECT_EQ(sessionBytes(), session);

  // Once the disk takes writes again, the next change saves both files.
  e->SetFileWriter({});
  auto back = e->SetPlayerExcluded(e->Snapshot().Players[3].ID, false);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back.Outcome.saved());
  EXPECT_FALSE(e->LastPersistError());
  e.reset();
  EXPECT_EQ(open()->Snapshot().Players[0].Name, "Boss");
}

TEST_F(SavingTest, EveryKindOfAnswerCarriesItsSave) {
  auto e = open();
  e->SetFileWriter(failingFor("damage_session.json"));
  // A Result, a Status, a record and a flag.
  auto added = e->AddPlayer("Zed");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->Name, "Zed");
  ASSERT_FALSE(added.Outcome.saved());
  EXPECT_EQ(added.Outcome.NotSaved->what, "session");
  EXPECT_EQ(added.Outcome.NotSaved->at, kNow);
  EXPECT_FALSE(e->SetMode(kMode22).Outcome.saved());
  EXPECT_FALSE(e->SetLedgerRule("分", 2, 1, false).Outcome.saved());
  EXPECT_EQ(e->SetLedgerRule("分", 2, 1, false).Unit, "分");
  // A refusal changes nothing and has nothing to save.
  auto refused = e->AddPlayer("");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.Outcome.saved());
  ASSERT_TRUE(e->LastPersistError());
  EXPECT_EQ(e->LastPersistError()->what, "session");

  e->SetFileWriter({});
  EXPECT_TRUE(e->SetMode(kMode221).Outcome.saved());
  EXPECT_FALSE(e->LastPersistError());
}

TEST_F(SavingTest, AHeldSessionFileMakesEveryChangeReportNotSaved) {
  const std::string broken = R"({"mode":)";
  writeFile(dir.path() / "damage_session.json", broken);
  // Every name the file could be moved aside to is taken.
  const std::string stem = dir.file("damage_session.json") + ".broken-20260307-213000";
  writeFile(stem, "");
  for (int n = 2; n <= 1000; ++n) writeFile(stem + "-" + std::to_string(n), "");
  Engine e("acct", "", "", false);
  e.SetNowFn([] { return kNow; });
  e.SwitchAccountStorage("acct", dir.file("damage_session.json"), "", false);

  auto changed = e.SetMode(kMode22);
  ASSERT_TRUE(changed);
  ASSERT_FALSE(changed.Outcome.saved());
  EXPECT_EQ(changed.Outcome.NotSaved->what, "session");
  EXPECT_NE(changed.Outcome.NotSaved->message.find("无法移开"), std::string::npos);
  EXPECT_EQ(readFile(dir.path() / "damage_session.json"), broken);
}

// A disk that blocks every write until released.
class GatedDisk {
 public:
  platform::FileWriter writer() {
    return [this](const std::string& path, std::string_view bytes, unsigned mode) -> Status {
      std::unique_lock lock(mu_);
      ++started_;
      written_.emplace_back(bytes);
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      return platform::atomicWriteFile(path, bytes, mode);
    };
  }
  // Waits (bounded) until `n` writes have started.
  bool waitStarted(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return started_ >= n; });
  }
  void release() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> written() {
    std::lock_guard lock(mu_);
    return written_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int started_ = 0;
  bool open_ = false;
  std::vector<std::string> written_;
};

TEST_F(SavingTest, ReadersNeverWaitForASlowDiskAndQueuedSavesEndWithTheNewest) {
  auto e = std::make_unique<Engine>("acct", dir.file("damage_session.json"), "", false);
  e->SetNowFn([] { return kNow; });
  GatedDisk disk;
  e->SetFileWriter(disk.writer());

  auto first = std::async(std::launch::async, [&] { return e->SetMode(kMode22).Outcome.saved(); });
  ASSERT_TRUE(disk.waitStarted(1));
  const std::uint64_t stuckRev = e->Rev();
  // The write is stuck; the state is already there for every reader.
  auto reads = std::async(std::launch::async, [&] {
    const std::uint64_t rev = e->Rev();
    const StateSnapshot s = e->Snapshot();
    return s.Mode == kMode22 && s.Rev == rev && e->Mode() == kMode22;
  });
  ASSERT_EQ(reads.wait_for(10s), std::future_status::ready) << "a reader waited for the disk";
  EXPECT_TRUE(reads.get());

  // Two more changes queue up behind the stuck write; they are already
  // shown, and only the newer of them is written.
  auto second = std::async(std::launch::async, [&] { return e->SetMode(kModeSolo).Outcome.saved(); });
  auto third = std::async(std::launch::async, [&] { return e->SetLedgerRule("豆", 3, 1, false).Outcome.saved(); });
  for (int i = 0; i < 10000 && e->Rev() < stuckRev + 2; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(e->Rev(), stuckRev + 2);
  const StateSnapshot shown = e->Snapshot();
  EXPECT_EQ(shown.Mode, kModeSolo);
  EXPECT_EQ(shown.LedgerRule.Unit, "豆");

  disk.release();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(third.get());
  // The stuck write, then one write of the newest state for both changes.
  EXPECT_EQ(disk.written().size(), 2u);
  // The file holds the newest state whatever the order the two came in.
  auto stored = decodeSessionFile(readFile(dir.path() / "damage_session.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Mode, kModeSolo);
  ASSERT_TRUE(stored->LedgerRule);
  EXPECT_EQ(stored->LedgerRule->Unit, "豆");
}

TEST_F(SavingTest, AFixedClockReplaysTheSameIDs) {
  auto night = [&](const std::string& folder) {
    Engine e("acct", dir.file(folder + "/damage_session.json"), "", false);
    e.SetNowFn([] { return kNow; });
    EXPECT_TRUE(e.SetManualRoster({"A", "B", "C", "D"}, 0));
    const StateSnapshot s = e.Snapshot();
    auto hook = e.AddHookWithOptions(s.Players[0].ID, s.Players[1].ID, 100, 100, false, false, "");
    EXPECT_TRUE(hook);
    ManualSettleInput in;
    std::int64_t dmg = 10000;
    for (const Player& p : s.Players) in.Players.push_back(ManualSettlePlayer{.PlayerID = p.ID, .RawDamage = dmg += 500});
    auto round = e.SettleManual(in);
    EXPECT_TRUE(round);
    return std::vector<std::string>{s.Players[0].ID, hook ? hook->ID : "", round ? (*round).ID : ""};
  };
  const auto a = night("a");
  EXPECT_EQ(a, night("b"));
  EXPECT_NE(a[2].find(std::to_string(unixNanos(kNow))), std::string::npos) << a[2];
}

}  // namespace
}  // namespace vt::damage
