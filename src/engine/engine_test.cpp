/*
 * Builds whole engines on a temporary data folder and checks what they leave in files, the log,
 * the status snapshot and the UI wake-ups. Many tests write files first, call make() to see how a
 * start reads them, then change something and read the files back. The fixture fixes the clock,
 * the time zone and the updater's program path, so times and golden files come out the same on
 * each run. PINs are distinctive digit strings, which lets a plain text search show whether one
 * leaked into a file, the log or the status.
 */
#include "engine/engine.h"
#include "engine/room/binding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "damage/engine.h"
#include "damage_support/test_support.h"
#include "engine_support/engine_peer.h"
#include "platform/files.h"
#include "platform/secret.h"

namespace vt::engine {
namespace {

using namespace std::chrono_literals;
using damage::readFile;
using damage::writeFile;

// The sealing keys live in a folder apart from the data folder, so a test can search every data
// file for a PIN without meeting key material.
class EngineTest : public ::testing::Test {
 protected:
  // SetUp runs after the members are built and TearDown before they are destroyed, so the key
  // folder exists for as long as it is in use.
  void SetUp() override { platform::setSecretKeyDirForTesting(keys.path().string()); }
  void TearDown() override { platform::setSecretKeyDirForTesting(""); }

  // The data folder is always the fixture's, whatever the caller set; the clock and the updater
  // hook are filled in only when the test gave none.
  std::shared_ptr<Engine> make(EngineOptions o = {}) {
    o.DataDir = dir.path().string();
    if (!o.Now) o.Now = [] { return fromUnixMillis(1'798'300'000'000); };  // 2026-12-26 23:46:40 in China
    // The update manager looks at a program of its own in the test folder,
    // so what it says of self-updating never depends on the build tree.
    if (!o.ConfigureUpdater) {
      // The path is captured as a string of its own, because the hook is called after this block
      // has ended.
      o.ConfigureUpdater = [exe = (dir.path() / "vantorell").string()](updater::ManagerOptions& mo) { mo.exePath = exe; };
    }
    return Engine::New(std::move(o));
  }
  std::string config() const { return readFile(dir.path() / "config.json"); }

  // Log times are local times: the fixed clock is 15:46:40 UTC and shows as 23:46:40 only with
  // this zone in place.
  damage::ScopedTZ tz{damage::kChinaTZ};
  damage::TempDir dir{"vt_engine_"};
  damage::TempDir keys{"vt_keys_"};
};

// The status knows this process's elevation from the start, not only after
// the first look for the client.
TEST_F(EngineTest, ElevationIsKnownFromConstruction) {
  // Both values are tried, so the real elevation of the test process cannot satisfy the test by
  // chance.
  for (bool elevated : {true, false}) {
    EngineOptions o;
    o.DiscoverOpts.IsElevatedFn = [elevated] { return elevated; };
    auto e = make(std::move(o));
    EXPECT_EQ(e->Snapshot().IsElevated, elevated);
    // Both rounds share one data folder, so the first engine's background work is ended before the
    // second engine starts.
    e->StopBackground();
  }
}

TEST_F(EngineTest, NoSettingsFileMeansDefaultsAndNoWrite) {
  auto e = make();
  const auto cfg = e->Config();
  EXPECT_EQ(cfg.ServerURL, "https://room.vantorell.app");
  EXPECT_EQ(e->BoundRoom().room, "");
  // The setting stays unset in the configuration while the updater reports checking as on: absence
  // means on for checking, and off for installing.
  EXPECT_FALSE(cfg.AutoCheckUpdate.has_value());
  EXPECT_TRUE(e->Updater().Snapshot().AutoCheck);
  EXPECT_FALSE(e->Updater().Snapshot().AutoInstall);
  // readFile gives this marker for a missing file, so the check proves that a start without
  // settings creates none.
  EXPECT_EQ(config(), "<absent>");
  ASSERT_EQ(e->Snapshot().Logs.size(), 1u);
  EXPECT_EQ(e->Snapshot().Logs[0].Message, "Vantorell已启动（本地只读接口模式，零侵入、纯净零干扰）");
  EXPECT_EQ(e->Snapshot().Logs[0].Time, "23:46:40");
}

// The file's key order and omissions; the bound room never reaches it.
TEST_F(EngineTest, SettingsFileKeyOrderAndOmission) {
  writeFile(dir.path() / "config.json",
            R"({"acceptedDisclaimerVersion":" v0 ","autoCheckUpdate":false,"serverUrl":"192.168.1.5:8080/x",)"
            R"("includeAllTeams":true,"autoOpenHud":true,"autoRecordSolo":false,"skippedUpdateVersion":"2.6.0"})");
  EngineOptions o;
  o.RoomCode = " ab12 ";
  o.Pin = "4321";
  auto e = make(o);
  EXPECT_EQ(e->Config().ServerURL, "http://192.168.1.5:8080");
  EXPECT_EQ(e->BoundRoom().room, "AB12");
  EXPECT_FALSE(e->Updater().Snapshot().AutoCheck);
  // Any settings change would do: this one forces the write whose key order is compared with the
  // golden file.
  ASSERT_TRUE(e->AcceptDisclaimer(""));
  damage::expectGolden("config_written.json", config());
  EXPECT_EQ(config().find("4321"), std::string::npos);
  EXPECT_EQ(config().find("AB12"), std::string::npos);
}

TEST_F(EngineTest, AnOldFilesRoomAndPinLeaveTheSettingsFileProtected) {
  writeFile(dir.path() / "config.json", R"({"serverUrl":"","roomCode":"old1","pin":" 2468 "})");
  auto e = make();
  EXPECT_EQ(e->BoundRoom().room, "");  // handed to the migration, not bound
  // The start rewrites the file: the blank server becomes the default, the room is emptied and the
  // PIN key is gone.
  EXPECT_EQ(config(), "{\n  \"serverUrl\": \"https://room.vantorell.app\",\n  \"roomCode\": \"\"\n}");
  auto state = Json::parse(readFile(dir.path() / "legacy_migration_state.json"));
  EXPECT_EQ(state["legacyRoomCode"], "OLD1");
  EXPECT_FALSE(state.contains("legacyPin"));
  ASSERT_TRUE(state.contains("legacyPinProtected"));
  EXPECT_EQ(platform::unprotectSecret(state["legacyPinProtected"].get<std::string>()).value_or(""), "2468");
  // Walks the whole data folder, so a plain PIN left in a backup or a temporary copy would be
  // found too.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(readFile(entry.path()).find("2468"), std::string::npos) << entry.path();
    }
  }
}

