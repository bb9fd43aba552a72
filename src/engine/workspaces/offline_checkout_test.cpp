/*
 * Drives an engine through login, played rounds and the end of the client session, then checks
 * which workspace is open afterwards. A session end with real rounds tonight turns the account's
 * night into a read-only checkout; without them the manual workspace opens. From a checkout the
 * tests leave by logging in again, archiving, exiting or logging in as another account.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine_support/engine_peer.h"
#include "engine_support/workspace.h"

namespace vt::engine::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(WorkspaceTest, AClosedClientWithoutRoundsTonightGoesBackToTheManualWorkspace) {
  make();
  login(kAnnPUUID, "Ann");
  engine->ClientSessionEnded();
  EXPECT_EQ(engine->Snapshot().Account.Mode, "manual");
  EXPECT_EQ(EngineTestPeer::Damage(*engine).AccountID(), "_manual");

  // Demo data is no night to keep either.
  login(kAnnPUUID, "Ann");
  // A real round comes first, so it is the preset loaded over it that sends the session end to
  // manual.
  playRounds(1);
  ASSERT_TRUE(EngineTestPeer::Damage(*engine).LoadDemoPreset("5p"));
  engine->ClientSessionEnded();
  EXPECT_EQ(engine->Snapshot().Account.Mode, "manual");
}

TEST_F(WorkspaceTest, AClosedClientKeepsTheNightReadOnlyUntilReLogin) {
  make();
  // The binding must be on disk before the login, which then connects to the room by itself; the
  // connection comes up later, hence the polling.
  ASSERT_TRUE(saveAccountCloudBinding(dir.path().string(), kAnnPUUID, {"", "ROOMA", "", "", false}, {}));
  login(kAnnPUUID, "Ann");
  ASSERT_TRUE(eventually([&] { return engine->Snapshot().CloudStatus == "connected"; }));
  playRounds(2);

  engine->ClientSessionEnded();
  auto s = engine->Snapshot();
  EXPECT_EQ(s.Account.Mode, "offline_checkout");
  EXPECT_TRUE(s.Account.ReadOnly);
  EXPECT_EQ(s.CloudStatus, "unbound");
  EXPECT_TRUE(EngineTestPeer::Damage(*engine).IsReadOnly());
  EXPECT_TRUE(logged("客户端已关闭：保留「Ann」今晚 2 局只读离线清分视图"));

  // The first value is false because Ann's workspace is still open and is only made writable
  // again; Ben's login after a checkout gives true.
  EXPECT_EQ(login(kAnnPUUID, "Ann"), std::make_pair(false, true));
  s = engine->Snapshot();
  EXPECT_EQ(s.Account.Mode, "account");
  EXPECT_FALSE(EngineTestPeer::Damage(*engine).IsReadOnly());
  EXPECT_EQ(EngineTestPeer::Damage(*engine).Snapshot().History.size(), 2u);
  EXPECT_TRUE(logged("客户端已重新登录「Ann」，已退出离线清分并恢复可写算分板"));
  EXPECT_TRUE(eventually([&] { return engine->Snapshot().CloudStatus == "connected"; }));
}

TEST_F(WorkspaceTest, ArchivingTheCheckoutMovesTheNightToTheAccountsArchive) {
  make();
  login(kAnnPUUID, "Ann");
  playRounds(2);
  engine->ClientSessionEnded();
  ASSERT_TRUE(engine->IsOfflineCheckoutReadOnly());

  ASSERT_TRUE(engine->CompleteOfflineCheckoutArchive());
  EXPECT_EQ(engine->Snapshot().Account.Mode, "manual");
  EXPECT_FALSE(EngineTestPeer::Damage(*engine).IsReadOnly());
  const Json archive = Json::parse(accountFile(kAnnPUUID, "damage_archive.json"));
  // Both rounds belong to one night, so the archive gains a single entry with a count of 2.
  ASSERT_EQ(archive["nights"].size(), 1u);
  EXPECT_EQ(archive["nights"][0]["rounds"], 2);
  EXPECT_TRUE(logged("已将「Ann」今晚数据归档至其专属历史，并切换至离线手动工作区"));
  EXPECT_FALSE(engine->CompleteOfflineCheckoutArchive());  // not in a checkout any more
}

TEST_F(WorkspaceTest, AFailedArchiveKeepsTheCheckout) {
  make();
  login(kAnnPUUID, "Ann");
  playRounds(1);
  engine->ClientSessionEnded();
  // A directory standing at the archive's path makes writing the file fail.
  fs::create_directories(dir.path() / "accounts" / kAnnPUUID / "damage_archive.json");
  EXPECT_FALSE(engine->CompleteOfflineCheckoutArchive());
  EXPECT_TRUE(engine->IsOfflineCheckoutReadOnly());
  EXPECT_TRUE(EngineTestPeer::Damage(*engine).IsReadOnly());
  EXPECT_EQ(EngineTestPeer::Damage(*engine).Snapshot().History.size(), 1u);
}

TEST_F(WorkspaceTest, LeavingTheCheckoutTwice) {
  make();
  login(kAnnPUUID, "Ann");
  playRounds(1);
  engine->ClientSessionEnded();
  EXPECT_TRUE(engine->ExitOfflineCheckout());
  EXPECT_FALSE(engine->ExitOfflineCheckout());
  EXPECT_TRUE(logged("已退出「Ann」的离线清分视图，切换至离线手动工作区"));
  EXPECT_EQ(EngineTestPeer::Damage(*engine).AccountID(), "_manual");

  // Another account after a checkout: its own workspace, the game ids reset.
  login(kAnnPUUID, "Ann");
  // No round is played after this login: the one from before the exit is still in Ann's workspace,
  // so the session end opens a checkout again.
  engine->ClientSessionEnded();
  ASSERT_TRUE(engine->IsOfflineCheckoutReadOnly());
  EXPECT_EQ(login(kBenPUUID, "Ben", 2), std::make_pair(true, true));
  EXPECT_EQ(engine->Snapshot().Account.Mode, "account");
  EXPECT_FALSE(EngineTestPeer::Damage(*engine).IsReadOnly());
  EXPECT_TRUE(EngineTestPeer::Damage(*engine).Snapshot().History.empty());
}

}  // namespace
}  // namespace vt::engine::testing
