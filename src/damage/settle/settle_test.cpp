/*
 * Checks how one game's numbers become a settled round, first through the pure arithmetic and then
 * through whole tables. The fixture keeps the table in its members: a test changes them by hand or
 * through roster, then calls settle, which runs settleRound directly and leaves the table as it
 * was. Where the effect on the live night matters, such as a replaced layout, a closed duel or the
 * session times, an engine is started on a stored night instead. openTable writes the members into
 * that file, so they must be set before it is called.
 */
#include "damage/settle/settle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "damage/engine.h"
#include "damage/night/night.h"
#include "damage/settle/hooks.h"
#include "damage/settle/report.h"
#include "damage_support/test_support.h"
#include "platform/localtime.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// ---- pure scoring -------------------------------------------------------

TEST(ComputeScoredDamage, Table) {
  // Two rows sit right at the limit. With raw 1, factor 100 and multiplier kMax the product is
  // exactly 100 × kMax, which is not above the limit, so it is computed and comes out as kMax.
  // With raw kMax / 5 the integer division has already dropped a remainder of 2, so five times
  // that raw is kMax - 2.
  struct Case {
    std::int64_t raw;
    Factor factor;
    std::int64_t mult;
    std::int64_t want;
  } cases[] = {
      {12345, 125, 2, 30863},  // (12345 × 125 × 2 + 50) / 100
      {0, 100, 1, 0},
      {-500, 300, 2, 0},
      {kMin, 500, 5, 0},
      {1, 149, 1, 1},  // 1.49 rounds down
      {1, 150, 1, 2},  // 1.50 rounds up
      {1000, 50, 1, 1000},   // factor below 100 counts as 100
      {1000, 900, 1, 5000},  // factor above 500 counts as 500
      {1000, 100, 0, 1000},  // multiplier below 1 counts as 1
      {1000, 100, -7, 1000},
      {1000, 100, 3, 3000},
      // Saturation instead of wrapping.
      {kMax, 100, 1, kMax},
      {kMax, 500, 1, kMax},
      {kMax / 100, 500, kMax, kMax},
      {1, 100, kMax, kMax},
      {kMax / 5, 500, 1, kMax - 2},  // just below the limit stays exact
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeScoredDamage(c.raw, c.factor, c.mult), c.want)
        << "raw " << c.raw << " factor " << c.factor << " mult " << c.mult;
  }
}