// One value of the wrong type discards the whole file: "yes" is no boolean, so even the valid
// server address is not used. The original must survive byte for byte until a save moves it aside.
TEST_F(EngineTest, AWronglyTypedSettingIsMovedAsideBeforeTheNextSave) {
  const std::string original = R"({"serverUrl":"http://127.0.0.1:9","pin":"9753","includeAllTeams":"yes"})";
  writeFile(dir.path() / "config.json", original);
  auto e = make();
  EXPECT_EQ(e->Config().ServerURL, "https://room.vantorell.app");  // all defaults
  EXPECT_FALSE(e->Config().IncludeAllTeams);
  EXPECT_EQ(config(), original);  // nothing written at start
  const auto logs = e->Snapshot().Logs;
  // The start line plus one warning about the unreadable settings.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1].Level, "warn");

  ASSERT_TRUE(e->AcceptDisclaimer("v1"));
  const auto aside = damage::fileNames(dir.path(), "config.json.broken-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readFile(dir.path() / aside[0]), original);
  EXPECT_NE(config().find("\"acceptedDisclaimerVersion\": \"v1\""), std::string::npos);
  // The newest log line names the moved file, so the user can find it.
  EXPECT_NE(e->Snapshot().Logs.back().Message.find(aside[0]), std::string::npos);
  // Neither the log nor the new file repeats what the broken one held.
  EXPECT_EQ(dumpCompact(Json(e->Snapshot())).find("9753"), std::string::npos);
  EXPECT_EQ(config().find("9753"), std::string::npos);
}

// The PIN stands right before the stray word that breaks parsing, so a parser message quoting the
// text it last read would carry it into the log.
TEST_F(EngineTest, APinInASettingsFileThatDoesNotParseNeverReachesTheLog) {
  writeFile(dir.path() / "config.json", R"({"roomCode":"AB12","pin":"8642" oops})");
  auto e = make();
  EXPECT_EQ(dumpCompact(Json(e->Snapshot())).find("8642"), std::string::npos);
  EXPECT_EQ(e->Snapshot().Logs.back().Level, "warn");
}

TEST_F(EngineTest, AFailedSettingsWriteIsReportedLoggedAndKeptReadable) {
  auto e = make();
  // A folder in the file's place makes the write fail even for a user whom file permissions would
  // not stop.
  std::filesystem::create_directories(dir.path() / "config.json");  // a folder where the file belongs
  auto st = e->AcceptDisclaimer("v2");
  ASSERT_FALSE(st);
  EXPECT_TRUE(e->LastConfigWriteError().has_value());
  EXPECT_EQ(e->Config().AcceptedDisclaimerVersion, "");  // not reported as accepted
  EXPECT_EQ(e->Snapshot().Logs.back().Level, "error");
  // rfind with position 0 matches only at the start, so this is a prefix test; the reason after it
  // depends on the system.
  EXPECT_EQ(e->Snapshot().SaveError.rfind("设置文件未能保存：", 0), 0u) << e->Snapshot().SaveError;
  // Further failed changes add no line of their own.
  const std::size_t lines = e->Snapshot().Logs.size();
  // The line count was taken after the first failure was logged, so two more failures must leave
  // it unchanged.
  ASSERT_FALSE(e->AcceptDisclaimer("v3"));
  ASSERT_FALSE(e->AcceptDisclaimer("v4"));
  EXPECT_EQ(e->Snapshot().Logs.size(), lines);
  std::filesystem::remove(dir.path() / "config.json");
  ASSERT_TRUE(e->AcceptDisclaimer("v2"));
  EXPECT_FALSE(e->LastConfigWriteError().has_value());
  EXPECT_EQ(e->Snapshot().SaveError, "");
  // Exactly one line reports the recovery, and the stored error is cleared with it.
  ASSERT_EQ(e->Snapshot().Logs.size(), lines + 1);
  EXPECT_EQ(e->Snapshot().Logs.back().Level, "info");
  EXPECT_EQ(e->Snapshot().Logs.back().Message, "设置文件已恢复正常保存");
}

TEST_F(EngineTest, AcceptingTheStoredDisclaimerWritesNothingButAnnounces) {
  auto e = make();
  // A blank version is stored as the current default one, so the second call below names the value
  // already held.
  ASSERT_TRUE(e->AcceptDisclaimer("  "));
  EXPECT_EQ(e->Config().AcceptedDisclaimerVersion, "2026-04-v1");
  const auto before = damage::fileState(dir.path() / "config.json");
  const auto seq = e->StatusSeq();
  ASSERT_TRUE(e->AcceptDisclaimer("2026-04-v1"));
  EXPECT_EQ(damage::fileState(dir.path() / "config.json"), before);
  EXPECT_EQ(e->StatusSeq(), seq + 1);
}

TEST_F(EngineTest, LogKeepsTheNewestFiftyAndAnnouncesEach) {
  auto e = make();
  const auto seq = e->StatusSeq();
  for (int i = 1; i <= 60; ++i) e->addLog("info", "第" + std::to_string(i) + "条");
  const auto logs = e->Snapshot().Logs;
  // The start line and sixty new ones make 61; keeping 50 drops the start line and the first ten,
  // so the oldest left is number 11.
  ASSERT_EQ(logs.size(), 50u);
  EXPECT_EQ(logs.front().Message, "第11条");
  EXPECT_EQ(logs.back().Message, "第60条");
  EXPECT_EQ(e->StatusSeq(), seq + 60);
}

// A woken page reads the engine at once: every announcement comes after the
// engine lock is released (reading under a held write lock would deadlock),
// and carries a status number at least as new as the change.
TEST_F(EngineTest, AnnouncementsComeAfterTheLockIsReleased) {
  auto e = make();
  std::vector<std::size_t> logsSeen;
  std::vector<std::uint64_t> seqSeen;
  Engine* raw = e.get();
  // The callback reads the full status from inside the announcement, which would hang if the
  // engine still held its write lock.
  auto sub = e->SubscribeUI([&] {
    const auto s = raw->Snapshot();
    logsSeen.push_back(s.Logs.size());
    seqSeen.push_back(s.StatusSeq);
  });
  const auto seq = e->StatusSeq();
  e->addLog("ok", "一条");
  ASSERT_TRUE(e->AcceptDisclaimer("v9"));
  e->ClearLastIngestForGame("");
  // One wake-up for each of the three calls; the last announces even though no game was shown to
  // clear.
  ASSERT_EQ(logsSeen.size(), 3u);
  EXPECT_EQ(logsSeen[0], 2u);
  EXPECT_EQ(seqSeen, (std::vector<std::uint64_t>{seq + 1, seq + 2, seq + 3}));
  // Ended while the two vectors the callback writes to still exist.
  sub.unsubscribe();
}

TEST_F(EngineTest, StatusSnapshotKeysAndOmissions) {
  EngineOptions o;
  o.RoomCode = "room1";
  o.Pin = "1357";
  o.DiscoverOpts.IsElevatedFn = [] { return false; };  // tests may run as root
  auto e = make(o);
  Json j = e->Snapshot();
  EXPECT_TRUE(j["pid"].is_number_integer());
  // The process ID differs between runs and the status number depends on how many announcements
  // came before, so both are pinned before the golden comparison.
  j["pid"] = 4242;
  j["statusSeq"] = 7;
  damage::expectGolden("status_fresh.json", dumpIndented(j));
  EXPECT_EQ(dumpCompact(j).find("1357"), std::string::npos);
}

TEST_F(EngineTest, TheManualWorkspacesStoredRoomBindsAtStart) {
  const auto t = fromUnixMillis(1'798'300'000'000);
  ASSERT_TRUE(saveAccountCloudBinding(dir.path().string(), "_manual", {"10.0.0.7:9000", "ab12", " 1111 "}, t));
  const std::string file = readFile(dir.path() / "accounts/_manual/cloud_binding.json");
  EXPECT_EQ(file.find("1111"), std::string::npos);
  EXPECT_NE(file.find("\"updatedAt\": \"2026-12-26T15:46:40Z\""), std::string::npos) << file;

  EngineOptions o;
  // Server and PIN from the options compete with the stored binding, and the stored values must
  // win; the spaces around the stored PIN are trimmed.
  o.ServerURL = "https://elsewhere.example";
  o.Pin = "2222";
  auto e = make(o);
  EXPECT_EQ(e->BoundRoom().room, "AB12");
  EXPECT_EQ(e->BoundRoom().pin, "1111");                   // a stored PIN stays
  EXPECT_EQ(e->Config().ServerURL, "http://10.0.0.7:9000");  // the stored server wins
}

// A kill between writing a settings, migration or room-binding file's
// temporary copy and its rename leaves the copy; the next start removes it
// and reads the file as it was.
TEST_F(EngineTest, TheTemporaryCopiesOfAKilledWriteGoAtStart) {
  const auto t = fromUnixMillis(1'798'300'000'000);
  ASSERT_TRUE(saveAccountCloudBinding(dir.path().string(), "_manual", {"10.0.0.7:9000", "ab12", ""}, t));
  writeFile(dir.path() / "config.json", R"({"acceptedDisclaimerVersion":"v3"})");
  // Leftovers carry digits between the file name and .tmp. The file with "notes" in that place
  // does not fit the pattern and must stay.
  const std::vector<std::string> leftovers = {"config.json.3210795946.tmp", "legacy_migration_state.json.12.tmp",
                                              "accounts/_manual/cloud_binding.json.2552459143.tmp"};
  for (const auto& name : leftovers) writeFile(dir.path() / name, R"({"half":)");
  writeFile(dir.path() / "config.json.notes.tmp", "not ours");

  auto e = make();
  for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(dir.path() / name)) << name;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "config.json.notes.tmp"));
  EXPECT_EQ(e->Config().AcceptedDisclaimerVersion, "v3");
  EXPECT_EQ(e->BoundRoom().room, "AB12");

  // An account's binding is read when its workspace opens.
  writeFile(dir.path() / "accounts/acc1/cloud_binding.json.7.tmp", "{");
  // No real binding exists for this account, so the read returns none, yet the read itself still
  // clears the leftover.
  EXPECT_FALSE(readAccountCloudBinding(dir.path().string(), "acc1", t));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "accounts/acc1/cloud_binding.json.7.tmp"));
}

