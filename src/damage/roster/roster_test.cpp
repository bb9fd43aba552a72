/*
 * Runs the roster commands against an engine opened on a prepared night and checks the snapshot,
 * the memories and the session file afterwards. Refusals share one table of cases, which compares
 * the complete state before and after each command; the remaining tests follow successful renames,
 * exclusions, additions, removals and typed rosters. A test usually seats its table through the
 * stored night, issues a command and then reads a fresh snapshot, so it sees what the engine holds
 * now and not an earlier copy. The clock is fixed, and is set again whenever the stored night is
 * opened or edited.
 */
#include <gtest/gtest.h>

#include <optional>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "damage/engine.h"
#include "damage/settle/hooks.h"
#include "damage/settle/report.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ties the seated host to settled lines that carry another player id, and forms the "puuid:" key
// under which the memories are checked.
const std::string kPUUID = "8f2c1d3e-4b5a-4c6d-9e7f-0a1b2c3d4e5f";

// Takes the game name before the PUUID, while settled() takes them the other way round. Both are
// plain strings, so a swap would compile.
Player player(std::string id, std::string name, std::string gameName = "", std::string puuid = "") {
  Player p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  p.GameName = std::move(gameName);
  p.PUUID = std::move(puuid);
  p.AvatarColor = "#D97757";
  return p;
}

// A line left without a game name is meaningful here: a rename fills the gap, from the roster
// player or from the old name.
SettledPlayer settled(std::string id, std::string name, std::string puuid = "", std::string gameName = "") {
  SettledPlayer sp;
  sp.PlayerID = std::move(id);
  sp.Name = std::move(name);
  sp.PUUID = std::move(puuid);
  sp.GameName = std::move(gameName);
  return sp;
}

template <class R>
std::string messageOf(const R& r) {
  // Success becomes a text as well, so a command that should have been refused fails the
  // comparison with a readable "<ok>".
  return r ? std::string("<ok>") : r.error().message;
}

// Everything a roster command may touch, in one comparable text.
std::string stateDump(Engine& e) {
  const StateSnapshot shown = freshSnapshot(e);
  const Memories remembered = memories(e);
  const NightMarks marked = marks(e);
  Json j;
  j["mode"] = shown.Mode;
  j["rosterSource"] = shown.RosterSource;
  j["groupsLocked"] = shown.GroupsLocked;
  j["isDemo"] = shown.IsDemo;
  j["players"] = shown.Players;
  j["groups"] = shown.Groups;
  j["hooks"] = shown.Hooks;
  // No vote is written as a JSON null, so a vote that appears or vanishes changes the dump.
  j["vote"] = shown.ActiveVote ? Json(*shown.ActiveVote) : Json();
  j["history"] = shown.History;
  j["activeRoundID"] = shown.ActiveRoundID;
  j["factorMemory"] = remembered.factors;
  j["aliasMemory"] = remembered.remarks;
  j["excludedMemory"] = remembered.excluded;
  j["knownCrew"] = remembered.knownCrew;
  // These two marks reveal a refused settlement that has already rolled an earlier night over.
  j["sessionDate"] = marked.sessionDate;
  j["lastRoundAt"] = marked.lastRoundAt;
  return j.dump();
}

class RosterTest : public SessionTest {
 protected:
  // Gives tests that use the starting engine, without opening a stored night, the same fixed time.
  RosterTest() { setClock(); }
  // 2025-03-07 21:05 local.
  void setClock() { e().SetNowFn([] { return TimePoint(std::chrono::sys_days{2025y / 3 / 7} + 13h + 5min); }); }

  // The stored night changed through `edit`, as after a restart.
  void restartWith(const std::function<void(persistedSession&)>& edit) {
    // The time source is handed to the engine itself, so it is set again after the stored night
    // has been edited.
    editStored(edit);
    setClock();
  }

  std::string fileBytes() const { return readFile(sessionPath()); }

  // 阿强 (host, game name Qiang, PUUID), Bob (typed, no game name),
  // 小明 (game name Ming) and Dan (not counted).
  // A stored night, with whatever else `tweak` puts in it.
  void seatFour(const std::function<void(persistedSession&)>& tweak = {}) {
    // Three players count, one more than the minimum of two. One exclusion or removal therefore
    // passes on this table, and a case that wants the refusal must take another player out first.
    Player a = player("p1", "阿强", "Qiang", kPUUID);
    a.CustomName = "阿强";
    a.IsHost = true;
    Player d = player("p4", "Dan");
    d.Excluded = true;
    persistedSession night{.Mode = kMode221, .Players = {a, player("p2", "Bob"), player("p3", "小明", "Ming"), d}};
    // Runs on the finished night, so a test can change a seat by index: 0 is 阿强, 1 Bob, 2 小明 and 3
    // Dan.
    if (tweak) tweak(night);
    openStored(night);
    setClock();
  }

