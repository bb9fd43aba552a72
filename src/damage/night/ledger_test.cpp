/*
 * Checks the stake ledger step by step: person keys, payments between teams, round lines, night
 * balances, settling transfers and the texts made from them. Small builders make seats, groups and
 * rounds by hand, and the describe overloads flatten results to strings, so one comparison covers
 * content and order together. The single steps are called directly; the engine tests go through
 * Engine, two of them starting from a session file written beforehand, so pricing at load is
 * covered too. Amounts are hundredths of a unit, so 100 reads as 1 in the texts.
 */
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "damage/engine.h"
#include "damage/night/ledger.h"
#include "damage/night/night_ledger.h"
#include "damage/night/person_key.h"
#include "damage/night/round_ledger.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A hand-added seat: local id, no PUUID, so it is keyed "name:" + name.
SettledPlayer seat(const std::string& name, std::int64_t raw = 0) {
  SettledPlayer p;
  p.PlayerID = "manual_" + name;
  p.Name = name;
  p.RawDamage = raw;
  return p;
}

// The raw argument fills only the group's own RawDamage; it is not summed from the players, who
// get theirs from seat(). The two may therefore disagree: the all-pairs tests give raw damage to
// the seats and leave the groups at 0.
SettledGroup group(const std::string& label, std::int64_t scored, std::vector<SettledPlayer> players,
                   std::int64_t raw = 0) {
  SettledGroup g;
  g.ID = label;
  g.Label = label;
  g.ScoredDamage = scored;
  g.RawDamage = raw;
  g.Players = std::move(players);
  return g;
}

// Callers list the groups from highest to lowest score, and nothing here sorts them. Each round
// gets the id "r" and number 1, so a test that stores several in one night can tell them apart
// only by position. IsRemake is no parameter and has to be set on the result.
RoundResult round(const std::string& mode, std::vector<SettledGroup> groups,
                  std::vector<SettledHook> hooks = {}, std::vector<SettledPlayer> outside = {}) {
  RoundResult r;
  r.ID = "r";
  r.RoundNumber = 1;
  r.QueueName = "大乱斗";
  r.Mode = mode;
  r.Groups = std::move(groups);
  r.HookResults = std::move(hooks);
  r.OutsidePlayers = std::move(outside);
  return r;
}

// The ids repeat the "manual_" prefix that seat() uses, which is what links a hook to its players.
// Names are not checked, so a test can name someone who sits nowhere in the round.
SettledHook hook(const std::string& a, const std::string& b, const std::string& winner) {
  SettledHook h;
  h.PlayerAID = "manual_" + a;
  h.PlayerBID = "manual_" + b;
  h.WinnerID = winner == "draw" ? "draw" : "manual_" + winner;
  return h;
}

// Built as given, without normalizeLedgerRule, so the stakes reach the pricing functions
// unclamped.
LedgerRule rule(std::int64_t mainStake, std::int64_t hookStake, bool allPairs = false) {
  return LedgerRule{"分", mainStake, hookStake, allPairs};
}

// "c>a 100 main 主局 · C 输给 A"
std::vector<std::string> describe(const std::vector<LedgerLine>& lines) {
  std::vector<std::string> out;
  for (const LedgerLine& l : lines) {
    out.push_back(fmt::format("{}>{} {} {} {}", l.FromName, l.ToName, l.Amount, l.Kind, l.Note));
  }
  return out;
}

// No transfers and an empty list both come out as an empty vector. A test that cares about the
// difference has to check has_value() itself.
std::vector<std::string> describe(const std::optional<std::vector<LedgerTransfer>>& transfers) {
  std::vector<std::string> out;
  if (!transfers) return out;
  for (const LedgerTransfer& t : *transfers) {
    out.push_back(fmt::format("{}>{} {}", t.FromKey, t.ToKey, t.Amount));
  }
  return out;
}

// "key name games net"
std::vector<std::string> describe(const std::vector<LedgerBalance>& bs) {
  std::vector<std::string> out;
  for (const LedgerBalance& b : bs) out.push_back(fmt::format("{} {} {} {}", b.Key, b.Name, b.Games, b.Net));
  return out;
}

// The key doubles as the name and the game count is fixed at 1, since the settlement tests compare
// only keys and amounts.
std::vector<LedgerBalance> balances(const std::vector<std::pair<std::string, std::int64_t>>& nets) {
  std::vector<LedgerBalance> out;
  for (const auto& [key, net] : nets) out.push_back(LedgerBalance{key, key, 1, net});
  return out;
}

