// One night at the table through the engine's public operations only, with
// real files in a temporary data folder: the lobby and seats become the
// roster, finished games settle, remarks and stored-round edits follow, the
// night rolls into the archive at 06:00, and a restart reads it all back.

#include <filesystem>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/lobby.h"
#include "damage/archive.h"
#include "damage/engine.h"
#include "damage_support/test_support.h"
#include "platform/localtime.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;

std::string puuidOf(int i) { return fmt::format("{:08d}-aaaa-bbbb-cccc-{:012d}", i, i); }

MatchIngestPayload aramGame(std::string gameID, std::vector<std::int64_t> crewDamage) {
  MatchIngestPayload g;
  g.Source = "lcu";
  g.GameID = std::move(gameID);
  g.QueueName = "海克斯大乱斗";
  g.GameDurationSec = 1100;
  g.MatchOutcome = "win";
  for (int i = 0; i < 10; ++i) {
    MatchIngestPlayer p;
    p.SummonerName = i < 5 ? fmt::format("Crew{}#CN{}", i + 1, i + 1) : fmt::format("Stranger{}#EU", i);
    p.PUUID = puuidOf(i + 1);
    p.ChampionID = 100 + i;
    p.ChampionName = fmt::format("英雄{}", i);
    p.Floor = i < 5 ? i + 1 : 0;
    p.Team10p = i < 5 ? "blue" : "red";
    p.Damage = i < 5 ? crewDamage[static_cast<std::size_t>(i)] : 90000 + i;
    p.Kills = i;
    p.Deaths = 1;
    p.Assists = 2;
    g.Players.push_back(std::move(p));
  }
  return g;
}

class NightAtTheTable : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_.path() / "accounts" / "manual"); }
  std::string session() const { return dir_.session("manual"); }
  std::string remarks() const { return dir_.remarks(); }

  static TimePoint at(int day, int hour, int minute) {
    return platform::fromLocal(platform::LocalTm{2026, 12, day, hour, minute, 0});
  }

  ScopedTZ tz_{"Asia/Shanghai"};
  DataDir dir_{"vt_night_e2e_"};
};