  // Returns a copy, which stays as it was while later commands change the table. An unknown id
  // gives an empty result, which is how a removal is checked.
  std::optional<Player> find(const std::string& id) {
    for (const Player& p : freshSnapshot(e()).Players) {
      if (p.ID == id) return p;
    }
    return std::nullopt;
  }
};

// A stored round 3 in which 阿强 played, under another id but his PUUID, as
// "X" beside a "Y".
RoundResult roundThreeWithXAndY() {
  RoundResult r;
  r.ID = "round_3_1_1";
  r.RoundNumber = 3;
  r.Mode = kMode221;
  SettledGroup g;
  g.ID = "A";
  g.Label = "A 组";
  // The id "ing_1_x" is on no roster, so only the PUUID connects X with 阿强. Y has neither a seated
  // id nor a PUUID and therefore stays a stranger to everyone at the table.
  g.Players = {settled("ing_1_x", "X", kPUUID), settled("ing_2_y", "Y")};
  r.Groups = {g};
  r.WinnerLabels = {};
  return r;
}

// ---- refusals ------------------------------------------------------------

TEST_F(RosterTest, EveryRefusalLeavesMemoryAndFileUntouched) {
  // One refusal: setup may alter the seated night before it is opened, op runs the command and
  // returns its message, and want is the exact text. A null setup keeps the plain table.
  struct Case {
    const char* name;
    std::function<void(persistedSession&)> setup;
    std::function<std::string(Engine&)> op;
    std::string want;
  };
  using Night = std::function<void(persistedSession&)>;
  Night twoCounted = [](persistedSession& n) {
    n.Players[2].Excluded = true;  // 小明 out as well: 阿强 and Bob remain
  };
  Night tenPlayers = [](persistedSession& n) {
    // Six more on top of the four seated make ten. They are all excluded, so the refusal must come
    // from the number of seats and not from the number of counted players.
    for (int i = 5; i <= 10; ++i) {
      Player p = player("x" + std::to_string(i), "人" + std::to_string(i));
      p.Excluded = true;
      n.Players.push_back(p);
    }
  };
  Night earlierNight = [](persistedSession& n) {
    RoundResult r = roundThreeWithXAndY();
    r.SessionDate = "2025-03-06";
    n.History = {r};
    // One day before the fixed clock, so a settlement that went ahead would find an older night to
    // close.
    n.SessionDate = "2025-03-06";
    n.LastRoundAt = "23:40";
  };
  Night nobodyCounted = [](persistedSession& n) {
    for (Player& p : n.Players) p.Excluded = true;
  };
  // Several inputs differ from the seated or stored name only in case or surrounding blanks. The
  // expected messages quote the typed name after trimming, such as "bob" for " bob ", and not the
  // spelling already in use.
  const std::vector<Case> cases = {
      {"rename unknown id", nullptr, [](Engine& en) { return messageOf(en.RenamePlayer("nope", "Z")); },
       "未找到指定的玩家"},
      {"clear remark without game name", nullptr,
       [](Engine& en) { return messageOf(en.RenamePlayer("p2", "  \t")); }, "自定义昵称不能为空"},
      {"rename onto another name, other case", nullptr,
       [](Engine& en) { return messageOf(en.RenamePlayer("p3", " bob ")); },
       "昵称「bob」已被其他玩家使用，请换一个名称"},
      {"rename onto a name taken in a stored round",
       [](persistedSession& n) { n.History = {roundThreeWithXAndY()}; },
       [](Engine& en) { return messageOf(en.RenamePlayer("p1", "y")); },
       "第 3 局里已经有另一个人叫「y」：同一局的两个人不能使用相同昵称"},
      {"exclude unknown id", nullptr, [](Engine& en) { return messageOf(en.SetPlayerExcluded("nope", true)); },
       "未找到指定的玩家"},
      {"exclude with two counted", twoCounted,
       [](Engine& en) { return messageOf(en.SetPlayerExcluded("p2", true)); },
       "至少需要保留 2 位参战玩家，无法继续排除"},
      {"add blank name", nullptr, [](Engine& en) { return messageOf(en.AddPlayer(" \u3000 ")); },
       "请输入玩家昵称"},
      {"add an eleventh player", tenPlayers, [](Engine& en) { return messageOf(en.AddPlayer("Zed")); },
       "单桌最多支持 10 位玩家"},
      {"add a name already seated", nullptr, [](Engine& en) { return messageOf(en.AddPlayer("  BOB ")); },
       "「BOB」已在当前名单中"},
      {"remove unknown id", nullptr, [](Engine& en) { return messageOf(en.RemovePlayer("nope")); },
       "未找到指定的玩家"},
      {"remove a counted player with two counted", twoCounted,
       [](Engine& en) { return messageOf(en.RemovePlayer("p1")); }, "至少需要保留 2 位参战玩家"},
      {"typed roster of one distinct name", nullptr,
       [](Engine& en) { return messageOf(en.SetManualRoster({"Amy", " amy ", "AMY", "  "}, 0)); },
       "请填写 2~10 位不重名的召唤师昵称"},
      {"typed roster of eleven names", nullptr,
       [](Engine& en) {
         std::vector<std::string> names;
         // Eleven different names, so none is dropped as a repeat and the upper limit itself has
         // to refuse.
         for (int i = 1; i <= 11; ++i) names.push_back("n" + std::to_string(i));
         return messageOf(en.SetManualRoster(names, 0));
       },
       "请填写 2~10 位不重名的召唤师昵称"},
      {"remake with nobody counted", nobodyCounted,
       [](Engine& en) {
         // A remake needs no damage, which leaves the lack of counted players as the only reason
         // to refuse.
         ManualSettleInput in;
         in.IsRemake = true;
         return messageOf(en.SettleManual(in));
       },
       "当前参战名单为空，无法结算"},
      // Only a client workspace's roster can be empty.
      {"settle on an empty roster",
       [](persistedSession& n) {
         n.Players.clear();
         n.RosterSource = "lcu";
       },
       [](Engine& en) {
         // Positive damage is supplied on purpose: the message must be about the empty roster, not
         // about missing damage.
         ManualSettleInput in;
         in.Players = {{.PlayerID = "p1", .RawDamage = 100}};
         return messageOf(en.SettleManual(in));
       },
       "当前参战名单为空，无法结算"},
      // Damage only from an outsider, an unknown id and non-positive values,
      // while an earlier night waits to be rolled over: the refusal must
      // leave that night alone.
      {"settle without positive damage from a counted player", earlierNight,
       [](Engine& en) {
         // The last line has no id and spells Dan in lower case, so finding a player by name must
         // not let an outsider's damage count either.
         ManualSettleInput in;
         in.Players = {{.PlayerID = "p1", .RawDamage = 0},
                       {.PlayerID = "p2", .RawDamage = -5},
                       {.PlayerID = "p4", .RawDamage = 5000},
                       {.PlayerID = "ghost", .RawDamage = 9999},
                       {.Name = "dan", .RawDamage = 7000}};
         return messageOf(en.SettleManual(in));
       },
       "请至少录入一位参战召唤师的对英雄伤害后再结算"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case opens its own night, so nothing carries over from the one before. The hook goes in
    // before the case's setup, which can still override it.
    seatFour([&c](persistedSession& n) {
      n.Hooks = {SideHook{.ID = "hook_1", .PlayerAID = "p1", .PlayerBID = "p2", .Active = true}};
      if (c.setup) c.setup(n);
    });
    // A vote on Bob, where he still counts.
    if (freshSnapshot(e()).Players.size() > 1 && !freshSnapshot(e()).Players[1].Excluded &&
        !freshSnapshot(e()).Players[0].Excluded) {
      // The size test in the condition has to come first, because one case seats nobody and
      // indexing would run past the end. The open vote gives a refused command something more to
      // disturb.
      auto vote = e().StartFactorVote("p2", 150);
      ASSERT_TRUE(vote) << vote.error().message;
    }

    // Taken after the vote has started, since starting it changes the state as well.
    const auto rev = e().Rev();
    const std::string bytes = fileBytes();
    const std::string state = stateDump(e());
    // Comparing the session file alone would miss an additional file left beside it.
    const auto files = fileNames(dir_.path());

    EXPECT_EQ(c.op(e()), c.want);
    EXPECT_EQ(e().Rev(), rev);
    EXPECT_EQ(fileBytes(), bytes);
    EXPECT_EQ(stateDump(e()), state);
    EXPECT_EQ(fileNames(dir_.path()), files);
  }
}

// ---- rename --------------------------------------------------------------

TEST_F(RosterTest, RenameCutsToTwentyFourCharactersAndBlankShowsTheGameNameAgain) {
  seatFour();
  // Each of these characters takes several bytes in UTF-8, so a cut by bytes would give a
  // different name from a cut by characters.
  const std::string thirty = "一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉";
  ASSERT_EQ(vt::text::runeCount(thirty), 30u);

  ASSERT_TRUE(e().RenamePlayer("p1", "  " + thirty + " "));
  const std::string cut = vt::text::cutRunes(thirty, 24);
  EXPECT_EQ(find("p1")->Name, cut);
  EXPECT_EQ(find("p1")->CustomName, cut);
  EXPECT_EQ(memories(e()).remarks["puuid:" + kPUUID], cut);
  EXPECT_NE(fileBytes().find(cut), std::string::npos);

  // Blank input clears the remark: the game name shows again, and the remembered remark is removed
  // instead of being kept as an empty entry.
  ASSERT_TRUE(e().RenamePlayer("p1", " \t "));
  EXPECT_EQ(find("p1")->Name, "Qiang");
  EXPECT_EQ(find("p1")->CustomName, "");
  EXPECT_FALSE(memories(e()).remarks.contains("puuid:" + kPUUID));

  // The current name again is no clash with oneself.
  const auto rev = e().Rev();
  ASSERT_TRUE(e().RenamePlayer("p2", "Bob"));
  EXPECT_EQ(find("p2")->Name, "Bob");
  // Renaming to the same name still counts as one write, unlike excluding someone who is already
  // excluded.
  EXPECT_EQ(e().Rev(), rev + 1);
}

TEST_F(RosterTest, RenameClashCheckLooksOnlyAtRoundsThePersonPlayed) {
  seatFour([](persistedSession& n) { n.History = {roundThreeWithXAndY()}; });
  // 小明 did not play round 3, so its "Y" is no obstacle for him.
  ASSERT_TRUE(e().RenamePlayer("p3", "y"));
  EXPECT_EQ(find("p3")->Name, "y");
  // 阿强 played it (found by PUUID under another id) and may keep his own
  // settled name there under another spelling.
  ASSERT_TRUE(e().RenamePlayer("p1", "x"));
  EXPECT_EQ(freshSnapshot(e()).History[0].Groups[0].Players[0].Name, "x");
  // Beside the renamed line, the other player of the round keeps both name and spelling.
  EXPECT_EQ(freshSnapshot(e()).History[0].Groups[0].Players[1].Name, "Y");
}

TEST_F(RosterTest, RenameRewritesTonightsRounds) {
  // Three counted: played as solo.
  seatFour([](persistedSession& n) {
    // The two ratios return below in the expected rule summary, which is rebuilt with the new
    // name.
    n.Hooks = {SideHook{.ID = "hook_1", .PlayerAID = "p1", .PlayerBID = "p2", .RatioA = 100, .RatioB = 150,
                        .Active = true}};
  });
  ManualSettleInput in;
  // Damage falls from p1 to p3, which puts 阿强 first and Bob second. The checks below rely on that
  // order when they index groups and ranking.
  in.Players = {{.PlayerID = "p1", .RawDamage = 30000},
                {.PlayerID = "p2", .RawDamage = 15000},
                {.PlayerID = "p3", .RawDamage = 10000}};
  ASSERT_TRUE(e().SettleManual(in));
  ASSERT_EQ(freshSnapshot(e()).History.size(), 1u);
  // The night was stored as "2+2+1", yet the round is settled as solo. Only then are group and
  // winner labels player names that a rename has to follow.
  ASSERT_EQ(freshSnapshot(e()).History[0].Mode, kModeSolo);
  ASSERT_EQ(freshSnapshot(e()).History[0].WinnerLabels, std::vector<std::string>{"阿强"});

  // A second, hand-made round: 阿强 sat out under his PUUID as id, without
  // a game name; another 阿强 look-alike with a different account plays.
  RoundResult r2;
  r2.ID = "round_2_1_1";
  r2.RoundNumber = 2;
  r2.Mode = kMode221;
  SettledGroup g;
  g.ID = "A";
  g.Label = "A 组";
  // The second player bears 阿强's game name as his shown name but has another PUUID. A match by
  // name would wrongly rename him.
  g.Players = {settled("p3", "小明", "", "Ming"), settled("other", "Qiang", "b0000000-0000-4000-8000-000000000001")};
  r2.Groups = {g};
  // Matched through the PUUID field, since the id is unknown to the roster.
  r2.OutsidePlayers = {settled("ing_7_qiang", "阿强", kPUUID, "Qiang")};
  // Here the PUUID stands in the id field and the PUUID field is empty, the other way a line can
  // be recognised.
  r2.ExcludedPlayers = {settled(kPUUID, "阿强")};
  // The blanks around the first name check that entries are compared as shown names, not byte for
  // byte. The second must survive unchanged.
  r2.ExcludedNames = {" 阿强 ", "路人甲"};
  restartWith([&](persistedSession& n) { n.History.push_back(r2); });

  // An open vote on the host's factor, the host voting first.
  auto vote = e().StartFactorVote("p1", 150);
  ASSERT_TRUE(vote) << vote.error().message;
  ASSERT_EQ(vote->TargetName, "阿强");
  // Guards the Voters[0] accesses that follow.
  ASSERT_FALSE(vote->Voters.empty());
  ASSERT_EQ(vote->Voters[0].PlayerID, "p1");
  ASSERT_EQ(vote->Voters[0].Name, "阿强");

  ASSERT_TRUE(e().RenamePlayer("p1", "老王"));

  // Live table: the solo group label and the vote follow.
  ASSERT_FALSE(freshSnapshot(e()).Groups.empty());
  // Only a group holding just p1 takes his name as its label, so this is confirmed before the
  // label is checked.
  EXPECT_EQ(freshSnapshot(e()).Groups[0].PlayerIDs, std::vector<std::string>{"p1"});
  EXPECT_EQ(freshSnapshot(e()).Groups[0].Label, "老王");
  EXPECT_EQ(freshSnapshot(e()).ActiveVote->TargetName, "老王");
  EXPECT_EQ(freshSnapshot(e()).ActiveVote->Voters[0].Name, "老王");

  // Kept in a variable because r1 and s2 refer into it and are used through the rest of the
  // checks.
  const StateSnapshot renamed = freshSnapshot(e());
  const RoundResult& r1 = renamed.History[0];
  EXPECT_EQ(r1.Groups[0].Label, "老王");
  EXPECT_EQ(r1.Groups[0].Players[0].Name, "老王");
  EXPECT_EQ(r1.Groups[0].Players[0].GameName, "Qiang");
  EXPECT_EQ(r1.SoloRanking[0].Player.Name, "老王");
  EXPECT_EQ(r1.WinnerLabels, std::vector<std::string>{"老王"});
  ASSERT_EQ(r1.HookResults.size(), 1u);
  const SettledHook& h = r1.HookResults[0];
  EXPECT_EQ(h.PlayerAName, "老王");
  EXPECT_EQ(h.WinnerID, "p1");
  EXPECT_EQ(h.WinnerName, "老王");
  EXPECT_EQ(h.RuleSummary, BuildHookRuleSummary("老王", "Bob", 100, 150, false));
  // Recomputed from the hook with its new names, so a formula still naming 阿强 would differ. The
  // next check then finds the same text inside the report.
  EXPECT_EQ(h.FormulaText, formatSettledHookFormula(h));
  EXPECT_NE(r1.ReportText.find(h.FormulaText), std::string::npos) << r1.ReportText;
  EXPECT_EQ(r1.ReportText.find("阿强"), std::string::npos);
  EXPECT_NE(r1.ReportText.find("老王"), std::string::npos);
  // A ledger line may concern two other players. The old name is therefore forbidden on every
  // line, while the new one is required on at least one.
  bool ledgerNamesHim = false;
  for (const LedgerLine& l : r1.Ledger) {
    EXPECT_NE(l.FromName, "阿强");
    EXPECT_NE(l.ToName, "阿强");
    ledgerNamesHim = ledgerNamesHim || l.FromName == "老王" || l.ToName == "老王";
  }
  // The stake lines follow once the round carries any.
  if (!r1.Ledger.empty()) {
    EXPECT_TRUE(ledgerNamesHim);
  }

  const RoundResult& s2 = renamed.History[1];
  EXPECT_EQ(s2.OutsidePlayers[0].Name, "老王");
  EXPECT_EQ(s2.OutsidePlayers[0].GameName, "Qiang");
  EXPECT_EQ(s2.ExcludedPlayers[0].Name, "老王");
  EXPECT_EQ(s2.ExcludedPlayers[0].GameName, "Qiang");  // from the roster player
  EXPECT_EQ(s2.ExcludedNames, (std::vector<std::string>{"老王", "路人甲"}));
  EXPECT_EQ(s2.Groups[0].Players[1].Name, "Qiang");  // another account
  // This round is not solo, so the group label is a team name and the rename leaves it alone.
  EXPECT_EQ(s2.Groups[0].Label, "A 组");
  // The hand-made round was given no report text, so finding the group label and the other player
  // in it shows that the rename formatted the report afresh.
  EXPECT_NE(s2.ReportText.find("A 组"), std::string::npos) << s2.ReportText;
  EXPECT_NE(s2.ReportText.find("Qiang"), std::string::npos) << s2.ReportText;
  EXPECT_EQ(s2.ReportText.find("阿强"), std::string::npos) << s2.ReportText;

  // Bob was typed and played without a game name: his old name stays as one.
  ASSERT_TRUE(e().RenamePlayer("p2", "Bobby"));
  const StateSnapshot bobby = freshSnapshot(e());
  const SettledPlayer& bob = bobby.History[0].Groups[1].Players[0];
  // Confirms that the second group is really Bob's before his names are checked.
  ASSERT_EQ(bob.PlayerID, "p2");
  EXPECT_EQ(bob.Name, "Bobby");
  EXPECT_EQ(bob.GameName, "Bob");
  EXPECT_EQ(freshSnapshot(e()).History[0].HookResults[0].PlayerBName, "Bobby");

  // All of it reached the session file.
  const std::string bytes = fileBytes();
  // The names are searched in the raw bytes, which shows that the renames were saved and not
  // merely held in memory.
  EXPECT_NE(bytes.find("老王"), std::string::npos);
  EXPECT_NE(bytes.find("Bobby"), std::string::npos);
}

// ---- exclusion -----------------------------------------------------------

TEST_F(RosterTest, ExclusionMovesTheHostAndCountingAgainRecordsCrew) {
  seatFour([](persistedSession& n) {
    n.Players[3].Excluded = false;  // four counted
    n.GroupsLocked = true;
    // Laid out after Dan counts again, so the locked groups contain all four. The lock has to
    // exist for the exclusion below to lift it.
    n.Groups = defaultLayout(MatchMode::k221, n.Players, nullptr);
  });
  ASSERT_TRUE(freshSnapshot(e()).GroupsLocked);
  auto vote = e().StartFactorVote("p3", 150);
  ASSERT_TRUE(vote) << vote.error().message;
  // The vote must still be open here, otherwise its absence later would prove nothing about the
  // exclusion.
  ASSERT_EQ(vote->Status, "pending");

  ASSERT_TRUE(e().SetPlayerExcluded("p1", true));
  EXPECT_TRUE(find("p1")->Excluded);
  EXPECT_FALSE(find("p1")->IsHost);
  EXPECT_TRUE(find("p2")->IsHost);
  EXPECT_TRUE(memories(e()).excluded["puuid:" + kPUUID]);
  EXPECT_FALSE(freshSnapshot(e()).GroupsLocked);
  // Three counted players now play solo, but the stored mode remains the one that was chosen.
  EXPECT_EQ(freshSnapshot(e()).Mode, kMode221);
  EXPECT_TRUE(freshSnapshot(e()).ActiveVote.has_value());  // not about 阿强

  // Already excluded: a silent success.
  const auto rev = e().Rev();
  const std::string bytes = fileBytes();
  ASSERT_TRUE(e().SetPlayerExcluded("p1", true));
  EXPECT_EQ(e().Rev(), rev);
  EXPECT_EQ(fileBytes(), bytes);

  ASSERT_TRUE(e().SetPlayerExcluded("p1", false));
  EXPECT_FALSE(find("p1")->Excluded);
  // The host mark does not go back: Bob received it when 阿强 was excluded and keeps it when 阿强
  // counts again.
  EXPECT_TRUE(find("p2")->IsHost);
  EXPECT_FALSE(memories(e()).excluded.contains("puuid:" + kPUUID));
  ASSERT_TRUE(memories(e()).knownCrew.contains("puuid:" + kPUUID));
  // The crew entry takes the game name, although the table shows him as "阿强".
  EXPECT_EQ(memories(e()).knownCrew["puuid:" + kPUUID].Name, "Qiang");
  EXPECT_EQ(memories(e()).knownCrew["puuid:" + kPUUID].Source, "manual");

  // Excluding the vote's target drops the vote; three counted may lose one.
  ASSERT_TRUE(e().SetPlayerExcluded("p3", true));
  EXPECT_FALSE(freshSnapshot(e()).ActiveVote.has_value());
  std::size_t counted = 0;
  const StateSnapshot after = freshSnapshot(e());
  for (const Player& p : after.Players) counted += p.Excluded ? 0 : 1;
  // With 阿强 back there were four counted players, and 小明 leaving makes it three.
  EXPECT_EQ(counted, 3u);
  for (const Group& g : after.Groups) {
    // The groups must have been rebuilt, since the earlier layout would still list 小明.
    for (const std::string& id : g.PlayerIDs) EXPECT_NE(id, "p3");
  }
}

// ---- add -----------------------------------------------------------------

TEST_F(RosterTest, AddBuildsATypedPlayer) {
  // Five placeholders in "2+2+1" as a client workspace stored them; a
  // remembered factor for the name.
  openStored(persistedSession{.RosterSource = "lcu", .Players = waitingSeats(), .FactorMemory = {{"name:frank", 150}}});
  setClock();
  // The blanks disappear from the shown name, and the id ends in the name's lower-case form.
  auto added = e().AddPlayer("  Frank  ");
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_TRUE(added->ID.starts_with("custom_"));
  EXPECT_TRUE(added->ID.ends_with("_frank"));
  EXPECT_EQ(added->Name, "Frank");
  EXPECT_EQ(added->CustomName, "Frank");
  EXPECT_FALSE(added->IsHost);
  // Recalled from the "name:frank" entry stored above, so the memory is found despite the capital
  // letter.
  EXPECT_EQ(added->Factor, 150);
  // Five seats were taken before, which makes the newcomer's index 5.
  EXPECT_EQ(added->AvatarColor, std::string(avatarPalette[5]));
  EXPECT_EQ(added->TeamID, 0);
  // The returned player must equal the stored one in full, so that a caller can use it without
  // reading the table again.
  EXPECT_EQ(freshSnapshot(e()).Players.back(), *added);
  EXPECT_EQ(freshSnapshot(e()).RosterSource, "manual");
  // The sixth counted player turns "2+2+1" into "custom10".
  EXPECT_EQ(freshSnapshot(e()).Mode, kModeCustom10);

  // A Chinese name is cut to 24 characters.
  const std::string thirty = "一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉";
  auto longOne = e().AddPlayer(thirty);
  ASSERT_TRUE(longOne);
  EXPECT_EQ(longOne->Name, vt::text::cutRunes(thirty, 24));
}

TEST_F(RosterTest, AddKeepsSoloAndBalancesCustomTeams) {
  ASSERT_TRUE(e().SetMode(kModeSolo));
  ASSERT_TRUE(e().AddPlayer("Frank"));
  // AddPlayer's switch to custom10 leaves solo out, so the chosen mode stays.
  EXPECT_EQ(freshSnapshot(e()).Mode, kModeSolo);

  struct Case {
    std::vector<std::int64_t> teams;
    std::int64_t want;
  };
  // Blue leads 3 to 2, so the newcomer goes red; 2 against 2 is a tie and goes blue; red leads 2
  // to 1, so the newcomer goes blue.
  for (const Case& c : {Case{{100, 100, 100, 200, 200}, 200}, Case{{100, 100, 200, 200}, 100},
                        Case{{100, 200, 200}, 100}}) {
    persistedSession night{.Mode = kModeCustom10};
    for (std::size_t i = 0; i < c.teams.size(); ++i) {
      Player p = player("t" + std::to_string(i), "队员" + std::to_string(i));
      p.TeamID = c.teams[i];
      night.Players.push_back(p);
    }
    // A blue outsider does not weigh on the balance.
    Player out = player("out", "路人");
    out.TeamID = 100;
    // If he counted, the tie of 2 against 2 would become 3 against 2 and the newcomer would land
    // on 200 instead of 100.
    out.Excluded = true;
    night.Players.push_back(out);
    openStored(night);
    setClock();
    auto added = e().AddPlayer("新人");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->TeamID, c.want);
  }
}

