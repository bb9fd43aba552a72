/*
 * Drives a damage engine through its public operations and checks what a caller can then observe:
 * the snapshot, the revision, the change signal, the last save failure and the files left in a
 * temporary folder. Stored nights are written to disk before an engine is built on them or
 * switched to them, so loading runs as it would in use. Clock, seed and id source are injected
 * before the operation that reads them. Helpers such as `memories`, `marks` and `dropDemoStash`
 * reach the state that the snapshot does not serve for here, while the factor, stake rule and
 * night date rules are called directly as plain functions.
 */
#include "damage/engine.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "damage/night/ledger.h"
#include "damage/roster/modes.h"
#include "damage/night/night.h"
#include "damage/files/saver.h"
#include "damage/files/session_file.h"
#include "damage_support/test_support.h"
#include "platform/localtime.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;

// Reads the wall time in the process's current zone, so a test that compares dates has to install
// its ScopedTZ before calling this.
TimePoint localTime(int y, int mo, int d, int h, int mi) {
  return vt::platform::fromLocal({.year = y, .month = mo, .day = d, .hour = h, .minute = mi});
}

std::vector<std::string> idsOf(const std::vector<Player>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.ID);
  return out;
}

// Everything but the id and name keeps its default. With no account identity on the seat, the
// memories checked below are keyed by what is left, such as "name:xiao" and "id:x".
Player named(std::string id, std::string name) {
  Player p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  return p;
}

// ---- construction -----------------------------------------------------------

void expectWaitingRoster(const Engine& e) {
  // A failed ASSERT in this helper leaves only the helper, and the calling test goes on. The size
  // checks are fatal because the indexing after them would otherwise run past the end.
  const StateSnapshot s = freshSnapshot(e);
  ASSERT_EQ(s.Players.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    const Player& p = s.Players[i];
    SCOPED_TRACE(p.ID);
    EXPECT_EQ(p.ID, "slot_" + std::to_string(i + 1));
    EXPECT_EQ(p.Name, std::to_string(i + 1) + "号玩家");
    EXPECT_EQ(p.IsHost, i == 0);
    EXPECT_EQ(p.AvatarColor, avatarPalette[i]);
    EXPECT_EQ(p.Factor, 100);
    EXPECT_TRUE(p.PUUID.empty() && p.GameName.empty() && p.CustomName.empty());
  }
  EXPECT_EQ(s.Mode, "2+2+1");
  EXPECT_EQ(s.RosterSource, "manual");
  EXPECT_FALSE(s.GroupsLocked);
  ASSERT_EQ(s.Groups.size(), 3u);
  EXPECT_EQ(s.Groups[0].ID, "A");
  // Five seats split by floor into 1-2, 3 and 4-5. The lone third seat has multiplier 2, which is
  // how one player's damage is set against the sum of two.
  EXPECT_EQ(s.Groups[0].PlayerIDs, (std::vector<std::string>{"slot_1", "slot_2"}));
  EXPECT_EQ(s.Groups[1].ID, "B");
  EXPECT_EQ(s.Groups[1].Multiplier, 2);
  EXPECT_EQ(s.Groups[1].PlayerIDs, (std::vector<std::string>{"slot_3"}));
  EXPECT_EQ(s.Groups[2].ID, "C");
  EXPECT_EQ(s.Groups[2].PlayerIDs, (std::vector<std::string>{"slot_4", "slot_5"}));
  EXPECT_EQ(s.ModeFormula,
            "212 · A组(1-2楼求和) vs B组(3楼单人×2) vs C组(4-5楼求和) · 最低组向最高组记分、中间组持平 · "
            "个人计分 = 原始伤害 × 个人系数");
}