// Applies the transfers and reports whether every balance ends at 0.
bool settlesExactly(std::vector<LedgerBalance> bs, const std::vector<LedgerTransfer>& ts) {
  // The balances are a copy, so callers can go on using theirs. A payment moves the same amount
  // from one side to the other and cannot change the sum, so only balances that add up to 0 can
  // pass. A zero or negative amount fails at once, even if the nets would still close.
  for (const LedgerTransfer& t : ts) {
    if (t.Amount <= 0) return false;
    for (LedgerBalance& b : bs) {
      // A debtor has a negative net, so paying raises it towards 0 and receiving lowers a positive
      // one.
      if (b.Key == t.FromKey) b.Net += t.Amount;
      if (b.Key == t.ToKey) b.Net -= t.Amount;
    }
  }
  for (const LedgerBalance& b : bs) {
    if (b.Net != 0) return false;
  }
  return true;
}

// ---- person key -----------------------------------------------------------

TEST(PersonKey, FirstRuleThatApplies) {
  struct Case {
    const char* what;
    SettledPlayer p;
    std::string key;
  };
  auto sp = [](std::string id, std::string puuid, std::string name, std::string gameName) {
    SettledPlayer p;
    p.PlayerID = std::move(id);
    p.PUUID = std::move(puuid);
    p.Name = std::move(name);
    p.GameName = std::move(gameName);
    return p;
  };
  // The cases turn on whether the shown name still equals the game name, ignoring case. If it
  // does, the account identifies the person; if it differs, it counts as a remark and becomes the
  // key. Name keys are trimmed, lose everything from "#" on and are lower-cased, so "Old Wang#KR1"
  // gives "name:old wang".
  const std::vector<Case> cases = {
      {"name equals game name but for case", sp("acc-1", " P-1 ", "Bob", "bOB"), "puuid:P-1"},
      {"case folding beyond ASCII", sp("acc-1", "P-1", "ΣΑΣ", "σας"), "puuid:P-1"},
      {"a remark wins over the account", sp("acc-1", "P-1", " 老王 ", "Bob"), "name:老王"},
      {"remark is normalised", sp("acc-1", "P-1", "Old Wang#KR1", "Bob"), "name:old wang"},
      {"hand-added player", sp("manual_7", "", " Ann#X ", ""), "name:ann"},
      {"lobby placeholder id", sp("lcu_3", "", "Ann", "Ann"), "name:ann"},
      {"no id at all", sp("", "", "Ann", ""), "name:ann"},
      {"account id kept", sp("acct-9", "", "Ann", "Ann"), "id:acct-9"},
      {"local prefixes are case-sensitive", sp("Slot_1", "", "Ann", ""), "id:Slot_1"},
      {"nothing to go by", sp("slot_1", "", "  ", ""), "id:slot_1"},
      {"empty everything", sp("", "", "", ""), "id:"},
  };
  for (const Case& c : cases) EXPECT_EQ(personKey(c.p), c.key) << c.what;
}

TEST(PersonKey, LivePlayerPrefersAccountIdOverName) {
  // Live players are a separate type, with ID where settled ones have PlayerID, so they need their
  // own builder and their own key function.
  auto lp = [](std::string id, std::string puuid, std::string name, std::string gameName) {
    Player p;
    p.ID = std::move(id);
    p.PUUID = std::move(puuid);
    p.Name = std::move(name);
    p.GameName = std::move(gameName);
    return p;
  };
  const std::string zero = "00000000-0000-0000-0000-000000000000";
  EXPECT_EQ(personKeyForLivePlayer(lp("acct-1", zero, "Ann", "Ann")), "id:acct-1");
  EXPECT_EQ(personKeyForLivePlayer(lp("lcu_2", " " + zero + " ", "Ann", "Ann")), "name:ann");
  EXPECT_EQ(personKeyForLivePlayer(lp("acct-1", " P-2 ", "Ann", "ann")), "puuid:P-2");
  EXPECT_EQ(personKeyForLivePlayer(lp("acct-1", "P-2", "老王", "Ann")), "name:老王");
  EXPECT_EQ(personKeyForLivePlayer(lp("slot_4", "", "", "")), "id:slot_4");
}

TEST(PersonKey, PairKeyIsOrderFree) {
  // Both orders must give one key, or a pair recorded as a-b would not be recognised when looked
  // up as b-a.
  EXPECT_EQ(pairKey("name:b", "name:a"), "name:a|name:b");
  EXPECT_EQ(pairKey("name:a", "name:b"), "name:a|name:b");
}

// ---- team payment -----------------------------------------------------------

