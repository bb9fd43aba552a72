#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "damage/files/remarks_file.h"
#include "damage/engine.h"
#include "damage/files/session_file.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;

const std::string P1 = "7a0e1c52-5b3d-4e8f-9a6b-2c4d6e8f0a11";
const std::string P2 = "7a0e1c52-5b3d-4e8f-9a6b-2c4d6e8f0a12";
const std::string P3 = "7a0e1c52-5b3d-4e8f-9a6b-2c4d6e8f0a13";
const std::string P4 = "7a0e1c52-5b3d-4e8f-9a6b-2c4d6e8f0a14";
const std::string P5 = "7a0e1c52-5b3d-4e8f-9a6b-2c4d6e8f0a15";
const std::string P6 = "7a0e1c52-5b3d-4e8f-9a6b-2c4d6e8f0a16";
const std::string P7 = "7a0e1c52-5b3d-4e8f-9a6b-2c4d6e8f0a17";

// 2026-03-07 21:30 in Shanghai.
const TimePoint kNow = fromUnixMillis(1772890200000);

Player account(const std::string& puuid, const std::string& gameName) {
  Player p;
  p.ID = puuid;
  p.PUUID = puuid;
  p.Name = gameName;
  p.GameName = gameName;
  return p;
}

class RemarkTest : public ::testing::Test {
 protected:
  RemarkTest() : tz_("Asia/Shanghai") {}

  std::string session(const std::string& account) const { return root_.session(account); }
  std::string remarks() const { return root_.remarks(); }

  std::unique_ptr<Engine> open(const std::string& account) const {
    auto e = std::make_unique<Engine>(account, session(account), remarks(), true);
    e->SetNowFn([] { return kNow; });
    return e;
  }

  // The client's lobby seats these accounts, the first one leading.
  static void seat(Engine& e, const std::vector<Player>& roster) {
    std::vector<LobbyMember> members;
    for (std::size_t i = 0; i < roster.size(); ++i) {
      members.push_back(lobbyMember(roster[i].PUUID, roster[i].GameName, roster[i].TagLine, i == 0));
    }
    (void)e.SyncLobbyMembers(lobbyOf(std::move(members)));
    std::vector<std::string> seated;
    for (const Player& p : freshSnapshot(e).Players) seated.push_back(p.ID);
    std::vector<std::string> want;
    for (const Player& p : roster) want.push_back(p.ID);
    ASSERT_EQ(seated, want);
  }

  // Reopens the workspace on its session file as `edit` leaves it.
  std::unique_ptr<Engine> reopenEdited(std::unique_ptr<Engine> e, const std::string& account,
                                       const std::function<void(persistedSession&)>& edit) const {
    e.reset();
    persistedSession night = readStoredNight(session(account));
    edit(night);
    writeStoredNight(session(account), night);
    return open(account);
  }

  // Settles a typed game: damage by player id, in roster order.
  static RoundResult play(Engine& e, const std::map<std::string, std::int64_t>& damage) {
    ManualSettleInput in;
    for (const auto& [id, dmg] : damage) {
      ManualSettlePlayer m;
      m.PlayerID = id;
      m.RawDamage = dmg;
      in.Players.push_back(m);
    }
    auto r = e.SettleManual(in);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : RoundResult{};
  }

  std::map<std::string, std::string> sharedRemarks() const { return ReadSharedRemarksFile(remarks()).remarks; }

  ScopedTZ tz_;
  DataDir root_{"vt_remarks_"};
};

// Every shown name of the account in a round: group, solo-ranking and
// outside lines, hook sides and winners.
std::vector<std::string> namesOf(const RoundResult& r, const std::string& id) {
  std::vector<std::string> out;
  for (const SettledGroup& g : r.Groups) {
    for (const SettledPlayer& sp : g.Players) {
      if (sp.PlayerID == id) out.push_back(sp.Name);
    }
  }
  for (const SettledSoloPlayer& s : r.SoloRanking) {
    if (s.Player.PlayerID == id) out.push_back(s.Player.Name);
  }
  for (const SettledHook& h : r.HookResults) {
    if (h.PlayerAID == id) out.push_back(h.PlayerAName);
    if (h.PlayerBID == id) out.push_back(h.PlayerBName);
    if (h.WinnerID == id) out.push_back(h.WinnerName);
  }
  return out;
}