TEST_F(EngineTest, APinSealedForAnotherUserReadsAsNoneAndAPlainOneIsSealed) {
  const std::string d = dir.path().string();
  const auto t = fromUnixMillis(1'798'300'000'000);
  // Sealing under another key folder stands in for another user. After switching back, the PIN
  // cannot be opened, but the room code is still readable.
  platform::setSecretKeyDirForTesting((keys.path() / "other").string());
  ASSERT_TRUE(saveAccountCloudBinding(d, "_manual", {"", "CD34", "5555"}, t));
  platform::setSecretKeyDirForTesting(keys.path().string());
  auto foreign = readAccountCloudBinding(d, "_manual", t);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->RoomCode, "CD34");
  EXPECT_EQ(foreign->Pin, "");

  // A plain PIN is accepted and trimmed, and the read rewrites the file with the sealed form; the
  // last read shows that this form opens again.
  writeFile(dir.path() / "accounts/acc1/cloud_binding.json", R"({"roomCode":"ef56","pin":" 7777 "})");
  auto old = readAccountCloudBinding(d, "acc1", t);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->Pin, "7777");
  const std::string rewritten = readFile(dir.path() / "accounts/acc1/cloud_binding.json");
  EXPECT_EQ(rewritten.find("7777"), std::string::npos);
  EXPECT_NE(rewritten.find("pinProtected"), std::string::npos);
  EXPECT_EQ(readAccountCloudBinding(d, "acc1", t)->Pin, "7777");
}