TEST(PayTeam, SplitsTheStake) {
  // The total is the stake times the larger team, spread over all loser-winner pairs, with the
  // remainder going one hundredth each to the first pairs. For 2 against 3 at 101 that is 303 over
  // 6 pairs: 50 each and 3 left over, so the first three pay 51. Teams of equal size skip the
  // spreading and pay seat by seat.
  struct Case {
    std::size_t losers;
    std::size_t winners;
    std::int64_t stake;
    std::vector<std::string> payments;
  };
  const std::vector<Case> cases = {
      {1, 2, 100, {"L0>W0 100", "L0>W1 100"}},
      {2, 1, 100, {"L0>W0 100", "L1>W0 100"}},
      {2, 2, 100, {"L0>W0 100", "L1>W1 100"}},
      {2, 3, 100, {"L0>W0 50", "L0>W1 50", "L0>W2 50", "L1>W0 50", "L1>W1 50", "L1>W2 50"}},
      {2, 3, 101, {"L0>W0 51", "L0>W1 51", "L0>W2 51", "L1>W0 50", "L1>W1 50", "L1>W2 50"}},
      {2, 3, 1, {"L0>W0 1", "L0>W1 1", "L0>W2 1", "L1>W0 0", "L1>W1 0", "L1>W2 0"}},
      {1, 3, 100, {"L0>W0 100", "L0>W1 100", "L0>W2 100"}},
      // stake x size does not fit an int64: the total saturates, no wrap.
      {1, 2, kMax, {fmt::format("L0>W0 {}", kMax / 2 + 1), fmt::format("L0>W1 {}", kMax / 2)}},
      {0, 2, 100, {}},
      {2, 0, 100, {}},
  };
  for (const Case& c : cases) {
    std::vector<SettledPlayer> losers;
    std::vector<SettledPlayer> winners;
    for (std::size_t i = 0; i < c.losers; ++i) losers.push_back(seat(fmt::format("L{}", i)));
    for (std::size_t i = 0; i < c.winners; ++i) winners.push_back(seat(fmt::format("W{}", i)));
    std::vector<std::string> got;
    // The callback also receives shares of 0, as the case with stake 1 shows. Leaving them out is
    // up to computeRoundLedger, which the round tests check.
    payTeam(losers, winners, c.stake, [&](const SettledPlayer& f, const SettledPlayer& t, std::int64_t a) {
      got.push_back(fmt::format("{}>{} {}", f.Name, t.Name, a));
    });
    EXPECT_EQ(got, c.payments) << c.losers << " vs " << c.winners << " stake " << c.stake;
  }
}

// ---- round lines ----------------------------------------------------------------