TEST(EngineConstruction, EmptyFolderSeatsFiveWaitingPlayersWithoutWriting) {
  TempDir dir;
  // The spaces around the account id are deliberate: AccountID() below must return it trimmed.
  Engine e("  acct-1 ", dir.file("damage_session.json"), dir.file("remarks.json"), false);

  expectWaitingRoster(e);
  // Seating the default roster is part of construction, not a change: the revision keeps its
  // starting value of 1 and no signal is raised for a listener to consume.
  EXPECT_EQ(e.Rev(), 1u);
  EXPECT_FALSE(e.Changes().pending());
  EXPECT_EQ(e.AccountID(), "acct-1");
  EXPECT_FALSE(e.IsReadOnly());
  EXPECT_EQ(e.StoragePath(), dir.file("damage_session.json"));
  EXPECT_EQ(freshSnapshot(e).LedgerRule, DefaultLedgerRule());
  EXPECT_FALSE(e.Instance().empty());
  // An empty string would pass this search too, which is why emptiness is checked separately
  // above. The id must be lowercase hex without a leading zero.
  EXPECT_EQ(e.Instance().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(e.Instance()[0], '0');
  // The seats reach the disk with the first persisted change, not before.
  EXPECT_TRUE(fileNames(dir.path()).empty());
  EXPECT_FALSE(e.LastPersistError());
}

TEST(EngineConstruction, WithoutAnyPathStillSeatsTheWaitingRoster) {
  Engine e("", "", "", false);
  expectWaitingRoster(e);
  EXPECT_EQ(e.Rev(), 1u);
}

TEST(EngineConstruction, GameClientRosterStartsEmpty) {
  TempDir dir;
  // The last argument selects the game client as the roster's source. Placeholder seats would then
  // stand in for real players, so the roster and its groups stay empty.
  Engine e("acct", dir.file("damage_session.json"), "", true);
  const StateSnapshot s = freshSnapshot(e);
  EXPECT_TRUE(s.Players.empty());
  EXPECT_TRUE(s.Groups.empty());
  EXPECT_EQ(s.RosterSource, "lcu");
  // Nothing was loaded, so there is no roster to confirm. The account switch test below shows the
  // opposite case, where stored client players set this mark.
  EXPECT_FALSE(e.IsLCURosterUnconfirmed());
}

TEST(EngineConstruction, FactoryGivesTheSameEngine) {
  auto e = std::make_unique<Engine>(" x ", "", "", false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->AccountID(), "x");
  EXPECT_EQ(e->Mode(), "2+2+1");
}

// ---- revision and change signal ---------------------------------------------

TEST(EngineRevision, BurstOfChangesLeavesOnePendingSignal) {
  Engine e("", "", "", false);
  e.SetReadOnly(true);
  e.SetReadOnly(false);
  // Revisions count each change, 1 to 2 to 3, while the signal only remembers that something
  // changed. A listener therefore has to read the current state after waking, not count wake-ups.
  EXPECT_EQ(e.Rev(), 3u);
  EXPECT_TRUE(e.Changes().tryConsume());
  EXPECT_FALSE(e.Changes().tryConsume());
}

TEST(EngineRevision, ReadOnlyFlagBumpsOnlyWhenItChanges) {
  TempDir dir;
  Engine e("", dir.file("damage_session.json"), "", false);
  e.SetReadOnly(true);
  // Setting the value it already has must not bump: the revision goes 1, 2, 2 here and reaches 3
  // only when the flag is cleared.
  e.SetReadOnly(true);
  EXPECT_TRUE(e.IsReadOnly());
  EXPECT_EQ(e.Rev(), 2u);
  e.SetReadOnly(false);
  EXPECT_EQ(e.Rev(), 3u);
  // Only shown; nothing is written for it.
  EXPECT_TRUE(fileNames(dir.path()).empty());
}

TEST(EngineRevision, NextIDsCountUpInTheLastPart) {
  // The waiting seats, with the engine's own id source.
  Engine e("", "", "", false);
  auto hookA = e.AddHookWithOptions("slot_1", "slot_2", 100, 100, false, false, "");
  auto hookB = e.AddHookWithOptions("slot_3", "slot_4", 100, 100, false, false, "");
  auto round = e.SettleManual(typedDamage(e, {1000, 2000, 3000, 4000, 5000}));
  // The results are dereferenced right below, so a refused hook or settlement has to end the test
  // here.
  ASSERT_TRUE(hookA && hookB && round);
  const std::string a = hookA->ID;
  const std::string b = hookB->ID;
  const std::string c = round->ID;
  // Splits from the right because the prefix may itself hold an underscore. For "round_1_1700_3"
  // the last one is at 12 and the one before at 7, giving prefix "round_1", clock 1700 and count
  // 3.
  auto parts = [](const std::string& id) {
    const auto last = id.rfind('_');
    const auto mid = id.rfind('_', last - 1);
    return std::tuple{id.substr(0, mid), std::stoll(id.substr(mid + 1, last - mid - 1)),
                      std::stoull(id.substr(last + 1))};
  };
  auto [pa, na, sa] = parts(a);
  auto [pb, nb, sb] = parts(b);
  auto [pc, nc, sc] = parts(c);
  EXPECT_NE(a, b);
  EXPECT_EQ(pa, "hook");
  EXPECT_EQ(pc, "round_1");
  // One counter serves every prefix, so the two hooks and the round take consecutive numbers. The
  // count is what keeps ids apart, since two clock readings may be equal, hence the LE on the
  // clock part below.
  EXPECT_EQ(sb, sa + 1);
  EXPECT_EQ(sc, sb + 1);
  EXPECT_GT(na, 0);
  EXPECT_LE(na, nb);
}

// A night played twice on engines with the same seed, clock and id source
// comes out the same: the shuffle draws the same layout and every id is the
// injected one.
TEST(EngineSeams, SeedAndIDSourceMakeANightRepeatable) {
  auto playNight = [](std::int64_t seed) {
    Engine e("", "", "", false);
    e.SetNowFn([] { return TimePoint(std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + std::chrono::hours{13}); });
    e.SetSeed(seed);
    int n = 0;
    // The source counts in a local captured by reference, so every night starts again at 1 and
    // equal ids mean equal draws in equal order.
    e.SetIDSource([&n](std::string_view prefix) { return fmt::format("{}-t{}", prefix, ++n); });
    // The checks in this lambda are EXPECT because a fatal assertion can only return from a void
    // function, and this one returns a tuple.
    EXPECT_TRUE(e.SetManualRoster({"A", "B", "C", "D", "E", "F", "G", "H"}, 0));
    EXPECT_TRUE(e.ShuffleGroups());
    std::vector<ManualSettlePlayer> typed;
    for (const Player& p : e.Snapshot().Players) typed.push_back({.PlayerID = p.ID, .RawDamage = 1000});
    auto round = e.SettleManual(ManualSettleInput{.Players = typed});
    EXPECT_TRUE(round);
    auto hook = e.AddHookWithOptions(typed[0].PlayerID, typed[1].PlayerID, 100, 100, false, false, "");
    EXPECT_TRUE(hook);
    const StateSnapshot snap = e.Snapshot();
    // `n` is declared after the engine and so is destroyed before it. Clearing the source first
    // keeps the engine from holding a reference to a dead counter.
    e.SetIDSource({});
    return std::tuple{snap.Groups, round ? round->ID : "", hook ? hook->ID : ""};
  };
  const auto [groupsA, roundA, hookA] = playNight(42);
  const auto [groupsB, roundB, hookB] = playNight(42);
  EXPECT_EQ(groupsA, groupsB);
  // The round gets the first id, so neither seating the roster nor shuffling draws from the
  // source. A step that starts to draw one would shift this number and the hook's.
  EXPECT_EQ(roundA, "round_1-t1");
  EXPECT_EQ(roundB, roundA);
  EXPECT_EQ(hookA, "hook-t2");
  EXPECT_EQ(hookB, hookA);

  // Another seed draws another layout (for these eight players, the chance
  // of the same one is below one in a thousand).
  bool differs = false;
  // Stops at the first seed whose groups differ, so one chance match with seed 42 does not fail
  // the test.
  for (std::int64_t seed = 1; seed <= 3 && !differs; ++seed) differs = std::get<0>(playNight(seed)) != groupsA;
  EXPECT_TRUE(differs);
}

TEST(EngineRevision, ActivePlayersSkipOutsidersInRosterOrder) {
  std::vector<Player> roster = {named("a", "A"), named("b", "B"), named("c", "C")};
  roster[1].Excluded = true;
  EXPECT_EQ(idsOf(countedPlayers(roster)), (std::vector<std::string>{"a", "c"}));
}

// ---- account switch ---------------------------------------------------------

void writeSession(const std::string& path, const persistedSession& s) {
  // Binary mode keeps the encoded bytes as they are. The temporary stream is closed at the end of
  // the statement, so an engine built next reads a complete file. The parent folder must already
  // exist, as a stream does not create it.
  std::ofstream(path, std::ios::binary) << encodeSessionFile(s);
}

TEST(EngineSwitch, LoadsTheNewWorkspaceAndResetsTheOld) {
  TempDir a;
  TempDir b;
  persistedSession stored;
  stored.Mode = "solo";
  stored.RosterSource = "lcu";
  stored.Players = {named("p1", "Alpha"), named("p2", "Beta")};
  stored.LobbySig = "sig-b";
  writeSession(b.file("damage_session.json"), stored);

  // Workspace a remembers a factor and a dismissed prompt; its folder is
  // then taken by a file, so that its next save fails.
  const fs::path folderA = a.path() / "ws";
  writeStoredNight(folderA / "damage_session.json",
                   persistedSession{.Players = waitingSeats(), .FactorMemory = {{"name:old", 300}},
                                    .TableSwitchDismissedSig = "old"});
  Engine e("a", (folderA / "damage_session.json").string(), a.file("remarks.json"), false);
  // Proves that the old workspace's state was really loaded. Without this, its absence after the
  // switch would show nothing.
  ASSERT_EQ(memories(e).factors.count("name:old"), 1u);
  ASSERT_EQ(marks(e).tableSwitchDismissedSig, "old");
  fs::remove_all(folderA);
  // A regular file where the folder should be makes every write below it fail, whatever rights the
  // test runs with, which changed permissions would not ensure.
  writeFile(folderA, "taken");
  LedgerRule rule = DefaultLedgerRule();
  rule.MainStake = 500;
  e.SetLedgerRule(rule);
  // The new stake applies in memory although its save failed. The switch then has both a changed
  // rule and a recorded failure to leave behind.
  ASSERT_EQ(e.Snapshot().LedgerRule.MainStake, 500);
  ASSERT_TRUE(e.LastPersistError());
  e.SetReadOnly(true);
  const auto revBefore = e.Rev();

  // The padded id must be trimmed, the empty remarks path means keep the current one, and the last
  // argument marks the new workspace as fed by the game client.
  e.SwitchAccountStorage(" b ", b.file("damage_session.json"), "", true);

  // Mode, roster, memories and flags all change, yet the switch counts as a single revision.
  EXPECT_EQ(e.Rev(), revBefore + 1);
  EXPECT_EQ(e.AccountID(), "b");
  EXPECT_FALSE(e.IsReadOnly());
  // These players came from the file, not from the running client, so the roster is held as
  // unconfirmed.
  EXPECT_TRUE(e.IsLCURosterUnconfirmed());
  EXPECT_EQ(e.Mode(), "solo");
  // The failure belonged to workspace a's file and must not be shown against b.
  EXPECT_FALSE(e.LastPersistError());
  EXPECT_EQ(idsOf(freshSnapshot(e).Players), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(marks(e).lobbySig, "sig-b");
  EXPECT_FALSE(memories(e).factors.contains("name:old"));
  EXPECT_TRUE(marks(e).tableSwitchDismissedSig.empty());
  EXPECT_EQ(freshSnapshot(e).LedgerRule, DefaultLedgerRule());
  // The switch itself writes nothing.
  EXPECT_EQ(fileNames(a.path()), (std::vector<std::string>{"ws"}));
  EXPECT_EQ(readFile(folderA), "taken");
  EXPECT_EQ(fileNames(b.path()), (std::vector<std::string>{"damage_session.json"}));

  // An empty remarks path keeps the old one: b's remarks go to a's file.
  ASSERT_TRUE(e.SetAccountRemark("6f1c2a4e-8b3d-4c9e-a1f0-2d7e5b9c8a31", "", "老王"));
  EXPECT_NE(readFile(a.file("remarks.json")).find("老王"), std::string::npos);
}

TEST(EngineSwitch, ToAnEmptyManualWorkspaceSeatsTheWaitingRoster) {
  TempDir a;
  TempDir b;
  // Starts as a client workspace with no seats, so the five seats expected below can only come
  // from the switch.
  Engine e("a", a.file("damage_session.json"), "", true);
  e.SwitchAccountStorage("manual", b.file("damage_session.json"), "", false);
  expectWaitingRoster(e);
  EXPECT_FALSE(e.IsLCURosterUnconfirmed());
}

TEST(EngineSwitch, DemoStaysOnScreenAndTheNewWorkspaceIsStashed) {
  TempDir a;
  TempDir b;
  persistedSession stored;
  stored.Players = {named("real1", "Real One")};
  // No active round is set in the stored session. That "r1" is shown after leaving the demo comes
  // from loading, which picks it from the history.
  stored.History = {RoundResult{.ID = "r1", .RoundNumber = 1, .CreatedAt = "21:00"}};
  stored.SessionDate = "2026-12-19";
  writeSession(b.file("damage_session.json"), stored);

  Engine e("a", a.file("damage_session.json"), "", false);
  ASSERT_TRUE(e.LoadDemoPreset("solo"));
  e.OpenDemoVote();
  // Taken before the switch as the reference for the demo's stage: mode, roster source, players,
  // shown round and open vote must all survive it.
  const StateSnapshot shown = freshSnapshot(e);
  ASSERT_TRUE(shown.ActiveVote);
  ASSERT_FALSE(shown.ActiveRoundID.empty());

  e.SwitchAccountStorage("b", b.file("damage_session.json"), "", false);

  const StateSnapshot s = freshSnapshot(e);
  EXPECT_TRUE(s.IsDemo);
  EXPECT_EQ(s.DemoPreset, "solo");
  EXPECT_EQ(s.Mode, shown.Mode);
  EXPECT_EQ(s.RosterSource, shown.RosterSource);
  EXPECT_EQ(s.Players, shown.Players);
  EXPECT_EQ(s.ActiveRoundID, shown.ActiveRoundID);
  ASSERT_TRUE(s.ActiveVote);
  EXPECT_EQ(s.ActiveVote->ID, shown.ActiveVote->ID);
  // What is not the demo's stage is the workspace just loaded.
  EXPECT_EQ(marks(e).sessionDate, "2026-12-19");

  // Behind the demo waits b's real night.
  ASSERT_TRUE(e.ExitDemo());
  const StateSnapshot real = freshSnapshot(e);
  EXPECT_EQ(idsOf(real.Players), (std::vector<std::string>{"real1"}));
  EXPECT_EQ(real.RosterSource, "manual");
  EXPECT_EQ(real.ActiveRoundID, "r1");
  EXPECT_EQ(marks(e).sessionDate, "2026-12-19");
}

// ---- demo stash ---------------------------------------------------------------

TEST(EngineDemoStash, KeepsTheRealSessionOnlyOnce) {
  TempDir dir;
  writeSession(dir.file("damage_session.json"),
               persistedSession{.Players = {named("x", "Xiao")},
                                .History = {RoundResult{.ID = "r1", .RoundNumber = 1, .CreatedAt = "21:00"}},
                                .OvernightDismissedDate = "2026-12-18"});
  Engine e("", dir.file("damage_session.json"), "", false);
  // The seat's details changed without their memories: the stash must put
  // them away before it copies the night.
  editSeatsUnremembered(e, [](std::vector<Player>& seats) {
    seats[0].Factor = 250;
    seats[0].CustomName = "小X";
    seats[0].Excluded = true;
  });
  // A missing key reads as a zero factor here, which also differs from 250, so the check holds
  // whether or not the load remembered one.
  ASSERT_NE(memories(e).factors["name:xiao"], 250);
  ASSERT_FALSE(memories(e).remarks.contains("id:x"));
  const StateSnapshot before = freshSnapshot(e);
  ASSERT_EQ(before.ActiveRoundID, "r1");

  // A second stash, taken while a demo already shows, never replaces it.
  ASSERT_TRUE(e.LoadDemoPreset("solo"));
  ASSERT_TRUE(e.LoadDemoPreset("10p"));
  ASSERT_TRUE(e.ExitDemo());

  const StateSnapshot after = freshSnapshot(e);
  EXPECT_EQ(after.Players, before.Players);
  EXPECT_EQ(after.Groups, before.Groups);
  EXPECT_EQ(after.ActiveRoundID, "r1");
  EXPECT_EQ(marks(e).overnightDismissedDate, "2026-12-18");
  const Memories m = memories(e);
  // The factor is found under the lowercased name, while the remark and the exclusion are found
  // under the seat id.
  EXPECT_EQ(m.factors.at("name:xiao"), 250);
  EXPECT_EQ(m.remarks.at("id:x"), "小X");
  EXPECT_TRUE(m.excluded.at("id:x"));

  // Nor is one taken while a demo shows without a stash: the way out then
  // reads the workspace's file, not a demo night.
  ASSERT_TRUE(e.LoadDemoPreset("solo"));
  dropDemoStash(e);
  ASSERT_TRUE(e.LoadDemoPreset("10p"));
  ASSERT_TRUE(e.ExitDemo());
  EXPECT_EQ(idsOf(freshSnapshot(e).Players), (std::vector<std::string>{"x"}));
}

// ---- persist failures -------------------------------------------------------

TEST(EnginePersistFailures, NewestKindIsShownUntilItsKindSucceeds) {
  // The log holds an entry for each kind. Recording "remarks" later hides "session" without
  // dropping it, so clearing "remarks" brings the older failure back into view.
  FailureLog log;
  TimePoint t = fromUnixMillis(1'000'000);
  log.record("session", Error("no space left on device"), t);
  t += std::chrono::seconds(5);
  log.record("remarks", Error("read-only file system"), t);

  auto last = log.newest();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->what, "remarks");
  EXPECT_EQ(last->message, "read-only file system");
  EXPECT_EQ(last->at, t);

  log.clear("remarks");
  last = log.newest();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->what, "session");

  log.clear("session");
  log.clear("archive");  // never failed: nothing to clear
  EXPECT_FALSE(log.newest());
}

