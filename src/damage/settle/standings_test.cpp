/*
 * Checks the standings through the engine instead of calling computeLeaderboard: a test fills the
 * fixture's stored night, and compute() opens it and reads the leaderboard from a fresh snapshot.
 * Small builders make the player lines, groups, rounds and hook results. The tests go from an
 * empty night through merged ids, ranking and tie keys to hook pairs, ending with the whole text
 * compared literally, so a change in wording, rounding or order shows up here.
 */
#include "damage/settle/standings.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "damage/engine.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

// Without a gameName the game name equals the name, which means the player has no remark; passing
// a different one makes `name` a remark.
SettledPlayer line(std::string id, std::string name, std::int64_t raw, std::string gameName = {}) {
  SettledPlayer p;
  p.PlayerID = std::move(id);
  p.Name = std::move(name);
  // Reads p.Name and not `name`, which has been moved from by now.
  p.GameName = gameName.empty() ? p.Name : std::move(gameName);
  p.RawDamage = raw;
  p.AvatarColor = "#D97757";
  return p;
}

SettledGroup group(std::string id, bool winner, std::vector<SettledPlayer> ps) {
  SettledGroup g;
  g.ID = id;
  g.Label = id;
  g.IsWinner = winner;
  g.Players = std::move(ps);
  return g;
}

RoundResult round(std::int64_t n, std::vector<SettledGroup> groups) {
  RoundResult r;
  r.RoundNumber = n;
  r.Groups = std::move(groups);
  return r;
}

// The recorded names ("a名"), the ratio label and the note are chosen to differ from what the tests
// put in the roster and the live hook, so the expected output tells which source was used.
SettledHook hookResult(std::string hookID, std::string a, std::string b, std::string winner) {
  SettledHook h;
  h.HookID = std::move(hookID);
  h.PlayerAID = std::move(a);
  h.PlayerAName = h.PlayerAID + "名";
  h.PlayerBID = std::move(b);
  h.PlayerBName = h.PlayerBID + "名";
  h.RatioLabel = "1 : 1.5";
  h.WinnerID = std::move(winner);
  h.Note = "旧备注";
  return h;
}

// Standings of a stored night: rounds, roster and hooks as its file holds them.
class Standings : public SessionTest {
 protected:
  // Opens the night afresh on each call, so a test may change `night` and call it again.
  LeaderboardSummary compute() {
    openStored(night);
    return freshSnapshot(e()).Leaderboard;
  }
  persistedSession night;
};

TEST_F(Standings, EmptyNightGivesHeaderOnlyAndAlwaysAnEntryList) {
  auto s = compute();
  EXPECT_EQ(s.ValidRounds, 0);
  EXPECT_FALSE(s.HighestSingle);
  EXPECT_EQ(s.LeaderboardText, "【海克斯大乱斗 · 今晚伤害局总榜（有效 0 局）】");
  // Pins the key order and the omissions: no topWinnerName, highestSingle or hookEntries, but an
  // empty entries array, and a rate written as 0 and not 0.0.
  EXPECT_EQ(Json(s).dump(),
            R"({"validRounds":0,"remakeRounds":0,"topWinnerWins":0,"topWinnerRate":0,"entries":[],)"
            R"("leaderboardText":"【海克斯大乱斗 · 今晚伤害局总榜（有效 0 局）】"})");

  // Remakes raise their own counter and leave the valid count at 0.
  RoundResult remake;
  remake.IsRemake = true;
  night.History = {remake, remake};
  s = compute();
  EXPECT_EQ(s.RemakeRounds, 2);
  EXPECT_EQ(s.ValidRounds, 0);
  EXPECT_TRUE(s.Entries.empty());
}