TEST(RoundLedger, MainPart) {
  // The last group pays the first, and groups between them neither pay nor receive. A tie for
  // first or last place voids the main part, and the note says which one it was; in solo mode only
  // a tie at the bottom is shown to void it. Without a main stake even a tie leaves no note.
  struct Case {
    const char* what;
    LedgerRule rule;
    RoundResult round;
    std::vector<std::string> lines;
    std::string note;
  };
  // Scores and stake would give a line here, so the empty result expected below can only come from
  // the remake flag.
  RoundResult remake = round(kMode22, {group("A", 300, {seat("a")}), group("B", 100, {seat("b")})});
  remake.IsRemake = true;
  const std::vector<Case> cases = {
      {"single player last pays both winners, middle untouched",
       rule(100, 100),
       round(kMode221, {group("A", 300, {seat("a1"), seat("a2")}), group("B", 200, {seat("b1"), seat("b2")}),
                        group("C", 100, {seat("c")})}),
       {"c>a1 100 main 主局 · C 输给 A", "c>a2 100 main 主局 · C 输给 A"},
       ""},
      {"equal teams pair by position",
       rule(100, 100),
       round(kMode22, {group("A", 300, {seat("a1"), seat("a2")}), group("B", 100, {seat("b1"), seat("b2")})}),
       {"b1>a1 100 main 主局 · B 输给 A", "b2>a2 100 main 主局 · B 输给 A"},
       ""},
      {"small stake leaves zero shares out",
       rule(1, 100),
       round(kModeCustom10, {group("A", 300, {seat("a1"), seat("a2"), seat("a3")}),
                             group("B", 100, {seat("b1"), seat("b2")})}),
       {"b1>a1 1 main 主局 · B 输给 A", "b1>a2 1 main 主局 · B 输给 A", "b1>a3 1 main 主局 · B 输给 A"},
       ""},
      {"everyone tied",
       rule(100, 100),
       round(kMode22, {group("A", 200, {seat("a")}), group("B", 200, {seat("b")})}),
       {},
       "全员计分相同，本局主局作废"},
      {"first two tied on score; raw damage does not break it",
       rule(100, 100),
       round(kMode221, {group("A", 300, {seat("a")}, 900), group("B", 300, {seat("b")}, 100),
                        group("C", 100, {seat("c")})}),
       {},
       "第一名组并列，本局主局作废（单挑照常）"},
      {"last two tied",
       rule(100, 100),
       round(kMode221, {group("A", 300, {seat("a")}), group("B", 100, {seat("b")}), group("C", 100, {seat("c")})}),
       {},
       "最后一名组并列，本局主局作废（单挑照常）"},
      {"solo: the last pays everyone else",
       rule(100, 100),
       round(kModeSolo, {group("P1", 400, {seat("p1")}), group("P2", 300, {seat("p2")}),
                         group("P3", 200, {seat("p3")}), group("P4", 100, {seat("p4")})}),
       {"p4>p1 100 main 主局 · 垫底", "p4>p2 100 main 主局 · 垫底", "p4>p3 100 main 主局 · 垫底"},
       ""},
      {"solo: tied for last",
       rule(100, 100),
       round(kModeSolo, {group("P1", 400, {seat("p1")}), group("P2", 300, {seat("p2")}),
                         group("P3", 100, {seat("p3")}), group("P4", 100, {seat("p4")})}),
       {},
       "垫底并列，本局主局作废（单挑照常）"},
      {"no main stake: no lines and no note even on a tie",
       rule(0, 100),
       round(kMode22, {group("A", 200, {seat("a")}), group("B", 200, {seat("b")})}),
       {},
       ""},
      {"only one group has players",
       rule(100, 100),
       round(kMode22, {group("A", 300, {seat("a")}), group("B", 0, {})}),
       {},
       ""},
      {"a remake", rule(100, 100), remake, {}, ""},
      {"one person in two seats never pays himself",
       rule(100, 100),
       round(kMode22, {group("A", 300, {seat("Wang"), seat("a2")}), group("B", 100, {seat("wang"), seat("b2")})}),
       {"b2>a2 100 main 主局 · B 输给 A"},
       ""},
  };
  // Lines and note are both compared, because an empty line list alone would not tell a voided
  // round from one with nothing to price.
  for (const Case& c : cases) {
    RoundLedger got = computeRoundLedger(c.rule, c.round);
    EXPECT_EQ(describe(got.Lines), c.lines) << c.what;
    EXPECT_EQ(got.Note, c.note) << c.what;
  }
}

// Covers how the three sources of lines combine: the main result, the agreed hooks and the
// all-pairs hooks. The hook between a and "zz" yields no line, since no seat in the round has that
// id, and the drawn one between c and d yields none either.
TEST(RoundLedger, HooksAndAllPairs) {
  // a 300 raw, b 200, c 200, d (outside) 50; A beats B on score.
  RoundResult r = round(kMode22, {group("A", 300, {seat("a", 300)}), group("B", 100, {seat("b", 200)})},
                        {hook("a", "b", "b"), hook("c", "d", "draw"), hook("a", "zz", "a"), hook("d", "a", "d")},
                        {seat("c", 200), seat("d", 50)});

  RoundLedger plain = computeRoundLedger(rule(100, 250), r);
  EXPECT_EQ(describe(plain.Lines), (std::vector<std::string>{
                                       "b>a 100 main 主局 · B 输给 A",
                                       "a>b 250 hook 单挑",  // hook outcome beats the main result
                                       "a>d 250 hook 单挑",  // outside seats take part in hooks
                                   }));

  // With all pairs on, each pair not already named by a hook is settled on raw damage. Six pairs
  // exist among four players; three are covered and b-c ties at 200, which leaves a-c and b-d. The
  // drawn c-d hook still counts as covering its pair, although c has 200 raw against 50.
  RoundLedger all = computeRoundLedger(rule(100, 250, true), r);
  EXPECT_EQ(describe(all.Lines), (std::vector<std::string>{
                                     "b>a 100 main 主局 · B 输给 A",
                                     "a>b 250 hook 单挑",
                                     "a>d 250 hook 单挑",
                                     // a-b, a-d covered by hooks, c-d by the drawn one; b-c tie on raw.
                                     "c>a 250 hook 全员互挂",
                                     "d>b 250 hook 全员互挂",
                                 }));

  EXPECT_TRUE(computeRoundLedger(rule(100, 0, true), r).Lines.size() == 1) << "no hook stake, no side lines";
}

