/*
 * Tests the step calculation, the contents and independence of snapshots, round selection and the
 * nightly reset. The step test calls the function directly; the others drive a real Engine, either
 * without file paths or over a temporary directory whose session and archive files are then read
 * back or damaged on purpose. The reset tests cover a failed archive, a demo, and a stop between
 * the archive write and the session write.
 */
#include "damage/snapshot.h"

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "common/json.h"
#include "damage/archive.h"
#include "damage/engine.h"
#include "damage/files/session_file.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

TEST(CurrentStep, FollowsRosterGroupsAndTheActiveRound) {
  RoundResult settled;
  RoundResult remake;
  remake.IsRemake = true;
  struct Case {
    const char* name;
    std::int64_t active;
    bool locked;
    const char* mode;
    const RoundResult* round;
    bool historyEmpty;
    std::int64_t want;
  };
  // Pairs of rows differ in one condition to show which one decides: five players with a settled
  // round give 4 when locked but 2 when unlocked, and swapping in a remake gives 3.
  const Case cases[] = {
      {"nobody", 0, false, kMode221, nullptr, true, 1},
      {"one player", 1, true, kModeSolo, nullptr, true, 3},
      {"two unlocked", 2, false, kMode22, nullptr, true, 2},
      {"two in effective solo", 2, false, kModeSolo, nullptr, true, 3},
      {"locked groups", 5, true, kMode221, nullptr, true, 3},
      {"settled with locked groups", 5, true, kMode221, &settled, false, 4},
      {"settled but unlocked", 5, false, kMode221, &settled, false, 2},
      {"remake selected", 5, true, kMode221, &remake, false, 3},
      {"settled solo", 3, false, kModeSolo, &settled, false, 4},
  };
  for (const auto& c : cases) {
    // The row's name is printed on failure, as the loop would otherwise not tell which case broke.
    EXPECT_EQ(currentStepOf(c.active, c.locked, formatOf(c.mode), c.round, c.historyEmpty), c.want) << c.name;
  }
}

TEST(Snapshot, EmptyEngineWritesListsNeverNull) {
  Engine e("", "", "", true);  // a game-client workspace with nobody yet
  Json j = e.Snapshot();
  // Clients can loop over these four without a null check, which is why they must be present and
  // be arrays even with no data.
  for (const char* key : {"players", "groups", "hooks", "history"}) {
    ASSERT_TRUE(j.contains(key)) << key;
    EXPECT_TRUE(j[key].is_array()) << key;
    EXPECT_TRUE(j[key].empty()) << key;
  }
  EXPECT_EQ(j["currentStep"], 1);
  EXPECT_FALSE(j.contains("activeRound"));
  EXPECT_FALSE(j.contains("activeVote"));
  EXPECT_FALSE(j.contains("activeRoundId"));
  EXPECT_TRUE(j["leaderboard"]["entries"].is_array());
}

TEST(Snapshot, ActiveRoundFallsBackToTheLatestAndSelectRoundOnlyBumps) {
  namespace fs = std::filesystem;
  const TempDir tmp("vt_snapshot_");
  const std::string path = tmp.file("damage_session.json");

  RoundResult r1;
  r1.ID = "round_1_1_1";
  r1.RoundNumber = 1;
  RoundResult r2;
  r2.ID = "round_2_2_2";
  r2.RoundNumber = 2;
  writeStoredNight(path, persistedSession{.History = {r1, r2}});
  Engine e("", path, "", false);
  // Selects an ID that no stored round has, so the snapshot has to use its fallback.
  pointSelectionAt(e, "gone");
  // Taken after the selection was pointed elsewhere, so that the later comparison covers only the
  // SelectRound calls.
  const FileState stored = fileState(path);

  auto s = e.Snapshot();
  EXPECT_EQ(s.ActiveRoundID, "gone");  // shown as stored
  ASSERT_TRUE(s.ActiveRound);
  // Of the two stored rounds the last one is shown, while the ID above still reads as stored.
  EXPECT_EQ(s.ActiveRound->ID, r2.ID);

  const auto rev = e.Rev();
  ASSERT_TRUE(e.SelectRound(r1.ID));
  EXPECT_EQ(e.Rev(), rev + 1);
  EXPECT_EQ(e.Snapshot().ActiveRound->ID, r1.ID);
  ASSERT_TRUE(e.SelectRound(r1.ID));  // the same round again still bumps
  EXPECT_EQ(e.Rev(), rev + 2);
  EXPECT_EQ(fileState(path), stored) << "selecting a round writes nothing";

  auto err = e.SelectRound("round_9");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message, "未找到对应的对局记录");
  // Still two bumps after three calls: the failed selection did not count.
  EXPECT_EQ(e.Rev(), rev + 2);
}