TEST(EnginePersistFailures, AFailedSaveIsShownUntilASaveSucceeds) {
  TempDir dir;
  const fs::path folder = dir.path() / "ws";
  TimePoint t = fromUnixMillis(1'000'000);
  Engine e("", (folder / "damage_session.json").string(), "", false);
  // Captured by reference, so advancing `t` moves the engine's clock, and the failure's time can
  // be compared exactly.
  e.SetNowFn([&t] { return t; });
  // The folder is taken by a file: the save cannot be written.
  writeFile(folder, "taken");
  e.SetLedgerRule(LedgerRule{.Unit = "元"});
  // Can be read at once because the operation waits for its save before it returns.
  auto last = e.LastPersistError();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->what, "session");
  EXPECT_EQ(last->at, t);

  // This removes the blocking file but creates no folder, so the next save has to succeed with
  // "ws" absent.
  fs::remove(folder);
  t += std::chrono::seconds(5);
  e.SetLedgerRule(LedgerRule{.Unit = "分"});
  EXPECT_FALSE(e.LastPersistError());
}

// ---- factors ----------------------------------------------------------------

TEST(EngineFactors, ClampAndFormat) {
  // The limits catch overflow: the smallest value has no positive counterpart in 64 bits, so
  // formatting must not simply negate it.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    Factor in;
    Factor clamped;
    const char* text;
  } cases[] = {
      {0, 100, "0.00"},
      {99, 100, "0.99"},
      {100, 100, "1.00"},
      {125, 125, "1.25"},
      {150, 150, "1.50"},
      {500, 500, "5.00"},
      {501, 500, "5.01"},
      {5, 100, "0.05"},
      {-5, 100, "-0.05"},
      {-150, 100, "-1.50"},
      {kMax, 500, "92233720368547758.07"},
      {kMin, 100, "-92233720368547758.08"},
  };
  // Factors are hundredths, clamped to 100 through 500, but formatting does not clamp: 501 becomes
  // 500 yet prints "5.01". For -5 the whole part is 0, so the sign has to be written separately to
  // give "-0.05".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clampFactor(c.in), c.clamped);
    EXPECT_EQ(FormatFactor(c.in), c.text);
  }
}