// The main stake is 0, so any line here would have to come from the all-pairs rule. Two players
// get none, although their raw damage differs.
TEST(RoundLedger, AllPairsNeedsThreePlayers) {
  RoundResult two = round(kMode22, {group("A", 300, {seat("a", 300)}), group("B", 100, {seat("b", 200)})});
  EXPECT_EQ(describe(computeRoundLedger(rule(0, 100, true), two).Lines), std::vector<std::string>{});

  // Raw damage decides, not score: b leads c by 200 to 100 on score, yet both have 100 raw, so
  // nothing passes between them. Only a, with 300, collects.
  RoundResult three = round(kModeSolo, {group("A", 300, {seat("a", 300)}), group("B", 200, {seat("b", 100)}),
                                        group("C", 100, {seat("c", 100)})});
  EXPECT_EQ(describe(computeRoundLedger(rule(0, 100, true), three).Lines),
            (std::vector<std::string>{"b>a 100 hook 全员互挂", "c>a 100 hook 全员互挂"}));
}

// ---- engine: applying and re-pricing ------------------------------------------------

TEST(EngineLedger, SetLedgerRuleRepricesTheNightAndSurvivesRestart) {
  TempDir dir;
  const std::string path = (dir.path() / "damage_session.json").string();
  {
    // Rounds stored without their stake lines: the load prices them.
    persistedSession night;
    night.History.push_back(round(kMode22, {group("A", 300, {seat("a")}), group("B", 100, {seat("b")})}));
    RoundResult remake = round(kMode22, {group("A", 300, {seat("a")}), group("B", 100, {seat("b")})});
    remake.IsRemake = true;
    remake.ReportText = "remake report";
    night.History.push_back(remake);
    // The winners swap here: b's group wins the main part while a wins the hook. The two stakes
    // thus run in opposite directions, and a mix-up between them would show.
    night.History.push_back(
        round(kMode22, {group("A", 80, {seat("b")}), group("B", 50, {seat("a")})}, {hook("a", "b", "a")}));
    writeStoredNight(path, night);
    Engine e("", path, "", false);
    ASSERT_EQ(describe(freshSnapshot(e).History[0].Ledger), std::vector<std::string>{"b>a 100 main 主局 · B 输给 A"});
    // Taken before the rule changes, to prove below that setting a rule advances the revision.
    const std::uint64_t rev = e.Rev();

    // Each limit is exercised at once: the unit loses its blanks and is cut from six characters to
    // four, and the hook stake drops from 20,000,000 to 10,000,000. The main stake of 250 is in
    // range and passes unchanged.
    LedgerRule stored = e.SetLedgerRule(LedgerRule{" 金币金币金币 ", 250, 20'000'000, false});
    EXPECT_EQ(stored, (LedgerRule{"金币金币", 250, 10'000'000, false}));
    EXPECT_GT(e.Rev(), rev);

    const StateSnapshot s = freshSnapshot(e);
    EXPECT_EQ(s.LedgerRule, stored);
    EXPECT_EQ(describe(s.History[0].Ledger), std::vector<std::string>{"b>a 250 main 主局 · B 输给 A"});
    EXPECT_EQ(s.History[0].LedgerUnit, "金币金币");
    // The report has to be rebuilt together with the lines. The line amount of 250 hundredths
    // appears in it as 2.5, followed by the new unit.
    EXPECT_NE(s.History[0].ReportText.find("b → a 2.5金币金币（主局 · B 输给 A）"), std::string::npos)
        << s.History[0].ReportText;
    EXPECT_TRUE(s.History[1].Ledger.empty());
    // The stored text must come through both the load and the new rule untouched, because a remake
    // has no lines to list.
    EXPECT_EQ(s.History[1].ReportText, "remake report");
    EXPECT_EQ(describe(s.History[2].Ledger),
              (std::vector<std::string>{"a>b 250 main 主局 · B 输给 A", "b>a 10000000 hook 单挑"}));
  }

  // The first engine ended with the block above, so this one knows only what was saved to the
  // path. It must find the changed rule there and price with 250, not with the default 100.
  Engine reloaded("", path, "", false);
  const StateSnapshot s = freshSnapshot(reloaded);
  EXPECT_EQ(s.LedgerRule, (LedgerRule{"金币金币", 250, 10'000'000, false}));
  ASSERT_EQ(s.History.size(), 3u);
  EXPECT_EQ(describe(s.History[0].Ledger), std::vector<std::string>{"b>a 250 main 主局 · B 输给 A"});
}