TEST_F(RosterTest, AddToATableWithNobodyCountedMakesTheHost) {
  seatFour([](persistedSession& n) {
    for (Player& p : n.Players) {
      // The host marks are cleared along with the counting, so the newcomer is the only one who
      // can hold one afterwards.
      p.Excluded = true;
      p.IsHost = false;
    }
  });
  auto added = e().AddPlayer("Eve");
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->IsHost);
}

// ---- remove --------------------------------------------------------------

TEST_F(RosterTest, RemoveDropsHooksAndVoteAndMovesTheHost) {
  seatFour([](persistedSession& n) {
    n.RosterSource = "lcu";
    // The leaving player is side A of h1 and side B of the inactive h2, and has no part in h3.
    // Both ends must be checked, whether or not the hook is active.
    n.Hooks = {
        SideHook{.ID = "h1", .PlayerAID = "p1", .PlayerBID = "p2", .Active = true},
        SideHook{.ID = "h2", .PlayerAID = "p3", .PlayerBID = "p1", .SingleRound = true, .Active = false},
        SideHook{.ID = "h3", .PlayerAID = "p2", .PlayerBID = "p3", .Active = true},
    };
    n.History = {roundThreeWithXAndY()};
  });
  // An open vote on the leaving host's own factor.
  auto vote = e().StartFactorVote("p1", 150);
  ASSERT_TRUE(vote) << vote.error().message;
  ASSERT_EQ(vote->Status, "pending");
  // RemovePlayer does not write to the factor memory, unlike SetManualRoster, which remembers
  // everyone it replaces.
  const auto factorsBefore = memories(e()).factors;

  ASSERT_TRUE(e().RemovePlayer("p1"));
  EXPECT_FALSE(find("p1"));
  EXPECT_TRUE(find("p2")->IsHost);
  ASSERT_EQ(freshSnapshot(e()).Hooks.size(), 1u);
  EXPECT_EQ(freshSnapshot(e()).Hooks[0].ID, "h3");
  EXPECT_FALSE(freshSnapshot(e()).ActiveVote.has_value());
  EXPECT_EQ(freshSnapshot(e()).RosterSource, "manual");
  // The round lists 阿强 by PUUID, but leaving the table changes nothing in rounds already settled.
  EXPECT_EQ(freshSnapshot(e()).History[0].Groups[0].Players[0].Name, "X");
  EXPECT_EQ(memories(e()).factors, factorsBefore);

  // Two counted (Bob, 小明) and the outsider Dan: Dan may still go.
  ASSERT_TRUE(e().RemovePlayer("p4"));
  ASSERT_EQ(freshSnapshot(e()).Players.size(), 2u);
  // The remaining players keep their order.
  EXPECT_EQ(freshSnapshot(e()).Players[0].ID, "p2");
  EXPECT_EQ(freshSnapshot(e()).Players[1].ID, "p3");
}