TEST_F(NightAtTheTable, FromLobbyToArchive) {
  TimePoint clock = at(21, 21, 0);
  auto e = std::make_unique<Engine>("manual", session(), remarks(), false);
  e->SetNowFn([&] { return clock; });

  // The client's lobby of five becomes the roster; champion select seats them.
  LobbySnapshot lobby;
  for (int i = 0; i < 5; ++i) {
    LobbyMember m;
    m.PUUID = puuidOf(i + 1);
    m.GameName = fmt::format("Crew{}", i + 1);
    m.TagLine = fmt::format("CN{}", i + 1);
    m.DisplayName = m.GameName;
    m.IsLeader = i == 0;
    lobby.Members.push_back(m);
  }
  e->SyncLobbyMembers(lobby);
  std::vector<FloorSeat> seats;
  for (int i = 0; i < 5; ++i) seats.push_back(FloorSeat{i + 1, puuidOf(i + 1), 0, fmt::format("Crew{}", i + 1), ""});
  e->ApplyChampSelectFloorsWithBootstrap(seats, true);
  auto snap = e->Snapshot();
  ASSERT_EQ(snap.Players.size(), 5u);
  EXPECT_EQ(snap.EffectiveMode, kMode221);
  EXPECT_TRUE(snap.FloorOrdered);
  const std::string a = snap.Players[0].ID, b = snap.Players[1].ID;
  ASSERT_TRUE(e->AddHookWithOptions(a, b, 100, 150, false, false, "老对手"));

  // Two games of the night; strangers of the other team stay outsiders.
  clock = at(21, 21, 30);
  auto g1 = e->ApplyMatchIngestWithOptions(aramGame("9001", {30000, 20000, 25000, 18000, 22000}), {});
  ASSERT_TRUE(g1) << g1.error().message;
  EXPECT_EQ(g1->ExcludedPlayers.size(), 5u);
  ASSERT_EQ(g1->HookResults.size(), 1u);
  EXPECT_EQ(g1->HookResults[0].WinnerID, "draw");  // 30000×1 against 20000×1.5
  clock = at(21, 22, 10);
  auto g2 = e->ApplyMatchIngestWithOptions(aramGame("9002", {10000, 40000, 25000, 18000, 22000}), {});
  ASSERT_TRUE(g2) << g2.error().message;
  EXPECT_EQ(g2->RoundNumber, 2);
  const auto revBefore = e->Rev();
  auto again = e->ApplyMatchIngestWithOptions(aramGame("9002", {1, 1, 1, 1, 1}), {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ID, g2->ID);
  EXPECT_EQ(e->Rev(), revBefore + 1);

  // A remark reaches the roster, the stored rounds and the shared file.
  ASSERT_TRUE(e->SetAccountRemark(puuidOf(1), "Crew1", "老大"));
  snap = e->Snapshot();
  EXPECT_EQ(snap.Players[0].Name, "老大");
  EXPECT_NE(snap.History[0].ReportText.find("老大"), std::string::npos);
  EXPECT_NE(readFile(remarks()).find("老大"), std::string::npos);

  // Edits of a stored round keep the live table.
  const auto liveGroups = snap.Groups;
  auto excluded = e->ExcludePlayerFromRound(g1->ID, snap.Players[4].ID);
  ASSERT_TRUE(excluded) << excluded.error().message;
  auto recomputed = e->RecomputeRound(g1->ID, kModeSolo, false, false);
  ASSERT_TRUE(recomputed) << recomputed.error().message;
  EXPECT_EQ(recomputed->Mode, kModeSolo);
  EXPECT_EQ(e->Snapshot().Groups, liveGroups);

  snap = e->Snapshot();
  EXPECT_EQ(snap.Leaderboard.ValidRounds, 2);
  EXPECT_EQ(snap.NightLedger.Rounds, 2);
  Json file = Json::parse(readFile(session()));
  EXPECT_EQ(file["history"].size(), 2u);
  EXPECT_EQ(file["sessionDate"], "2026-12-21");

  // A restart reads back the same night.
  e = std::make_unique<Engine>("manual", session(), remarks(), false);
  e->SetNowFn([&] { return clock; });
  auto reloaded = e->Snapshot();
  EXPECT_EQ(reloaded.History, snap.History);
  EXPECT_EQ(reloaded.Players, snap.Players);
  EXPECT_EQ(reloaded.Hooks, snap.Hooks);
  EXPECT_EQ(reloaded.NightLedger, snap.NightLedger);

  // After 06:00 the next game starts a new night; the old one is archived.
  clock = at(22, 20, 0);
  auto next = e->ApplyMatchIngestWithOptions(aramGame("9100", {5000, 6000, 7000, 8000, 9000}), {});
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->RoundNumber, 1);
  auto view = e->ArchiveView();
  ASSERT_TRUE(view) << view.error().message;
  ASSERT_EQ(view->Nights.size(), 1u);
  EXPECT_EQ(view->Nights[0].Date, "2026-12-21");
  EXPECT_EQ(view->Nights[0].Rounds, 2);
  auto archivedAgain = e->ApplyMatchIngestWithOptions(aramGame("9001", {1, 1, 1, 1, 1}), {});
  ASSERT_FALSE(archivedAgain);
  EXPECT_NE(archivedAgain.error().message.find("2026-12-21"), std::string::npos) << archivedAgain.error().message;

  file = Json::parse(readFile(session()));
  EXPECT_EQ(file["history"].size(), 1u);
  EXPECT_EQ(file["sessionDate"], "2026-12-22");
  EXPECT_FALSE(e->LastPersistError());
}

}  // namespace
}  // namespace vt::damage