TEST(EngineLedger, NewRuleReplacesEveryField) {
  Engine e("", "", "", false);
  e.SetLedgerRule(LedgerRule{"金", 300, 300, true});
  // Nothing of the first rule may survive: the blank unit falls back to the default instead of
  // keeping "金", the negative stake becomes 0, and the all-pairs flag goes off. This also covers
  // the overload that takes separate values.
  LedgerRule stored = e.SetLedgerRule("  ", -5, 0, false);
  EXPECT_EQ(stored, (LedgerRule{"分", 0, 0, false}));
}

// ---- night ledger -------------------------------------------------------------------

SettledPlayer account(const std::string& puuid, const std::string& name) {
  SettledPlayer p;
  p.PlayerID = "acct-" + puuid;
  p.PUUID = puuid;
  p.Name = name;
  // Equal names keep the shown name from counting as a remark, so the key comes from the PUUID.
  p.GameName = name;
  return p;
}

// Ann collects 100 in each of the two counted rounds and ends at 200. Bob pays in the first and
// dan in the last, where Bob's group sits in the middle; that round still adds to Bob's games. The
// remake adds nothing, so cat, who played only there, has no balance at all.
TEST(NightLedger, SumsTheNightUnderPersonKeys) {
  // A stored night, priced and summed at load.
  const TempDir dir;
  const std::filesystem::path file = dir.path() / "damage_session.json";
  persistedSession night{.SessionDate = "2026-12-19"};
  // Bob's shown name changes case mid-night; he stays one person (PUUID).
  night.History.push_back(
      round(kMode22, {group("A", 300, {account("P-A", "ann")}), group("B", 100, {account("P-B", "bob")})}));
  RoundResult remake =
      round(kMode22, {group("A", 300, {account("P-A", "ann")}), group("B", 100, {account("P-C", "cat")})});
  remake.IsRemake = true;
  night.History.push_back(remake);
  night.History.push_back(round(kMode22, {group("A", 300, {account("P-A", "ann")}),
                                          group("B", 100, {account("P-B", "Bob")}), group("C", 50, {seat("dan")})}));
  writeStoredNight(file, night);
  Engine e("", file.string(), "", false);

  const StateSnapshot s = freshSnapshot(e);
  const NightLedger& n = s.NightLedger;
  EXPECT_EQ(n.Rounds, 2);
  EXPECT_EQ(n.Rule, s.LedgerRule);
  // Bob is shown under the name from the latest round. He and dan both stand at -100, and the
  // balances list Bob first while the transfers below start with dan, so the two lists do not
  // share one order for ties.
  EXPECT_EQ(describe(n.Balances), (std::vector<std::string>{"puuid:P-A ann 2 200", "puuid:P-B Bob 2 -100",
                                                            "name:dan dan 1 -100"}));
  // Equal debts: the smaller key pays first.
  EXPECT_EQ(describe(n.Transfers),
            (std::vector<std::string>{"name:dan>puuid:P-A 100", "puuid:P-B>puuid:P-A 100"}));
  EXPECT_EQ(n.Text,
            "【今晚算分 · 12-19 · 共 2 局 · 单位：分】\n"
            "今晚净分：ann +2、Bob -1、dan -1\n"
            "散场清分（2 步）：dan → ann 1分；Bob → ann 1分");
}

// Two rounds are passed in, but remakes do not count, so the night is treated as not played: no
// balances, no transfers and no text instead of a header with zero rounds.
TEST(NightLedger, RemakesOnlyGiveAnEmptyNight) {
  RoundResult remake = round(kMode22, {group("A", 300, {seat("a")}), group("B", 100, {seat("b")})});
  remake.IsRemake = true;
  NightLedger n = computeNightLedger(DefaultLedgerRule(), {remake, remake}, "");
  EXPECT_EQ(n.Rounds, 0);
  EXPECT_TRUE(n.Balances.empty());
  EXPECT_FALSE(n.Transfers.has_value());
  EXPECT_EQ(n.Text, "");
}

TEST(NightLedger, HugeStoredAmountsSaturateInsteadOfWrapping) {
  RoundResult r = round(kMode22, {group("A", 300, {seat("x")}), group("B", 100, {seat("y")})});
  LedgerLine big{"main", "name:x", "x", "name:y", "y", kMax, ""};
  // Two lines of kMax each exceed the range in both directions: y is pinned at kMax and x at kMin.
  // The scores alone would have y paying x 100, so the result also shows that the stored lines are
  // summed and not priced anew. The pinned nets add up to -1, and the single transfer of kMax
  // leaves that one open.
  r.Ledger = {big, big};
  NightLedger n = computeNightLedger(DefaultLedgerRule(), {r}, "");
  EXPECT_EQ(describe(n.Balances),
            (std::vector<std::string>{fmt::format("name:y y 1 {}", kMax), fmt::format("name:x x 1 {}", kMin)}));
  EXPECT_EQ(describe(n.Transfers), std::vector<std::string>{fmt::format("name:x>name:y {}", kMax)});
}