// ---- typed roster --------------------------------------------------------

TEST_F(RosterTest, TypedRosterKeepsFirstSpellingAndRecallsFactors) {
  seatFour([](persistedSession& n) {
    n.Players[1].Factor = 150;  // Bob, typed: remembered under his name
    n.Hooks = {SideHook{.ID = "h1", .PlayerAID = "p1", .PlayerBID = "p2", .Active = true}};
    // A lock, a hook and an open vote are all in place beforehand, so that the checks below can
    // see each of them being cleared.
    n.GroupsLocked = true;
    n.Groups = defaultLayout(MatchMode::k221, n.Players, nullptr);
    n.RosterSource = "lcu";
  });
  ASSERT_TRUE(freshSnapshot(e()).GroupsLocked);
  auto vote = e().StartFactorVote("p3", 150);
  ASSERT_TRUE(vote) << vote.error().message;
  ASSERT_EQ(vote->Status, "pending");

  const std::string longName = "一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉";
  // Of five entries the empty one is dropped and "AMY" repeats " Amy ", which leaves Amy, bob and
  // the long name. Host index 7 lies outside those three and falls back to the first.
  ASSERT_TRUE(e().SetManualRoster({" Amy ", "", "bob", "AMY", longName}, 7));
  ASSERT_EQ(freshSnapshot(e()).Players.size(), 3u);
  EXPECT_EQ(freshSnapshot(e()).Players[0].ID, "manual_1_amy");
  EXPECT_EQ(freshSnapshot(e()).Players[0].Name, "Amy");
  EXPECT_EQ(freshSnapshot(e()).Players[0].CustomName, "Amy");
  EXPECT_TRUE(freshSnapshot(e()).Players[0].IsHost);
  // The number in the id is the position after blanks and repeats are gone, counted from 1: bob
  // was typed third but becomes 2.
  EXPECT_EQ(freshSnapshot(e()).Players[1].ID, "manual_2_bob");
  // The old roster's "Bob" had 150. It was remembered just before the replacement and found again
  // under the lower-case spelling.
  EXPECT_EQ(freshSnapshot(e()).Players[1].Factor, 150);
  EXPECT_FALSE(freshSnapshot(e()).Players[1].IsHost);
  EXPECT_EQ(freshSnapshot(e()).Players[2].Name, longName);  // typed rosters keep names whole
  EXPECT_EQ(freshSnapshot(e()).Players[2].AvatarColor, std::string(avatarPalette[2]));
  // Up to five names get no team.
  for (const Player& p : freshSnapshot(e()).Players) EXPECT_EQ(p.TeamID, 0);
  EXPECT_TRUE(freshSnapshot(e()).Hooks.empty());
  EXPECT_FALSE(freshSnapshot(e()).ActiveVote.has_value());
  EXPECT_FALSE(freshSnapshot(e()).GroupsLocked);
  EXPECT_EQ(freshSnapshot(e()).RosterSource, "manual");
  EXPECT_EQ(freshSnapshot(e()).Mode, kMode221);
  EXPECT_EQ(freshSnapshot(e()).Groups.size(), 3u);  // three counted: one group each
}

