#include "engine/workspaces/legacy_state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine_support/engine_peer.h"
#include "engine_support/fake_services.h"
#include "engine_support/workspace.h"

namespace vt::engine::testing {
namespace {

namespace fs = std::filesystem;

// The migration record on its own, as a start on the data folder leaves it.
class LegacyStateTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::setSecretKeyDirForTesting(keys.path().string()); }
  void TearDown() override { platform::setSecretKeyDirForTesting(""); }

  // A start without an older settings file's room.
  void start() {
    LegacyMigration migration(services, dir.path().string());
    (void)migration.prepareOnStart(LegacyConfigRoom{});
  }
  std::string file(const std::string& rel) const { return damage::readFile(dir.path() / rel); }
  Json state() const { return Json::parse(file("legacy_migration_state.json")); }

  damage::TempDir dir{"vt_legacy_"};
  damage::TempDir keys{"vt_keys_"};
  FakeServices services;
};

// The migration as the engine takes it: at start with the settings, and at
// each account's login with its workspace and room.
class LegacyStateRootTest : public WorkspaceTest {
 protected:
  // The data folder of an older release: account data in the root files
  // (the damage engine's legacy layout), a room with a plain PIN in config.json.
  void olderRelease() {
    const fs::path layout = fs::path(VT_TESTDATA_DIR) / ".." / ".." / "damage" / "testdata" / "legacy_accounts";
    for (const auto& entry : fs::directory_iterator(layout)) {
      fs::copy_file(entry.path(), dir.path() / entry.path().filename());
    }
    damage::writeFile(dir.path() / "config.json",
                      R"({"serverUrl":")" + room.origin() + R"(","roomCode":"roomb","pin":" 1234 "})");
  }
  Json state() const { return Json::parse(file("legacy_migration_state.json")); }
};

TEST_F(LegacyStateTest, AFreshFolderRecordsOnlyTheManualMigration) {
  start();
  EXPECT_EQ(file("legacy_migration_state.json"), "{\n  \"manualMigrated\": true\n}");
}

TEST_F(LegacyStateRootTest, EachAccountTakesItsShareOnceAndTheFirstOneTheRoom) {
  olderRelease();
  make();
  // Account data waits for its accounts; the PIN leaves config.json sealed.
  EXPECT_FALSE(fs::exists(dir.path() / "accounts" / "_manual" / "damage_session.json"));
  EXPECT_EQ(file("config.json").find("1234"), std::string::npos);
  EXPECT_EQ(state()["legacyRoomCode"], "ROOMB");
  EXPECT_FALSE(state().contains("legacyPin"));
  EXPECT_EQ(platform::unprotectSecret(state()["legacyPinProtected"].get<std::string>()).value_or(""), "1234");

  login(kAnnPUUID, "Ann");
  EXPECT_TRUE(logged("已将历史旧数据按参战账号无损迁移至「Ann」独立目录"));
  EXPECT_EQ(EngineTestPeer::Damage(*engine).Snapshot().History.size(), 3u);
  EXPECT_EQ(engine->BoundRoom().room, "ROOMB");  // the legacy room, PIN and all
  EXPECT_EQ(engine->BoundRoom().pin, "1234");
  EXPECT_TRUE(eventually([&] { return engine->Snapshot().CloudStatus == "connected"; }));
  EXPECT_TRUE(state()["legacyCloudClaimed"]);

  login(kBenPUUID, "Ben", 2);
  EXPECT_EQ(EngineTestPeer::Damage(*engine).Snapshot().History.size(), 2u);
  EXPECT_EQ(engine->BoundRoom().room, "");
  const Json s = state();
  EXPECT_EQ(s["migratedAccounts"].size(), 2u);
  EXPECT_EQ(s["claimedRounds"].size(), 5u);
  EXPECT_TRUE(s["claimedNights"].contains("2026-12-21"));

  // A's second login: no migration attempt, the state file untouched.
  const auto before = damage::fileState(dir.path() / "legacy_migration_state.json");
  login(kAnnPUUID, "Ann");
  EXPECT_EQ(damage::fileState(dir.path() / "legacy_migration_state.json"), before);
  EXPECT_EQ(EngineTestPeer::Damage(*engine).Snapshot().History.size(), 3u);
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(damage::readFile(entry.path()).find("1234"), std::string::npos) << entry.path();
    }
  }
}

