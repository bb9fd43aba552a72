/*
 * Checks how recent games are clustered into tables, and the wording of the labels that go with
 * them. The fixture pins the time zone and builds candidates that start a chosen break after the
 * previous game's end, so a test reads as a chain of games. Tests hand such a chain to
 * clusterRecentMatchesIntoTables, in varying order, and compare the tables, which come back newest
 * first with their own games oldest first. The text builders are also called directly, since their
 * edge cases need no games.
 */
#include "engine/recent/tables.h"

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/json.h"
#include "damage_support/test_support.h"
#include "platform/localtime.h"

namespace vt::engine {
namespace {

// Games in China time on the evening of 2026-12-20; `min` counts minutes
// from 20:00 and every game lasts 20 minutes unless told otherwise.
class TablesTest : public ::testing::Test {
 protected:
  // Minutes may be negative or run past midnight: at(-30) is 19:30 and at(540) is 05:00 on the
  // 21st. The start is read as local time, so this relies on the fixture's time zone being in
  // force.
  static std::int64_t at(int min) {
    return unixMillis(platform::fromLocal({2026, 12, 20, 20, 0, 0})) + std::int64_t{min} * 60'000;
  }
  // The keys name the crew without the local player, so {"a", "b"} gives two members and a
  // CrewSize of 3. Members carry no PUUID and are matched by their "name:" key alone.
  static tableCandidate game(std::string id, std::int64_t startMs, std::vector<std::string> keys,
                             CrewVerdictKind kind = CrewVerdictKind::kConfirmed) {
    tableCandidate c;
    c.GameID = std::move(id);
    c.QueueName = "极地大乱斗";
    c.CreatedAtMs = startMs;
    c.DurationSec = 1200;
    c.HumanCount = 10;
    c.Eval.Kind = kind;
    c.Eval.CrewSize = static_cast<int>(keys.size()) + 1;
    for (const std::string& k : keys) c.CrewMembers.push_back({"", "N" + k, "name:" + k});
    return c;
  }
  // Starts `gapMin` minutes after the end of `prev`.
  static std::int64_t after(const tableCandidate& prev, int gapMin) {
    return prev.CreatedAtMs + prev.DurationSec * 1000 + std::int64_t{gapMin} * 60'000;
  }