// ---- stake rule -------------------------------------------------------------

TEST(LedgerRuleNormalize, RepairsInsteadOfRefusing) {
  struct Case {
    const char* name;
    LedgerRule in;
    LedgerRule want;
  } cases[] = {
      {"defaults stay", DefaultLedgerRule(), {"分", 100, 100, false}},
      {"long unit is cut after trimming", {"  abcdef  ", 100, 100, true}, {"abcd", 100, 100, true}},
      {"cut counts code points", {"人民币元宝", 1, 2, false}, {"人民币元", 1, 2, false}},
      {"blank unit", {" \u3000 ", 100, 100, false}, {"分", 100, 100, false}},
      {"stakes clamped", {"元", -5, 20'000'000, false}, {"元", 0, 10'000'000, false}},
      {"extreme stakes",
       {"元", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), false},
       {"元", 0, 10'000'000, false}},
      {"bounds kept", {"元", 0, 10'000'000, false}, {"元", 0, 10'000'000, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalizeLedgerRule(c.in), c.want);
  }
}

// ---- game-night clock -------------------------------------------------------

TEST(GameNight, NightEndsAtSixInTheMorning) {
  // Has to come before the cases, since their times are converted while the array is being built.
  ScopedTZ tz{kChinaTZ};
  struct Case {
    TimePoint at;
    const char* want;
  } cases[] = {
      {localTime(2026, 12, 20, 5, 59), "2026-12-19"},
      {localTime(2026, 12, 20, 6, 0), "2026-12-20"},
      {localTime(2026, 12, 20, 23, 59), "2026-12-20"},
      {localTime(2027, 1, 1, 3, 0), "2026-12-31"},
      {localTime(2024, 3, 1, 1, 0), "2024-02-29"},
  };
  // 05:59 still belongs to the 19th and 06:00 opens the 20th. The last two cases step back over a
  // year's end and onto a leap day.
  for (const auto& c : cases) {
    // Both spellings are checked so that the two functions cannot drift apart.
    EXPECT_EQ(gameNightDate(c.at), c.want);
    EXPECT_EQ(GameNightDate(c.at), c.want);
  }
}

TEST(GameNight, EngineClockFollowsTheInjectedTime) {
  ScopedTZ tz{kChinaTZ};
  Engine e("", "", "", false);
  const TimePoint fixed = localTime(2026, 12, 20, 2, 30);
  e.SetNowFn([fixed] { return fixed; });
  auto round = e.SettleManual(typedDamage(e, {1000, 2000, 3000, 4000, 5000}));
  ASSERT_TRUE(round) << round.error().message;
  // The round keeps the exact instant, while its session date is the night's: 02:30 on the 20th is
  // before six and counts as the 19th. The engine's own session date must agree with the round's.
  EXPECT_EQ(round->PlayedAtMs, unixMillis(fixed));
  EXPECT_EQ(round->SessionDate, "2026-12-19");
  EXPECT_EQ(marks(e).sessionDate, "2026-12-19");
}

}  // namespace
}  // namespace vt::damage