TEST_F(LegacyStateRootTest, TheLegacyRoomWaitsForAnAccountThatTakesLegacyData) {
  olderRelease();
  make();
  login("cccccccc-1111-2222-3333-444444444444", "Nobody", 3);  // nothing of it in the legacy files
  EXPECT_EQ(engine->BoundRoom().room, "");
  EXPECT_FALSE(state().contains("legacyCloudClaimed"));
  login(kAnnPUUID, "Ann");
  EXPECT_EQ(engine->BoundRoom().room, "ROOMB");

  // With the root files gone, the first account migrated takes it.
  wipe();
  olderRelease();
  make();
  fs::remove(dir.path() / "damage_session.json");
  fs::remove(dir.path() / "damage_archive.json");
  login("cccccccc-1111-2222-3333-444444444444", "Nobody", 3);
  EXPECT_EQ(engine->BoundRoom().room, "ROOMB");
}

TEST_F(LegacyStateRootTest, AnUnreadableStateIsMovedAsideAndNothingIsMigratedAgain) {
  olderRelease();
  damage::writeFile(dir.path() / "legacy_migration_state.json", "{\"claimedRounds\": [oops");
  make();
  ASSERT_EQ(damage::fileNames(dir.path(), "legacy_migration_state.json.broken-").size(), 1u);
  EXPECT_TRUE(logged("迁移记录无法读取"));
  login(kAnnPUUID, "Ann");
  // What the lost state had claimed is unknown: no legacy round is copied.
  EXPECT_TRUE(EngineTestPeer::Damage(*engine).Snapshot().History.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "accounts" / kAnnPUUID / "damage_archive.json"));
  // A later start stays closed too.
  engine->StopBackground();
  make();
  login(kBenPUUID, "Ben");
  EXPECT_TRUE(EngineTestPeer::Damage(*engine).Snapshot().History.empty());
  EXPECT_TRUE(state()["migrationClosed"]);
}

TEST_F(LegacyStateTest, APlainLegacyPinInTheStateIsSealed) {
  damage::writeFile(dir.path() / "legacy_migration_state.json",
                    R"({"manualMigrated":true,"legacyRoomCode":"ROOMB","legacyPin":"1234"})");
  start();
  EXPECT_FALSE(state().contains("legacyPin"));
  EXPECT_EQ(platform::unprotectSecret(state()["legacyPinProtected"].get<std::string>()).value_or(""), "1234");
}

TEST_F(LegacyStateRootTest, ThePinStaysInTheSettingsFileUntilItsSealedCopyIsSaved) {
  olderRelease();
  // No key to seal with: the state cannot be saved with the PIN.
  damage::writeFile(keys.path() / "blocked", "");
  platform::setSecretKeyDirForTesting((keys.path() / "blocked").string());
  make();
  EXPECT_NE(file("config.json").find("1234"), std::string::npos);
  EXPECT_TRUE(logged("保存旧数据迁移记录失败"));
}

TEST_F(LegacyStateRootTest, PureManualDataAndTheLegacyRoomGoToTheManualWorkspace) {
  const fs::path layout = fs::path(VT_TESTDATA_DIR) / ".." / ".." / "damage" / "testdata" / "legacy_manual";
  for (const auto& entry : fs::directory_iterator(layout)) {
    fs::copy_file(entry.path(), dir.path() / entry.path().filename());
  }
  damage::writeFile(dir.path() / "config.json", R"({"roomCode":"rooma"})");
  make();
  EXPECT_EQ(EngineTestPeer::Damage(*engine).Snapshot().History.size(), 1u);
  EXPECT_EQ(readAccountCloudBinding(dir.path().string(), "_manual", {})->RoomCode, "ROOMA");
  EXPECT_TRUE(state()["legacyCloudClaimed"]);
  // Remarks of the legacy roster reach the shared file.
  EXPECT_NE(file("remarks.json").find("美美"), std::string::npos);
}

}  // namespace
}  // namespace vt::engine::testing