  // Built before each test body and undone after it, so the dates, ids and clock times expected
  // below don't depend on the machine's own zone.
  damage::ScopedTZ tz{damage::kChinaTZ};
};

// Gaps round to the nearest minute with one minute as the floor: 89,999 ms gives 1 and 90,000 ms
// gives 2. Rounding comes before the unit is picked, so 59 min 30 s reads as one hour. From a day
// on the minutes are dropped, so 2 days 3 h 7 min loses its 7.
TEST(TableTexts, GapsAndRosterDeltas) {
  const struct {
    std::int64_t ms;
    const char* want;
  } gaps[] = {
      {0, "1 分钟"},           {89'999, "1 分钟"},         {90'000, "2 分钟"},
      {20 * 60'000, "20 分钟"}, {59 * 60'000 + 29'999, "59 分钟"}, {60 * 60'000 - 30'000, "1 小时"},
      {125 * 60'000, "2 小时 5 分"}, {120 * 60'000, "2 小时"}, {1440 * 60'000, "1 天"},
      {(2 * 1440 + 180 + 7) * 60'000LL, "2 天 3 小时"},
  };
  for (const auto& c : gaps) EXPECT_EQ(formatTableGap(c.ms), c.want) << c.ms;

  using Keys = std::set<std::string>;
  // Three less the one shared leaves two gone and two new; equal numbers read as a replacement.
  EXPECT_EQ(describeRosterDelta({"a", "b", "c"}, {"a", "d", "e"}, 1), "更换了 2 位队友");
  EXPECT_EQ(describeRosterDelta({"a", "b", "c"}, {"a"}, 1), "2 人离桌");
  EXPECT_EQ(describeRosterDelta({"a"}, {"a", "b"}, 1), "1 人新进");
  EXPECT_EQ(describeRosterDelta({"a", "b", "c"}, {"a", "d"}, 1), "2 人离桌、1 人新进");
  EXPECT_EQ(describeRosterDelta(Keys{}, Keys{}, 0), "队友变动");
}

// The flags after the kind are lobby, friends and acquaintances, and the strongest one alone is
// named: with all three set the lobby wins, then friends, then acquaintances. The note on an
// unchanged crew needs at least two games, which is why the one-game friends label lacks it though
// sameCrew is true.
TEST(TableTexts, EvidenceLabelsAndMergeNotes) {
  EXPECT_EQ(buildTableEvidenceLabel("custom", false, false, false, 2, true), "自定义内战 · 2 局全员重合");
  EXPECT_EQ(buildTableEvidenceLabel("custom", false, false, false, 2, false), "自定义内战房间");
  EXPECT_EQ(buildTableEvidenceLabel("suspected", false, false, false, 3, false), "非好友连同 3 场（待确认）");
  EXPECT_EQ(buildTableEvidenceLabel("suspected", false, false, false, 1, true), "疑似车友（单局偶遇 · 待确认）");
  EXPECT_EQ(buildTableEvidenceLabel("crew", true, true, true, 3, true), "实时大厅铁证 · 3 局零换人");
  EXPECT_EQ(buildTableEvidenceLabel("crew", false, true, true, 1, true), "含好友");
  EXPECT_EQ(buildTableEvidenceLabel("crew", false, false, true, 2, false), "熟人簿");
  EXPECT_EQ(buildTableEvidenceLabel("crew", false, false, false, 2, true), "近期共现识别 · 2 局零换人");

  EXPECT_EQ(buildTableMergeNote("suspected", 1, 0, {}, true, 0), "单局疑似车友（待确认）");
  EXPECT_EQ(buildTableMergeNote("crew", 1, 0, {}, true, 0), "单局开黑");
  EXPECT_EQ(buildTableMergeNote("crew", 1, 1, {}, true, 0), "有效 1 局 + 重开 1 局 · 阵容 100% 相同");
  // Several gaps are shown as their smallest and largest, so 4, 9 and 6 become 4–9; a single gap
  // is shown as an approximate value.
  EXPECT_EQ(buildTableMergeNote("crew", 3, 0, {4, 9, 6}, false, 2),
            "3 局连排 · 核心连排（含 2 位中途替补） · 局间间隔 4–9 分钟");
  EXPECT_EQ(buildTableMergeNote("crew", 2, 0, {7}, false, 0), "2 局连排 · 核心连排（中途增减员） · 局间间隔约 7 分钟");
}

// Two games; the table the second one lands in and its split reason.
TEST_F(TablesTest, SplitRulesInOrder) {
  struct Case {
    const char* name;
    tableCandidate prev;
    std::function<tableCandidate(const tableCandidate&)> next;
    const char* reason;  // empty: the second game joins
  };
  const std::vector<std::string> abcd{"a", "b", "c", "d"};
  auto custom = [](tableCandidate c) {
    c.IsCustom = true;
    c.Eval.Kind = CrewVerdictKind::kCustom;
    return c;
  };
  // Rows sit near the limits they test. A break of 120 minutes splits even the same crew, while 50
  // minutes splits with a changed crew or across 06:00: a game at 05:00 ends 05:20 and the next
  // starts 06:10. Overlap is shared people over everyone in either game, so {a,b,c,d} against
  // {a,b,e,f} is 2 of 6, or 33%. {a} to {a,b,c} is also 33%, but pure growth joins after 10
  // minutes and no longer after 30. A start of 0 means no break is known, so the crews decide.
  const Case cases[] = {
      {"same crew 5 min later", game("1", at(0), abcd), [&](auto& p) { return game("2", after(p, 5), abcd); }, ""},
      {"to custom", game("1", at(0), abcd), [&](auto& p) { return custom(game("2", after(p, 5), abcd)); },
       "玩法切换：匹配车队 → 自定义内战"},
      {"from custom after 40 min", custom(game("1", at(0), abcd)),
       [&](auto& p) { return game("2", after(p, 40), abcd); }, "距上一桌间隔 40 分钟 · 玩法切换：自定义内战 → 匹配车队"},
      {"custom switch beats break-up", game("1", at(0), abcd),
       [&](auto& p) { return custom(game("2", after(p, 200), {"x"})); },
       "距上一桌间隔 3 小时 20 分 · 玩法切换：匹配车队 → 自定义内战"},
      {"same crew after 2h05", game("1", at(0), abcd), [&](auto& p) { return game("2", after(p, 125), abcd); },
       "距上一桌间隔 2 小时 5 分（超过 2 小时已散场重开）"},
      {"same crew after 2h", game("1", at(0), abcd), [&](auto& p) { return game("2", after(p, 120), abcd); },
       "距上一桌间隔 2 小时（超过 2 小时已散场重开）"},
      {"changed crew after 2h10", game("1", at(0), abcd),
       [&](auto& p) { return game("2", after(p, 130), {"a", "b", "c", "e"}); }, "距上一桌间隔 2 小时 10 分 · 更换了 1 位队友"},
      {"nobody shared 5 min later", game("1", at(0), abcd), [&](auto& p) { return game("2", after(p, 5), {"x", "y"}); },
       "同玩队友完全更换（0 人重合），已换桌开黑"},
      {"nobody shared 20 min later", game("1", at(0), abcd),
       [&](auto& p) { return game("2", after(p, 20), {"x", "y"}); }, "距上一桌间隔 20 分钟 · 同玩队友完全更换（0 人重合）"},
      {"unknown break, nobody shared", game("1", 0, abcd), [&](auto&) { return game("2", at(300), {"x"}); },
       "同玩队友完全更换（0 人重合），已换桌开黑"},
      {"unknown break never breaks up", game("1", 0, abcd), [&](auto&) { return game("2", at(300), abcd); }, ""},
      {"custom lobbies without members", custom(game("1", at(0), {})),
       [&](auto& p) { return custom(game("2", after(p, 5), {})); }, "同玩队友完全更换（0 人重合），已换桌开黑"},
      {"confirmed then suspected", game("1", at(0), abcd),
       [&](auto& p) { return game("2", after(p, 5), abcd, CrewVerdictKind::kSuspected); }, "车队确认级别不同（已确认车队 ↔ 疑似车友）"},
      {"break of 50 min with a newcomer", game("1", at(0), abcd),
       [&](auto& p) { return game("2", after(p, 50), {"a", "b", "c", "d", "e"}); }, "距上一桌间隔 50 分钟 · 1 人新进"},
      {"50 min within one night", game("1", at(100), abcd), [&](auto& p) { return game("2", after(p, 50), abcd); }, ""},
      {"50 min across 06:00", game("1", at(540), abcd), [&](auto& p) { return game("2", after(p, 50), abcd); },
       "跨游戏日重开新桌（间隔 50 分钟）"},
      {"low overlap", game("1", at(0), abcd), [&](auto& p) { return game("2", after(p, 10), {"a", "b", "e", "f"}); },
       "更换了 2 位队友（队友重合度 33% < 45%）"},
      {"growth joins despite low overlap", game("1", at(0), {"a"}),
       [&](auto& p) { return game("2", after(p, 10), {"a", "b", "c"}); }, ""},
      {"no growth at 30 min", game("1", at(0), {"a"}),
       [&](auto& p) { return game("2", after(p, 30), {"a", "b", "c"}); }, "2 人新进（队友重合度 33% < 45%）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tableCandidate second = c.next(c.prev);
    const ClusteredTables got = clusterRecentMatchesIntoTables({c.prev, second});
    ASSERT_FALSE(got.Tables.empty());
    if (*c.reason == '\0') {
      ASSERT_EQ(got.Tables.size(), 1u);
      EXPECT_EQ(got.Tables[0].GameIDs, (std::vector<std::string>{"1", "2"}));
    } else {
      ASSERT_EQ(got.Tables.size(), 2u);
      EXPECT_EQ(got.Tables[0].GameIDs, (std::vector<std::string>{"2"}));
      EXPECT_EQ(got.Tables[0].SplitReason, c.reason);
      EXPECT_EQ(got.Tables[1].SplitReason, "");
    }
  }
}

TEST_F(TablesTest, AnchorFollowsGrowthAndCatchesDrift) {
  // {a} grows to {a, b, c}, which becomes the anchor, so {b, c, d} still
  // shares two with it and joins.
  auto g1 = game("1", at(0), {"a"});
  auto g2 = game("2", after(g1, 10), {"a", "b", "c"});
  auto g3 = game("3", after(g2, 10), {"b", "c", "d"});
  EXPECT_EQ(clusterRecentMatchesIntoTables({g1, g2, g3}).Tables.size(), 1u);

  // Each step keeps most of the last game but the fourth shares only one
  // person with the opening crew.
  auto d1 = game("1", at(0), {"a", "b", "c", "d"});
  // Against the game before, each step shares three of five people, or 60%, and would join on that
  // alone. Against the opening {a, b, c, d} the shared people fall from three to two to one, and
  // it is the last that splits.
  auto d2 = game("2", after(d1, 10), {"a", "b", "c", "e"});
  auto d3 = game("3", after(d2, 10), {"a", "b", "e", "f"});
  auto d4 = game("4", after(d3, 10), {"a", "e", "f", "g"});
  const ClusteredTables got = clusterRecentMatchesIntoTables({d4, d3, d2, d1});
  ASSERT_EQ(got.Tables.size(), 2u);
  EXPECT_EQ(got.Tables[1].GameIDs, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(got.Tables[0].GameIDs, (std::vector<std::string>{"4"}));
  EXPECT_EQ(got.Tables[0].SplitReason, "连续换人已偏离初始阵容（与开桌阵容仅 1 人重合）");
}

TEST_F(TablesTest, OneCrewTableDescribed) {
  const std::vector<std::string> abcd{"a", "b", "c", "d"};
  auto g1 = game("100", at(0), abcd);
  auto g2 = game("101", after(g1, 5), abcd);
  g2.AlreadyImported = true;
  const ClusteredTables got = clusterRecentMatchesIntoTables({g2, g1});
  ASSERT_EQ(got.Tables.size(), 1u);
  const RecentTableSummary& t = got.Tables[0];
  EXPECT_EQ(got.ConfirmedCount, 1);
  EXPECT_EQ(t.ID, "tbl_20261220_1");
  EXPECT_EQ(t.TableNumber, 1);
  EXPECT_EQ(t.Kind, "crew");
  EXPECT_EQ(t.Title, "5人车队 · 极地大乱斗");
  EXPECT_EQ(t.SuggestedMode, MatchMode::k221);
  EXPECT_EQ(t.DateLabel, "2026-12-20");
  EXPECT_EQ(t.TimeRange, "12-20 20:00–20:45");
  EXPECT_EQ(t.CoreCrew, (std::vector<std::string>{"Na", "Nb", "Nc", "Nd"}));
  EXPECT_TRUE(t.SubCrew.empty());
  EXPECT_EQ(t.EvidenceLabel, "近期共现识别 · 2 局零换人");
  EXPECT_EQ(t.MergeNote, "2 局连排 · 阵容 100% 相同 · 局间间隔约 5 分钟");
  EXPECT_EQ(got.TableOfGame, (std::map<std::string, std::string>{{"100", t.ID}, {"101", t.ID}}));

  // remakeCount, isCustom, subCrew and splitReason are zero, false or empty here and must be
  // absent from the JSON, whereas archivedCount is written even at 0.
  EXPECT_EQ(Json(t).dump(), Json::parse(R"({"id":"tbl_20261220_1","tableNumber":1,"kind":"crew",
    "title":"5人车队 · 极地大乱斗","dateLabel":"2026-12-20","timeRange":"12-20 20:00–20:45",
    "startMs":)" + std::to_string(at(0)) + R"(,"endMs":)" + std::to_string(at(45)) + R"(,"gameCount":2,
    "crewSize":5,"queueName":"极地大乱斗","coreCrew":["Na","Nb","Nc","Nd"],
    "evidenceLabel":"近期共现识别 · 2 局零换人","mergeNote":"2 局连排 · 阵容 100% 相同 · 局间间隔约 5 分钟",
    "gameIds":["100","101"],"importedCount":1,"archivedCount":0,"suggestedMode":"2+2+1"})").dump());
}

// All four games have the same crew and 5-minute breaks, so the change of kind alone parts them
// into three tables.
TEST_F(TablesTest, KindsTitlesAndModes) {
  auto c1 = game("1", at(0), {"a", "b"}, CrewVerdictKind::kCustom);
  c1.IsCustom = true;
  c1.Eval.CrewSize = 10;
  auto c2 = c1;
  c2.GameID = "2";
  c2.CreatedAtMs = after(c1, 5);
  auto s1 = game("3", after(c2, 5), {"a", "b"}, CrewVerdictKind::kSuspected);
  s1.Eval.CrewSize = 2;
  auto f1 = game("4", after(s1, 5), {"a", "b"});
  f1.Eval.Source = "L3_friends";
  f1.Eval.BadgeLabel = "好友车队";
  f1.ArchivedDate = "2026-12-20";
  const ClusteredTables got = clusterRecentMatchesIntoTables({c1, c2, s1, f1});
  ASSERT_EQ(got.Tables.size(), 3u);
  EXPECT_EQ(got.Tables[0].Title, "3人车队 · 极地大乱斗");
  EXPECT_EQ(got.Tables[0].SuggestedMode, MatchMode::kSolo);
  EXPECT_EQ(got.Tables[0].EvidenceLabel, "含好友");
  EXPECT_EQ(got.Tables[0].ArchivedCount, 1);
  EXPECT_EQ(got.Tables[1].Kind, "suspected");
  EXPECT_EQ(got.Tables[1].Title, "疑似车友 (2人) · 极地大乱斗");
  EXPECT_EQ(got.Tables[1].MergeNote, "单局疑似车友（待确认）");
  EXPECT_EQ(got.Tables[1].SuggestedMode, MatchMode::kSolo);
  EXPECT_EQ(got.Tables[2].Kind, "custom");
  EXPECT_EQ(got.Tables[2].Title, "10人自定义内战 · 极地大乱斗");
  EXPECT_EQ(got.Tables[2].SuggestedMode, MatchMode::kCustom10);
  EXPECT_EQ(got.Tables[2].EvidenceLabel, "自定义内战 · 2 局全员重合");
  EXPECT_TRUE(got.Tables[2].IsCustom);
}

TEST_F(TablesTest, IdsCountShownTablesNewestFirst) {
  const std::vector<std::string> ab{"a", "b"};
  auto g1 = game("1", at(0), ab);
  // A suspected verdict between two confirmed ones splits on both sides, so one unchanged crew
  // gives three tables.
  auto g2 = game("2", after(g1, 5), ab, CrewVerdictKind::kSuspected);
  auto g3 = game("3", after(g2, 5), ab);
  const ClusteredTables got = clusterRecentMatchesIntoTables({g1, g2, g3});
  ASSERT_EQ(got.Tables.size(), 3u);
  EXPECT_EQ(got.Tables[0].ID, "tbl_20261220_1");
  // The suspected table and the older crew table both end in 2; the prefix keeps their ids apart.
  EXPECT_EQ(got.Tables[1].ID, "sus_20261220_2");
  EXPECT_EQ(got.Tables[2].ID, "tbl_20261220_2");
  EXPECT_EQ(got.Tables[0].TableNumber, 1);
  EXPECT_EQ(got.Tables[1].TableNumber, 0);
  EXPECT_EQ(got.Tables[2].TableNumber, 2);
  EXPECT_EQ(got.ConfirmedCount, 2);
}

// Half of five games rounded up is 3. Over the five, a and d play 5, b plays 3 and c plays 2, so b
// is still core and c is a substitute.
TEST_F(TablesTest, CoreThresholdIsHalfRoundedUp) {
  auto g1 = game("1", at(0), {"a", "d", "b", "c"});
  auto g2 = game("2", after(g1, 5), {"a", "d", "b", "c"});
  auto g3 = game("3", after(g2, 5), {"a", "d", "b"});
  auto g4 = game("4", after(g3, 5), {"a", "d"});
  auto g5 = game("5", after(g4, 5), {"a", "d"});
  const ClusteredTables got = clusterRecentMatchesIntoTables({g1, g2, g3, g4, g5});
  ASSERT_EQ(got.Tables.size(), 1u);
  EXPECT_EQ(got.Tables[0].CoreCrew, (std::vector<std::string>{"Na", "Nd", "Nb"}));
  EXPECT_EQ(got.Tables[0].SubCrew, (std::vector<std::string>{"Nc"}));
  EXPECT_EQ(got.Tables[0].MergeNote, "5 局连排 · 核心连排（含 1 位中途替补） · 局间间隔约 5 分钟");
  EXPECT_EQ(got.Tables[0].EvidenceLabel, "近期共现识别");
}

// The remakes join the table by the usual rules but are left out of GameCount. Their starts and
// ends still count for the breaks, so the note says 2 minutes.
TEST_F(TablesTest, RemakesCountApartAndRemakeOnlyTablesAbort) {
  const std::vector<std::string> ab{"a", "b"};
  auto g1 = game("1", at(0), ab);
  auto r1 = game("2", after(g1, 2), ab);
  r1.IsRemake = true;
  auto r2 = game("3", after(r1, 2), ab);
  r2.IsRemake = true;
  auto lone = game("4", after(r2, 5), {"x"});  // a new crew whose only game was a remake
  lone.IsRemake = true;
  const ClusteredTables got = clusterRecentMatchesIntoTables({g1, r1, r2, lone});
  ASSERT_EQ(got.Tables.size(), 1u);
  EXPECT_EQ(got.Tables[0].GameCount, 1);
  EXPECT_EQ(got.Tables[0].RemakeCount, 2);
  EXPECT_EQ(got.Tables[0].MergeNote, "有效 1 局 + 重开 2 局 · 阵容 100% 相同 · 局间间隔约 2 分钟");
  EXPECT_EQ(got.AbortedIDs, (std::vector<std::string>{"4"}));
  EXPECT_FALSE(got.TableOfGame.contains("4"));
}

// Games that form no table are told apart here: without members a game is solo, unless it was a
// remake, which makes it aborted.
TEST_F(TablesTest, SoloAndAbortedGamesSortedOut) {
  auto solo = game("1", at(0), {}, CrewVerdictKind::kSolo);
  auto noMembers = game("2", at(30), {});
  auto remakeNoMembers = game("3", at(60), {});
  remakeNoMembers.IsRemake = true;
  auto lonelyRemake = game("4", at(90), {"a"});
  lonelyRemake.IsRemake = true;
  lonelyRemake.HumanCount = 1;
  auto customSolo = game("5", at(120), {"a"}, CrewVerdictKind::kCustom);
  customSolo.Eval.Source = "L1_custom_solo";
  const ClusteredTables got = clusterRecentMatchesIntoTables({solo, noMembers, remakeNoMembers, lonelyRemake, customSolo});
  EXPECT_TRUE(got.Tables.empty());
  EXPECT_EQ(got.ConfirmedCount, 0);
  EXPECT_EQ(got.SoloIDs, (std::vector<std::string>{"1", "2"}));
  // Neither the member listed in game 4 nor the one in game 5 earns a table: 4 is a remake, and 5
  // has the custom solo source.
  EXPECT_EQ(got.AbortedIDs, (std::vector<std::string>{"3", "4", "5"}));
  EXPECT_TRUE(got.TableOfGame.empty());
}

TEST_F(TablesTest, TimeRangeForms) {
  auto g = game("1", at(65), {"a"});  // 21:05
  g.DurationSec = (2 * 60 + 35) * 60;
  auto t = clusterRecentMatchesIntoTables({g}).Tables.at(0);
  EXPECT_EQ(t.TimeRange, "12-20 21:05–23:40");

  g.DurationSec = (3 * 60 + 25) * 60;
  t = clusterRecentMatchesIntoTables({g}).Tables.at(0);
  // Three hours 25 minutes run past midnight, so the end gets its own date while DateLabel stays
  // with the start.
  EXPECT_EQ(t.TimeRange, "12-20 21:05–12-21 00:30");
  EXPECT_EQ(t.DateLabel, "2026-12-20");

  g.DurationSec = 0;  // counted as 15 minutes
  t = clusterRecentMatchesIntoTables({g}).Tables.at(0);
  EXPECT_EQ(t.TimeRange, "12-20 21:05–21:20");

  // After midnight the table still carries the evening's date.
  g.CreatedAtMs = at(5 * 60 + 30);
  // 01:30 on the 21st is before 06:00 and still belongs to the evening of the 20th, in the label
  // and the id; the time range shows the calendar date.
  t = clusterRecentMatchesIntoTables({g}).Tables.at(0);
  EXPECT_EQ(t.DateLabel, "2026-12-20");
  EXPECT_EQ(t.ID, "tbl_20261220_1");
  EXPECT_EQ(t.TimeRange, "12-21 01:30–01:45");

  // Without a start there is nothing to date: the labels are empty, EndMs is 0, and the id takes
  // "recent" in place of the day.
  g.CreatedAtMs = 0;
  t = clusterRecentMatchesIntoTables({g}).Tables.at(0);
  EXPECT_EQ(t.DateLabel, "");
  EXPECT_EQ(t.TimeRange, "");
  EXPECT_EQ(t.EndMs, 0);
  EXPECT_EQ(t.ID, "tbl_recent_1");
}

// Ids are compared as text, so "10" sorts before "9" though it is the larger number. The two start
// together, which makes the second begin before the first has ended, and they still share a table.
TEST_F(TablesTest, EqualStartsOrderedByIdAsText) {
  const std::vector<std::string> ab{"a", "b"};
  const ClusteredTables got =
      clusterRecentMatchesIntoTables({game("9", at(0), ab), game("10", at(0), ab), game("8", at(-30), ab)});
  ASSERT_EQ(got.Tables.size(), 1u);
  EXPECT_EQ(got.Tables[0].GameIDs, (std::vector<std::string>{"8", "10", "9"}));
}

}  // namespace
}  // namespace vt::engine
