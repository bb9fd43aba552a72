/*
 * Tests how an engine moves between a real night and a demo: a preset takes over what is shown
 * while the real night is held behind it, and leaving brings that night back. The usual base comes
 * from realEngine, which opens workspace "a" and lets playRealNight store a roster and settle
 * typed games. A test then loads presets, edits or opens a vote, and compares the result with the
 * start in two ways: the shown state as JSON without its revision, and what files() reports for
 * the data directory. A fixed clock and time zone keep the expected time texts stable.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "damage/engine.h"
#include "damage_support/test_support.h"
#include "damage/roster/votes.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;

// The nights of workspaces "a" and "b" both use these accounts, so a test that mixes the two has
// to tell them apart by names, rule and rounds. The index is also the seat.
constexpr const char* kPUUIDs[5] = {
    "3b1f6a2c-9d4e-4f5a-8b7c-1d2e3f4a5b61", "3b1f6a2c-9d4e-4f5a-8b7c-1d2e3f4a5b62",
    "3b1f6a2c-9d4e-4f5a-8b7c-1d2e3f4a5b63", "3b1f6a2c-9d4e-4f5a-8b7c-1d2e3f4a5b64",
    "3b1f6a2c-9d4e-4f5a-8b7c-1d2e3f4a5b65"};

// 2026-03-07 21:30 in Shanghai: one game night for every test.
const TimePoint kNow = fromUnixMillis(1772890200000);

// ID and PUUID get the same value, so one constant finds a player in the roster and in calls that
// take an account. Seat 0 becomes the host, which is why the vote on the real roster is expected
// to target seat 1. Name is copied before gameName is moved from.
Player account(int i, std::string gameName) {
  Player p;
  p.ID = kPUUIDs[i];
  p.PUUID = kPUUIDs[i];
  p.Name = gameName;
  p.GameName = std::move(gameName);
  p.TagLine = "CN1";
  p.IsHost = i == 0;
  p.AvatarColor = std::string(avatarPalette[i]);
  return p;
}

// Lines differ in player and damage alone; the other numbers are constant filler.
ManualSettlePlayer line(const std::string& id, std::int64_t damage) {
  ManualSettlePlayer m;
  m.PlayerID = id;
  m.ChampionID = 99;
  m.ChampionName = "拉克丝";
  m.RawDamage = damage;
  m.Kills = 5;
  m.Deaths = 4;
  m.Assists = 12;
  return m;
}

// A real night in one workspace: a game-client roster with a remark and a
// factor, a side hook, its own stake rule and `rounds` typed games.
// The roster comes from a stored night that the workspace is opened on again;
// the remark is set as the panel sets it.
void playRealNight(Engine& e, const std::vector<std::string>& names, const LedgerRule& rule, int rounds) {
  {
    // The night is written to the file first, then the engine is switched onto its own path so
    // that it reads the roster from there. Factor 130 is not set by account(), so seeing it in the
    // snapshot proves the stored night was loaded. The helper returns void because the ASSERT
    // macros need that.
    persistedSession night{.RosterSource = "lcu"};
    for (int i = 0; i < 5; ++i) night.Players.push_back(account(i, names[static_cast<std::size_t>(i)]));
    night.Players[3].Factor = 130;
    writeStoredNight(e.StoragePath(), night);
    e.SwitchAccountStorage(e.AccountID(), e.StoragePath(), "", true);
    ASSERT_EQ(freshSnapshot(e).Players[3].Factor, 130);
    ASSERT_TRUE(e.SetAccountRemark(kPUUIDs[1], "", names[1] + "哥"));
    ASSERT_EQ(freshSnapshot(e).Players[1].Name, names[1] + "哥");
  }
  ASSERT_TRUE(e.AddHookWithOptions(kPUUIDs[0], kPUUIDs[4], 100, 120, false, false, "老对手"));
  // Set ahead of the loop so that the games are settled with this rule already in place.
  e.SetLedgerRule(rule);
  for (int r = 0; r < rounds; ++r) {
    ManualSettleInput in;
    // Damage rotates by a seat per round, so the leader changes. With r = 0 seats 0 to 4 get 30000
    // to 34000; with r = 1 seat 3 leads with 34000 and seat 4 falls back to 30000.
    for (int i = 0; i < 5; ++i) in.Players.push_back(line(kPUUIDs[i], 30000 + 1000 * ((i + r) % 5)));
    ASSERT_TRUE(e.SettleManual(in));
  }
}

// The revision is dropped because loading and leaving a demo each raise it, and equality with an
// earlier state would then be impossible. Everything else stays in, so a comparison also covers
// fields that no test names.
Json shownState(const Engine& e) {
  Json j = e.Snapshot();
  j.erase("rev");
  return j;
}

// Keeps history order and duplicates; the repeated remake test depends on both. The named snapshot
// keeps History alive for the whole loop.
std::vector<std::string> gameIDs(const Engine& e) {
  const StateSnapshot shown = freshSnapshot(e);
  std::vector<std::string> out;
  for (const RoundResult& r : shown.History) out.push_back(r.GameID);
  return out;
}

// Seat order is kept, so comparing the result checks the seating as well as the members.
std::vector<std::string> rosterIDs(const Engine& e) {
  const StateSnapshot shown = freshSnapshot(e);
  std::vector<std::string> out;
  for (const Player& p : shown.Players) out.push_back(p.ID);
  return out;
}

// The two rules differ in all four values, so equality with one of them excludes a mixture of
// both.
const LedgerRule kRuleA{"元", 200, 50, false};
const LedgerRule kRuleB{"豆", 10, 5, true};

class DemoTest : public ::testing::Test {
 protected:
  // Expected texts such as "21:30" are Shanghai local time, so the zone is pinned before a test
  // body runs.
  DemoTest() : tz_("Asia/Shanghai") {}

  // An engine on workspace "a" holding a real night of three rounds.
  std::unique_ptr<Engine> realEngine() { return realEngine(dir); }
  // Takes the directory as a parameter so that a test looping over presets can give each case its
  // own. The clock is set before the night is played, which keeps the machine's time out of the
  // rounds.
  static std::unique_ptr<Engine> realEngine(const DataDir& dir) {
    auto e = std::make_unique<Engine>("a", dir.session("a"), dir.remarks(), true);
    e->SetNowFn([] { return kNow; });
    playRealNight(*e, {"Alpha", "Bravo", "Charlie", "Delta", "Echo"}, kRuleA, 3);
    return e;
  }

  ScopedTZ tz_;
  DataDir dir;
};

// Joins the labels with "/" in their stored order; a single winner gives the bare label and no
// winner gives an empty string.
std::string winnerLabels(const RoundResult& r) {
  std::string out;
  for (const std::string& l : r.WinnerLabels) out += (out.empty() ? "" : "/") + l;
  return out;
}

// ---- presets --------------------------------------------------------------

struct PresetCase {
  // The name passed to LoadDemoPreset; shownAs is what the snapshot must report for it. Here they
  // agree, and aliases have their own test.
  std::string name;
  std::string shownAs;
  std::string mode;
  bool groupsLocked;
  std::vector<std::string> roster;
  std::vector<std::string> games;
  // The last round as the settlement core must score it with the preset's
  // factors, multipliers and layout.
  std::string lastWinners;
  std::int64_t lastTotalScored;
  std::int64_t lastTotalRaw;
};

const std::vector<std::string> kFive = {"dp1", "dp2", "dp3", "dp4", "dp5"};
const std::vector<std::string> kTen = {"b1", "b2", "b3", "b4", "b5", "r1", "r2", "r3", "r4", "r5"};

// The sums can be checked by hand. In 5p, 58,420 x 2 = 116,840 beats 45,200 x 1.15 + 36,800 =
// 88,780, and the other 76,360 of 281,980 belongs to C. In solo, 72,910 beats 62,810, and the two
// factor bonuses, 9,510 + 5,710, are the whole gap between 248,220 scored and 233,000 raw.
const std::vector<PresetCase> kPresets = {
    // B 组 (小吴 58,420 x 2) beats A (45,200 x 1.15 + 36,800) and C.
    {"5p", "5p", "2+2+1", true, kFive, {"DEMO_221_1", "DEMO_221_2", "DEMO_221_3", "DEMO_221_4"}, "B 组", 281980,
     213420},
    // The stranger is excluded; 队长阿朗 63,400 x 1.15 tops 小圆 57,100 x 1.10.
    {"solo", "solo", "solo", false, kFive, {"DEMO_S1", "DEMO_S2"}, "队长阿朗", 248220, 233000},
    // The outside seat scores no main-match points.
    {"2+2", "2+2", "2+2", true, kFive, {"DEMO_22_1", "DEMO_22_2"}, "A 组", 177480, 173000},
    {"10p", "10p", "custom10", true, kTen, {"DEMO_10P_1"}, "红队", 423240, 412300},
};

TEST_F(DemoTest, EachPresetSettlesItsNightThroughTheCoreWithoutWriting) {
  for (const PresetCase& c : kPresets) {
    SCOPED_TRACE(c.name);
    // Hides the fixture's directory, so no case sees files left by the one before it.
    DataDir dir;
    auto e = realEngine(dir);
    // Files, state and revision are recorded after the night is complete and before the demo
    // starts; the checks below measure against this point.
    const auto filesBefore = dir.files();
    const Json before = shownState(*e);
    const std::uint64_t rev = e->Rev();

    ASSERT_TRUE(e->LoadDemoPreset(c.name));
    EXPECT_EQ(e->Rev(), rev + 1);
    {
      const StateSnapshot shown = freshSnapshot(*e);
      EXPECT_TRUE(shown.IsDemo);
      EXPECT_EQ(shown.DemoPreset, c.shownAs);
      EXPECT_EQ(shown.RosterSource, "demo");
      EXPECT_EQ(shown.Mode, c.mode);
      EXPECT_EQ(shown.GroupsLocked, c.groupsLocked);
      EXPECT_FALSE(shown.ActiveVote);
      // Fatal on purpose: back() on an empty history would be undefined behaviour.
      ASSERT_FALSE(shown.History.empty());
      EXPECT_EQ(shown.ActiveRoundID, shown.History.back().ID);
      const RoundResult& last = shown.History.back();
      EXPECT_EQ(winnerLabels(last), c.lastWinners);
      EXPECT_EQ(last.TotalScored, c.lastTotalScored);
      EXPECT_EQ(last.TotalRawDamage, c.lastTotalRaw);
      // Priced under the night's rule and given the demo's fixed time.
      EXPECT_FALSE(last.Ledger.empty());
      // The unit comes from the real night's rule, which shows that the demo rounds are priced
      // with the rule in force when the preset is loaded.
      EXPECT_EQ(last.LedgerUnit, kRuleA.Unit);
      EXPECT_FALSE(last.ReportText.empty());
      EXPECT_FALSE(last.RawInputs.empty());
    }
    EXPECT_EQ(rosterIDs(*e), c.roster);
    EXPECT_EQ(gameIDs(*e), c.games);

    // An edit inside the demo raises the revision but writes nothing either.
    ASSERT_TRUE(e->SetAccountRemark("", c.name == "10p" ? "DaBao" : "LaoZheng", "演示备注"));
    e->SetLedgerRule(LedgerRule{"币", 1, 1, false});
    EXPECT_EQ(dir.files(), filesBefore);

    // Matching the earlier state also proves that the remark and the rule set inside the demo are
    // gone.
    ASSERT_TRUE(e->LoadDemoPreset("real"));
    EXPECT_EQ(shownState(*e), before);
    EXPECT_EQ(dir.files(), filesBefore);
  }
}

TEST_F(DemoTest, FixedRoundsKeepTheirShownTimesAndTheRemakeItsPlace) {
  auto e = realEngine();
  ASSERT_TRUE(e->LoadDemoPreset("5p"));
  const StateSnapshot s = freshSnapshot(*e);
  ASSERT_EQ(s.History.size(), 4u);
  std::vector<std::string> times;
  for (const RoundResult& r : s.History) times.push_back(r.CreatedAt);
  EXPECT_EQ(times, (std::vector<std::string>{"20:15", "20:38", "20:54", "21:16"}));
  // The remake keeps its place in the sequence: it is round 3 and the game after it is round 4, so
  // numbering does not skip it.
  const RoundResult& remake = s.History[2];
  EXPECT_TRUE(remake.IsRemake);
  EXPECT_EQ(remake.RoundNumber, 3);
  EXPECT_EQ(remake.RemakeReason, "敌方未连入触发 3 分钟提前重开 · 本局作废，不计胜场");
  EXPECT_EQ(s.History[3].RoundNumber, 4);
  // The engine keeps the layout of the last game.
  ASSERT_EQ(s.Groups.size(), 3u);
  EXPECT_EQ(s.Groups[1].PlayerIDs, (std::vector<std::string>{"dp5"}));
  // A group multiplier is a plain number, 2 for double, while player factors are in hundredths,
  // 115 for x 1.15.
  EXPECT_EQ(s.Groups[1].Multiplier, 2);
  // Factors of the five-player column, each remembered in the demo's memory.
  EXPECT_EQ(s.Players[0].Factor, 115);
  EXPECT_EQ(s.Players[3].Factor, 110);
  // at() throws when the key is absent, so a factor that was not remembered fails the test as well
  // as a wrong one.
  EXPECT_EQ(memories(*e).factors.at("gtag:alang_hz1#hz1"), 115);
}

TEST_F(DemoTest, TwoTwoDemoScoresItsSideHooks) {
  auto e = realEngine();
  ASSERT_TRUE(e->LoadDemoPreset("2+2"));
  const StateSnapshot shown = freshSnapshot(*e);
  ASSERT_EQ(shown.Hooks.size(), 2u);
  const RoundResult& last = shown.History.back();
  // dp5 sits outside the main match here but still takes part in a side hook, so the two results
  // are checked separately.
  ASSERT_EQ(last.OutsidePlayers.size(), 1u);
  EXPECT_EQ(last.OutsidePlayers[0].PlayerID, "dp5");
  ASSERT_EQ(last.HookResults.size(), 2u);
  // 小吴 59,200 x 1 against 队长阿朗 44,800 x 1.5 = 67,200.
  EXPECT_EQ(last.HookResults[0].WinnerID, "dp1");
  // The ratio decides this hook: on raw damage 59,200 would beat 44,800, but 67,200 turns it in
  // favour of side B.
  EXPECT_EQ(last.HookResults[0].ScoreB, 67200);
  // 老郑 41,200 against 阿杰 47,600.
  EXPECT_EQ(last.HookResults[1].WinnerName, "阿杰");
}

// One engine takes all the names in turn, so this also covers loading a preset over a demo already
// shown. An empty name selects the five-player demo, and "22" and "Hook" are aliases of "2+2".
TEST_F(DemoTest, PresetNamesIgnoreBlanksAndCase) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"", "5p"},          {" 5P ", "5p"},         {"2+2+1", "5p"},  {" SOLO", "solo"}, {"22", "2+2"},
      {"Hook", "2+2"},     {"2+2", "2+2"},         {"10P", "10p"},   {"Custom10 ", "10p"},
  };
  auto e = realEngine();
  for (const auto& [name, shownAs] : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(e->LoadDemoPreset(name));
    const StateSnapshot shown = freshSnapshot(*e);
    EXPECT_EQ(shown.DemoPreset, shownAs);
  }
  for (const std::string exit : {"REAL", " off", "Exit "}) {
    // Loaded again for each exit word; otherwise the second and third words would be tested with
    // no demo to leave.
    ASSERT_TRUE(e->LoadDemoPreset("solo"));
    ASSERT_TRUE(e->LoadDemoPreset(exit));
    const StateSnapshot shown = freshSnapshot(*e);
    EXPECT_FALSE(shown.IsDemo) << exit;
  }
}

TEST_F(DemoTest, UnknownPresetIsRefusedWithoutAnyChange) {
  auto e = realEngine();
  ASSERT_TRUE(e->LoadDemoPreset("solo"));
  const Json before = shownState(*e);
  // Any change signal left by loading "solo" is consumed next, so a pending one at the end could
  // only come from the refused calls.
  const std::uint64_t rev = e->Rev();
  (void)e->Changes().tryConsume();

  for (const std::string name : {" Party ", "5P!", "remakes"}) {
    auto r = e->LoadDemoPreset(name);
    ASSERT_FALSE(r);
    // The message repeats the name exactly as given, blanks and capitals included, although
    // matching ignores them.
    EXPECT_EQ(r.error().message, "未知示例预设: " + name);
  }
  EXPECT_EQ(e->Rev(), rev);
  EXPECT_FALSE(e->Changes().pending());
  EXPECT_EQ(shownState(*e), before);
}

TEST_F(DemoTest, RemakePresetAddsToWhicheverDemoIsShown) {
  auto e = realEngine();
  const auto filesBefore = dir.files();
  // With no demo shown, the remake first needs one to join: the five-player night appears with the
  // remake as its fifth round, and the preset is still reported as "5p".
  ASSERT_TRUE(e->LoadDemoPreset("remake"));
  EXPECT_EQ(gameIDs(*e), (std::vector<std::string>{"DEMO_221_1", "DEMO_221_2", "DEMO_221_3", "DEMO_221_4",
                                                   "DEMO_REMAKE"}));
  {
    const StateSnapshot shown = freshSnapshot(*e);
    EXPECT_EQ(shown.DemoPreset, "5p");
    EXPECT_TRUE(shown.History.back().IsRemake);
    EXPECT_EQ(shown.History.back().DurationSec, 192);
    // Unlike the fixed rounds, the added remake takes its time from the engine's clock, here kNow.
    EXPECT_EQ(shown.History.back().CreatedAt, "21:30");
    EXPECT_EQ(shown.ActiveRoundID, shown.History.back().ID);
  }

  ASSERT_TRUE(e->LoadDemoPreset("10p"));
  ASSERT_TRUE(e->LoadDemoPreset("remake"));
  ASSERT_TRUE(e->LoadDemoPreset("remake"));
  // Loading it twice appends two rounds with the same game id; nothing merges them.
  EXPECT_EQ(gameIDs(*e), (std::vector<std::string>{"DEMO_10P_1", "DEMO_REMAKE", "DEMO_REMAKE"}));
  EXPECT_EQ(rosterIDs(*e), kTen);
  EXPECT_EQ(dir.files(), filesBefore);
}

// ---- leaving the demo -------------------------------------------------------

TEST_F(DemoTest, ExitDemoReportsWhetherADemoWasLeft) {
  auto e = realEngine();
  const Json before = shownState(*e);
  const std::uint64_t rev = e->Rev();
  // Without a demo the call returns false and leaves the revision alone, whereas loading "real" in
  // the same situation succeeds and raises it.
  EXPECT_FALSE(e->ExitDemo());
  EXPECT_EQ(e->Rev(), rev);

  // "real" without a demo changes nothing but the revision.
  ASSERT_TRUE(e->LoadDemoPreset("real"));
  EXPECT_EQ(e->Rev(), rev + 1);
  EXPECT_EQ(shownState(*e), before);

  ASSERT_TRUE(e->LoadDemoPreset("2+2"));
  const std::uint64_t inDemo = e->Rev();
  EXPECT_TRUE(e->ExitDemo());
  EXPECT_EQ(e->Rev(), inDemo + 1);
  EXPECT_EQ(shownState(*e), before);
}

TEST_F(DemoTest, SeveralPresetsInARowStillBringBackTheRealNight) {
  auto e = realEngine();
  const auto filesBefore = dir.files();
  const Json before = shownState(*e);
  // The real night must be stashed on the first step only. If a later preset stashed what was
  // shown, leaving would bring back a demo.
  for (const std::string name : {"solo", "10p", "remake", "2+2", "5p"}) ASSERT_TRUE(e->LoadDemoPreset(name));
  e->OpenDemoVote();
  EXPECT_TRUE(e->ExitDemo());
  EXPECT_EQ(shownState(*e), before);
  EXPECT_EQ(dir.files(), filesBefore);

  // A change after the demo is the real night's again and reaches the file.
  ASSERT_TRUE(e->SetAccountRemark(kPUUIDs[2], "", "查理"));
  // Shows that writing resumes after the demo, so the unchanged files above are not just an engine
  // that has stopped saving.
  EXPECT_NE(dir.files(), filesBefore);
}

TEST_F(DemoTest, AccountSwitchDuringDemoStashesTheNewWorkspaceWithItsOwnRule) {
  {
    // Scoped so that this engine is gone before another one opens the same workspace file.
    Engine b("b", dir.session("b"), dir.remarks(), true);
    b.SetNowFn([] { return kNow; });
    playRealNight(b, {"Foxtrot", "Golf", "Hotel", "India", "Juliet"}, kRuleB, 2);
  }
  auto e = realEngine();
  // What workspace "b" looks like when this engine simply switches to it.
  e->SwitchAccountStorage("b", dir.session("b"), "", true);
  // The reference is taken from the same engine after both nights exist, because both workspaces
  // share the accounts and the remarks path.
  const Json workspaceB = shownState(*e);
  e->SwitchAccountStorage("a", dir.session("a"), "", true);
  // Recorded after the plain switches, so only what happens from the demo onwards is measured.
  const auto filesBefore = dir.files();

  ASSERT_TRUE(e->LoadDemoPreset("solo"));
  e->SwitchAccountStorage("b", dir.session("b"), "", true);
  // b's night, held behind the demo with b's rule, comes back below.
  EXPECT_TRUE(freshSnapshot(*e).IsDemo);
  EXPECT_EQ(freshSnapshot(*e).DemoPreset, "solo");
  // A second preset after the switch must not replace the stashed night of "b" with the demo.
  ASSERT_TRUE(e->LoadDemoPreset("10p"));
  EXPECT_TRUE(e->ExitDemo());

  EXPECT_EQ(shownState(*e), workspaceB);
  EXPECT_EQ(e->Snapshot().LedgerRule, kRuleB);
  EXPECT_EQ(dir.files(), filesBefore);

  // The next change writes b's night under b's rule, not a's.
  ASSERT_TRUE(e->SetAccountRemark(kPUUIDs[2], "", "旅馆"));
  // A new engine reads the workspace from disk, so rule B and two rounds here prove what was
  // written, not what the first engine held in memory.
  Engine check("b", dir.session("b"), dir.remarks(), true);
  EXPECT_EQ(check.Snapshot().LedgerRule, kRuleB);
  EXPECT_EQ(gameIDs(check).size(), 2u);
}

TEST_F(DemoTest, RuleChangedInsideADemoIsDroppedWithIt) {
  auto e = realEngine();
  ASSERT_TRUE(e->LoadDemoPreset("5p"));
  e->SetLedgerRule(kRuleB);
  EXPECT_EQ(e->Snapshot().LedgerRule, kRuleB);
  EXPECT_TRUE(e->ExitDemo());
  EXPECT_EQ(e->Snapshot().LedgerRule, kRuleA);
}

TEST_F(DemoTest, LeavingWithoutAStashReloadsTheWorkspaceFile) {
  auto e = realEngine();
  const Json before = shownState(*e);
  ASSERT_TRUE(e->LoadDemoPreset("5p"));
  e->SetLedgerRule(kRuleB);
  // With the stash gone, leaving has to fall back on the workspace file. Rule B, set inside the
  // demo, must not survive that.
  dropDemoStash(*e);
  EXPECT_TRUE(e->ExitDemo());
  EXPECT_EQ(shownState(*e), before);

  // An empty manual workspace gets its waiting seats and the default rule.
  Engine manual("m", "", "", false);
  ASSERT_TRUE(manual.LoadDemoPreset("5p"));
  manual.SetLedgerRule(kRuleB);
  // This engine was given empty paths, so there is no file to fall back on either; five seats and
  // a default-built rule are the expected result.
  dropDemoStash(manual);
  EXPECT_TRUE(manual.ExitDemo());
  EXPECT_EQ(rosterIDs(manual).size(), 5u);
  EXPECT_EQ(manual.Snapshot().LedgerRule, LedgerRule{});
}

// ---- demo vote ---------------------------------------------------------------

TEST_F(DemoTest, DemoVoteOnAnEmptyRosterShowsTheFivePlayerDemoFirst) {
  Engine e("lcu", dir.session("x"), dir.remarks(), true);
  e.SetNowFn([] { return kNow; });
  const std::uint64_t rev = e.Rev();
  e.OpenDemoVote();
  // Only an increase is required, because this one call both loads a demo and opens the vote.
  EXPECT_GT(e.Rev(), rev);

  const StateSnapshot shown = freshSnapshot(e);
  EXPECT_TRUE(shown.IsDemo);
  EXPECT_EQ(shown.DemoPreset, "5p");
  ASSERT_TRUE(shown.ActiveVote);
  const FactorVote& v = *shown.ActiveVote;
  EXPECT_EQ(v.ID, "demo_vote_1");
  EXPECT_EQ(v.TargetPlayerID, "dp2");
  EXPECT_EQ(v.TargetName, "老郑");
  EXPECT_EQ(v.ExcludedPlayerID, "dp2");
  EXPECT_FALSE(v.TargetIsHost);
  EXPECT_EQ(v.OldFactor, 100);
  EXPECT_EQ(v.ProposedFactor, 125);
  std::vector<std::string> ballots;
  for (const VoterBallot& b : v.Voters) ballots.push_back(b.Name + ":" + b.Choice);
  EXPECT_EQ(ballots, (std::vector<std::string>{"队长阿朗:yes", "阿杰:yes", "小圆:pending", "小吴:pending"}));
  // Five seats less the excluded target leave four voters. Two yes votes are one short of the
  // three needed, so the vote is still pending.
  EXPECT_EQ(v.TotalVoters, 4);
  EXPECT_EQ(v.Needed, 3);
  EXPECT_EQ(v.YesCount, 2);
  EXPECT_EQ(v.PendingCount, 2);
  EXPECT_EQ(v.Status, kVoteStatusPending);
  EXPECT_FALSE(v.Reason.empty());
  // A fixed text: the engine's clock stands at 21:30.
  EXPECT_EQ(v.CreatedAt, "21:18:05");
  // Nothing of it reached the disk.
  EXPECT_FALSE(fs::exists(dir.session("x")));
}

TEST_F(DemoTest, DemoVoteOnAFullRealRosterStaysOnTheRealNight) {
  auto e = realEngine();
  const auto filesBefore = dir.files();
  e->OpenDemoVote();
  StateSnapshot s = e->Snapshot();
  EXPECT_FALSE(s.IsDemo);
  ASSERT_TRUE(s.ActiveVote);
  // The host is seat 0; the first guest (with his remark) is the target.
  EXPECT_EQ(s.ActiveVote->TargetPlayerID, kPUUIDs[1]);
  EXPECT_EQ(s.ActiveVote->TargetName, "Bravo哥");
  EXPECT_EQ(s.ActiveVote->Voters.size(), 4u);
  EXPECT_EQ(s.ActiveVote->Status, kVoteStatusPending);
  EXPECT_EQ(dir.files(), filesBefore);

  // Carried to approval, the showcase still leaves the real roster alone:
  // nobody's factor changes and nothing is written.
  const std::vector<Player> roster = s.Players;
  for (const VoterBallot& b : s.ActiveVote->Voters) {
    // Ballots that already hold a choice are skipped; the pending ones, all answered yes, carry
    // the vote over the threshold.
    if (b.Choice != kVoteChoicePending) continue;
    ASSERT_TRUE(e->CastVote(b.PlayerID, true));
  }
  s = e->Snapshot();
  ASSERT_TRUE(s.ActiveVote);
  EXPECT_EQ(s.ActiveVote->Status, kVoteStatusApproved);
  EXPECT_EQ(s.Players, roster);
  EXPECT_EQ(dir.files(), filesBefore);
}

}  // namespace
}  // namespace vt::damage
