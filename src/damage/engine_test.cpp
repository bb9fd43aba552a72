#include "damage/engine.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "damage/ledger.h"
#include "damage/night.h"
#include "damage/session_file.h"
#include "damage/test_support.h"
#include "platform/localtime.h"

namespace vt::damage {
namespace {

TimePoint localTime(int y, int mo, int d, int h, int mi) {
  return vt::platform::fromLocal({.year = y, .month = mo, .day = d, .hour = h, .minute = mi});
}

std::vector<std::string> idsOf(const std::vector<Player>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.ID);
  return out;
}

Player named(std::string id, std::string name) {
  Player p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  return p;
}

// ---- construction -----------------------------------------------------------

void expectWaitingRoster(Engine& e) {
  std::shared_lock lock(core(e).mu);
  ASSERT_EQ(core(e).night.players.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    const Player& p = core(e).night.players[i];
    SCOPED_TRACE(p.ID);
    EXPECT_EQ(p.ID, "slot_" + std::to_string(i + 1));
    EXPECT_EQ(p.Name, std::to_string(i + 1) + "号玩家");
    EXPECT_EQ(p.IsHost, i == 0);
    EXPECT_EQ(p.AvatarColor, avatarPalette[i]);
    EXPECT_EQ(p.Factor, 100);
    EXPECT_TRUE(p.PUUID.empty() && p.GameName.empty() && p.CustomName.empty());
  }
  EXPECT_EQ(core(e).night.mode, "2+2+1");
  EXPECT_EQ(core(e).night.rosterSource, "manual");
  EXPECT_FALSE(core(e).night.groupsLocked);
  ASSERT_EQ(core(e).night.groups.size(), 3u);
  EXPECT_EQ(core(e).night.groups[0].ID, "A");
  EXPECT_EQ(core(e).night.groups[0].PlayerIDs, (std::vector<std::string>{"slot_1", "slot_2"}));
  EXPECT_EQ(core(e).night.groups[1].ID, "B");
  EXPECT_EQ(core(e).night.groups[1].Multiplier, 2);
  EXPECT_EQ(core(e).night.groups[1].PlayerIDs, (std::vector<std::string>{"slot_3"}));
  EXPECT_EQ(core(e).night.groups[2].ID, "C");
  EXPECT_EQ(core(e).night.groups[2].PlayerIDs, (std::vector<std::string>{"slot_4", "slot_5"}));
  EXPECT_EQ(core(e).modeFormulaLocked(),
            "212 · A组(1-2楼求和) vs B组(3楼单人×2) vs C组(4-5楼求和) · 最低组向最高组记分、中间组持平 · "
            "个人计分 = 原始伤害 × 个人系数");
}

TEST(EngineConstruction, EmptyFolderSeatsFiveWaitingPlayersWithoutWriting) {
  TempDir dir;
  Engine e("  acct-1 ", dir.file("damage_session.json"), dir.file("remarks.json"), false);

  expectWaitingRoster(e);
  EXPECT_EQ(e.Rev(), 1u);
  EXPECT_FALSE(e.Changes().pending());
  EXPECT_EQ(e.AccountID(), "acct-1");
  EXPECT_FALSE(e.IsReadOnly());
  EXPECT_EQ(e.StoragePath(), dir.file("damage_session.json"));
  EXPECT_EQ(freshSnapshot(e).LedgerRule, DefaultLedgerRule());
  EXPECT_FALSE(e.Instance().empty());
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
  Engine e("acct", dir.file("damage_session.json"), "", true);
  std::shared_lock lock(core(e).mu);
  EXPECT_TRUE(core(e).night.players.empty());
  EXPECT_TRUE(core(e).night.groups.empty());
  EXPECT_EQ(core(e).night.rosterSource, "lcu");
  EXPECT_FALSE(core(e).lcuRosterUnconfirmed);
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
  {
    std::unique_lock lock(core(e).mu);
    core(e).bumpLocked();
    core(e).bumpLocked();
  }
  EXPECT_EQ(e.Rev(), 3u);
  EXPECT_TRUE(e.Changes().tryConsume());
  EXPECT_FALSE(e.Changes().tryConsume());
}

TEST(EngineRevision, ReadOnlyFlagBumpsOnlyWhenItChanges) {
  TempDir dir;
  Engine e("", dir.file("damage_session.json"), "", false);
  e.SetReadOnly(true);
  e.SetReadOnly(true);
  EXPECT_TRUE(e.IsReadOnly());
  EXPECT_EQ(e.Rev(), 2u);
  e.SetReadOnly(false);
  EXPECT_EQ(e.Rev(), 3u);
  // Only shown; nothing is written for it.
  EXPECT_TRUE(fileNames(dir.path()).empty());
}

TEST(EngineRevision, NextIDsCountUpInTheLastPart) {
  Engine e("", "", "", false);
  std::unique_lock lock(core(e).mu);
  const std::string a = core(e).nextIDLocked("hook");
  const std::string b = core(e).nextIDLocked("hook");
  const std::string c = core(e).nextIDLocked("round_3");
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
  EXPECT_EQ(pc, "round_3");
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
    e.SetIDSource([&n](std::string_view prefix) { return fmt::format("{}-t{}", prefix, ++n); });
    EXPECT_TRUE(e.SetManualRoster({"A", "B", "C", "D", "E", "F", "G", "H"}, 0));
    EXPECT_TRUE(e.ShuffleGroups());
    std::vector<ManualSettlePlayer> typed;
    for (const Player& p : e.Snapshot().Players) typed.push_back({.PlayerID = p.ID, .RawDamage = 1000});
    auto round = e.SettleManual(ManualSettleInput{.Players = typed});
    EXPECT_TRUE(round);
    auto hook = e.AddHookWithOptions(typed[0].PlayerID, typed[1].PlayerID, 100, 100, false, false, "");
    EXPECT_TRUE(hook);
    const StateSnapshot snap = e.Snapshot();
    e.SetIDSource({});
    return std::tuple{snap.Groups, round ? round->ID : "", hook ? hook->ID : ""};
  };
  const auto [groupsA, roundA, hookA] = playNight(42);
  const auto [groupsB, roundB, hookB] = playNight(42);
  EXPECT_EQ(groupsA, groupsB);
  EXPECT_EQ(roundA, "round_1-t1");
  EXPECT_EQ(roundB, roundA);
  EXPECT_EQ(hookA, "hook-t2");
  EXPECT_EQ(hookB, hookA);