// ---- settlement --------------------------------------------------------------------------

TEST(SettleBalances, Examples) {
  // When the nets sum to zero, a group of n open balances needs at most n - 1 payments, so
  // splitting the night into more zero-sum groups saves one payment per extra group. In the
  // five-person case B with E and A with C and D are two such groups, which gives 5 - 2 = 3
  // transfers.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::int64_t>> nets;
    std::optional<std::vector<std::string>> transfers;  // nullopt: none at all
  };
  const std::vector<Case> cases = {
      {"one open balance", {{"A", 5}, {"B", 0}}, std::nullopt},
      {"nothing open", {{"A", 0}, {"B", 0}}, std::nullopt},
      {"two zero-sum groups, the first found first",
       {{"A", 5}, {"B", 3}, {"C", -3}, {"D", -5}},
       std::vector<std::string>{"D>A 5", "C>B 3"}},
      {"no smaller group: greedy with key tie-break",
       {{"A", 4}, {"B", 1}, {"C", -2}, {"D", -3}},
       std::vector<std::string>{"D>A 3", "C>A 1", "C>B 1"}},
      {"equal debtors: smaller key pays first", {{"A", 4}, {"C", -2}, {"B", -2}},
       std::vector<std::string>{"B>A 2", "C>A 2"}},
      {"three transfers where largest-pays-largest needs four",
       {{"A", 4}, {"B", 3}, {"C", -2}, {"D", -2}, {"E", -3}},
       std::vector<std::string>{"E>B 3", "C>A 2", "D>A 2"}},
      {"non-zero sum: pay until one side is used up", {{"A", 5}, {"B", -3}},
       std::vector<std::string>{"B>A 3"}},
      {"non-zero sum, one side only", {{"A", 5}, {"B", 3}}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = settleBalances(balances(c.nets));
    // Stops here on a mismatch, because the comparison below reads c.transfers and describe would
    // turn a missing list into an empty one.
    ASSERT_EQ(got.has_value(), c.transfers.has_value()) << c.what;
    if (c.transfers) {
      EXPECT_EQ(describe(got), *c.transfers) << c.what;
    }
  }
}

TEST(SettleBalances, ExactSearchBeatsTheGreedyPairing) {
  // {A, D, E} and {B, C, F} are zero-sum: four payments; greedy makes five.
  auto bs = balances({{"A", -3}, {"B", 9}, {"C", 5}, {"D", -4}, {"E", 7}, {"F", -14}});
  auto exact = settleBalances(bs);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 4u);
  EXPECT_TRUE(settlesExactly(bs, *exact));
  // Greedy matches the largest amounts first: F pays B 9 and E 5, which cuts across both zero-sum
  // groups and costs the extra payment.
  EXPECT_EQ(settleBalancesGreedy(bs).size(), 5u);
}

TEST(SettleBalances, ThirteenOpenBalancesTakeTheGreedyRoad) {
  // The six above, a zero-sum triple and two pairs: eight payments would do.
  auto bs = balances({{"p00", -3}, {"p01", 9}, {"p02", 5}, {"p03", -4}, {"p04", 7}, {"p05", -14},
                      {"p06", 100}, {"p07", 200}, {"p08", -300}, {"p09", 1000}, {"p10", -1000},
                      {"p11", 2000}, {"p12", -2000}});
  auto got = settleBalances(bs);
  ASSERT_TRUE(got);
  // Comparing with the greedy result itself shows which method ran. The count of nine, one more
  // than needed, confirms that the exact search was not used for this many open balances.
  EXPECT_EQ(*got, settleBalancesGreedy(bs));
  EXPECT_EQ(got->size(), 9u);
  EXPECT_TRUE(settlesExactly(bs, *got));
}

