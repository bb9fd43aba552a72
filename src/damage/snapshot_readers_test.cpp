// The readers of the night's snapshot (the state answer, the event
// stream's revision) take what the last change published and never the
// night's lock, so a change that holds the night while a file is written,
// however slow the disk, does not hold them up.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "damage/archive.h"
#include "damage/engine.h"
#include "damage_support/test_support.h"
#include "platform/atomic_file.h"

namespace vt::damage {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr std::int64_t kHourMs = 3'600'000;
// 2025-03-07 21:00 in China time.
constexpr std::int64_t kEveningMs = 1741352400000;

std::atomic<bool> gSlowArchive{false};
Status slowArchiveSync(platform::OutFile& f, const std::string& path) {
  if (gSlowArchive && path.find(kArchiveFileName) != std::string::npos) std::this_thread::sleep_for(600ms);
  return f.sync();
}

// Holds every sync of the archive file for 600 ms while it lives.
class SlowArchiveDisk {
 public:
  SlowArchiveDisk() : prev_(platform::setAtomicWriteSteps({.syncFile = &slowArchiveSync})) { gSlowArchive = true; }
  ~SlowArchiveDisk() {
    gSlowArchive = false;
    platform::setAtomicWriteSteps(prev_);
  }
  SlowArchiveDisk(const SlowArchiveDisk&) = delete;
  SlowArchiveDisk& operator=(const SlowArchiveDisk&) = delete;

 private:
  platform::AtomicWriteSteps prev_;
};

struct Table {
  Table() {
    e.SetNowFn([this] { return fromUnixMillis(nowMs.load()); });
    EXPECT_TRUE(e.SetManualRoster({"A", "B", "C", "D"}, 0));
  }
  void settle(std::int64_t salt) {
    ManualSettleInput in;
    in.DurationSec = 1200;
    std::int64_t dmg = 10000 + salt;
    for (const Player& p : e.Snapshot().Players) in.Players.push_back({.PlayerID = p.ID, .RawDamage = dmg += 1000});
    ASSERT_TRUE(e.SettleManual(in));
  }

  std::atomic<std::int64_t> nowMs{kEveningMs};
  ScopedTZ tz{kChinaTZ};
  TempDir dir;
  Engine e{"", (dir.path() / "damage_session.json").string(), "", false};
};

TEST(SnapshotReaders, AnswerWhileAChangeWritesTheArchive) {
  struct Case {
    std::string name;
    std::function<void(Table&)> before;  // on a fast disk
    std::function<bool(Table&)> change;  // with the archive's syncs held
    std::size_t roundsAfter;
  };
  const std::vector<Case> cases = {
      {"archiving tonight", [](Table& t) { t.settle(1); }, [](Table& t) { return bool(t.e.ResetTonight()); }, 0},
      {"a game of the next night rolls tonight over",
       [](Table& t) {
         t.settle(1);
         t.nowMs += 24 * kHourMs;
       },
       [](Table& t) {
         t.settle(2);
         return !t.e.LastPersistError();
       },
       1},
      {"deleting an archived night",
       [](Table& t) {
         t.settle(1);
         ASSERT_TRUE(t.e.ResetTonight());
         t.settle(2);
       },
       [](Table& t) { return bool(t.e.DeleteArchivedNight("2025-03-07")); }, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Table t;
    tc.before(t);
    const std::uint64_t revBefore = t.e.Rev();

    std::atomic<bool> changed{false};
    bool ok = false;
    {
      SlowArchiveDisk disk;
      std::jthread writer([&] {
        ok = tc.change(t);
        changed = true;
      });
      std::this_thread::sleep_for(100ms);  // the archive is being written
      EXPECT_FALSE(changed.load()) << "the change ended before the readers asked";
      const auto t0 = SteadyClock::now();
      const auto shared = t.e.SharedSnapshot();
      const StateSnapshot copy = t.e.Snapshot();
      const std::uint64_t rev = t.e.Rev();
      const auto took = SteadyClock::now() - t0;
      EXPECT_LT(took, 250ms);
      EXPECT_GE(shared->Rev, revBefore);
      EXPECT_EQ(copy.Rev, shared->Rev);
      EXPECT_GE(rev, shared->Rev);
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(t.e.SharedSnapshot()->History.size(), tc.roundsAfter);
    EXPECT_EQ(t.e.SharedSnapshot()->Rev, t.e.Rev());
  }
}

// The text handed out with a snapshot is its JSON, byte for byte, whether
// its rounds come from the session file's texts, from a demo never saved,
// or the prompts changed with the clock since the change.
TEST(SnapshotReaders, TheTextIsTheSnapshotsJSON) {
  Table t;
  auto expectText = [&t](const std::string& after) {
    const EncodedSnapshot enc = t.e.SharedEncodedSnapshot();
    ASSERT_TRUE(enc.snapshot && enc.json) << after;
    EXPECT_EQ(*enc.json, dumpCompact(Json(*enc.snapshot))) << after;
    EXPECT_EQ(enc.snapshot->Rev, t.e.Rev()) << after;
  };
  expectText("a new table");
  t.settle(1);
  expectText("a settled game");
  ASSERT_TRUE(t.e.RenamePlayer(t.e.Snapshot().Players[0].ID, "Mr \"Q\"  \\ x"));
  expectText("a name with spaces, quotes and a backslash, in every round");
  t.settle(2);
  const StateSnapshot two = t.e.Snapshot();
  ASSERT_EQ(two.History.size(), 2u);
  ASSERT_TRUE(t.e.SelectRound(two.History[0].ID));
  expectText("the first round shown");
  ASSERT_TRUE(t.e.AddRoundHook(two.History[0].ID, two.Players[0].ID, two.Players[1].ID, 1, 1, false, true, "赌 一把"));
  expectText("a round hook");
  ASSERT_TRUE(t.e.DeleteRound(two.History[1].ID));
  expectText("a round deleted");
  t.nowMs += 12 * kHourMs;  // the next morning: the overnight prompt
  expectText("the overnight prompt");
  ASSERT_TRUE(t.e.SharedSnapshot()->OvernightLedger);
  for (const char* preset : {"5p", "hook", "10p", "remake"}) {
    ASSERT_TRUE(t.e.LoadDemoPreset(preset));
    expectText(std::string("the demo ") + preset);
  }
  t.e.OpenDemoVote();
  expectText("a demo vote");
  ASSERT_TRUE(t.e.ExitDemo());
  expectText("back from the demo");
}

}  // namespace
}  // namespace vt::damage