TEST_F(Standings, OnePersonUnderTwoIdsIsOneEntryNamedAfterTheRoster) {
  Player now;
  now.ID = "p2";
  now.Name = "老王";
  // The roster knows p2 alone, so the first round's p1 counts as an id that has left.
  night.Players = {now};
  // A remark ("老王" differs from the game name) keys the person by name, so a
  // new player id in the second round still lands on the same entry.
  night.History = {
      round(1, {group("A", true, {line("p1", "老王", 1000, "WangGame")}), group("B", false, {line("x", "X", 10)})}),
      round(2, {group("A", false, {line("p2", "老王", 1001, "WangGame2")}), group("B", true, {line("x", "X", 10)})}),
  };
  auto s = compute();
  ASSERT_EQ(s.Entries.size(), 2u);
  // Both people have one win in two games, so the entry is looked up by name and the check does
  // not lean on the tie order.
  const auto& wang = s.Entries[0].Name == "老王" ? s.Entries[0] : s.Entries[1];
  EXPECT_EQ(wang.Games, 2);
  EXPECT_EQ(wang.Wins, 1);
  // The id comes from the person's first line, although the roster now lists the person as p2.
  EXPECT_EQ(wang.PlayerID, "p1");
  EXPECT_EQ(wang.AvgRawDamage, 1001);  // (2001 + 1) / 2
  EXPECT_EQ(wang.MaxRawDamage, 1001);
  EXPECT_DOUBLE_EQ(wang.WinRatePct, 50);
}

TEST_F(Standings, OrderRanksAverageAndRateText) {
  // Two equal entries order by name; ranks are never shared. 2 of 3 wins is
  // 66.7 and prints as 67; an average of 1000 over 3 games is 333.
  night.History = {
      round(1, {group("A", true, {line("b", "乙", 500), line("a", "甲", 500)}), group("C", false, {line("c", "丙", 0)})}),
      round(2, {group("A", true, {line("b", "乙", 500), line("a", "甲", 500)}), group("C", false, {line("c", "丙", 0)})}),
      round(3, {group("A", false, {line("b", "乙", 0), line("a", "甲", 0)}), group("C", true, {line("c", "丙", 1000)})}),
  };
  auto s = compute();
  ASSERT_EQ(s.Entries.size(), 3u);
  EXPECT_EQ(s.Entries[0].Name, "乙");  // U+4E59 sorts before U+7532 byte-wise
  EXPECT_EQ(s.Entries[1].Name, "甲");
  EXPECT_EQ(s.Entries[0].Rank, 1);
  EXPECT_EQ(s.Entries[1].Rank, 2);
  EXPECT_DOUBLE_EQ(s.Entries[0].WinRatePct, 66.7);
  // 丙 has a single win and so comes third, with 0 + 0 + 1000 over 3 games: (1000 + 1) / 3 = 333.
  EXPECT_EQ(s.Entries[2].AvgRawDamage, 333);
  EXPECT_EQ(s.TopWinnerName, "乙");
  // The text rounds the stored 66.7 once more, to 67.
  EXPECT_NE(s.LeaderboardText.find("1. 乙 | 3场 2胜 (67%) | 场均 333 | 最高 500"), std::string::npos)
      << s.LeaderboardText;
}