  // Another seed draws another layout (for these eight players, the chance
  // of the same one is below one in a thousand).
  bool differs = false;
  for (std::int64_t seed = 1; seed <= 3 && !differs; ++seed) differs = std::get<0>(playNight(seed)) != groupsA;
  EXPECT_TRUE(differs);
}

TEST(EngineRevision, ActivePlayersSkipOutsidersInRosterOrder) {
  Engine e("", "", "", false);
  std::unique_lock lock(core(e).mu);
  core(e).night.players = {named("a", "A"), named("b", "B"), named("c", "C")};
  core(e).night.players[1].Excluded = true;
  EXPECT_EQ(idsOf(core(e).activePlayersLocked()), (std::vector<std::string>{"a", "c"}));
}

// ---- account switch ---------------------------------------------------------

void writeSession(const std::string& path, const persistedSession& s) {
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

  Engine e("a", a.file("damage_session.json"), a.file("remarks.json"), false);
  {
    std::unique_lock lock(core(e).mu);
    core(e).night.factorMemory["name:old"] = 300;
    core(e).tableSwitchDismissedSig = "old";
    core(e).night.ledgerRule.MainStake = 500;
    core(e).recordPersistFailureLocked("session", Error("disk full"));
  }
  e.SetReadOnly(true);
  const auto revBefore = e.Rev();

  e.SwitchAccountStorage(" b ", b.file("damage_session.json"), "", true);

  EXPECT_EQ(e.Rev(), revBefore + 1);
  EXPECT_EQ(e.AccountID(), "b");
  EXPECT_FALSE(e.IsReadOnly());
  EXPECT_TRUE(e.IsLCURosterUnconfirmed());
  EXPECT_EQ(e.Mode(), "solo");
  EXPECT_FALSE(e.LastPersistError());
  std::shared_lock lock(core(e).mu);
  EXPECT_EQ(core(e).remarksPath, a.file("remarks.json")) << "an empty remarks path keeps the old one";
  EXPECT_EQ(idsOf(core(e).night.players), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(core(e).lobbySig, "sig-b");
  EXPECT_FALSE(core(e).night.factorMemory.contains("name:old"));
  EXPECT_TRUE(core(e).tableSwitchDismissedSig.empty());
  EXPECT_EQ(core(e).night.ledgerRule, DefaultLedgerRule());
  // The switch itself writes nothing.
  EXPECT_TRUE(fileNames(a.path()).empty());
  EXPECT_EQ(fileNames(b.path()), (std::vector<std::string>{"damage_session.json"}));
}

TEST(EngineSwitch, ToAnEmptyManualWorkspaceSeatsTheWaitingRoster) {
  TempDir a;
  TempDir b;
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
  stored.History = {RoundResult{.ID = "r1", .RoundNumber = 1, .CreatedAt = "21:00"}};
  stored.SessionDate = "2026-12-19";
  writeSession(b.file("damage_session.json"), stored);

  Engine e("a", a.file("damage_session.json"), "", false);
  FactorVote vote;
  vote.ID = "vote_1";
  {
    std::unique_lock lock(core(e).mu);
    core(e).stashRealSessionLocked();
    core(e).isDemo = true;
    core(e).demoPreset = "solo";
    core(e).night.mode = "solo";
    core(e).night.rosterSource = "demo";
    core(e).night.players = {named("demo1", "Demo")};
    core(e).night.groups = {Group{.ID = "P1", .PlayerIDs = {"demo1"}}};
    core(e).night.history = {RoundResult{.ID = "demo_round"}};
    core(e).night.activeRoundID = "demo_round";
    core(e).activeVote = vote;
  }

  e.SwitchAccountStorage("b", b.file("damage_session.json"), "", false);

  std::shared_lock lock(core(e).mu);
  EXPECT_TRUE(core(e).isDemo);
  EXPECT_EQ(core(e).demoPreset, "solo");
  EXPECT_EQ(core(e).night.mode, "solo");
  EXPECT_EQ(core(e).night.rosterSource, "demo");
  EXPECT_EQ(idsOf(core(e).night.players), (std::vector<std::string>{"demo1"}));
  EXPECT_EQ(core(e).night.activeRoundID, "demo_round");
  ASSERT_TRUE(core(e).activeVote);
  EXPECT_EQ(core(e).activeVote->ID, "vote_1");
  ASSERT_TRUE(core(e).realStash);
  EXPECT_EQ(idsOf(core(e).realStash->players), (std::vector<std::string>{"real1"}));
  EXPECT_EQ(core(e).realStash->rosterSource, "manual");
  EXPECT_EQ(core(e).realStash->activeRoundID, "r1");
  EXPECT_EQ(core(e).realStash->sessionDate, "2026-12-19");
  // Fields that are never stashed are those just loaded.
  EXPECT_EQ(core(e).night.sessionDate, "2026-12-19");
}

// ---- demo stash ---------------------------------------------------------------

TEST(EngineDemoStash, KeepsTheRealSessionOnlyOnce) {
  Engine e("", "", "", false);
  std::unique_lock lock(core(e).mu);
  core(e).night.players = {named("x", "Xiao")};
  core(e).night.players[0].Factor = 250;
  core(e).night.players[0].CustomName = "小X";
  core(e).night.players[0].Excluded = true;
  core(e).night.history = {RoundResult{.ID = "r1"}};
  core(e).night.activeRoundID = "r1";
  core(e).night.overnightDismissedDate = "2026-12-18";
  core(e).stashRealSessionLocked();

  ASSERT_TRUE(core(e).realStash);
  EXPECT_EQ(core(e).realStash->players, core(e).night.players);
  EXPECT_EQ(core(e).realStash->groups, core(e).night.groups);
  EXPECT_EQ(core(e).realStash->activeRoundID, "r1");
  EXPECT_EQ(core(e).realStash->overnightDismissedDate, "2026-12-18");
  // The memories were brought up to date from the roster before the copy.
  EXPECT_EQ(core(e).realStash->factorMemory.at("name:xiao"), 250);
  EXPECT_EQ(core(e).realStash->aliasMemory.at("id:x"), "小X");
  EXPECT_TRUE(core(e).realStash->excludedMemory.at("id:x"));

  // A second stash, or one taken while a demo shows, never replaces it.
  core(e).night.players = {named("demo", "Demo")};
  core(e).stashRealSessionLocked();
  EXPECT_EQ(idsOf(core(e).realStash->players), (std::vector<std::string>{"x"}));
  core(e).realStash.reset();
  core(e).isDemo = true;
  core(e).stashRealSessionLocked();
  EXPECT_FALSE(core(e).realStash);
}

// ---- persist failures -------------------------------------------------------

TEST(EnginePersistFailures, NewestKindIsShownUntilItsKindSucceeds) {
  Engine e("", "", "", false);
  TimePoint t = fromUnixMillis(1'000'000);
  e.SetNowFn([&t] { return t; });
  std::unique_lock lock(core(e).mu);
  core(e).recordPersistFailureLocked("session", Error("no space left on device"));
  t += std::chrono::seconds(5);
  core(e).recordPersistFailureLocked("remarks", Error("read-only file system"));
  lock.unlock();

  auto last = e.LastPersistError();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->what, "remarks");
  EXPECT_EQ(last->message, "read-only file system");
  EXPECT_EQ(last->at, t);

  lock.lock();
  core(e).clearPersistFailureLocked("remarks");
  lock.unlock();
  last = e.LastPersistError();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->what, "session");

  lock.lock();
  core(e).clearPersistFailureLocked("session");
  core(e).clearPersistFailureLocked("archive");  // never failed: nothing to clear
  lock.unlock();
  EXPECT_FALSE(e.LastPersistError());
}

// ---- factors ----------------------------------------------------------------

TEST(EngineFactors, ClampAndFormat) {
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
  for (const auto& c : cases) {
    EXPECT_EQ(gameNightDate(c.at), c.want);
    EXPECT_EQ(GameNightDate(c.at), c.want);
  }
}

TEST(GameNight, EngineClockFollowsTheInjectedTime) {
  ScopedTZ tz{kChinaTZ};
  Engine e("", "", "", false);
  const TimePoint fixed = localTime(2026, 12, 20, 2, 30);
  e.SetNowFn([fixed] { return fixed; });
  std::shared_lock lock(core(e).mu);
  EXPECT_EQ(core(e).now(), fixed);
  EXPECT_EQ(core(e).todayDateStr(), "2026-12-19");
}

}  // namespace
}  // namespace vt::damage