TEST(SettleBalances, RandomNightsSettleExactlyWithFewTransfers) {
  // The fixed seed makes every run use the same nights, so the trial number printed on failure is
  // enough to find the case again.
  std::mt19937_64 rng(20261219);
  for (int trial = 0; trial < 300; ++trial) {
    // Gives 2 to 12 people, below the thirteen open balances that take the greedy road above.
    const int n = 2 + static_cast<int>(rng() % 11);
    std::vector<std::pair<std::string, std::int64_t>> nets;
    std::int64_t sum = 0;
    for (int i = 0; i + 1 < n; ++i) {
      std::int64_t v = static_cast<std::int64_t>(rng() % 1001) - 500;
      nets.emplace_back(fmt::format("k{:02}", i), v);
      sum += v;
    }
    // The last person takes the negated sum of the others, so every night adds up to zero and can
    // be settled completely.
    nets.emplace_back("k99", -sum);
    auto bs = balances(nets);
    auto got = settleBalances(bs);
    std::vector<LedgerTransfer> ts = got.value_or(std::vector<LedgerTransfer>{});
    std::size_t open = 0;
    for (const auto& b : bs) open += b.Net != 0 ? 1 : 0;
    EXPECT_TRUE(settlesExactly(bs, ts)) << trial;
    // Each payment can close at least one balance and the last one closes two, hence one fewer
    // than the open balances. With none open the bound is 0, and handling that apart keeps the
    // unsigned subtraction from wrapping.
    EXPECT_LE(ts.size(), open == 0 ? 0 : open - 1) << trial;
    EXPECT_LE(ts.size(), settleBalancesGreedy(bs).size()) << trial;
  }
}

// The three nets add up to exactly 0, but the size of kMin is one more than an int64 can hold. A
// pays B kMax and must still owe the remaining 1 to C; negating kMin in 64 bits would lose it.
TEST(SettleBalances, ExtremeNetsStayExact) {
  auto bs = balances({{"A", kMin}, {"B", kMax}, {"C", 1}});
  auto got = settleBalances(bs);
  EXPECT_EQ(describe(got), (std::vector<std::string>{fmt::format("A>B {}", kMax), "A>C 1"}));
}

// ---- texts -----------------------------------------------------------------------------

TEST(LedgerText, Amounts) {
  // Decimals appear only as far as needed: 200 gives "2", 150 gives "1.5" and 105 keeps both
  // places as "1.05". Zero has no sign even in the signed form, and kMin must print although its
  // size does not fit an int64.
  struct Case {
    std::int64_t amount;
    const char* plain;
    const char* signed_;
  };
  const std::vector<Case> cases = {
      {150, "1.5", "+1.5"},   {105, "1.05", "+1.05"}, {123, "1.23", "+1.23"},  {200, "2", "+2"},
      {0, "0", "0"},          {7, "0.07", "+0.07"},   {-5, "-0.05", "-0.05"},  {-250, "-2.5", "-2.5"},
      {-100, "-1", "-1"},     {-150, "-1.5", "-1.5"}, {1'000'000, "10000", "+10000"},
      {kMax, "92233720368547758.07", "+92233720368547758.07"},
      {kMin, "-92233720368547758.08", "-92233720368547758.08"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLedgerAmount(c.amount), c.plain) << c.amount;
    EXPECT_EQ(formatSignedLedgerAmount(c.amount), c.signed_) << c.amount;
  }
}

// The formatter prints what it is given and does not check that transfers match balances: C stands
// at -200 here but pays 250 and 5.
TEST(LedgerText, NightSummary) {
  const LedgerRule r{"金币", 100, 100, false};
  const std::vector<LedgerBalance> bs = {{"k:a", "A", 3, 200}, {"k:b", "B", 3, 0}, {"k:c", "C", 3, -200}};
  const std::vector<LedgerTransfer> ts = {{"k:c", "C", "k:a", "A", 250}, {"k:c", "C", "k:b", "B", 5}};
  EXPECT_EQ(formatNightLedgerText("2026-12-19", r, 3, bs, ts),
            "【今晚算分 · 12-19 · 共 3 局 · 单位：金币】\n"
            "今晚净分：A +2、B 0、C -2\n"
            "散场清分（2 步）：C → A 2.5金币；C → B 0.05金币");
  // A full date is shortened to month and day, while "12-19" is not one and drops out of the
  // header. Without transfers the last line says that everyone is even.
  EXPECT_EQ(formatNightLedgerText("12-19", r, 1, {{"k:a", "A", 1, 0}}, std::nullopt),
            "【今晚算分 · 共 1 局 · 单位：金币】\n"
            "今晚净分：A 0\n"
            "散场清分：大家持平，无需清分");
  // Zero rounds give no text, even with balances and transfers at hand.
  EXPECT_EQ(formatNightLedgerText("2026-12-19", r, 0, bs, ts), "");
}

}  // namespace
}  // namespace vt::damage