bool allAre(const std::vector<std::string>& names, const std::string& want) {
  if (names.empty()) return false;
  for (const std::string& n : names) {
    if (n != want) return false;
  }
  return true;
}

std::optional<Player> rosterPlayer(const Engine& e, const std::string& id) {
  for (const Player& p : freshSnapshot(e).Players) {
    if (p.ID == id) return p;
  }
  return std::nullopt;
}

// ---- SetAccountRemark -------------------------------------------------------

TEST_F(RemarkTest, RemarkReachesRosterFileRoundsAndAnotherWorkspace) {
  // Workspace "b" played a game with the same account earlier.
  {
    auto b = open("b");
    seat(*b, {account(P1, "Alpha"), account(P2, "Bravo"), account(P3, "Charlie"), account(P4, "Delta")});
    play(*b, {{P1, 40000}, {P2, 30000}, {P3, 20000}, {P4, 10000}});
  }

  auto e = open("a");
  seat(*e, {account(P1, "Alpha"), account(P5, "Echo"), account(P6, "Fox"), account(P7, "Golf"),
            account(P2, "Bravo")});
  ASSERT_TRUE(e->AddHookWithOptions(P1, P5, 100, 150, false, false, "老对手"));
  play(*e, {{P1, 42000}, {P5, 31000}, {P6, 25000}, {P7, 19000}, {P2, 12000}});
  ASSERT_TRUE(e->SetMode("solo"));
  play(*e, {{P1, 52000}, {P5, 41000}, {P6, 35000}, {P7, 29000}, {P2, 22000}});

  auto named = e->SetAccountRemark(" " + P1 + " ", "", "  阿朗  ");
  ASSERT_TRUE(named) << named.error().message;
  EXPECT_EQ(*named, "阿朗");

  // Roster, every line of every round, the report and the stake lines show
  // `want`; the stake lines no longer show `old`.
  auto expectRenamed = [&](const Engine& eng, const std::string& want, const std::string& old) {
    const std::optional<Player> p = rosterPlayer(eng, P1);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Name, want);
    const StateSnapshot s = freshSnapshot(eng);
    ASSERT_FALSE(s.History.empty());
    for (const RoundResult& r : s.History) {
      SCOPED_TRACE(r.RoundNumber);
      EXPECT_TRUE(allAre(namesOf(r, P1), want));
      EXPECT_TRUE(text::contains(r.ReportText, want));
      bool named = false;
      for (const LedgerLine& l : r.Ledger) {
        EXPECT_NE(l.FromName, old);
        EXPECT_NE(l.ToName, old);
        named = named || l.FromName == want || l.ToName == want;
      }
      EXPECT_TRUE(named);
    }
  };

  {
    const StateSnapshot s = freshSnapshot(*e);
    EXPECT_EQ(rosterPlayer(*e, P1)->CustomName, "阿朗");
    ASSERT_EQ(s.History.size(), 2u);
    const RoundResult& duel = s.History[0];
    ASSERT_EQ(duel.HookResults.size(), 1u);
    EXPECT_TRUE(text::contains(duel.HookResults[0].RuleSummary, "阿朗"));
    EXPECT_TRUE(text::contains(duel.HookResults[0].FormulaText, "阿朗"));
    // The solo round's own group and its winner label follow.
    const RoundResult& solo = s.History[1];
    EXPECT_EQ(solo.WinnerLabels, (std::vector<std::string>{"阿朗"}));
    EXPECT_EQ(solo.Groups.front().Label, "阿朗");
    // The name the game was played under stays readable.
    EXPECT_EQ(solo.Groups.front().Players.front().GameName, "Alpha");
    // So does the live solo layout.
    for (const Group& g : s.Groups) {
      if (g.PlayerIDs == std::vector<std::string>{P1}) {
        EXPECT_EQ(g.Label, "阿朗");
      }
    }
  }
  expectRenamed(*e, "阿朗", "Alpha");
  EXPECT_EQ(sharedRemarks().at("puuid:" + P1), "阿朗");
  // The session file got it too.
  expectRenamed(*open("a"), "阿朗", "Alpha");

  // Another workspace picks the remark up from remarks.json when it loads.
  e->SwitchAccountStorage("b", session("b"), "", true);
  expectRenamed(*e, "阿朗", "Alpha");

  // Clearing there shows the game name again, here and back in "a".
  named = e->SetAccountRemark(P1, "", "   ");
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, "Alpha");
  EXPECT_FALSE(sharedRemarks().contains("puuid:" + P1));
  expectRenamed(*e, "Alpha", "阿朗");
  e->SwitchAccountStorage("a", session("a"), "", true);
  expectRenamed(*e, "Alpha", "阿朗");
  EXPECT_EQ(freshSnapshot(*e).History[1].WinnerLabels, (std::vector<std::string>{"Alpha"}));
}