TEST(Snapshot, IsIndependentOfLaterEdits) {
  Engine e("", "", "", false);
  ASSERT_TRUE(e.SyncLobbyMembers(lobbyOf({lobbyMember("puuid-a", "旧名", "KR1", true), lobbyMember("puuid-b", "B")})));
  ASSERT_TRUE(e.SettleManual(typedDamage(e, {3000, 2000})));
  // Must be taken before the rename, as it is the copy whose old names are checked at the end.
  auto s = e.Snapshot();
  // A remark renames the player on the roster and in every stored round.
  ASSERT_TRUE(e.SetAccountRemark("puuid-a", "旧名", "新名"));
  ASSERT_EQ(freshSnapshot(e).Players[0].Name, "新名");
  ASSERT_EQ(freshSnapshot(e).History[0].Groups[0].Players[0].PUUID, "puuid-a");
  ASSERT_EQ(freshSnapshot(e).History[0].Groups[0].Players[0].Name, "新名");
  // Snapshots share the rounds' records with the engine, so this holds only if a rename replaces a
  // record instead of editing it in place.
  EXPECT_EQ(s.History[0].Groups[0].Players[0].Name, "旧名");
  EXPECT_EQ(s.Players[0].Name, "旧名");
}

}  // namespace
}  // namespace vt::damage

namespace vt::damage {
namespace {

TEST(ResetTonight, ArchivesThenClearsAndKeepsEverythingOnAFailedArchive) {
  namespace fs = std::filesystem;
  const TempDir tmp("vt_reset_tonight_");
  const fs::path& dir = tmp.path();
  Engine e("", (dir / "damage_session.json").string(), "", false);
  ManualSettleInput in = typedDamage(e, {11000, 12000, 13000, 14000, 15000});
  in.QueueName = "极地大乱斗";
  in.DurationSec = 900;
  ASSERT_TRUE(e.SettleManual(in));
  ASSERT_EQ(freshSnapshot(e).History.size(), 1u);
  ASSERT_FALSE(readStoredNight(dir / "damage_session.json").SessionDate.empty());
  // Kept to show that the reset empties the history but leaves the players as they were.
  const auto roster = freshSnapshot(e).Players;

  // A damaged archive: the reset refuses, keeps the round and writes nothing.
  const fs::path archive = dir / "damage_archive.json";
  writeFile(archive, "{not json");
  const std::string was = readFile(dir / "damage_session.json");
  auto err = e.ResetTonight();
  ASSERT_FALSE(err);
  // Finding the text at position 0 makes this a prefix check; the cause that follows is left open
  // here.
  EXPECT_EQ(err.error().message.rfind("保存到「按日期」记录失败，今晚的记录没有清空：", 0), 0u) << err.error().message;
  EXPECT_EQ(freshSnapshot(e).History.size(), 1u);
  // Compares the whole file, so even a rewrite with a cleared night would be noticed.
  EXPECT_EQ(readFile(dir / "damage_session.json"), was);

  // The damaged file was kept aside, so a second try archives and clears.
  ASSERT_TRUE(e.ResetTonight());
  EXPECT_TRUE(freshSnapshot(e).History.empty());
  EXPECT_TRUE(readStoredNight(dir / "damage_session.json").SessionDate.empty());
  EXPECT_EQ(freshSnapshot(e).Players, roster);
  EXPECT_TRUE(fs::exists(archive));
  auto view = e.ArchiveView();
  ASSERT_TRUE(view);

  // In a demo the night clears without archiving and without a write.
  ASSERT_TRUE(e.LoadDemoPreset("5p"));
  // Without rounds in the demo, the emptiness check after the reset would prove nothing.
  ASSERT_FALSE(freshSnapshot(e).History.empty());
  const auto mtime = fs::last_write_time(dir / "damage_session.json");
  ASSERT_TRUE(e.ResetTonight());
  EXPECT_TRUE(freshSnapshot(e).History.empty());
  EXPECT_EQ(fs::last_write_time(dir / "damage_session.json"), mtime);
}

}  // namespace
}  // namespace vt::damage

