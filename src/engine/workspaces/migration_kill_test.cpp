// A kill between any two writes of an account's legacy migration leaves
// every legacy round and night in one account only. The kill is a disk that
// takes no more renames after the k-th: the atomic writer's renames are the
// moments its files appear, so the disk is left exactly as a kill there
// leaves it; the next start then runs on that folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "damage/archive.h"
#include "damage/files/session_file.h"
#include "engine_support/rename_kill.h"
#include "engine_support/workspace.h"
#include "platform/atomic_file.h"

namespace vt::engine::testing {
namespace {

namespace fs = std::filesystem;

class MigrationKillTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    previousSleep = platform::setRenameRetrySleep([](std::chrono::milliseconds) {});
  }
  void TearDown() override {
    allowRenames(-1);
    platform::setRenameRetrySleep(previousSleep);
    WorkspaceTest::TearDown();
  }

  // The older release's folder, with one round both accounts played.
  void olderRelease() {
    const fs::path layout = fs::path(VT_TESTDATA_DIR) / ".." / ".." / "damage" / "testdata" / "legacy_accounts";
    for (const auto& entry : fs::directory_iterator(layout)) {
      fs::copy_file(entry.path(), dir.path() / entry.path().filename());
    }
    Json session = Json::parse(file("damage_session.json"));
    for (auto& round : session["history"]) {
      if (round["id"] != "round_2") continue;
      round["groups"][0]["players"].push_back(
          {{"playerId", kBenPUUID}, {"puuid", kBenPUUID}, {"name", "Ben"}, {"gameName", "Ben"}, {"rawDamage", 1}});
    }
    damage::writeFile(dir.path() / "damage_session.json", session.dump(2));
  }

  // How many workspaces hold each legacy round and night.
  std::map<std::string, int> holders() const {
    std::map<std::string, int> n;
    std::error_code ec;
    for (const auto& ws : fs::directory_iterator(dir.path() / "accounts", ec)) {
      if (auto s = damage::decodeSessionFile(damage::readFile(ws.path() / "damage_session.json"))) {
        for (const auto& r : s->History) ++n["round " + r.ID];
      }
      if (auto a = damage::decodeArchiveFile(damage::readFile(ws.path() / "damage_archive.json"))) {
        for (const auto& night : a->Nights) ++n["night " + damage::archivedNightID(night)];
      }
    }
    return n;
  }

  platform::RenameRetrySleepFn previousSleep = nullptr;
};

TEST_F(MigrationKillTest, AKillBetweenAnyTwoWritesLeavesEachLegacyRoundInOneAccount) {
  // The writes of Ann's first login, counted on an undisturbed run.
  olderRelease();
  make();
  resetRenamesSeen();
  login(kAnnPUUID, "Ann");
  const int writes = renamesSeen();
  ASSERT_GE(writes, 3) << "session, archive and migration record at least";
  login(kBenPUUID, "Ben", 2);
  const auto whole = holders();
  ASSERT_EQ(whole.at("round round_2"), 1);

  for (bool benFirst : {false, true}) {
    for (int k = 0; k <= writes; ++k) {
      SCOPED_TRACE(::testing::Message() << "killed after write " << k << (benFirst ? ", Ben first" : ""));
      wipe();
      olderRelease();
      make();
      allowRenames(k);
      login(kAnnPUUID, "Ann");
      engine->StopBackground();
      allowRenames(-1);

      make();  // the next start on what the kill left
      if (benFirst) login(kBenPUUID, "Ben", 2);
      login(kAnnPUUID, "Ann");
      if (!benFirst) login(kBenPUUID, "Ben", 2);
      const auto held = holders();
      for (const auto& [what, count] : held) EXPECT_EQ(count, 1) << what;
      // Every legacy round still reaches some account; in Ann's order each
      // reaches the same one as without the kill.
      if (!benFirst) {
        EXPECT_EQ(held, whole);
      }
      EXPECT_EQ(held.size(), whole.size());
    }
  }
}

}  // namespace
}  // namespace vt::engine::testing