TEST_F(RemarkTest, RefusalsChangeNothing) {
  auto e = open("a");
  // "Zed" played the first game and has left; the account played both; "Fox"
  // has only just sat down.
  seat(*e, {account(P1, "Alpha"), account(P2, "Bravo"), account(P3, "Zed"), account(P4, "Delta")});
  play(*e, {{P1, 40000}, {P2, 30000}, {P3, 20000}, {P4, 10000}});
  seat(*e, {account(P1, "Alpha"), account(P2, "Bravo"), account(P5, "Echo"), account(P4, "Delta")});
  play(*e, {{P1, 40000}, {P2, 30000}, {P5, 20000}, {P4, 10000}});
  // "Golf" has just sat down too, and never played: his long remark is on
  // the roster alone.
  seat(*e, {account(P1, "Alpha"), account(P2, "Bravo"), account(P5, "Echo"), account(P7, "Golf"),
            account(P6, "Fox")});

  const std::string longName = "一二三四五六七八九十一二三四五六七八九十一二三四";  // 24
  ASSERT_TRUE(e->SetAccountRemark(P7, "", longName));
  ASSERT_EQ(freshSnapshot(*e).Players[3].Name, longName);

  struct Case {
    std::string puuid, gameName, remark, message;
  };
  const std::vector<Case> cases = {
      {"00000000-0000-0000-0000-000000000000", "  ", "x", "缺少游戏账号信息，无法写备注"},
      {P1, "", " fox ", "房间里已经有另一个人叫「fox」，请换一个备注"},
      {"", "ALPHA#CN1", "FOX", "房间里已经有另一个人叫「FOX」，请换一个备注"},
      {P1, "", "ZED", "第 1 局里已经有另一个人叫「ZED」：同一局的两个人不能用同一个备注"},
      // Rounds are looked at first, oldest first.
      {P1, "", " bravo ", "第 1 局里已经有另一个人叫「bravo」：同一局的两个人不能用同一个备注"},
      {P1, "", "echo", "第 2 局里已经有另一个人叫「echo」：同一局的两个人不能用同一个备注"},
      // Compared after the cut to 24 characters.
      {P1, "", longName + "五六七八九十", "房间里已经有另一个人叫「" + longName + "」，请换一个备注"},
  };

  const std::string sessionBefore = readFile(session("a"));
  const std::string remarksBefore = readFile(remarks());
  Json before = e->Snapshot();
  const std::uint64_t rev = e->Rev();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remark);
    auto r = e->SetAccountRemark(c.puuid, c.gameName, c.remark);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_EQ(e->Rev(), rev);
  EXPECT_EQ(Json(e->Snapshot()), before);
  EXPECT_EQ(readFile(session("a")), sessionBefore);
  EXPECT_EQ(readFile(remarks()), remarksBefore);
  EXPECT_FALSE(memories(*e).remarks.contains("puuid:" + P1));
}

