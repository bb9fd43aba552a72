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
#include "damage_support/test_support.h"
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

// A run of failed saves: begun by the first failed write, kept through
// further failures and a workspace switch, ended by the next save that
// leaves no file failing. Each change of it raises the change signal, after
// the change's own signal.
TEST_F(SavingTest, FailedSavesFormOneRunUntilASaveSucceeds) {
  auto e = open();
  EXPECT_EQ(e->SaveRun().number, 0u);
  EXPECT_FALSE(e->SaveRun().failing);

  e->SetFileWriter(failingFor("damage_session.json"));
  ASSERT_FALSE(e->SetMode(kMode22).Outcome.saved());
  e->Changes().tryConsume();
  ASSERT_FALSE(e->AddPlayer("Zed").Outcome.saved());
  SaveRun run = e->SaveRun();
  EXPECT_EQ(run.number, 1u);
  EXPECT_TRUE(run.failing);
  ASSERT_TRUE(run.first && run.latest);
  EXPECT_EQ(run.first->what, "session");
  EXPECT_EQ(run.first->message, "Permission denied");

  // The remarks file fails too; its write coming right does not end the
  // run while the session still fails.
  e->SetFileWriter([](const std::string& path, std::string_view, unsigned) -> Status {
    if (path.ends_with("remarks.json")) return fail("No space left on device");
    return fail("Permission denied");
  });
  ASSERT_FALSE(e->SetAccountRemark(kPUUID, "Alpha", "A哥").Outcome.saved());
  EXPECT_EQ(e->SaveRun().latest->what, "remarks");
  e->SetFileWriter(failingFor("damage_session.json"));
  ASSERT_FALSE(e->SetMode(kMode221).Outcome.saved());
  run = e->SaveRun();
  EXPECT_TRUE(run.failing);
  EXPECT_EQ(run.number, 1u);
  EXPECT_EQ(run.latest->what, "session");

  // Another workspace's files: no save has succeeded yet.
  e->SwitchAccountStorage("other", dir.file("other/damage_session.json"), dir.file("remarks.json"), false);
  EXPECT_TRUE(e->SaveRun().failing);
  e->SetFileWriter({});
  e->Changes().tryConsume();
  ASSERT_TRUE(e->SetMode(kMode22).Outcome.saved());
  EXPECT_FALSE(e->SaveRun().failing);
  EXPECT_FALSE(e->SaveRun().latest);
  EXPECT_EQ(e->SaveRun().first->message, "Permission denied");
  e->Changes().tryConsume();

  // The next failure begins the second run, and says so by itself.
  e->SetFileWriter(failingFor("damage_session.json"));
  ASSERT_FALSE(e->SetMode(kModeSolo).Outcome.saved());
  EXPECT_TRUE(e->Changes().tryConsume());
  EXPECT_EQ(e->SaveRun().number, 2u);
}

TEST_F(SavingTest, ARunChangeIsSignalledOnceTheSaveEnds) {
  // A write that fails only after the change was announced: the signal
  // that tells of the failure comes after it.
  auto e = std::make_unique<Engine>("acct", dir.file("damage_session.json"), "", false);
  GatedDisk disk;
  e->SetFileWriter([&disk, gated = disk.writer()](const std::string& path, std::string_view bytes, unsigned mode) {
    (void)gated(path, bytes, mode);
    return Status(fail("No space left on device"));
  });
  auto change = std::async(std::launch::async, [&] { return e->SetMode(kMode22).Outcome.saved(); });
  ASSERT_TRUE(disk.waitStarted(1));
  EXPECT_TRUE(e->Changes().tryConsume());
  EXPECT_FALSE(e->SaveRun().failing);
  disk.release();
  EXPECT_FALSE(change.get());
  EXPECT_TRUE(e->Changes().tryConsume());
  EXPECT_TRUE(e->SaveRun().failing);
}

TEST_F(SavingTest, FilesSetAsideAtLoadAreHandedOutOnceAndAreNoFailedSave) {
  writeFile(dir.path() / "damage_session.json", R"({"players":[{"id":1}]})");
  writeFile(dir.path() / "remarks.json", "garbage");
  auto e = open();
  const auto files = e->TakeSetAsideFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].what, "remarks");
  EXPECT_EQ(files[0].path, dir.file("remarks.json"));
  EXPECT_EQ(readFile(files[0].copy), "garbage");
  EXPECT_EQ(files[1].what, "session");
  EXPECT_EQ(files[1].path, dir.file("damage_session.json"));
  EXPECT_EQ(readFile(files[1].copy), R"({"players":[{"id":1}]})");
  EXPECT_FALSE(files[1].reason.empty());
  EXPECT_TRUE(e->TakeSetAsideFiles().empty());
  // The notice stays readable as before; no save has failed.
  EXPECT_TRUE(e->LastPersistError());
  EXPECT_FALSE(e->SaveRun().failing);
  EXPECT_EQ(e->SaveRun().number, 0u);

  // Every workspace's load reports its own.
  writeFile(dir.path() / "b" / "damage_session.json", "[]");
  e->SwitchAccountStorage("b", dir.file("b/damage_session.json"), dir.file("remarks.json"), false);
  const auto more = e->TakeSetAsideFiles();
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0].path, dir.file("b/damage_session.json"));
}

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