TEST_F(EngineTest, ClearingTheLastGameOnlyForItsIdOrABlankOne) {
  auto e = make();
  // Places a record directly in the delivery state, so no server is needed.
  EngineTestPeer::Delivered(*e).show(std::make_shared<const Json>(Json{{"gameId", "g1"}}), "g1", LastDelivered::Push::kPushed);
  e->ClearLastIngestForGame("other");
  EXPECT_TRUE(e->Snapshot().LastIngest);
  e->ClearLastIngestForGame(" g1 ");
  EXPECT_FALSE(e->Snapshot().LastIngest);
  // Clearing removes the shown game and not the count. The second game was never pushed, so the
  // count is still 1 at the end.
  EXPECT_EQ(e->Snapshot().PushedCount, 1);
  EngineTestPeer::Delivered(*e).show(std::make_shared<const Json>(Json{{"gameId", "g2"}}), "g2", LastDelivered::Push::kNotYet);
  e->ClearLastIngestForGame("");
  EXPECT_FALSE(e->Snapshot().LastIngest);
  EXPECT_EQ(e->Snapshot().PushedCount, 1);
}

TEST_F(EngineTest, HubCoalescesNeverBlocksAndForgetsUnsubscribers) {
  auto e = make();
  EXPECT_FALSE(e->HasActiveUI());
  const auto seq = e->StatusSeq();
  e->notifyUI();  // no subscriber: the number still rises
  EXPECT_EQ(e->StatusSeq(), seq + 1);

  auto a = e->SubscribeUI();
  auto b = e->SubscribeUI();
  EXPECT_TRUE(e->HasActiveUI());
  for (int i = 0; i < 10; ++i) e->notifyUI();
  // Ten announcements leave a single pending wake-up: the first consume succeeds and the second
  // finds nothing.
  EXPECT_TRUE(a.signal->tryConsume());
  EXPECT_FALSE(a.signal->tryConsume());  // exactly one pending wake-up
  b.unsubscribe();
  // A second unsubscribe must do nothing; the subscriber count below would show a wrong removal.
  b.unsubscribe();
  EXPECT_EQ(e->UISubscriberCount(), 1u);
  // Takes away whatever the ten earlier announcements left, so a pending signal afterwards could
  // only come from the new one.
  b.signal->tryConsume();
  e->notifyUI();
  EXPECT_FALSE(b.signal->pending());
  EXPECT_TRUE(a.signal->pending());
  a.unsubscribe();
  EXPECT_FALSE(e->HasActiveUI());
}