TEST_F(RemarkTest, AcceptedRemarksAndWhomTheyReach) {
  auto e = open("a");
  // Round 1 without the account: "Zed" sat in the account's place.
  seat(*e, {account(P2, "Bravo"), account(P3, "Zed"), account(P4, "Delta"), account(P5, "Echo")});
  play(*e, {{P2, 40000}, {P3, 30000}, {P4, 20000}, {P5, 10000}});
  // A namesake of the account (another PUUID) sits at the table now.
  seat(*e, {account(P1, "Alpha"), account(P2, "Bravo"), account(P6, "alpha"), account(P5, "Echo")});
  play(*e, {{P1, 40000}, {P2, 30000}, {P6, 20000}, {P5, 10000}});

  auto shownOf = [&](const std::string& id) { return rosterPlayer(*e, id)->Name; };

  // A name used only in a round the account did not play is free.
  auto r = e->SetAccountRemark(P1, "", "zed");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(shownOf(P1), "zed");
  EXPECT_EQ(shownOf(P6), "alpha");
  // The account's own name never clashes with itself.
  ASSERT_TRUE(e->SetAccountRemark(P1, "", "ZED"));
  EXPECT_EQ(shownOf(P1), "ZED");

  // Thirty characters are kept as their first twenty-four.
  const std::string thirty = "甲乙丙丁戊己庚辛壬癸甲乙丙丁戊己庚辛壬癸甲乙丙丁戊己庚辛壬癸";
  r = e->SetAccountRemark(P1, "", thirty);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, text::cutRunes(thirty, 24));
  EXPECT_EQ(shownOf(P1), text::cutRunes(thirty, 24));

  // By game name alone (tag cut off, case ignored) both namesakes match.
  r = e->SetAccountRemark("", "  ALPHA #CN1", "阿尔法");
  ASSERT_TRUE(r);
  EXPECT_EQ(shownOf(P1), "阿尔法");
  EXPECT_EQ(shownOf(P6), "阿尔法");
  EXPECT_EQ(memories(*e).remarks.at("gname:alpha"), "阿尔法");
}