TEST_F(Standings, TiesFallToWinRateThenAverageThenBestGame) {
  // In every case "b" belongs first by the key under test and "a" by every
  // key after it (the name included), so skipping that key shows.
  struct Case {
    const char* key;
    std::vector<RoundResult> history;
    std::vector<std::string> order;
  };
  // In the last two cases d wins its only game, so its 100% puts it ahead of a and b at 50%, and c
  // without a win comes last. Using d as the second round's winner keeps a and b level on wins and
  // rate. In the average case a has (1000 + 0) / 2 = 500 against b's 600; in the best game case
  // both average 500, b from 800 and 200.
  const std::vector<Case> cases = {
      {"win rate: 2 of 2 before 2 of 3",
       {round(1, {group("W", true, {line("a", "a", 900), line("b", "b", 100)}), group("L", false, {line("c", "c", 0)})}),
        round(2, {group("W", true, {line("a", "a", 900), line("b", "b", 100)}), group("L", false, {line("c", "c", 0)})}),
        round(3, {group("W", true, {line("c", "c", 0)}), group("L", false, {line("a", "a", 900)})})},
       {"b", "a", "c"}},
      {"average: 600 before 500 with the lower best game",
       {round(1, {group("W", true, {line("a", "a", 1000), line("b", "b", 600)}), group("L", false, {line("c", "c", 0)})}),
        round(2, {group("W", true, {line("d", "d", 0)}), group("L", false, {line("a", "a", 0), line("b", "b", 600)})})},
       {"d", "b", "a", "c"}},
      {"best game: 800 before 500 at the same average",
       {round(1, {group("W", true, {line("a", "a", 500), line("b", "b", 800)}), group("L", false, {line("c", "c", 0)})}),
        round(2, {group("W", true, {line("d", "d", 0)}), group("L", false, {line("a", "a", 500), line("b", "b", 200)})})},
       {"d", "b", "a", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    night.History = c.history;
    std::vector<std::string> names;
    for (const LeaderboardEntry& entry : compute().Entries) names.push_back(entry.Name);
    EXPECT_EQ(names, c.order);
  }
}

TEST_F(Standings, HookPairsOutsidersAndTheGoldenText) {
  Player a;
  // Only a is in the roster. In the hook lines b therefore appears under the result's recorded
  // name "b名", while the player list shows "阿B" from b's own lines.
  a.ID = "a";
  a.Name = "阿强";
  night.Players = {a};
  SideHook live;
  live.ID = "hook_1";
  live.PlayerAID = "a";
  live.PlayerBID = "b";
  // 100 to 200 is shown as "1 : 2", unlike the "1 : 1.5" stored in the results, so the label
  // proves that the live hook was used.
  live.RatioA = 100;
  live.RatioB = 200;
  live.Active = true;
  live.Note = "老规矩";
  night.Hooks = {live};

  auto r1 = round(1, {group("A", true, {line("a", "阿强", 30000)}), group("B", false, {line("b", "阿B", 20000)})});
  r1.Groups[0].Players[0].ChampionName = "亚索";
  r1.HookResults = {hookResult("hook_1", "a", "b", "a")};
  // Both groups win this round, which leaves a and b with two wins in three games each, so the
  // average decides their order.
  auto r2 = round(2, {group("A", true, {line("a", "阿强", 100)}), group("B", true, {line("b", "阿B", 100)})});
  r2.HookResults = {hookResult("hook_old", "b", "a", "draw")};  // other orientation, same pair
  SettledPlayer outsider = line("o", "路人甲", 45000);
  // The blanks around the champion's name must be gone from the text.
  outsider.ChampionName = " 盖伦 ";
  r2.OutsidePlayers = {outsider};
  auto r3 = round(3, {group("A", false, {line("a", "阿强", 1)}), group("B", true, {line("b", "阿B", 2)})});
  SettledHook gone = hookResult("hook_gone", "a", "b", "b");
  // The live hook is not single-round, so this result matches no live hook and opens a second
  // pair, though the players are the same.
  gone.SingleRound = true;
  r3.HookResults = {gone};
  RoundResult remake;
  remake.IsRemake = true;
  night.History = {r1, r2, remake, r3};

  auto s = compute();
  ASSERT_EQ(s.HookEntries.size(), 2u);
  EXPECT_EQ(s.HookEntries[0].HookID, "hook_1");
  EXPECT_EQ(s.HookEntries[0].RatioLabel, "1 : 2");
  EXPECT_TRUE(s.HookEntries[0].Active);
  // The reversed "hook_old" draw joined the first pair: one win for a plus one draw.
  EXPECT_EQ(s.HookEntries[0].Rounds, 2);
  EXPECT_EQ(s.HookEntries[1].Note, "旧备注");  // deleted live hook: the result's own text
  EXPECT_FALSE(s.HookEntries[1].Active);
  ASSERT_TRUE(s.HighestSingle);
  // 45,000 from outside the groups beats 阿强's 30,000, yet the outsider has no line in the ranking
  // below.
  EXPECT_EQ(s.HighestSingle->PlayerName, "路人甲");

  // The averages are (30101 + 1) / 3 = 10034 and (20102 + 1) / 3 = 6701. The header says 3 because
  // the remake between the rounds is not a valid one.
  EXPECT_EQ(s.LeaderboardText,
            "【海克斯大乱斗 · 今晚伤害局总榜（有效 3 局）】\n"
            "1. 阿强 | 3场 2胜 (67%) | 场均 10,034 | 最高 30,000\n"
            "2. 阿B | 3场 2胜 (67%) | 场均 6,701 | 最高 20,000\n"
            "【今晚独立把挂战绩】\n"
            "· 阿强 vs b名（比例 1 : 2）：1 : 0（平1）（阿强 领先 1 局）\n"
            "· [单局单挑] 阿强 vs b名（比例 1 : 1.5）：0 : 1（b名 领先 1 局）\n"
            "单局最高实际伤害：路人甲（盖伦 · 45,000）");
}

}  // namespace
}  // namespace vt::damage
