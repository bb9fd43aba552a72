/*
 * Checks the report texts character by character, either against strings written in the test or
 * against golden files. Small builders make settled hooks, players, groups and whole rounds by
 * hand, so most cases need no engine and the expected figures can be worked out from the
 * arguments. The remake case is the exception: it runs an engine and compares the text that the
 * recorded round carries. Since the formatters print stored values, the builders must fill in
 * scores, shares and formula texts themselves.
 */
#include "damage/settle/report.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <string>

#include "damage/engine.h"
#include "damage_support/test_support.h"
#include "platform/localtime.h"

namespace vt::damage {
namespace {

// The lengths go round the places where a comma appears: 999 has none, 1000 has one, and 123456
// must not begin with one. Negative numbers show that the sign is not counted as a digit, and the
// two limits use all 19 digits.
TEST(FormatIntComma, Table) {
  struct Case {
    std::int64_t n;
    const char* want;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {123456, "123,456"},
      {1234567, "1,234,567"},
      {-1234, "-1,234"},
      {-999, "-999"},
      {-100000, "-100,000"},
      {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatIntComma(c.n), c.want) << c.n;
}

// The winner is passed in apart from the scores. Without the factor both sides reach 30000, since
// 20000 × 1.5 equals 30000 × 1; with it, side A has 30000 × 1.25 = 37500.
SettledHook hook(std::string winnerID, std::string winnerName, bool factor) {
  SettledHook h;
  h.HookID = "hook_1_1";
  h.PlayerAID = "a";
  h.PlayerAName = "阿强";
  h.PlayerBID = "b";
  h.PlayerBName = "小明";
  h.RatioA = 100;
  h.RatioB = 150;
  h.RatioLabel = "1 : 1.5";
  h.UsePersonalFactor = factor;
  h.RawA = 30000;
  h.RawB = 20000;
  h.FactorA = 125;
  h.FactorB = 100;
  h.ScoreA = factor ? 37500 : 30000;
  h.ScoreB = 30000;
  h.WinnerID = std::move(winnerID);
  h.WinnerName = std::move(winnerName);
  return h;
}

// The first two cases show that "draw" and an empty id read the same. The last names 小明 as winner
// although the scores are equal, so the outcome must come from WinnerID. With the factor on, 100
// prints as 1.00 for a factor but as 1 for a ratio.
TEST(FormatSettledHookFormula, Cases) {
  struct Case {
    SettledHook h;
    const char* want;
  } cases[] = {
      {hook("draw", "平局", false), "阿强 30,000 × 1 = 30,000 vs 小明 20,000 × 1.5 = 30,000 → 平局"},
      {hook("", "", false), "阿强 30,000 × 1 = 30,000 vs 小明 20,000 × 1.5 = 30,000 → 平局"},
      {hook("a", "阿强", true), "阿强 30,000 × 1.25 × 1 = 37,500 vs 小明 20,000 × 1.00 × 1.5 = 30,000 → 阿强 胜"},
      {hook("b", "小明", false), "阿强 30,000 × 1 = 30,000 vs 小明 20,000 × 1.5 = 30,000 → 小明 胜"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatSettledHookFormula(c.h), c.want);
}

SettledPlayer player(std::string id, std::string name, std::string champ, std::int64_t raw, Factor factor,
                     std::int64_t mult) {
  SettledPlayer p;
  p.PlayerID = std::move(id);
  p.Name = std::move(name);
  p.ChampionName = std::move(champ);
  p.RawDamage = raw;
  p.PersonalFactor = factor;
  p.GroupMultiplier = mult;
  p.EffectivePct = factor * mult;
  // Factors are in hundredths, and adding 50 rounds to the nearest whole for amounts that are not
  // negative. For 小明 in teamRound, 22839 × 100 × 2 + 50 divided by 100 gives 45678.
  p.ScoredDamage = (raw * factor * mult + 50) / 100;
  return p;
}

// Damage sums are computed from the players, but both shares are taken as given, so callers must
// pass figures that fit the whole round.
SettledGroup group(std::string id, std::string label, std::int64_t mult, bool winner, double scoredShare,
                   double rawShare, std::vector<SettledPlayer> ps) {
  SettledGroup g;
  g.ID = std::move(id);
  g.Label = std::move(label);
  g.Multiplier = mult;
  g.IsWinner = winner;
  g.ScoredSharePct = scoredShare;
  g.RawSharePct = rawShare;
  for (const SettledPlayer& p : ps) {
    g.RawDamage += p.RawDamage;
    g.ScoredDamage += p.ScoredDamage;
  }
  // The players are moved last, because the loop above still reads them.
  g.Players = std::move(ps);
  return g;
}

// A finished 2+2+1 game with everything a report can carry, made by hand.
RoundResult teamRound() {
  RoundResult r;
  r.ID = "round_2_1741352700000000000_9";
  r.RoundNumber = 2;
  r.GameID = "7312345678";
  r.QueueName = "海克斯大乱斗";
  r.Mode = "2+2+1";
  r.PickedMode = "2+2+1";
  r.FormulaSummary =
      "212 · A组(1-2楼求和) vs B组(3楼单人×2) vs C组(4-5楼求和) · 最低组向最高组记分、中间组持平 · 个人计分 = "
      "原始伤害 × 个人系数";
  r.CreatedAt = "21:05";
  r.WinnerLabels = {"B 组"};
  r.Groups = {
      group("B", "B 组", 2, true, 43.6, 31.4, {player("p3", "小明", "阿狸", 22839, 100, 2)}),
      group("A", "A 组", 1, false, 33.4, 41.2,
            {player("p1", "阿强", "盖伦", 20000, 125, 1), player("p2", "阿珍", "", 10000, 100, 1)}),
      group("C", "C 组", 1, false, 22.9, 27.5,
            {player("p4", "小红", "拉克丝", 12000, 100, 1), player("p5", "小刚", "提莫", 8000, 150, 1)}),
  };
  // The totals agree with the groups: scored damage is 45678 + 35000 + 24000 = 104678, and B's
  // 45678 of that is the 43.6% passed above.
  r.TotalRawDamage = 72839;
  r.TotalScored = 104678;
  r.ScaleMaxPct = 45;

  SettledHook standing = hook("a", "阿强", true);
  standing.Note = "输的请奶茶";
  // The report prints this stored text, so it is built after the hook's other fields are set.
  standing.FormulaText = formatSettledHookFormula(standing);
  SettledHook duel;
  duel.HookID = "hook_2_2";
  duel.PlayerAID = "p4";
  duel.PlayerAName = "小红";
  duel.PlayerBID = "p5";
  duel.PlayerBName = "小刚";
  duel.RatioA = 100;
  duel.RatioB = 100;
  duel.RatioLabel = "1 : 1";
  duel.SingleRound = true;
  duel.RawA = 12000;
  // 小刚 has a factor of 1.5 in his group, but the duel scores his raw 8000.
  duel.RawB = 8000;
  duel.ScoreA = 12000;
  duel.ScoreB = 8000;
  duel.WinnerID = "p4";
  duel.WinnerName = "小红";
  duel.FormulaText = formatSettledHookFormula(duel);
  r.HookResults = {standing, duel};

  r.ExcludedNames = {"路过的大佬", "Stranger"};
  r.BannedAugments = {{"小明", "", 1025, "禁用海克斯甲"}, {"阿珍", "", 2032, "禁用海克斯乙"}};

  LedgerLine l1{"main", "name:阿强", "阿强", "name:小明", "小明", 100, "主局 · 最低组→最高组"};
  LedgerLine l2{"main", "name:阿珍", "阿珍", "name:小明", "小明", 150, "主局 · 最低组→最高组"};
  // The empty note leaves a pair of empty brackets at the end of the line. Amounts of 150 and 105
  // bring fractions of a unit into the text.
  LedgerLine l3{"hook", "name:小明", "小明", "name:阿强", "阿强", 105, ""};
  r.Ledger = {l1, l2, l3};
  r.LedgerNote = "C 组持平";
  r.LedgerUnit = "分";
  return r;
}

// One round fills every optional block of the group layout except outside players, so the golden
// file also fixes the order of the blocks.
TEST(FormatRoundReport, GoldenTeamRound) { expectGolden("round_report_221.txt", formatRoundReport(teamRound())); }

TEST(FormatRoundReport, GoldenRemake) {
  // The remake's text is the fixed line the remake recorder writes, with its
  // round number counting the rounds before it. It carries no clock time, so
  // the zone the test runs in does not matter.
  Engine e("", "", "", false);
  e.SetNowFn([] { return vt::platform::fromLocal({2025, 3, 7, 22, 40, 0}); });
  // Two settled rounds come first, so that the number in the text is not simply 1.
  settleTypedRounds(e, 2);
  auto r = e.SettleManual(ManualSettleInput{.QueueName = "海克斯大乱斗", .IsRemake = true});
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(r->IsRemake);
  // Compares the text stored by the engine, not a fresh call to formatRoundReport, which would
  // give the ordinary header.
  expectGolden("round_report_remake.txt", r->ReportText);
}

TEST(FormatRoundReport, NeverEndsWithALineBreak) {
  const std::string text = formatRoundReport(teamRound());
  // Has to stop the test on an empty string, since back() and front() are undefined for one.
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.front(), '\n');
}

// With no winners, groups, hooks or ledger, not even their headings may appear. The formula line
// comes back as soon as its field is set.
TEST(FormatRoundReport, HeaderAloneForAnEmptyRound) {
  RoundResult r;
  r.QueueName = "海克斯大乱斗";
  r.RoundNumber = 3;
  r.Mode = "2+2";
  EXPECT_EQ(formatRoundReport(r), "【海克斯大乱斗 · 伤害局第 3 局 (2+2)】");
  r.FormulaSummary = "口径";
  EXPECT_EQ(formatRoundReport(r), "【海克斯大乱斗 · 伤害局第 3 局 (2+2)】\n计分口径：口径");
  // A mode the table does not know is printed as it is.
  r.Mode = "aram";
  r.FormulaSummary.clear();
  EXPECT_EQ(formatRoundReport(r), "【海克斯大乱斗 · 伤害局第 3 局 (aram)】");
}

// The trophy follows each group's own IsWinner, so the second of two tied teams shows no #2. An
// outside player without a champion gets no brackets, and 99 gets no comma.
TEST(FormatRoundReport, TiedTeamsBothCarryTheTrophy) {
  RoundResult r;
  r.QueueName = "Q";
  r.RoundNumber = 1;
  r.Mode = "2+2";
  r.WinnerLabels = {"A 组", "B 组"};
  r.Groups = {group("A", "A 组", 1, true, 50, 50, {player("a", "甲", "", 1000, 100, 1)}),
              group("B", "B 组", 1, true, 50, 50, {player("b", "乙", "", 1000, 100, 1)})};
  r.OutsidePlayers = {player("o", "场外甲", "提莫", 1234, 100, 1), player("q", "场外乙", "", 99, 100, 1)};
  EXPECT_EQ(formatRoundReport(r),
            "【Q · 伤害局第 1 局 (2+2)】\n"
            "本局胜出：A 组 / B 组\n"
            "🏆 A 组：计分 1,000 (50.0%) | 原始 1,000 (50.0%)\n"
            "   - 甲：原始 1,000 × 1.00 = 1,000\n"
            "🏆 B 组：计分 1,000 (50.0%) | 原始 1,000 (50.0%)\n"
            "   - 乙：原始 1,000 × 1.00 = 1,000\n"
            "场外把挂位（不计主局）：场外甲[提莫] 原始 1,234、场外乙 原始 99");
}

// Two players tie at 900 and a third has 500, or all three have 0. Of 2300 points, 900 is 39.1%
// and 500 is 21.7%.
RoundResult soloRound(bool anyoneScored) {
  RoundResult r;
  r.QueueName = "Q";
  r.RoundNumber = 5;
  r.Mode = "solo";
  const std::int64_t raw = anyoneScored ? 900 : 0;
  const std::vector<SettledPlayer> ps = {player("a", "甲", "阿狸", raw, 100, 1), player("b", "乙", "", raw, 100, 1),
                                         player("c", "丙", "", anyoneScored ? 500 : 0, 100, 1)};
  // Tied players share a rank and the next one skips ahead: 1, 1, 3. With no score at all,
  // everybody is level at 1.
  const std::int64_t ranks[] = {1, 1, anyoneScored ? 3 : 1};
  const double shares[] = {anyoneScored ? 39.1 : 0, anyoneScored ? 39.1 : 0, anyoneScored ? 21.7 : 0};
  for (std::size_t i = 0; i < ps.size(); ++i) {
    SettledGroup g = group("P" + std::to_string(i + 1), ps[i].Name, 1, anyoneScored && i < 2, shares[i], shares[i],
                           {ps[i]});
    r.Groups.push_back(g);
    SettledSoloPlayer s;
    s.Rank = ranks[i];
    s.IsWinner = g.IsWinner;
    s.ScoredSharePct = shares[i];
    // The group is already in the list, so on the first pass front() is the player's own group and
    // the gap is 0. The third gets 900 - 500 = 400.
    s.GapToFirst = r.Groups.front().ScoredDamage - g.ScoredDamage;
    s.Player = ps[i];
    r.SoloRanking.push_back(s);
    if (g.IsWinner) r.WinnerLabels.push_back(g.Label);
  }
  return r;
}

// The round holds groups as well as a ranking, so the expected text also proves that the group
// table is left out. The tied leaders have a gap of 0 and show none.
TEST(FormatRoundReport, SoloRankingInsteadOfGroups) {
  EXPECT_EQ(formatRoundReport(soloRound(true)),
            "【Q · 伤害局第 5 局 (各自为战)】\n"
            "本局第一：甲 / 乙（各自为战共 3 人）\n"
            "🏆 #1 甲[阿狸]：原始 900 × 1.00 = 900 (39.1%)\n"
            "🏆 #1 乙：原始 900 × 1.00 = 900 (39.1%)\n"
            "#3 丙：原始 500 × 1.00 = 500 (21.7% · 距第1差 400)");
  // Nobody scored: no first-place line, the ranking still prints.
  EXPECT_EQ(formatRoundReport(soloRound(false)),
            "【Q · 伤害局第 5 局 (各自为战)】\n"
            "#1 甲[阿狸]：原始 0 × 1.00 = 0 (0.0%)\n"
            "#1 乙：原始 0 × 1.00 = 0 (0.0%)\n"
            "#1 丙：原始 0 × 1.00 = 0 (0.0%)");
}

// Amounts are in hundredths, so -200 prints as -2, and the missing unit becomes 分. The transfer
// keeps its direction from 甲 to 乙 in spite of the minus sign.
TEST(FormatRoundReport, LedgerWithoutUnitFallsBackAndEmptyNotesKeepBrackets) {
  RoundResult r;
  r.QueueName = "Q";
  r.RoundNumber = 1;
  r.Mode = "2+2";
  r.Ledger = {LedgerLine{"main", "", "甲", "", "乙", -200, ""}};
  EXPECT_EQ(formatRoundReport(r),
            "【Q · 伤害局第 1 局 (2+2)】\n"
            "【本局算分 · 自动累计，散场统一清分】\n"
            "· 甲 → 乙 -2分（）");
  // A note alone still opens the ledger block.
  r.Ledger.clear();
  r.LedgerNote = "本局无人计分";
  EXPECT_EQ(formatRoundReport(r),
            "【Q · 伤害局第 1 局 (2+2)】\n"
            "【本局算分 · 自动累计，散场统一清分】\n"
            "· 本局无人计分");
}

}  // namespace
}  // namespace vt::damage