TEST(Round1, HalvesAwayFromZero) {
  // Inputs ending in .25 or .75 are exact in binary, so times ten they land right on a half: 6.25
  // gives 62.5, std::round takes it to 63, and the result is 6.3. A value such as 12.34 has no tie
  // and goes to the nearer tenth.
  struct Case {
    double in, want;
  } cases[] = {
      {6.25, 6.3}, {-6.25, -6.3}, {0.25, 0.3}, {-0.25, -0.3}, {12.34, 12.3},
      {12.36, 12.4}, {0, 0}, {100, 100}, {93.75, 93.8}, {0.04, 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(round1(c.in), c.want) << c.in;
}

// ---- engine fixtures ----------------------------------------------------

Player P(std::string id, std::string name, Factor factor = 100) {
  // The player counts unless a test sets Excluded afterwards. At the default factor of 100 the
  // scored damage is the raw damage times the group multiplier.
  Player p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  p.Factor = factor;
  p.AvatarColor = "#D97757";
  return p;
}

Group G(std::string id, std::string label, std::int64_t mult, std::vector<std::string> ids, bool outside = false) {
  // The multiplier is stored as given, even 0 or negative, because raising it to 1 is part of the
  // settlement under test.
  Group g;
  g.ID = std::move(id);
  g.Label = std::move(label);
  g.Multiplier = mult;
  g.OutsideMain = outside;
  g.PlayerIDs = std::move(ids);
  return g;
}

ManualSettlePlayer In(std::string id, std::int64_t raw) {
  // The id goes into the value as well as the map key: settleRound finds a player's numbers by the
  // key, while SettleManual is handed a plain list of these.
  ManualSettlePlayer m;
  m.PlayerID = std::move(id);
  m.RawDamage = raw;
  return m;
}

using Inputs = std::map<std::string, ManualSettlePlayer>;

// The settling step on a table of its own (the waiting seats under 2+2+1
// until a test replaces it) as the first round of the night, at t0; and,
// for what the live table does around it, an engine on a stored night.
class SettleTest : public ::testing::Test {
 protected:
  // Replaces the table; groups left empty are laid out by the settlement.
  void roster(vt::damage::Mode m, std::vector<Player> ps, std::vector<Group> gs = {}) {
    // The side hooks stay as they were. A hook whose player ids are not on the new roster gives no
    // result, so tests with hooks set both.
    mode_ = std::move(m);
    players_ = std::move(ps);
    groups_ = std::move(gs);
  }

  RoundResult settle(const Inputs& in, const std::vector<std::string>& extraExcluded = {}) {
    // The table refers to the fixture's vectors through const references, so settling cannot
    // change them. The number is 1 on each call, while ids_ grows with each id asked for: the
    // first round of a test is "round_1_1", a second one "round_1_2".
    return settleRound(SettleTable{RoundMode::fromText(mode_), players_, groups_, hooks_},
                       GameNumbers{.gameID = "g1",
                                   .queueName = "海克斯大乱斗",
                                   .durationSec = 1080,
                                   .rawInputs = in,
                                   .extraExcludedNames = extraExcluded},
                       DefaultLedgerRule(), 1, t0,
                       [this](std::string_view prefix) { return std::string(prefix) + "_" + std::to_string(++ids_); });
  }

  // An engine on a stored night holding this table, its clock at t0.
  Engine& openTable() {
    // Each call overwrites the same file and then replaces e, which destroys the engine of an
    // earlier call. A reference kept from that call is dead afterwards.
    writeStoredNight(dir.path() / "damage_session.json",
                     persistedSession{.Mode = mode_, .Players = players_, .Groups = groups_, .Hooks = hooks_});
    e = std::make_unique<Engine>("", dir.file("damage_session.json"), "", false);
    // The clock reads t0 through the fixture, so a test that moves t0 later moves the engine's
    // time as well.
    e->SetNowFn([this] { return t0; });
    return *e;
  }

  // Declared before t0 because members are built in this order, and fromLocal below turns a local
  // time into an instant under the zone in force.
  ScopedTZ tz{"Asia/Shanghai"};
  TempDir dir{"vt_settle_"};
  TimePoint t0 = vt::platform::fromLocal({2025, 3, 7, 21, 5, 0});
  vt::damage::Mode mode_ = kMode221;
  std::vector<Player> players_ = waitingSeats();
  std::vector<Group> groups_;
  std::vector<SideHook> hooks_;
  int ids_ = 0;
  // Declared last and so destroyed first, while the directory holding its file and the t0 its
  // clock reads still exist.
  std::unique_ptr<Engine> e;
};

// The result points into r, so r must be a named round that outlives it. Null means no ranked
// group has the id, which is also the answer for an outside group, as those are stored as outside
// players.
const SettledGroup* findGroup(const RoundResult& r, const std::string& id) {
  for (const SettledGroup& g : r.Groups) {
    if (g.ID == id) return &g;
  }
  return nullptr;
}

// ---- team rounds --------------------------------------------------------

TEST_F(SettleTest, TeamRoundScoresSharesBarsAndStampsTheRound) {
  // The waiting roster: A = slot_1 + slot_2, B = slot_3 (×2), C = slot_4 + slot_5.
  players_[2].Factor = 125;
  // The roster's champion is a fallback for a game that names none. Here the game's own champion
  // is given for slot_1 and has to win over it.
  players_[0].ChampionID = 7;
  players_[0].ChampionName = "旧英雄";
  // The ghost id sits in no group, so its 777 reaches no total: 10000 + 5000 + 9000 + 4000 + 2000
  // = 30000.
  Inputs in = {{"slot_1", In("slot_1", 10000)}, {"slot_2", In("slot_2", 5000)}, {"slot_3", In("slot_3", 9000)},
               {"slot_4", In("slot_4", 4000)},  {"slot_5", In("slot_5", 2000)}, {"ghost", In("ghost", 777)}};
  in["slot_1"].ChampionID = 103;
  in["slot_1"].ChampionName = "  阿狸 ";
  in["slot_2"].Kills = 3;
  in["slot_2"].Deaths = 4;
  in["slot_2"].Assists = 5;

  const RoundResult r = settle(in);

  // Scored damage decides the order before raw damage does. B leads with 9000 × 1.25 × 2 = 22500,
  // although its raw 9000 is below A's 15000.
  ASSERT_EQ(r.Groups.size(), 3u);
  EXPECT_EQ(r.Groups[0].ID, "B");
  EXPECT_EQ(r.Groups[1].ID, "A");
  EXPECT_EQ(r.Groups[2].ID, "C");
  EXPECT_EQ(r.TotalRawDamage, 30000);
  EXPECT_EQ(r.TotalScored, 43500);

  // Shares are taken of the totals 30000 and 43500, bars of the scale 55. For B the scored share
  // is 22500 / 43500 = 51.7 % and its bar 51.7 / 55 = 94.0 %; its raw share is 30.0 % and the bar
  // 30 / 55 = 54.5 %.
  struct Want {
    std::int64_t raw, scored;
    double rawShare, scoredShare, rawBar, scoredBar;
    bool winner;
  } want[] = {
      {9000, 22500, 30.0, 51.7, 54.5, 94.0, true},
      {15000, 15000, 50.0, 34.5, 90.9, 62.7, false},
      {6000, 6000, 20.0, 13.8, 36.4, 25.1, false},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const SettledGroup& g = r.Groups[i];
    SCOPED_TRACE(g.ID);
    EXPECT_EQ(g.RawDamage, want[i].raw);
    EXPECT_EQ(g.ScoredDamage, want[i].scored);
    EXPECT_DOUBLE_EQ(g.RawSharePct, want[i].rawShare);
    EXPECT_DOUBLE_EQ(g.ScoredSharePct, want[i].scoredShare);
    EXPECT_DOUBLE_EQ(g.RawBarPct, want[i].rawBar);
    EXPECT_DOUBLE_EQ(g.ScoredBarPct, want[i].scoredBar);
    EXPECT_EQ(g.IsWinner, want[i].winner);
  }
  EXPECT_DOUBLE_EQ(r.ScaleMaxPct, 55);  // ceil(51.7 / 5) × 5
  EXPECT_EQ(r.WinnerLabels, std::vector<std::string>{"B 组"});

  const SettledPlayer& solo = r.Groups[0].Players.at(0);
  EXPECT_EQ(solo.PlayerID, "slot_3");
  EXPECT_EQ(solo.PersonalFactor, 125);
  EXPECT_EQ(solo.GroupMultiplier, 2);
  // Personal factor times group multiplier, 125 × 2, still in percent.
  EXPECT_EQ(solo.EffectivePct, 250);
  EXPECT_EQ(r.Groups[0].Multiplier, 2);

  const SettledPlayer& p1 = r.Groups[1].Players.at(0);
  EXPECT_EQ(p1.ChampionID, 103);
  EXPECT_EQ(p1.ChampionName, "阿狸");
  // Only the groups are sorted. Inside a group the players keep the layout's order, so slot_2
  // stays second behind slot_1.
  const SettledPlayer& p2 = r.Groups[1].Players.at(1);
  EXPECT_EQ(p2.Kills, 3);
  EXPECT_EQ(p2.Deaths, 4);
  EXPECT_EQ(p2.Assists, 5);

  // Every input is kept, even one for an id outside the roster.
  EXPECT_EQ(r.RawInputs, in);

  EXPECT_EQ(r.RoundNumber, 1);
  // Only the prefix is compared, since the tail belongs to whoever supplies the ids.
  EXPECT_TRUE(r.ID.starts_with("round_1_")) << r.ID;
  EXPECT_EQ(r.CreatedAt, "21:05");
  EXPECT_EQ(r.PlayedAtMs, unixMillis(t0));
  EXPECT_EQ(r.SessionDate, "2025-03-07");
  // With five counted players the format is played as picked, so both texts agree. They part when
  // too few play, as in the remake test.
  EXPECT_EQ(r.Mode, "2+2+1");
  EXPECT_EQ(r.PickedMode, "2+2+1");
  EXPECT_EQ(r.GameID, "g1");
  EXPECT_EQ(r.QueueName, "海克斯大乱斗");
  EXPECT_EQ(r.DurationSec, 1080);
  EXPECT_FALSE(r.IsRemake);
  EXPECT_EQ(r.FormulaSummary, modeFormula(RoundMode::fromText(mode_), players_));

  // Stake lines come with the round, and the report shows them.
  EXPECT_EQ(r.LedgerUnit, "分");
  EXPECT_FALSE(r.Ledger.empty());
  // Stops the test here if nobody won, because the lines below read the first winner's label.
  ASSERT_FALSE(r.WinnerLabels.empty());
  EXPECT_TRUE(r.ReportText.starts_with("【海克斯大乱斗 · 伤害局第 1 局 (212)】\n")) << r.ReportText;
  EXPECT_NE(r.ReportText.find(r.WinnerLabels[0]), std::string::npos) << r.ReportText;
  EXPECT_NE(r.ReportText.find(r.Ledger[0].FromName), std::string::npos) << r.ReportText;
}

TEST_F(SettleTest, MissingAndNegativeInputsSettleAsZero) {
  // Slots 2, 4 and 5 have no entry at all and settle from a default-made input, while slot_1 has a
  // negative one that is raised to 0.
  const RoundResult r = settle({{"slot_1", In("slot_1", -300)}, {"slot_3", In("slot_3", 1200)}});
  for (const SettledGroup& g : r.Groups) {
    for (const SettledPlayer& p : g.Players) {
      if (p.PlayerID == "slot_3") continue;
      EXPECT_EQ(p.RawDamage, 0) << p.PlayerID;
      EXPECT_EQ(p.ScoredDamage, 0) << p.PlayerID;
    }
  }
  // The negative value is raised before it is summed; added as given it would bring the total down
  // to 900.
  EXPECT_EQ(r.TotalRawDamage, 1200);
  EXPECT_EQ(r.RawInputs.at("slot_1").RawDamage, -300);  // kept as given
}

TEST_F(SettleTest, NobodyScoredMeansNoWinnerAndAHalfScale) {
  for (const char* m : {"2+2+1", "solo"}) {
    SCOPED_TRACE(m);
    // No groups are passed, so both formats settle on the default layout.
    roster(m, {P("a", "甲"), P("b", "乙"), P("c", "丙"), P("d", "丁"), P("e", "戊")});
    const RoundResult r = settle({});
    EXPECT_EQ(r.TotalRawDamage, 0);
    EXPECT_EQ(r.TotalScored, 0);
    // The largest share is 0, which rounds up to 0 and is then lifted to the lower bound of 50.
    // That keeps the divisor of the bars above zero.
    EXPECT_DOUBLE_EQ(r.ScaleMaxPct, 50);
    EXPECT_TRUE(r.WinnerLabels.empty());
    for (const SettledGroup& g : r.Groups) {
      EXPECT_FALSE(g.IsWinner);
      // Without a total the share is set to 0 before any division takes place.
      EXPECT_EQ(g.RawSharePct, 0);
      EXPECT_EQ(g.ScoredSharePct, 0);
      EXPECT_EQ(g.RawBarPct, 0);
      EXPECT_EQ(g.ScoredBarPct, 0);
    }
    if (std::string(m) == "solo") {
      ASSERT_EQ(r.SoloRanking.size(), 5u);
      for (const SettledSoloPlayer& s : r.SoloRanking) {
        // Equal scored and raw damage share a place, so all five stand first. None is last either,
        // because that needs a lowest score below the top one, and here both are 0.
        EXPECT_EQ(s.Rank, 1);
        EXPECT_FALSE(s.IsLast);
        EXPECT_FALSE(s.IsWinner);
      }
    } else {
      // The ranking is built for rounds played as solo; a team round leaves it empty.
      EXPECT_TRUE(r.SoloRanking.empty());
    }
  }
}

TEST_F(SettleTest, EveryGroupTiedAtTheTopWins) {
  // A scores 1500 from 1000 raw, B 1500 from 1500 raw: B sorts first, both win.
  roster("2+2", {P("a1", "a1", 150), P("a2", "a2"), P("b1", "b1"), P("b2", "b2"), P("c1", "c1")},
         {G("A", "A 组", 1, {"a1", "a2"}), G("B", "B 组", 1, {"b1", "b2"}), G("C", "C 组", 1, {"c1"})});
  // a2 has no input and adds 0, so A stands on a1 alone: 1000 × 1.5 = 1500. The scores tie, and
  // raw damage, 1500 against 1000, puts B in front.
  const RoundResult r =
      settle({{"a1", In("a1", 1000)}, {"b1", In("b1", 1000)}, {"b2", In("b2", 500)}, {"c1", In("c1", 700)}});
  ASSERT_EQ(r.Groups.size(), 3u);
  EXPECT_EQ(r.Groups[0].ID, "B");
  EXPECT_EQ(r.Groups[1].ID, "A");
  EXPECT_TRUE(r.Groups[0].IsWinner);
  EXPECT_TRUE(r.Groups[1].IsWinner);
  EXPECT_FALSE(r.Groups[2].IsWinner);
  // Labels are collected while walking the sorted groups, so they follow the ranking and not the
  // layout.
  EXPECT_EQ(r.WinnerLabels, (std::vector<std::string>{"B 组", "A 组"}));
}

TEST_F(SettleTest, FullTiesKeepTheLayoutOrder) {
  roster("custom10", {P("a", "a"), P("b", "b"), P("c", "c")},
         {G("X", "X", 1, {"a"}), G("Y", "Y", 1, {"b"}), G("Z", "Z", 1, {"c"})});
  // X and Z tie on both scored and raw damage. The sort is stable, so X stays ahead of Z as in the
  // layout; an unstable sort could swap them.
  const RoundResult r = settle({{"a", In("a", 100)}, {"b", In("b", 300)}, {"c", In("c", 100)}});
  ASSERT_EQ(r.Groups.size(), 3u);
  EXPECT_EQ(r.Groups[0].ID, "Y");
  EXPECT_EQ(r.Groups[1].ID, "X");
  EXPECT_EQ(r.Groups[2].ID, "Z");
}

TEST_F(SettleTest, SoloRanking) {
  struct Seat {
    std::int64_t raw;
    Factor factor;
  };
  // Place and victory follow different rules. In the first case 600 × 1.5 = 900 equals the
  // leader's score, so both win with a gap of 0, but the lower raw damage still makes it place 2.
  // After a full tie the next place is skipped: the third group gets its index 2 plus 1, so the
  // places run 1, 1, 3. Last place looks at the score alone, which is why a tie at the bottom
  // marks two players, and a lone player is not last.
  struct Case {
    const char* name;
    std::vector<Seat> seats;  // in the order they end up ranked
    std::vector<std::int64_t> ranks;
    std::vector<bool> winners, lasts;
    std::vector<std::int64_t> gaps;
  } cases[] = {
      {"equal scores, different raw", {{900, 100}, {600, 150}, {500, 100}}, {1, 2, 3}, {true, true, false},
       {false, false, true}, {0, 0, 400}},
      {"full tie at the top", {{900, 100}, {900, 100}, {500, 100}}, {1, 1, 3}, {true, true, false},
       {false, false, true}, {0, 0, 400}},
      {"everyone equal", {{500, 100}, {500, 100}}, {1, 1}, {true, true}, {false, false}, {0, 0}},
      {"tie at the bottom is last twice", {{800, 100}, {300, 100}, {300, 100}}, {1, 2, 2}, {true, false, false},
       {false, true, true}, {0, 500, 500}},
      {"one player", {{300, 100}}, {1}, {true}, {false}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Player> ps;
    Inputs in;
    // Ids are numbered in the order the seats should end up ranked, so the check below can derive
    // the expected id from the position. Tied seats rely on the stable sort to stay in that order.
    for (std::size_t i = 0; i < c.seats.size(); ++i) {
      const std::string id = "p" + std::to_string(i + 1);
      ps.push_back(P(id, "玩家" + std::to_string(i + 1), c.seats[i].factor));
      in[id] = In(id, c.seats[i].raw);
    }
    roster("solo", ps);
    const RoundResult r = settle(in);
    EXPECT_EQ(r.Mode, "solo");
    // One entry is expected for each group, and the loop below reads both lists by the same index,
    // so a wrong size has to stop the test first.
    ASSERT_EQ(r.SoloRanking.size(), c.seats.size());
    for (std::size_t i = 0; i < c.seats.size(); ++i) {
      const SettledSoloPlayer& s = r.SoloRanking[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(s.Player.PlayerID, "p" + std::to_string(i + 1));
      EXPECT_EQ(s.Rank, c.ranks[i]);
      EXPECT_EQ(s.IsWinner, c.winners[i]);
      EXPECT_EQ(s.IsLast, c.lasts[i]);
      EXPECT_EQ(s.GapToFirst, c.gaps[i]);
      // Shares and bars are copied from the group at the same place, which requires the groups to
      // be ranked and scaled before the solo ranking is built.
      EXPECT_DOUBLE_EQ(s.ScoredSharePct, r.Groups[i].ScoredSharePct);
      EXPECT_DOUBLE_EQ(s.RawBarPct, r.Groups[i].RawBarPct);
      // A solo group is named after its player.
      EXPECT_EQ(r.Groups[i].Label, s.Player.Name);
      EXPECT_EQ(r.Groups[i].Subtitle, "各自为战");
    }
  }
}

TEST_F(SettleTest, SharesScaleAndBars) {
  // The scale is the largest rounded share taken up to the next multiple of 5 and kept within 50
  // to 100. A largest share of 37.4 would give 40 and is lifted to 50, so its bar is 37.4 / 50 =
  // 74.8. For 62.1 the scale is 65 and the bar 95.5. With 1 and 15 the bigger share is 15 / 16 =
  // 93.75, rounded to 93.8, the scale 95, and the bars 98.7 and 6.6.
  struct Case {
    std::vector<std::int64_t> raws;
    // Expected per sorted group.
    std::vector<double> shares, bars;
    double scale;
  } cases[] = {
      {{374, 313, 313}, {37.4, 31.3, 31.3}, {74.8, 62.6, 62.6}, 50},
      {{621, 379}, {62.1, 37.9}, {95.5, 58.3}, 65},
      {{1}, {100}, {100}, 100},
      {{1, 15}, {93.8, 6.3}, {98.7, 6.6}, 95},  // 6.25 and 93.75 round away from zero
  };
  for (const Case& c : cases) {
    std::vector<Player> ps;
    std::vector<Group> gs;
    Inputs in;
    for (std::size_t i = 0; i < c.raws.size(); ++i) {
      const std::string id = "p" + std::to_string(i);
      ps.push_back(P(id, id));
      // One player to a group at factor 100 and multiplier 1 makes scored and raw damage equal, so
      // one list of expected shares and bars serves for both.
      gs.push_back(G("G" + std::to_string(i), id, 1, {id}));
      in[id] = In(id, c.raws[i]);
    }
    roster("custom10", ps, gs);
    const RoundResult r = settle(in);
    SCOPED_TRACE(c.raws.size());
    EXPECT_DOUBLE_EQ(r.ScaleMaxPct, c.scale);
    // The groups come back sorted by damage, which is why the expected lists of the last case
    // start with the 15 although it was entered second.
    ASSERT_EQ(r.Groups.size(), c.shares.size());
    for (std::size_t i = 0; i < r.Groups.size(); ++i) {
      EXPECT_DOUBLE_EQ(r.Groups[i].RawSharePct, c.shares[i]) << i;
      EXPECT_DOUBLE_EQ(r.Groups[i].ScoredSharePct, c.shares[i]) << i;
      EXPECT_DOUBLE_EQ(r.Groups[i].RawBarPct, c.bars[i]) << i;
      EXPECT_DOUBLE_EQ(r.Groups[i].ScoredBarPct, c.bars[i]) << i;
    }
  }
}

TEST_F(SettleTest, GroupMultiplierBelowOneIsUsedAndWrittenAsOne) {
  roster("custom10", {P("a", "a"), P("b", "b")}, {G("BLUE", "蓝队", 0, {"a"}), G("RED", "红队", -4, {"b"})});
  const RoundResult r = settle({{"a", In("a", 1000)}, {"b", In("b", 900)}});
  ASSERT_EQ(r.Groups.size(), 2u);
  for (const SettledGroup& g : r.Groups) {
    // The raised value is written into the round as well as used in the scoring, so a reader of
    // the stored round sees the multiplier that was really applied.
    EXPECT_EQ(g.Multiplier, 1) << g.ID;
    EXPECT_EQ(g.Players.at(0).GroupMultiplier, 1);
    EXPECT_EQ(g.ScoredDamage, g.RawDamage);
  }
}

TEST_F(SettleTest, ExcludedPlayersAreLeftOutAndNamedOnce) {
  std::vector<Player> ps = {P("a", "a"), P("b", "b"), P("c", "c"), P("d", "d"), P("x", " Bob ")};
  ps[4].Excluded = true;
  // The layout still lists the excluded player; it no longer fits and is redrawn.
  roster("2+2", ps, {G("A", "A 组", 1, {"a", "b"}), G("B", "B 组", 1, {"c", "d", "x"})});
  const RoundResult r =
      settle({{"a", In("a", 100)}, {"x", In("x", 99999)}}, {" bob ", "Carl", "CARL ", "", "  ", "Dave"});
  // The table's excluded player comes first, then the extra names. Names are compared trimmed and
  // without case, and the first spelling stays: "Bob" over "bob", "Carl" over "CARL". Names that
  // are blank after trimming are dropped.
  EXPECT_EQ(r.ExcludedNames, (std::vector<std::string>{"Bob", "Carl", "Dave"}));
  EXPECT_EQ(r.TotalRawDamage, 100);
  for (const SettledGroup& g : r.Groups) {
    for (const SettledPlayer& p : g.Players) EXPECT_NE(p.PlayerID, "x");
  }
  // Excluded and outside are different states: an excluded player gets no line at all, while an
  // outside seat is settled beside the groups.
  EXPECT_TRUE(r.OutsidePlayers.empty());
  // The input of a player who was left out is still stored, because a later settlement of the
  // round starts from these inputs and may count that player.
  EXPECT_EQ(r.RawInputs.count("x"), 1u);
}

TEST_F(SettleTest, UnsuitableLayoutsAreRebuilt) {
  // A layout is refused when its seats do not match the counted players one to one, or when its
  // groups do not suit the format actually played. With four players under 2+2+1 the round is
  // played as solo, so even a layout that seats everybody gives way to four single groups.
  struct Case {
    const char* name;
    vt::damage::Mode mode;
    int players;
    std::vector<Group> groups;
    std::vector<std::string> wantIDs;
  } cases[] = {
      {"unknown id", "2+2+1", 5,
       {G("A", "A", 1, {"p1", "p2"}), G("B", "B", 2, {"p3"}), G("C", "C", 1, {"p4", "nobody"})},
       {"A", "B", "C"}},
      {"a player twice", "2+2+1", 5,
       {G("A", "A", 1, {"p1", "p2"}), G("B", "B", 2, {"p3", "p1"}), G("C", "C", 1, {"p4", "p5"})},
       {"A", "B", "C"}},
      {"singles in a team mode", "2+2+1", 5,
       {G("P1", "1", 1, {"p1"}), G("P2", "2", 1, {"p2"}), G("P3", "3", 1, {"p3"}), G("P4", "4", 1, {"p4"}),
        G("P5", "5", 1, {"p5"})},
       {"A", "B", "C"}},
      {"teams when too few play", "2+2+1", 4, {G("A", "A", 1, {"p1", "p2"}), G("B", "B", 2, {"p3", "p4"})},
       {"P1", "P2", "P3", "P4"}},
      {"no layout", "2+2", 4, {}, {"A", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Player> ps;
    for (int i = 1; i <= c.players; ++i) ps.push_back(P("p" + std::to_string(i), "p" + std::to_string(i)));
    roster(c.mode, ps, c.groups);
    // Settled on the live table, which takes the rebuilt layout for good.
    Engine& live = openTable();
    ASSERT_TRUE(live.SettleManual(ManualSettleInput{.Players = {In("p1", 100)}}));
    // Read from the table and not from the returned round, whose groups are sorted by damage; the
    // table keeps the layout's order.
    std::vector<std::string> ids;
    for (const Group& g : freshSnapshot(live).Groups) ids.push_back(g.ID);
    EXPECT_EQ(ids, c.wantIDs);
  }
}

TEST_F(SettleTest, ValidLayoutIsKeptAsItIs) {
  // Hand-arranged 2+2+1: B holds the first player; no rebuild.
  roster("2+2+1", {P("p1", "p1"), P("p2", "p2"), P("p3", "p3"), P("p4", "p4"), P("p5", "p5")},
         {G("A", "A 组", 1, {"p2", "p3"}), G("B", "B 组", 2, {"p1"}), G("C", "C 组", 1, {"p4", "p5"})});
  Engine& live = openTable();
  const std::vector<Group> before = freshSnapshot(live).Groups;
  // Confirms that loading the stored night left the layout alone, so the comparison after settling
  // starts from the hand-made one.
  ASSERT_EQ(before, groups_);
  auto r = live.SettleManual(ManualSettleInput{.Players = {In("p1", 100)}});
  ASSERT_TRUE(r);
  EXPECT_EQ(freshSnapshot(live).Groups, before);
  // The default layout puts the third player into B, as the waiting seats show. Finding p1 there
  // means the round was settled on the arranged groups too.
  EXPECT_EQ(findGroup(*r, "B")->Players.at(0).PlayerID, "p1");
}

TEST_F(SettleTest, OutsideSeatIsSettledButNotCounted) {
  roster("2+2", {P("a", "a"), P("b", "b"), P("c", "c"), P("d", "d"), P("o", "场外", 200)},
         {G("A", "A 组", 1, {"a", "b"}), G("B", "B 组", 1, {"c", "d"}),
          G("OUT", "场外把挂位", 3, {"o"}, /*outside=*/true)});
  // The outside player has by far the most damage on purpose of the check: counted by mistake, it
  // would change both totals and the winner.
  const RoundResult r = settle({{"a", In("a", 100)}, {"c", In("c", 50)}, {"o", In("o", 5000)}});
  ASSERT_EQ(r.Groups.size(), 2u);
  EXPECT_EQ(findGroup(r, "OUT"), nullptr);
  ASSERT_EQ(r.OutsidePlayers.size(), 1u);
  EXPECT_EQ(r.OutsidePlayers[0].PlayerID, "o");
  EXPECT_EQ(r.OutsidePlayers[0].GroupMultiplier, 1);
  // The seat's own multiplier of 3 is ignored and 1 is used: 5000 × 2.00 × 1 = 10000. With the 3
  // it would be 30000.
  EXPECT_EQ(r.OutsidePlayers[0].ScoredDamage, 10000);
  EXPECT_EQ(r.TotalRawDamage, 150);
  EXPECT_EQ(r.TotalScored, 150);
  EXPECT_EQ(r.WinnerLabels, std::vector<std::string>{"A 组"});
}

TEST_F(SettleTest, SumsSaturateInsteadOfWrapping) {
  roster("custom10", {P("a", "a", 500), P("b", "b", 500), P("c", "c")},
         {G("BLUE", "蓝队", kMax, {"a", "b"}), G("RED", "红队", 1, {"c"})});
  // Both players of BLUE are at the limit before they are added, so the player scores, the group
  // sums and the round totals each have to stop at kMax.
  const RoundResult r = settle({{"a", In("a", kMax)}, {"b", In("b", kMax)}, {"c", In("c", 1)}});
  ASSERT_EQ(r.Groups.size(), 2u);
  const SettledGroup& blue = r.Groups[0];
  EXPECT_EQ(blue.ID, "BLUE");
  EXPECT_EQ(blue.RawDamage, kMax);
  EXPECT_EQ(blue.ScoredDamage, kMax);
  EXPECT_EQ(blue.Players[0].EffectivePct, kMax);
  EXPECT_EQ(r.TotalRawDamage, kMax);
  EXPECT_EQ(r.TotalScored, kMax);
  // RED's 1 adds nothing to a total already at kMax, so BLUE's share is kMax / kMax = 100 %. RED's
  // share is far below a tenth of a percent and rounds to 0.
  EXPECT_DOUBLE_EQ(blue.RawSharePct, 100);
  EXPECT_DOUBLE_EQ(r.Groups[1].RawSharePct, 0);
  EXPECT_TRUE(blue.IsWinner);
}

// ---- hooks --------------------------------------------------------------

SideHook H(std::string id, std::string a, std::string b, std::int64_t ra, std::int64_t rb, bool single = false,
           bool factor = false, bool active = true) {
  // The flags are passed in the order single round, personal factor, active. A plain call gives an
  // active standing hook that leaves personal factors out.
  SideHook h;
  h.ID = std::move(id);
  h.PlayerAID = std::move(a);
  h.PlayerBID = std::move(b);
  h.RatioA = ra;
  h.RatioB = rb;
  h.SingleRound = single;
  h.UsePersonalFactor = factor;
  h.Active = active;
  return h;
}

TEST_F(SettleTest, HookResultsAreDecidedOnExactProducts) {
  // The factor of 150 on the first player counts only in a hook that asks for it. In h_draw it
  // stays out; with it the score would be 45000 and no draw.
  std::vector<Player> ps = {P("a", "阿", 150), P("b", "贝"), P("c", "西"), P("d", "迪"), P("o", "欧"),
                            P("x", "路人")};
  ps[5].Excluded = true;
  roster("2+2", ps,
         {G("A", "A 组", 1, {"a", "b"}), G("B", "B 组", 1, {"c", "d"}), G("OUT", "场外把挂位", 1, {"o"}, true)});
  hooks_ = {
      H("h_draw", "a", "o", 100, 150),                     // 30000 × 1 vs 20000 × 1.5
      H("h_tiny", "b", "c", 10, 10, /*single=*/true),     // scores 1 and 1, yet c wins
      H("h_off", "a", "b", 100, 100, false, false, false), // inactive
      H("h_excl", "a", "x", 100, 100),                     // excluded side
      H("h_gone", "a", "nobody", 100, 100),                // side not on the roster
      H("h_factor", "a", "d", 0, 100, false, /*factor=*/true),
  };
  hooks_[5].Note = "赌一杯奶茶";
  // With the ratio 10, b has 10 × 0.1 = 1.0 and c has 14 × 0.1 = 1.4. Both show as 1, but the
  // exact products 100 and 140 still name c the winner.
  const RoundResult r = settle({{"a", In("a", 30000)},
                                {"o", In("o", 20000)},
                                {"b", In("b", 10)},
                                {"c", In("c", 14)},
                                {"d", In("d", 40000)},
                                {"x", In("x", 99999)}});
  // Three of the six hooks are skipped: the inactive one, the one with an excluded side and the
  // one with an unknown side. The rest keep the table's order, so the indexes 0, 1 and 2 below are
  // h_draw, h_tiny and h_factor.
  ASSERT_EQ(r.HookResults.size(), 3u);

  const SettledHook& draw = r.HookResults[0];
  EXPECT_EQ(draw.HookID, "h_draw");
  EXPECT_EQ(draw.ScoreA, 30000);
  EXPECT_EQ(draw.ScoreB, 30000);
  EXPECT_EQ(draw.WinnerID, "draw");
  EXPECT_EQ(draw.WinnerName, "平局");
  EXPECT_EQ(draw.RawB, 20000);  // the outside seat's line

  const SettledHook& tiny = r.HookResults[1];
  EXPECT_EQ(tiny.ScoreA, 1);
  EXPECT_EQ(tiny.ScoreB, 1);
  EXPECT_EQ(tiny.WinnerID, "c");
  EXPECT_EQ(tiny.WinnerName, "西");
  EXPECT_TRUE(tiny.SingleRound);

  // 30000 × 1.50 against 40000 × 1.00: the personal factor tips it.
  const SettledHook& fac = r.HookResults[2];
  EXPECT_EQ(fac.HookID, "h_factor");
  EXPECT_EQ(fac.RatioA, 100);  // clamped from 0
  EXPECT_EQ(fac.FactorA, 150);
  EXPECT_EQ(fac.FactorB, 100);
  EXPECT_EQ(fac.ScoreA, 45000);
  EXPECT_EQ(fac.ScoreB, 40000);
  EXPECT_EQ(fac.WinnerID, "a");
  EXPECT_EQ(fac.WinnerName, "阿");
  EXPECT_EQ(fac.Note, "赌一杯奶茶");
  // Label and rule text are built from the ratio after clamping, so they show 100 and not the 0
  // that was entered.
  EXPECT_EQ(fac.RatioLabel, FormatHookRatio(100, 100));
  EXPECT_EQ(fac.RuleSummary, BuildHookRuleSummary("阿", "迪", 100, 100, true));
  // The stored text has to match the one rebuilt from the settled hook alone, and the next check
  // pins its exact wording.
  EXPECT_EQ(fac.FormulaText, formatSettledHookFormula(fac));
  EXPECT_EQ(fac.FormulaText, "阿 30,000 × 1.50 × 1 = 45,000 vs 迪 40,000 × 1.00 × 1 = 40,000 → 阿 胜");
}

TEST_F(SettleTest, SingleRoundDuelClosesWithTheRoundThatScoresIt) {
  std::vector<Player> ps = {P("a", "a"), P("b", "b"), P("c", "c"), P("d", "d"), P("e", "e"), P("x", "x")};
  // Six are on the roster but five count, which is what 2+2+1 needs to be played as a team round.
  ps[5].Excluded = true;
  roster("2+2+1", ps);
  hooks_ = {
      H("duel", "a", "b", 100, 100, /*single=*/true),
      H("duel_sat_out", "a", "x", 100, 100, /*single=*/true),
      H("standing", "c", "d", 100, 100),
  };
  const RoundResult r = settle({{"a", In("a", 500)}, {"b", In("b", 400)}});
  // The duel with x is passed over because x is not among the counted players. The standing hook
  // between c and d does give a result, although neither has an input and both stand at 0.
  ASSERT_EQ(r.HookResults.size(), 2u);
  // Settling alone switches nothing off; the callers close the duels.
  for (const SideHook& h : hooks_) EXPECT_TRUE(h.Active) << h.ID;

  // The hooks are still active here, since the settlement above changed none, so the engine starts
  // with both duels open.
  Engine& live = openTable();
  ASSERT_TRUE(live.SettleManual(ManualSettleInput{.Players = {In("a", 500), In("b", 400)}}));
  ASSERT_EQ(freshSnapshot(live).Hooks.size(), 3u);
  EXPECT_FALSE(freshSnapshot(live).Hooks[0].Active);
  EXPECT_TRUE(freshSnapshot(live).Hooks[1].Active);  // x sat out, so the duel waits for the next game
  EXPECT_TRUE(freshSnapshot(live).Hooks[2].Active);  // standing hooks never close

  // A round whose results hold no duel of x closes nothing more.
  ASSERT_TRUE(live.SettleManual(ManualSettleInput{.Players = {In("c", 500), In("d", 400)}}));
  // The first duel is already closed and x is still excluded, so this round scores just the
  // standing hook.
  EXPECT_TRUE(freshSnapshot(live).Hooks[1].Active);
  EXPECT_TRUE(freshSnapshot(live).Hooks[2].Active);
}

// ---- remakes, numbering and session dates -------------------------------

TEST_F(SettleTest, RemakeIsAppendedWithTheFixedLine) {
  // Four active players under "2+2+1" play as solo; the client calls the
  // game a remake.
  players_[4].Excluded = true;
  Engine& live = openTable();
  // No players are passed: a remake takes the night's format, numbering and clock, and from the
  // game just its id, queue and length.
  auto remade = live.ApplyMatchIngestWithOptions(
      MatchIngestPayload{.GameID = "g9", .QueueName = "海克斯大乱斗", .GameDurationSec = 195, .MatchOutcome = "remake"},
      IngestOptions{});
  ASSERT_TRUE(remade) << remade.error().message;
  const RoundResult r = *remade;
  EXPECT_TRUE(r.IsRemake);
  EXPECT_EQ(r.RoundNumber, 1);
  EXPECT_TRUE(r.ID.starts_with("round_1_"));
  EXPECT_EQ(r.Mode, "solo");
  EXPECT_EQ(r.PickedMode, "2+2+1");
  EXPECT_EQ(r.GameID, "g9");
  EXPECT_EQ(r.DurationSec, 195);
  EXPECT_EQ(r.RemakeReason, "客户端判定提前重开，本局作废且不计入场次与胜场，已通过的个人系数保持不变");
  EXPECT_EQ(r.CreatedAt, "21:05");
  EXPECT_EQ(r.SessionDate, "2025-03-07");
  EXPECT_EQ(r.PlayedAtMs, unixMillis(t0));
  EXPECT_EQ(r.ReportText, "【海克斯大乱斗 · 第 1 局】重开作废（不计胜场，个人系数保留）");
  // A remake has no scoring to explain, so the formula stays empty while the format played and the
  // one picked are still recorded.
  EXPECT_TRUE(r.FormulaSummary.empty());
  EXPECT_TRUE(r.Groups.empty());
  EXPECT_TRUE(r.Ledger.empty());
  // The scale is not computed at all here. A round that was played but scored nothing has 50
  // instead, so 0 does not stand for an empty score.
  EXPECT_EQ(r.ScaleMaxPct, 0);

  ASSERT_EQ(freshSnapshot(live).History.size(), 1u);
  // The whole round is compared: it is priced before it is stored, so the stored copy and the
  // returned one must agree in every compared field.
  EXPECT_EQ(freshSnapshot(live).History[0], r);
  EXPECT_EQ(freshSnapshot(live).ActiveRoundID, r.ID);
  EXPECT_EQ(marks(live).sessionDate, "2025-03-07");
  EXPECT_EQ(marks(live).lastRoundAt, "21:05");

  const Json j = r;
  // Empty lists of the round are written as null and not as an empty array, so a reader of this
  // JSON has to accept null for them.
  EXPECT_TRUE(j.at("groups").is_null());
  EXPECT_TRUE(j.at("winnerLabels").is_null());
}

TEST_F(SettleTest, RoundNumbersCountRemakes) {
  Engine& live = openTable();
  settleTypedRounds(live, 2);
  auto remake = live.SettleManual(ManualSettleInput{.IsRemake = true});
  ASSERT_TRUE(remake);
  // The number is the length of the history plus one. Two rounds are stored, so the remake becomes
  // 3, and because it is stored as well the next round is 4.
  EXPECT_EQ(remake->RoundNumber, 3);
  auto next = live.SettleManual(typedDamage(live, {100, 200}));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->RoundNumber, 4);
  EXPECT_TRUE(next->ID.starts_with("round_4_")) << next->ID;
  EXPECT_NE(next->ID, remake->ID);
}

TEST_F(SettleTest, SyncSessionTimestampsFollowsTheRoundPlayedLast) {
  struct R {
    std::int64_t playedAtMs;
    const char* createdAt;
    const char* sessionDate;
  };
  const std::int64_t evening = unixMillis(t0);
  // The search starts at the last round and then walks from the front, taking a round whose time
  // is positive and at least the best so far. With times 5000, 5000, 0 it starts at c with 0,
  // moves to a, then to b on the tie, and passes over c at the end, so b is the answer. Without a
  // positive time the last round stays. Both texts are trimmed, and an empty date falls back to
  // the play time, or else leaves the night's date alone.
  struct Case {
    const char* name;
    std::vector<R> rounds;
    const char* wantLast;
    const char* wantDate;
  } cases[] = {
      {"later of two equal times", {{0, "a", "d1"}, {5000, "b", "d2"}, {5000, "c", "d3"}}, "c", "d3"},
      {"later of two equal times before the end", {{5000, "a", "d1"}, {5000, "b", "d2"}, {0, "c", "d3"}}, "b", "d2"},
      {"greatest time wins over list order", {{9000, "a", "d1"}, {5000, "b", "d2"}}, "a", "d1"},
      {"no positive time: the last round", {{0, "a", "d1"}, {-3, " 21:00 ", " d2 "}}, "21:00", "d2"},
      {"no time, no date: the date is kept", {{0, "a", "d1"}, {0, " 22:10 ", ""}}, "22:10", "kept"},
      {"date from the play time", {{evening, "21:05", ""}}, "21:05", "2025-03-07"},
      {"empty created-at is taken too", {{5000, "", "d1"}}, "", "d1"},
  };
  // A stored night of these rounds after a round before them ("gone") is
  // deleted: the night's times are taken again from what is left.
  const fs::path file = dir.path() / "damage_session.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both marks differ from anything the rounds could give, so a value that was merely left in
    // place can be told from one taken again.
    persistedSession night{.SessionDate = "kept", .LastRoundAt = "old"};
    night.History.push_back(RoundResult{.ID = "gone", .RoundNumber = 1});
    for (const R& r : c.rounds) {
      RoundResult rr;
      // "gone" already fills the first place, so the rounds of a case are named from "r2" on and
      // do not clash with it.
      rr.ID = "r" + std::to_string(night.History.size() + 1);
      rr.RoundNumber = static_cast<std::int64_t>(night.History.size() + 1);
      rr.PlayedAtMs = r.playedAtMs;
      rr.CreatedAt = r.createdAt;
      rr.SessionDate = r.sessionDate;
      night.History.push_back(rr);
    }
    writeStoredNight(file, night);
    Engine stored("", file.string(), "", false);
    // Loading takes the stored marks as they are. Checked before the deletion, so a change seen
    // afterwards comes from deleting the round.
    ASSERT_EQ(marks(stored).sessionDate, "kept");
    ASSERT_EQ(marks(stored).lastRoundAt, "old");
    ASSERT_TRUE(stored.DeleteRound("gone"));
    // The time of the round is taken even when it is empty, while an empty date may keep the old
    // one; the two marks follow different rules.
    EXPECT_EQ(marks(stored).lastRoundAt, c.wantLast);
    EXPECT_EQ(marks(stored).sessionDate, c.wantDate);
  }

  // Without rounds left the night has no times.
  writeStoredNight(file, persistedSession{.History = {RoundResult{.ID = "only", .RoundNumber = 1}},
                                          .SessionDate = "kept",
                                          .LastRoundAt = "old"});
  Engine stored("", file.string(), "", false);
  ASSERT_TRUE(stored.DeleteRound("only"));
  // With an empty history both marks are cleared, including the date that a remaining round
  // without date and time would have kept.
  EXPECT_EQ(marks(stored).sessionDate, "");
  EXPECT_EQ(marks(stored).lastRoundAt, "");
}

TEST_F(SettleTest, EarlyMorningRoundsBelongToTheNightBefore) {
  // Moved before settling, as settle reads t0 at the time of the call.
  t0 = vt::platform::fromLocal({2025, 3, 8, 2, 30, 0});
  const RoundResult r = settle({});
  // The clock text keeps the real hour, while the session date goes back a day. The two together
  // do not give the calendar time of the round; PlayedAtMs holds the exact instant.
  EXPECT_EQ(r.CreatedAt, "02:30");
  EXPECT_EQ(r.SessionDate, "2025-03-07");
}

}  // namespace
}  // namespace vt::damage
