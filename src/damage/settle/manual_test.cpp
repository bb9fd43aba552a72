/*
 * Feeds typed records to Engine::SettleManual and checks the returned round, a fresh snapshot, the
 * stored marks and the saved files. The fixture pins the clock and can open a stored night with
 * four known seats, so ids, dates and round numbers are predictable. The cases cover matching
 * records to players, defaults, refusal without damage, the remake branch, closing of duels and
 * the roll-over to a new night.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "damage/engine.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Player player(std::string id, std::string name, std::string gameName = "") {
  Player p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  p.GameName = std::move(gameName);
  p.AvatarColor = "#D97757";
  return p;
}

// Name stays empty: recordOwner returns the id as typed and does not check it against the roster.
ManualSettlePlayer byID(std::string id, std::int64_t damage) {
  return ManualSettlePlayer{.PlayerID = std::move(id), .RawDamage = damage};
}

// PlayerID stays empty, so the owner comes from comparing normalised names with the roster.
ManualSettlePlayer byName(std::string name, std::int64_t damage) {
  return ManualSettlePlayer{.Name = std::move(name), .RawDamage = damage};
}

// The pointer leads into r and lives no longer than it. nullptr means the player is in no group,
// which is how a test shows that somebody was not settled.
const SettledPlayer* settledOf(const RoundResult& r, const std::string& id) {
  for (const SettledGroup& g : r.Groups) {
    for (const SettledPlayer& sp : g.Players) {
      if (sp.PlayerID == id) return &sp;
    }
  }
  return nullptr;
}

class ManualTest : public SessionTest {
 protected:
  // 13:05 UTC is 21:05 local at eight hours ahead, the time and date that the checks below expect.
  ManualTest() { setClock(); }
  // 2025-03-07 21:05 local.
  void setClock() { e().SetNowFn([] { return TimePoint(std::chrono::sys_days{2025y / 3 / 7} + 13h + 5min); }); }

  // 阿强 (game name Qiang), Bob, 小明 counted; Dan not counted. Played as
  // solo. A stored night, with whatever else `night` holds.
  void seatFour(persistedSession night = {}) {
    Player a = player("p1", "阿强", "Qiang");
    a.IsHost = true;
    // An excluded player is still on the roster, so names match him, but he is not among the
    // active players.
    Player d = player("p4", "Dan");
    d.Excluded = true;
    night.Players = {a, player("p2", "Bob"), player("p3", "小明"), d};
    openStored(night);
    setClock();
  }
};

// p2 first gets 100 by name, then 300 by id, and insert_or_assign keeps the later record. The
// blank name normalises to nothing and is dropped before it could match a seat.
TEST_F(ManualTest, RecordsMatchByNameAndTheLaterOneWins) {
  seatFour();
  ManualSettleInput in;
  in.Players = {
      byName(" BOB #KR1 ", 100),  // case, blanks and a tag
      byName("qiang#EUW", 200),   // the game name
      byName("dan", 5000),        // an outsider: kept, not settled
      byID("ghost", 9999),        // nobody on the roster: kept, ignored
      byName("nobody", 50),       // dropped
      byName("   ", 70),          // dropped: names nobody
      byID("p2", 300),            // replaces the first record
      byID("p3", 400),
  };
  auto round = e().SettleManual(in);
  ASSERT_TRUE(round) << round.error().message;

  // Keys come in map order, so ghost stands before p1. The key is the resolved owner, while the
  // record under it keeps what was typed.
  std::vector<std::string> keys;
  for (const auto& [id, rec] : round->RawInputs) keys.push_back(id);
  EXPECT_EQ(keys, (std::vector<std::string>{"ghost", "p1", "p2", "p3", "p4"}));
  EXPECT_EQ(round->RawInputs.at("p1").PlayerID, "");  // kept as typed
  EXPECT_EQ(round->RawInputs.at("p1").Name, "qiang#EUW");
  EXPECT_EQ(round->RawInputs.at("p2").RawDamage, 300);
  EXPECT_EQ(round->RawInputs.at("p4").RawDamage, 5000);

  ASSERT_NE(settledOf(*round, "p1"), nullptr);
  EXPECT_EQ(settledOf(*round, "p1")->RawDamage, 200);
  EXPECT_EQ(settledOf(*round, "p2")->RawDamage, 300);
  EXPECT_EQ(settledOf(*round, "p4"), nullptr);
  // 200 + 300 + 400: the 5000 of p4 and the 9999 of ghost stay in RawInputs but add nothing here.
  EXPECT_EQ(round->TotalRawDamage, 900);
  EXPECT_EQ(round->ExcludedNames, std::vector<std::string>{"Dan"});
  EXPECT_EQ(round->GameID, "");
}

TEST_F(ManualTest, QueueNameAndDurationDefaults) {
  struct Case {
    std::string queue;
    std::int64_t duration;
    std::string wantQueue;
    std::int64_t wantDuration;
  };
  // Durations below 1 fall back to 1080, so 0 and -5 do while 1 is kept. A queue name of blanks
  // trims to empty and takes the default.
  for (const Case& c : {Case{"", 0, "海克斯大乱斗", 1080}, Case{"  ", -5, "海克斯大乱斗", 1080},
                        Case{"  极地大乱斗 ", 600, "极地大乱斗", 600}, Case{"x", 1, "x", 1}}) {
    SCOPED_TRACE(c.queue + "/" + std::to_string(c.duration));
    // slot_1 has to be an active player of the starting roster, or the entry would be refused for
    // want of damage.
    ManualSettleInput in{.QueueName = c.queue, .DurationSec = c.duration, .Players = {byID("slot_1", 1000)}};
    auto round = e().SettleManual(in);
    ASSERT_TRUE(round) << round.error().message;
    EXPECT_EQ(round->QueueName, c.wantQueue);
    EXPECT_EQ(round->DurationSec, c.wantDuration);
  }
}

TEST_F(ManualTest, RemakeIsStoredAtNinetyFiveSecondsPastThreeMinutes) {
  seatFour();
  const auto rev = e().Rev();
  // The typed 600 seconds and both damages must have no effect: a remake takes its fixed 195 and
  // passes no records on. The queue name is still used, after trimming.
  ManualSettleInput in{.QueueName = "  极地大乱斗 ", .DurationSec = 600, .IsRemake = true,
                       .Players = {byID("p1", 30000), byID("p2", 20000)}};
  auto remake = e().SettleManual(in);
  ASSERT_TRUE(remake) << remake.error().message;
  EXPECT_TRUE(remake->IsRemake);
  EXPECT_EQ(remake->DurationSec, 195);
  EXPECT_EQ(remake->QueueName, "极地大乱斗");
  EXPECT_EQ(remake->RemakeReason, "本局已标记为重开作废，不计入今晚胜场与场次，已通过的个人系数原样保留");
  EXPECT_TRUE(remake->RawInputs.empty());
  EXPECT_TRUE(remake->Groups.empty());
  EXPECT_EQ(remake->RoundNumber, 1);

  ASSERT_EQ(freshSnapshot(e()).History.size(), 1u);
  EXPECT_EQ(freshSnapshot(e()).History[0], *remake);
  EXPECT_EQ(freshSnapshot(e()).ActiveRoundID, remake->ID);
  EXPECT_EQ(e().Rev(), rev + 1);
  EXPECT_NE(readFile(dir_.path() / "damage_session.json").find(remake->ID), std::string::npos);
}

TEST_F(ManualTest, PositiveDamageFromACountedPlayerIsRequired) {
  struct Case {
    const char* name;
    std::vector<ManualSettlePlayer> records;
    bool ok;
  };
  // The check looks at the merged records of active players. In the fifth case 阿强 resolves to p1,
  // so 0 replaces 800 and no positive damage is left; in the last, a single point is enough.
  const std::vector<Case> cases = {
      {"nothing typed", {}, false},
      {"zero and negative", {byID("p1", 0), byID("p2", -300)}, false},
      {"only the outsider", {byID("p4", 5000), byName("Dan", 100)}, false},
      {"only an unknown id", {byID("ghost", 5000)}, false},
      {"positive overwritten by a later zero", {byID("p1", 800), byName("阿强", 0)}, false},
      {"one counted player", {byID("p1", 0), byID("p3", 1)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opens a new night for each case, so a round accepted in one does not count in the history of
    // another.
    seatFour();
    auto round = e().SettleManual(ManualSettleInput{.Players = c.records});
    if (c.ok) {
      ASSERT_TRUE(round) << round.error().message;
      EXPECT_EQ(freshSnapshot(e()).History.size(), 1u);
    } else {
      ASSERT_FALSE(round);
      EXPECT_EQ(round.error().message, "请至少录入一位参战召唤师的对英雄伤害后再结算");
      EXPECT_TRUE(freshSnapshot(e()).History.empty());
    }
  }
}

TEST_F(ManualTest, SettledRoundBecomesTonightsShownRoundAndClosesItsDuels) {
  seatFour(persistedSession{.Hooks = {
      SideHook{.ID = "duel", .PlayerAID = "p1", .PlayerBID = "p2", .SingleRound = true, .Active = true},
      SideHook{.ID = "standing", .PlayerAID = "p2", .PlayerBID = "p3", .Active = true},
      // Dan does not count, so this duel has no result and stays open.
      SideHook{.ID = "duel_out", .PlayerAID = "p1", .PlayerBID = "p4", .SingleRound = true, .Active = true},
  }});
  ASSERT_EQ(marks(e()).sessionDate, "");
  const auto rev = e().Rev();

  auto round = e().SettleManual(ManualSettleInput{.Players = {byID("p1", 30000), byID("p2", 20000), byID("p3", 100)}});
  ASSERT_TRUE(round) << round.error().message;
  // Both hooks between counted players give a result, but only the single-round one is closed by
  // it.
  ASSERT_EQ(round->HookResults.size(), 2u);
  EXPECT_FALSE(freshSnapshot(e()).Hooks[0].Active);
  EXPECT_TRUE(freshSnapshot(e()).Hooks[1].Active);
  EXPECT_TRUE(freshSnapshot(e()).Hooks[2].Active);

  ASSERT_EQ(freshSnapshot(e()).History.size(), 1u);
  EXPECT_EQ(freshSnapshot(e()).History.back(), *round);
  EXPECT_EQ(freshSnapshot(e()).ActiveRoundID, round->ID);
  EXPECT_EQ(marks(e()).sessionDate, "2025-03-07");
  EXPECT_EQ(marks(e()).lastRoundAt, "21:05");
  EXPECT_EQ(round->CreatedAt, "21:05");
  EXPECT_EQ(e().Rev(), rev + 1);

  const std::string bytes = readFile(dir_.path() / "damage_session.json");
  const Json file = Json::parse(bytes);
  ASSERT_EQ(file["history"].size(), 1u);
  EXPECT_EQ(file["history"][0]["id"], round->ID);
  EXPECT_FALSE(file["hooks"][0]["active"].get<bool>());
}


TEST_F(ManualTest, AnAcceptedEntryStartsTheNewNight) {
  // Last night's round, then a typed game and a remake tonight.
  for (const bool remake : {false, true}) {
    SCOPED_TRACE(remake ? "remake" : "settled");
    RoundResult old;
    old.ID = "round_1_1_1";
    old.RoundNumber = 1;
    old.Mode = kModeSolo;
    old.SessionDate = "2025-03-06";
    old.CreatedAt = "23:40";
    // Each pass archives last night afresh: a night already in the archive
    // would be taken as archived at load.
    fs::remove(dir_.path() / "damage_archive.json");
    seatFour(persistedSession{.History = {old}, .SessionDate = "2025-03-06"});
    // The stored session names no active round, yet last night's is shown after loading, so the
    // old night is in place before the entry rolls it over.
    ASSERT_EQ(freshSnapshot(e()).ActiveRoundID, old.ID);

    ManualSettleInput in{.IsRemake = remake, .Players = {byID("p1", 1000)}};
    auto round = e().SettleManual(in);
    ASSERT_TRUE(round) << round.error().message;
    // Number 1 again, because the roll-over empties the history before the new round is numbered.
    EXPECT_EQ(round->RoundNumber, 1);
    ASSERT_EQ(freshSnapshot(e()).History.size(), 1u);
    EXPECT_EQ(freshSnapshot(e()).History[0].ID, round->ID);
    EXPECT_EQ(marks(e()).sessionDate, "2025-03-07");
    EXPECT_NE(readFile(dir_.path() / "damage_archive.json").find("\"2025-03-06\""), std::string::npos);
  }
}

}  // namespace
}  // namespace vt::damage