namespace vt::damage {
namespace {

namespace fs = std::filesystem;

// One settled typed game on a fresh engine over `dir`.
void settleOneGame(Engine& e) {
  // Damage rises by 1000 per player in roster order, starting at 11000, so no two players tie.
  ManualSettleInput in;
  in.QueueName = "极地大乱斗";
  in.DurationSec = 900;
  std::int64_t dmg = 10000;
  // The loop binds to a member of the returned copy, which keeps the whole copy alive until the
  // loop ends.
  for (const Player& p : e.Snapshot().Players) {
    in.Players.push_back(ManualSettlePlayer{.PlayerID = p.ID, .RawDamage = dmg += 1000});
  }
  ASSERT_TRUE(e.SettleManual(in));
}

TEST(ResetTonight, FailureNamesItsCauseOnce) {
  const TempDir tmp("vt_reset_cause_");
  Engine e("", tmp.file("damage_session.json"), "", false);
  settleOneGame(e);
  // A directory in the archive's place makes the save fail with a known system error, whose text
  // and code are both checked below.
  fs::create_directories(tmp.path() / "damage_archive.json");  // nothing can be renamed over it
  auto err = e.ResetTonight();
  ASSERT_FALSE(err);
  // Compares the full text exactly, so a cause printed a second time would fail here.
  EXPECT_EQ(err.error().fullText(), "保存到「按日期」记录失败，今晚的记录没有清空：Is a directory");
  EXPECT_TRUE(err.error().is(std::errc::is_a_directory));
}

TEST(ResetTonight, AKillBetweenItsTwoWritesIsCompletedAtTheNextStart) {
  const TempDir tmp("vt_reset_kill_");
  const std::string session = tmp.file("damage_session.json");
  std::string beforeReset;
  {
    Engine e("", session, "", false);
    settleOneGame(e);
    settleOneGame(e);
    // Holds both games. Writing it back later recreates the state in which the archive is saved
    // but the session is not yet cleared.
    beforeReset = readFile(session);
    ASSERT_TRUE(e.ResetTonight());
  }
  const std::string archive = readFile(tmp.path() / "damage_archive.json");
  // The archive was written, the cleared session not: the night of the
  // session file is the one just archived.
  writeFile(session, beforeReset);

  // Merely starting the engine must finish the reset; no further call is made before the checks.
  Engine e("", session, "", false);
  const StateSnapshot s = e.Snapshot();
  EXPECT_TRUE(s.History.empty());
  // Byte for byte the same, so the night was not archived a second time.
  EXPECT_EQ(readFile(tmp.path() / "damage_archive.json"), archive);
  EXPECT_TRUE(decodeSessionFile(readFile(session))->History.empty()) << "the completion is saved";
  auto view = e.ArchiveView();
  ASSERT_TRUE(view);
  ASSERT_EQ(view->Nights.size(), 1u);
  EXPECT_EQ(view->Nights[0].Rounds, 2);
  ASSERT_TRUE(view->Totals);
  // Two games were played; counting the night twice would give 4.
  for (const ArchiveTotal& t : *view->Totals) EXPECT_EQ(t.Games, 2) << t.Name;

  // A night with a game the archive lacks is an ordinary night and stays.
  writeFile(session, beforeReset);
  {
    // This start again clears the two archived rounds, and the game settled next is one the
    // archive does not have.
    Engine again("", session, "", false);
    settleOneGame(again);
  }
  Engine third("", session, "", false);
  // Exactly the new game is left: 3 would mean the archived rounds came back, 0 that an unarchived
  // game was dropped.
  EXPECT_EQ(third.Snapshot().History.size(), 1u);
}

}  // namespace
}  // namespace vt::damage