TEST_F(RemarkTest, ClearingGivesBackGameNamesAndRenamesExcludedLines) {
  auto e = open("a");
  seat(*e, {account(P1, "Alpha"), account(P2, "Bravo"), account(P3, "Charlie"), account(P4, "Delta")});
  play(*e, {{P1, 40000}, {P2, 30000}, {P3, 20000}, {P4, 10000}});
  ASSERT_TRUE(e->SetAccountRemark(P1, "", "阿朗"));
  // An older line without its game name, and the account as an outsider
  // of a second game, as an older release stored them; the account sits
  // down again after the load (seated at the load, it would lend the line
  // its game name).
  e = reopenEdited(std::move(e), "a", [](persistedSession& night) {
    std::erase_if(night.Players, [](const Player& p) { return p.ID == P1; });
    night.History[0].Groups[0].Players[0].GameName.clear();
    RoundResult second = night.History[0];
    second.ID = "r2";
    second.RoundNumber = 2;
    for (SettledGroup& g : second.Groups) std::erase_if(g.Players, [](const SettledPlayer& sp) { return sp.PlayerID == P1; });
    SettledPlayer outsider;
    outsider.PlayerID = P1;
    outsider.Name = "阿朗";
    outsider.GameName = "Alpha";
    second.ExcludedPlayers = {outsider};
    second.ExcludedNames = {" 阿朗 "};
    night.History.push_back(second);
  });
  ASSERT_EQ(freshSnapshot(*e).History[0].Groups[0].Players[0].GameName, "");
  seat(*e, {account(P1, "Alpha"), account(P2, "Bravo"), account(P3, "Charlie"), account(P4, "Delta")});
  ASSERT_EQ(rosterPlayer(*e, P1)->Name, "阿朗");

  auto r = e->SetAccountRemark(P1, "", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Alpha");
  EXPECT_EQ(rosterPlayer(*e, P1)->Name, "Alpha");
  EXPECT_TRUE(rosterPlayer(*e, P1)->CustomName.empty());
  // Without a game name the old shown name stands in for one.
  const StateSnapshot s = freshSnapshot(*e);
  const SettledPlayer& old = s.History[0].Groups[0].Players[0];
  EXPECT_EQ(old.PlayerID, P1);
  EXPECT_EQ(old.GameName, "阿朗");
  EXPECT_EQ(old.Name, "阿朗");
  EXPECT_EQ(s.History[1].ExcludedPlayers[0].Name, "Alpha");
  EXPECT_EQ(s.History[1].ExcludedNames, (std::vector<std::string>{"Alpha"}));
}

TEST_F(RemarkTest, RemarkForNobodyIsStillRememberedAndWritten) {
  auto e = open("a");
  seat(*e, {account(P1, "Alpha"), account(P2, "Bravo")});
  fs::remove(session("a"));
  const std::uint64_t rev = e->Rev();

  auto r = e->SetAccountRemark(P7, "Stranger", "路过的");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "路过的");
  EXPECT_EQ(e->Rev(), rev + 1);
  EXPECT_TRUE(fs::exists(session("a")));
  EXPECT_EQ(sharedRemarks().at("puuid:" + P7), "路过的");
  // A player who turns up later is shown under it.
  e->SwitchAccountStorage("a", session("a"), "", true);
  seat(*e, {account(P1, "Alpha"), account(P7, "Stranger")});
  EXPECT_EQ(rosterPlayer(*e, P7)->Name, "路过的");

  // Cleared for a game name nobody has: the cut name comes back.
  r = e->SetAccountRemark("", " Nobody#42 ", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Nobody");
}

// ---- load-time identity backfill and remark sync -----------------------------

SettledPlayer line(std::string id, std::string puuid, std::string name, std::string gameName,
                   std::int64_t damage = 10000) {
  SettledPlayer sp;
  sp.PlayerID = std::move(id);
  sp.PUUID = std::move(puuid);
  sp.Name = std::move(name);
  sp.GameName = std::move(gameName);
  sp.RawDamage = damage;
  sp.ScoredDamage = damage;
  return sp;
}

SettledGroup group(std::string id, std::string label, bool winner, std::vector<SettledPlayer> players) {
  SettledGroup g;
  g.ID = std::move(id);
  g.Label = std::move(label);
  g.IsWinner = winner;
  g.Players = std::move(players);
  return g;
}

class LoadSyncTest : public RemarkTest {
 protected:
  // One team round, one solo round, as a session file; the remarks file
  // holds `shared` (or is absent when none is given).
  void writeNight(const std::optional<std::map<std::string, std::string>>& shared) {
    persistedSession s;
    s.Mode = "2+2";
    s.RosterSource = "lcu";
    Player carol;
    carol.ID = "lcu_3_carol";
    carol.Name = "小三";
    carol.GameName = "Carol";
    s.Players = {carol, account(P4, "Dan")};
    s.AliasMemory = {{"name:bob", "Bob"}};

    RoundResult team;
    team.ID = "r1";
    team.RoundNumber = 1;
    team.Mode = "2+2";
    team.CreatedAt = "20:00";
    team.SessionDate = "2026-03-07";
    team.WinnerLabels = {"A 组"};
    team.Groups = {
        group("A", "A 组", true,
              {line(P1, "", "阿朗", ""),                    // id is a PUUID; shown name is its remark
               line("manual_2_bob", "", "Bob", "")}),        // nothing known: the shown name
        group("B", "B 组", false,
              {line("lcu_3_carol", "", "小三", ""),           // the roster knows its game name
               line(P4, P4, "Dan", "Dan")}),                 // remark set elsewhere
    };
    team.OutsidePlayers = {line(P5, P5, "老五", "Eve")};     // remark cleared elsewhere
    team.ExcludedPlayers = {line(P7, P7, "Gus", "Gus")};
    team.ExcludedNames = {"Gus"};
    SettledHook h;
    h.HookID = "h1";
    h.PlayerAID = P4;
    h.PlayerAName = "Dan";
    h.PlayerBID = P5;
    h.PlayerBName = "老五";
    h.WinnerID = P4;
    h.WinnerName = "Dan";
    h.RatioA = 100;
    h.RatioB = 150;
    h.RawA = 20000;
    h.RawB = 10000;
    team.HookResults = {h};

    RoundResult solo;
    solo.ID = "r2";
    solo.RoundNumber = 2;
    solo.Mode = "solo";
    solo.CreatedAt = "20:30";
    solo.SessionDate = "2026-03-07";
    solo.WinnerLabels = {"Dan"};
    // Both would become "gus": the later one keeps its shown name.
    solo.Groups = {group("P1", "Dan", true, {line(P4, P4, "Dan", "Dan", 20000)}),
                   group("P2", "Frank", false, {line(P6, P6, "Frank", "Frank")}),
                   group("P3", "二号", false, {line(P3, P3, "二号", "GUS")})};
    for (const SettledGroup& g : solo.Groups) {
      SettledSoloPlayer s1;
      s1.Player = g.Players.front();
      solo.SoloRanking.push_back(s1);
    }
    s.History = {team, solo};
    writeFile(session("a"), encodeSessionFile(s));

    if (shared) {
      Json aliases = Json::object();
      for (const auto& [k, v] : *shared) aliases[k] = v;
      writeFile(remarks(), Json{{"version", 1}, {"aliases", aliases}}.dump(2));
    }
  }
};

TEST_F(LoadSyncTest, SettledPlayersGetTheirIdentitiesAndTodaysRemarks) {
  writeNight(std::map<std::string, std::string>{
      {"puuid:" + P1, "阿朗"}, {"puuid:" + P4, "丹丹"}, {"id:" + P6, "gus"}, {"puuid:" + P7, "大G"}});
  auto e = open("a");
  const StateSnapshot s = freshSnapshot(*e);
  ASSERT_EQ(s.History.size(), 2u);
  const RoundResult& team = s.History[0];

  const SettledPlayer& alang = team.Groups[0].Players[0];
  EXPECT_EQ(alang.PUUID, P1);
  EXPECT_EQ(alang.GameName, "");  // its shown name is a remark, not an account name
  EXPECT_EQ(alang.Name, "阿朗");
  const SettledPlayer& bob = team.Groups[0].Players[1];
  EXPECT_EQ(bob.PUUID, "");
  EXPECT_EQ(bob.GameName, "Bob");
  EXPECT_EQ(team.Groups[1].Players[0].GameName, "Carol");
  EXPECT_EQ(team.Groups[1].Players[0].Name, "小三");

  EXPECT_EQ(team.Groups[1].Players[1].Name, "丹丹");
  EXPECT_EQ(team.OutsidePlayers[0].Name, "Eve");
  EXPECT_EQ(team.ExcludedPlayers[0].Name, "大G");
  EXPECT_EQ(team.ExcludedNames, (std::vector<std::string>{"大G"}));
  ASSERT_EQ(team.HookResults.size(), 1u);
  EXPECT_EQ(team.HookResults[0].PlayerAName, "丹丹");
  EXPECT_EQ(team.HookResults[0].PlayerBName, "Eve");
  EXPECT_EQ(team.HookResults[0].WinnerName, "丹丹");
  EXPECT_TRUE(text::contains(team.HookResults[0].RuleSummary, "丹丹"));
  EXPECT_TRUE(text::contains(team.HookResults[0].FormulaText, "丹丹"));
  // The load's ledger refresh rebuilt the report with the new names.
  EXPECT_TRUE(text::contains(team.ReportText, "丹丹"));

  const RoundResult& solo = s.History[1];
  EXPECT_EQ(solo.Groups[0].Label, "丹丹");
  EXPECT_EQ(solo.WinnerLabels, (std::vector<std::string>{"丹丹"}));
  EXPECT_EQ(solo.SoloRanking[0].Player.Name, "丹丹");
  EXPECT_EQ(solo.Groups[1].Players[0].Name, "gus");
  EXPECT_EQ(solo.Groups[1].Label, "gus");
  EXPECT_EQ(solo.Groups[2].Players[0].Name, "二号");
  EXPECT_EQ(solo.Groups[2].Label, "二号");

  // The roster follows the same remarks.
  EXPECT_EQ(rosterPlayer(*e, P4)->Name, "丹丹");
}

TEST_F(LoadSyncTest, WithoutARemarksFileOnlyIdentitiesAreFilled) {
  writeNight(std::nullopt);
  auto e = open("a");
  const StateSnapshot s = freshSnapshot(*e);
  const RoundResult& team = s.History[0];
  EXPECT_EQ(team.Groups[0].Players[0].PUUID, P1);
  // No remark known for it: the stored name is taken for its game name.
  EXPECT_EQ(team.Groups[0].Players[0].GameName, "阿朗");
  EXPECT_EQ(team.Groups[1].Players[1].Name, "Dan");
  EXPECT_EQ(team.OutsidePlayers[0].Name, "老五");
  EXPECT_EQ(team.ExcludedNames, (std::vector<std::string>{"Gus"}));
  EXPECT_EQ(s.History[1].Groups[1].Players[0].Name, "Frank");
}

}  // namespace
}  // namespace vt::damage