TEST_F(EngineTest, DamageChangesReachTheHubAndIdleTestFollowsTheDemo) {
  auto e = make();
  auto sub = e->SubscribeUI();
  EXPECT_TRUE(e->IsSafeToAutoInstall());
  // Loads the demo in the damage engine itself, so the wake-up has to travel through the engine's
  // change fan-out, which runs in the background; hence the wait of up to two seconds.
  ASSERT_TRUE(EngineTestPeer::Damage(*e).LoadDemoPreset("5p"));
  EXPECT_TRUE(sub.signal->wait_for(2s));
  EXPECT_FALSE(e->IsSafeToAutoInstall());
  sub.unsubscribe();
}

TEST_F(EngineTest, DefaultDataDirFollowsTheUsersDataFolder) {
  // Environment variables belong to the whole process, so the old value is kept and put back for
  // the tests that follow.
  const auto oldData = platform::getEnv("XDG_DATA_HOME");
  platform::setEnv("XDG_DATA_HOME", "/srv/data");
  EXPECT_EQ(DefaultDataDir(), "/srv/data/Vantorell");
  // An empty variable counts as unset, and the path then falls back to the home folder.
  platform::setEnv("XDG_DATA_HOME", "");
  const auto home = platform::getEnv("HOME");
  if (home && !home->empty()) {
    EXPECT_EQ(DefaultDataDir(), *home + "/.local/share/Vantorell");
  }
  if (oldData) {
    platform::setEnv("XDG_DATA_HOME", *oldData);
  } else {
    // Removed and not set to empty, so a variable that was absent before is absent again.
    platform::unsetEnv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace vt::engine