TEST_F(RosterTest, TypedRosterSizeDecidesTeamsAndMode) {
  // Six names split at index 3. Host index 4 is "e" on the second team, so the host need not sit
  // on the first.
  ASSERT_TRUE(e().SetManualRoster({"a", "b", "c", "d", "e", "f"}, 4));
  std::vector<std::int64_t> teams;
  for (const Player& p : freshSnapshot(e()).Players) teams.push_back(p.TeamID);
  EXPECT_EQ(teams, (std::vector<std::int64_t>{100, 100, 100, 200, 200, 200}));
  EXPECT_TRUE(freshSnapshot(e()).Players[4].IsHost);
  EXPECT_EQ(freshSnapshot(e()).Mode, kModeCustom10);
  ASSERT_EQ(freshSnapshot(e()).Groups.size(), 2u);
  EXPECT_EQ(freshSnapshot(e()).Groups[0].PlayerIDs, (std::vector<std::string>{"manual_1_a", "manual_2_b", "manual_3_c"}));

  // Four names end custom10 and bring back "2+2+1", and the negative host index falls to the first
  // player.
  ASSERT_TRUE(e().SetManualRoster({"a", "b", "c", "d"}, -1));
  EXPECT_EQ(freshSnapshot(e()).Mode, kMode221);
  EXPECT_TRUE(freshSnapshot(e()).Players[0].IsHost);

  ASSERT_TRUE(e().SetMode(kMode22));
  ASSERT_TRUE(e().SetManualRoster({"a", "b", "c", "d", "e"}, 0));
  // Five names are still within the limit, and the mode was not custom10, so the chosen one
  // survives a new roster.
  EXPECT_EQ(freshSnapshot(e()).Mode, kMode22);
}

}  // namespace
}  // namespace vt::damage
