/*
 * Exercises the editing of stored rounds at two levels. The layout tests hand small built rounds
 * and groups straight to the pure layout functions and compare seats, multipliers and subtitles.
 * The engine tests seat a table by rewriting the stored session, settle typed damage into a round,
 * then exclude, restore or settle it again and compare the result with copies taken beforehand.
 * Most of them also compare the live table before and after, because an edit borrows the
 * settlement core and must leave mode, players, groups and hooks as they were. Players must be
 * seated before a round is settled, and expected group orders follow from the damage numbers the
 * fixture supplies.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "common/json.h"
#include "damage/engine.h"
#include "damage/roster/modes.h"
#include "damage/settle/round_edits.h"
#include "damage/roster/identity.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Given to p1 by seatFive, so a test can name him by account instead of by seat id. It also turns
// up in the memory key "puuid:" plus this text, so it has to pass as a PUUID for the account
// lookups to find it.
constexpr const char* kPUUID1 = "0f3a9c2e-1b4d-4e5f-8a6b-7c8d9e0f1a2b";

// Name and GameName start out equal and there is no PUUID, so such a player is known by seat id
// and name alone. The colour wraps at ten palette entries: 12 gives the same colour as 2.
Player player(std::string id, std::string name, std::size_t colour) {
  Player p;
  p.ID = std::move(id);
  p.Name = name;
  p.GameName = std::move(name);
  p.AvatarColor = std::string(avatarPalette[colour % 10]);
  return p;
}

// The defaults describe a plain group that counts once, with no accent and an empty subtitle. A
// test that expects a subtitle therefore knows it was written by the code under test and not
// supplied here.
Group group(std::string id, std::vector<std::string> ids, std::int64_t multiplier = 1, bool accent = false,
            std::string subtitle = "") {
  Group g;
  g.ID = id;
  g.Label = id + " 组";
  g.Subtitle = std::move(subtitle);
  g.Multiplier = multiplier;
  g.Accent = accent;
  g.PlayerIDs = std::move(ids);
  return g;
}

std::vector<std::string> idsOf(const std::vector<SettledPlayer>& ps) {
  std::vector<std::string> out;
  for (const SettledPlayer& p : ps) out.push_back(p.PlayerID);
  return out;
}

// Group id -> its players' ids, in the round's order.
std::vector<std::pair<std::string, std::vector<std::string>>> layoutIDs(const RoundResult& r) {
  // Outside players come last under the made-up id "OUT", and only when there are some, so a round
  // without them compares equal to a layout that lists its main groups alone. Group order matters
  // in the comparison, which lets the tests check the ranking as well as the seating.
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const SettledGroup& g : r.Groups) out.emplace_back(g.ID, idsOf(g.Players));
  if (!r.OutsidePlayers.empty()) out.emplace_back("OUT", idsOf(r.OutsidePlayers));
  return out;
}
using Layout = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Looks in the groups first and then among the outside players. The pointer refers into the given
// round, so that round must outlive it; null means the player took no part, which is how the tests
// confirm an exclusion.
const SettledPlayer* settledOf(const RoundResult& r, const std::string& id) {
  for (const SettledGroup& g : r.Groups) {
    for (const SettledPlayer& sp : g.Players) {
      if (sp.PlayerID == id) return &sp;
    }
  }
  for (const SettledPlayer& sp : r.OutsidePlayers) {
    if (sp.PlayerID == id) return &sp;
  }
  return nullptr;
}

// What an edit of a stored round must hand back untouched.
struct LiveTable {
  // Compared as a whole by the defaulted operator, so a change to one field of one player or hook
  // is enough to fail. The stored rounds and the shown round are left out because a successful
  // edit is meant to change them.
  Mode mode;
  std::vector<Player> players;
  std::vector<Group> groups;
  std::vector<SideHook> hooks;
  bool groupsLocked = false;
  bool operator==(const LiveTable&) const = default;
};

// The fields that must survive each re-settlement. Id, number, times and crew notes are copied
// back by keepIdentity, while game id, queue name and duration reach the new record through
// RoundTable::numbers. Comparing them together covers both routes. Mode, groups and exclusions are
// absent, since those are what an edit changes.
struct Identity {
  std::string ID;
  std::int64_t RoundNumber = 0;
  std::string GameID;
  std::string QueueName;
  std::int64_t DurationSec = 0;
  std::string CreatedAt;
  std::int64_t PlayedAtMs = 0;
  std::string SessionDate;
  std::string CrewSummary;
  std::string CrewSource;
  bool operator==(const Identity&) const = default;
};

Identity identityOf(const RoundResult& r) {
  return {r.ID,         r.RoundNumber, r.GameID,      r.QueueName,   r.DurationSec,
          r.CreatedAt,  r.PlayedAtMs,  r.SessionDate, r.CrewSummary, r.CrewSource};
}

class RoundEditsTest : public SessionTest {
 protected:
  // The engine reads its time through a function that returns clock_, so advancing clock_ in a
  // helper changes what the next round is stamped with and no test depends on the real time. The
  // sum is 13:05 in UTC, which is 21:05 at UTC+8.
  RoundEditsTest() {
    // 2025-03-07 21:05 local, moved on between games.
    clock_ = TimePoint(std::chrono::sys_days{2025y / 3 / 7} + 13h + 5min);
    e().SetNowFn([this] { return clock_; });
  }

  // The stored night changed through `edit`, as after a restart.
  void restartWith(const std::function<void(persistedSession&)>& edit) {
    editStored(edit);
    // The clock is set again after the stored night has been rewritten, so whatever engine e() now
    // refers to goes on reading clock_ and later rounds keep to the test's own timeline.
    e().SetNowFn([this] { return clock_; });
  }

  // 阿强 (with an account), Bob, 小明, Dan and Eve in "2+2+1":
  // A = 阿强 + Bob, B = 小明 doubled, C = Dan + Eve.
  void seatFive() {
    std::vector<Player> ps = {player("p1", "阿强", 0), player("p2", "Bob", 1), player("p3", "小明", 2),
                              player("p4", "Dan", 3), player("p5", "Eve", 4)};
    // Only p1 gets an account. He can be found by PUUID or by seat id, while the other four are
    // remembered under name and seat keys, so the two kinds of identity can be tested side by
    // side.
    ps[0].PUUID = kPUUID1;
    ps[0].IsHost = true;
    seat(ps, kMode221);
  }

  // A stored night seating these players under `m` on the default layout.
  void seat(std::vector<Player> ps, const Mode& m) {
    // Only the roster, mode, groups and lock are replaced. The history stays, so a test can seat a
    // new table and still edit rounds settled at the earlier one.
    restartWith([&](persistedSession& night) {
      night.Players = std::move(ps);
      night.Mode = m;
      night.Groups.clear();
      night.GroupsLocked = false;
    });
  }

  // Settles one round for the players named in the map, on whatever table is seated at that
  // moment. Each input carries a champion and three kills besides the damage, which gives
  // RawInputs more than one number to preserve through an edit.
  RoundResult settleTyped(const std::map<std::string, std::int64_t>& damage) {
    ManualSettleInput in;
    for (const auto& [id, dmg] : damage) {
      in.Players.push_back(ManualSettlePlayer{.PlayerID = id, .ChampionName = "安妮", .RawDamage = dmg, .Kills = 3});
    }
    auto round = e().SettleManual(in);
    // A non-fatal check, because gtest's ASSERT macros return void and cannot be used in a
    // function that returns a round.
    EXPECT_TRUE(round) << round.error().message;
    // Moves time on only after the round is stored, so a round settled next gets a later time than
    // this one.
    clock_ += 25min;
    return *round;
  }

  // A captured game on the live table: settled from its numbers alone, and
  // stored with the game's id, length and crew (the ingest records them; a
  // game id twice only a stored night holds).
  RoundResult settleGame(const std::string& gameID, const std::map<std::string, std::int64_t>& damage) {
    ManualSettleInput in{.QueueName = "海克斯大乱斗"};
    for (const auto& [id, dmg] : damage) in.Players.push_back(ManualSettlePlayer{.PlayerID = id, .RawDamage = dmg});
    auto settled = e().SettleManual(in);
    EXPECT_TRUE(settled) << settled.error().message;
    RoundResult r;
    restartWith([&](persistedSession& night) {
      // The round just settled is the last of the history, so the game's details are written onto
      // that one. They are set in the stored night because the typed input used here gives only a
      // queue name and damage.
      RoundResult& stored = night.History.back();
      stored.GameID = gameID;
      stored.DurationSec = 1234;
      stored.CrewSummary = "车队 5 人";
      stored.CrewSource = "lobby";
      r = stored;
    });
    // Read back from the engine after the restart, so tests compare against the record as it was
    // loaded and not against the copy taken before it was written.
    r = freshSnapshot(e()).History.back();
    clock_ += 25min;
    return r;
  }

  std::map<std::string, std::int64_t> fiveDamage() const {
    // The total is 100000. On the usual table A makes 30000 + 20000 = 50000, C makes 25000 + 10000
    // = 35000 and the doubled B makes 15000 × 2 = 30000, so the round is stored in the order A, C,
    // B. A table rebuilt from it therefore starts as p1, p2, p4, p5, p3, and many expected layouts
    // below depend on that order.
    return {{"p1", 30000}, {"p2", 20000}, {"p3", 15000}, {"p4", 25000}, {"p5", 10000}};
  }

  LiveTable live() {
    const StateSnapshot s = freshSnapshot(e());
    return {s.Mode, s.Players, s.Groups, s.Hooks, s.GroupsLocked};
  }

  // Everything a refused edit must leave alone.
  struct Frozen {
    std::uint64_t rev;
    std::string file;
    std::vector<RoundResult> history;
    std::string activeRoundID;
    std::map<std::string, bool> excludedMemory;
    std::map<std::string, KnownCrewEntry> knownCrew;
    LiveTable table;
  };
  Frozen freeze() {
    // The values are given in member order: revision, file text, four empty slots filled from the
    // snapshot and the memories below, then the live table. A new member of Frozen has to be added
    // here and in expectUnchanged, or it goes unchecked.
    Frozen f{e().Rev(), readFile(sessionPath()), {}, {}, {}, {}, live()};
    const StateSnapshot s = freshSnapshot(e());
    Memories m = memories(e());
    f.history = s.History.toVector();
    f.activeRoundID = s.ActiveRoundID;
    f.excludedMemory = std::move(m.excluded);
    f.knownCrew = std::move(m.knownCrew);
    return f;
  }
  void expectUnchanged(const Frozen& before) {
    // Takes a second picture and compares it field by field, so a failure tells which part moved.
    // The unchanged revision and file text show that a refused edit neither counted as a change
    // nor wrote the session.
    Frozen now = freeze();
    EXPECT_EQ(now.rev, before.rev);
    EXPECT_EQ(now.file, before.file);
    EXPECT_EQ(now.history, before.history);
    EXPECT_EQ(now.activeRoundID, before.activeRoundID);
    EXPECT_EQ(now.excludedMemory, before.excludedMemory);
    EXPECT_EQ(now.knownCrew, before.knownCrew);
    EXPECT_EQ(now.table, before.table);
  }

  // Whether an exclusion is remembered under one of the player's keys.
  bool rememberedExcluded(const Player& p) {
    // Both the strong and the weak keys are tried and one true entry is enough. An entry that
    // exists but holds false does not count, so the answer is the same whether a restore erases
    // the key or sets it to false.
    const std::map<std::string, bool> excluded = memories(e()).excluded;
    for (const auto& keys : {playerStrongAliasKeys(p), playerWeakAliasKeys(p)}) {
      for (const std::string& k : keys) {
        if (auto it = excluded.find(k); it != excluded.end() && it->second) return true;
      }
    }
    return false;
  }

  // Parses the file on disk, so checks made through it show what was persisted and not merely what
  // the engine holds in memory.
  Json sessionJson() { return Json::parse(readFile(sessionPath())); }

  TimePoint clock_;
};

// ---- layouts ---------------------------------------------------------------

TEST(RoundLayouts, MultipliersAfterRemovalIn221) {
  // Sizes decide everything here, not the values the groups arrive with. In "A cut to one" the
  // largest main group has three players, so both singles are doubled. In "all singles count once"
  // the largest has one, so the old multiplier 2 and accent are reset to 1 and none. The outside
  // seat holds two players, yet the singles beside it stay at 1, because it is skipped when the
  // largest is sought.
  struct Case {
    const char* name;
    std::vector<Group> in;
    std::vector<std::tuple<std::int64_t, bool, std::string>> want;  // multiplier, accent, subtitle
  };
  const Group out = outsideSeatGroup({"o1", "o2"});
  const std::vector<Case> cases = {
      {"pair, single, triple",
       {group("A", {"a1", "a2"}), group("B", {"b1"}, 2, true), group("C", {"c1", "c2", "c3"})},
       {{1, false, "2 人小队"}, {2, true, "单人双倍"}, {1, false, "3 人小队"}}},
      {"A cut to one",
       {group("A", {"a1"}), group("B", {"b1"}, 2, true), group("C", {"c1", "c2", "c3"})},
       {{2, true, "单人双倍"}, {2, true, "单人双倍"}, {1, false, "3 人小队"}}},
      {"all singles count once",
       {group("A", {"a1"}, 2, true), group("C", {"c1"}, 2, true)},
       {{1, false, "1 人小队"}, {1, false, "1 人小队"}}},
      // The outside seat neither counts for the largest size nor changes.
      {"outside seat untouched",
       {group("A", {"a1"}), group("C", {"c1"}), out},
       {{1, false, "1 人小队"}, {1, false, "1 人小队"}, {1, false, out.Subtitle}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Group> got = normalizeGroupMultipliersAfterRemoval(c.in, MatchMode::k221);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Multiplier, std::get<0>(c.want[i])) << i;
      EXPECT_EQ(got[i].Accent, std::get<1>(c.want[i])) << i;
      EXPECT_EQ(got[i].Subtitle, std::get<2>(c.want[i])) << i;
      EXPECT_EQ(got[i].ID, c.in[i].ID);
      EXPECT_EQ(got[i].PlayerIDs, c.in[i].PlayerIDs);
      EXPECT_EQ(got[i].OutsideMain, c.in[i].OutsideMain);
    }
  }
  // The multiplier 7 and subtitle "x" are values the function does not produce itself, so getting
  // them back shows that the other modes return the groups as given.
  const std::vector<Group> two = {group("A", {"a1"}, 7, true, "x")};
  for (const MatchMode m : {MatchMode::k22, MatchMode::kSolo, MatchMode::kCustom10}) {
    EXPECT_EQ(normalizeGroupMultipliersAfterRemoval(two, m), two) << modeText(m);
  }
  EXPECT_TRUE(normalizeGroupMultipliersAfterRemoval({}, MatchMode::k221).empty());
}

TEST(RoundLayouts, ProjectionKeepsGivenPlayersOnly) {
  // p6 and p7 are not among the players kept: A shrinks to two, C becomes empty and is dropped,
  // and the outside seat keeps only p4. The players are listed in another order than the groups,
  // which shows that seats keep the layout's order.
  const std::vector<Group> layout = {group("A", {"p1", "p2", "p6"}), group("B", {"p3"}, 2, true),
                                     group("C", {"p7"}), outsideSeatGroup({"p8", "p4"})};
  std::vector<Player> keep = {player("p4", "d", 0), player("p1", "a", 0), player("p3", "c", 0),
                              player("p2", "b", 0)};
  const std::vector<Group> before = layout;

  const std::vector<Group> got = projectGroupsToPlayers(layout, keep, MatchMode::k221);
  ASSERT_EQ(got.size(), 3u);  // C lost its only player
  EXPECT_EQ(got[0].PlayerIDs, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(got[0].Subtitle, "2 人小队");
  EXPECT_EQ(got[1].PlayerIDs, (std::vector<std::string>{"p3"}));
  EXPECT_EQ(got[1].Multiplier, 2);
  EXPECT_TRUE(got[2].OutsideMain);
  EXPECT_EQ(got[2].PlayerIDs, (std::vector<std::string>{"p4"}));
  // The projection works on copies of the groups, so the layout passed in, which may be the live
  // one, stays as it was.
  EXPECT_EQ(layout, before);

  // Other modes cut without touching multipliers or subtitles.
  const std::vector<Group> custom = projectGroupsToPlayers(layout, keep, MatchMode::k22);
  // A was built without a subtitle and still has none, whereas the same cut under "2+2+1" wrote "2
  // 人小队" above. B keeps the 2 it was given.
  EXPECT_EQ(custom[0].Subtitle, "");
  EXPECT_EQ(custom[1].Multiplier, 2);
}

TEST(RoundLayouts, RestoredPlayerIsSeatedByMode) {
  // Team 0 stands for a player without a side, which in "custom10" leads to the choice by size;
  // 100 or 200 sends him to BLUE or RED.
  auto settled = [](std::string id, std::int64_t team = 0) {
    SettledPlayer sp;
    sp.PlayerID = std::move(id);
    sp.TeamID = team;
    return sp;
  };
  auto roundOf = [&](std::vector<std::pair<std::string, std::vector<std::string>>> gs,
                     std::vector<std::string> outside = {}) {
    RoundResult r;
    for (auto& [id, ids] : gs) {
      SettledGroup g;
      g.ID = id;
      g.Label = id + " 组";
      // A marker for stored text. Where a case still expects "旧", the group's subtitle was carried
      // over untouched; where it expects another text, the seating rewrote it.
      g.Subtitle = "旧";
      g.Multiplier = 1;
      for (auto& pid : ids) g.Players.push_back(settled(pid));
      r.Groups.push_back(std::move(g));
    }
    for (auto& pid : outside) r.OutsidePlayers.push_back(settled(pid));
    return r;
  };
  // Turns each group into one line: id, seats, multiplier, a star for the accent, then the
  // subtitle. A doubled single holding r reads "B:r|x2*|单人双倍". No layout at all gives an empty
  // list, which is why the refused cases expect {}.
  auto shape = [](const std::optional<std::vector<Group>>& gs) {
    std::vector<std::string> out;
    if (!gs) return out;
    for (const Group& g : *gs) {
      std::string s = g.ID + ":";
      for (std::size_t i = 0; i < g.PlayerIDs.size(); ++i) s += (i > 0 ? "," : "") + g.PlayerIDs[i];
      s += fmt::format("|x{}{}|{}", g.Multiplier, g.Accent ? "*" : "", g.Subtitle);
      out.push_back(s);
    }
    return out;
  };

  struct Case {
    const char* name;
    Mode mode;
    RoundResult round;
    SettledPlayer restored;
    std::vector<std::string> want;  // empty: no layout
  };
  // The lone player here is already the accented double. The search for a free place in "2+2+1"
  // skips accented groups, so with three groups and no plain single there is no seat to give.
  RoundResult single221 = roundOf({{"A", {"a1", "a2"}}, {"B", {"b1"}}, {"C", {"c1", "c2"}}});
  single221.Groups[1].Accent = true;
  single221.Groups[1].Multiplier = 2;
  // Two pairs are sorted by id before they are renamed, so X becomes A and Y becomes C although Y
  // was stored first. In "custom10", 4 against 5 sends the player to RED, while a tie goes to
  // BLUE, because RED must be strictly smaller to win. A known side overrides size: team 200 joins
  // RED at 2 against 1. In "2+2" a short team is filled before the outside seat is used or
  // created.
  const std::vector<Case> cases = {
      {"221 two pairs: restored becomes the doubled single", kMode221,
       roundOf({{"Y", {"y1", "y2"}}, {"X", {"x1", "x2"}}}), settled("r"),
       {"A:x1,x2|x1|旧", "B:r|x2*|单人双倍", "C:y1,y2|x1|旧"}},
      {"221 three groups joins the plain single", kMode221,
       roundOf({{"A", {"a1", "a2"}}, {"B", {"b1"}}, {"C", {"c1", "c2", "c3"}}}), settled("r"),
       {"A:a1,a2|x1|2 人小队", "B:b1,r|x1|2 人小队", "C:c1,c2,c3|x1|3 人小队"}},
      {"221 no plain single", kMode221, single221, settled("r"), {}},
      {"221 four groups", kMode221, roundOf({{"A", {"a"}}, {"B", {"b"}}, {"C", {"c"}}, {"D", {"d"}}}),
       settled("r"), {}},
      {"custom10 no side joins the smaller", kModeCustom10,
       roundOf({{"BLUE", {"b1", "b2", "b3", "b4", "b5"}}, {"RED", {"r1", "r2", "r3", "r4"}}}), settled("r"),
       {"BLUE:b1,b2,b3,b4,b5|x1|5 人阵营", "RED:r1,r2,r3,r4,r|x1|5 人阵营"}},
      {"custom10 tie joins blue", kModeCustom10,
       roundOf({{"RED", {"r1", "r2", "r3", "r4"}}, {"BLUE", {"b1", "b2", "b3", "b4"}}}), settled("r"),
       {"RED:r1,r2,r3,r4|x1|4 人阵营", "BLUE:b1,b2,b3,b4,r|x1|5 人阵营"}},
      {"custom10 own side wins over size", kModeCustom10,
       roundOf({{"BLUE", {"b1"}}, {"RED", {"r1", "r2"}}}), settled("r", 200),
       {"BLUE:b1|x1|1 人阵营", "RED:r1,r2,r|x1|3 人阵营"}},
      {"custom10 without red", kModeCustom10, roundOf({{"BLUE", {"b1"}}, {"A", {"a1"}}}), settled("r"), {}},
      {"2+2 short group", kMode22, roundOf({{"A", {"a1", "a2"}}, {"B", {"b1"}}}), settled("r"),
       {"A:a1,a2|x1|旧", "B:b1,r|x1|2 人小队"}},
      {"2+2 full groups create the outside seat", kMode22, roundOf({{"A", {"a1", "a2"}}, {"B", {"b1", "b2"}}}),
       settled("r"), {"A:a1,a2|x1|旧", "B:b1,b2|x1|旧", "OUT:r|x1|不计 2+2 主局 · 可独立把挂"}},
      {"2+2 full groups join the outside seat", kMode22,
       roundOf({{"A", {"a1", "a2"}}, {"B", {"b1", "b2"}}}, {"o1"}), settled("r"),
       {"A:a1,a2|x1|旧", "B:b1,b2|x1|旧", "OUT:o1,r|x1|不计 2+2 主局 · 可独立把挂"}},
      {"2+2 three main groups", kMode22, roundOf({{"A", {"a"}}, {"B", {"b"}}, {"C", {"c"}}}), settled("r"), {}},
      {"solo never", kModeSolo, roundOf({{"A", {"a1", "a2"}}, {"B", {"b1"}}}), settled("r"), {}},
      {"no groups", kMode22, roundOf({}, {"o1"}), settled("r"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(buildRestoredGroupsFromOrig(formatOf(c.mode), c.round, c.restored)), c.want);
  }
}

TEST(RoundLayouts, LayoutOfRoundAddsTheOutsideSeat) {
  RoundResult r;
  SettledGroup g;
  g.ID = "B";
  g.Label = "B 组";
  g.Subtitle = "2 人小队";
  // An odd multiplier chosen to show that layoutOfRound copies what was stored and does not work
  // it out again from the group's size.
  g.Multiplier = 3;
  g.Accent = true;
  g.Players = {SettledPlayer{.PlayerID = "p3"}, SettledPlayer{.PlayerID = "p4"}};
  r.Groups = {g};
  EXPECT_EQ(layoutOfRound(r), (std::vector<Group>{group("B", {"p3", "p4"}, 3, true, "2 人小队")}));
  r.OutsidePlayers = {SettledPlayer{.PlayerID = "p5"}};
  const std::vector<Group> got = layoutOfRound(r);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], outsideSeatGroup({"p5"}));
}

// ---- excluding and restoring -------------------------------------------------

TEST_F(RoundEditsTest, ExcludeThenRestoreGivesTheRoundBackAndExcludingAgainKeepsOneRecord) {
  seatFive();
  ASSERT_TRUE(e().AddHookWithOptions("p2", "p4", 100, 120, false, false, "老对手"));
  const RoundResult original = settleTyped(fiveDamage());
  const LiveTable table = live();
  const std::uint64_t rev = e().Rev();

  // A blank id works on the shown round; the account's PUUID finds the seat.
  auto out = e().ExcludePlayerFromRound("", kPUUID1);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(identityOf(*out), identityOf(original));
  // The format chosen stays "2+2+1" while the mode played becomes solo for four players. Later
  // edits go by the picked mode, so the restored fifth player brings the original format back.
  EXPECT_EQ(out->PickedMode, kMode221);
  EXPECT_EQ(out->Mode, kModeSolo);  // four left
  EXPECT_EQ(settledOf(*out, "p1"), nullptr);
  // 100000 less the 30000 of p1.
  EXPECT_EQ(out->TotalRawDamage, 70000);
  ASSERT_EQ(out->ExcludedPlayers.size(), 1u);
  EXPECT_EQ(out->ExcludedPlayers[0], *settledOf(original, "p1"));
  EXPECT_EQ(out->ExcludedNames, std::vector<std::string>{"阿强"});
  EXPECT_EQ(out->LayoutsBeforeExclude,
            (std::map<std::string, std::vector<Group>>{{"p1", layoutOfRound(original)}}));
  // The excluded player's raw input stays in the round, because the table starts from all stored
  // inputs and only his seat is left out. The restore takes his numbers from here.
  EXPECT_EQ(out->RawInputs, original.RawInputs);
  // The duel between p2 and p4 survives, since neither of them was taken out.
  ASSERT_EQ(out->HookResults.size(), 1u);
  EXPECT_NE(out->ReportText.find("第 1 局"), std::string::npos);
  EXPECT_EQ(freshSnapshot(e()).History.at(0), *out);
  EXPECT_EQ(freshSnapshot(e()).ActiveRoundID, original.ID);
  // Remembering the exclusion, settling again and changing the history count as one revision, not
  // several.
  EXPECT_EQ(e().Rev(), rev + 1);
  // The exclusion is remembered for the person, but the player at the live table is not marked by
  // it.
  EXPECT_EQ(live(), table);
  EXPECT_TRUE(rememberedExcluded(freshSnapshot(e()).Players[0]));
  EXPECT_EQ(sessionJson()["history"][0]["excludedPlayers"][0]["playerId"], "p1");

  // The kept layout and the kept numbers give the round exactly as settled.
  auto back = e().RestorePlayerToRound(original.ID, "p1");
  ASSERT_TRUE(back) << back.error().message;
  // Equality of the whole record also means that the excluded list, the names and the kept layouts
  // are empty again, as they were when the round was first settled.
  EXPECT_EQ(*back, original);
  EXPECT_EQ(live(), table);
  EXPECT_FALSE(rememberedExcluded(freshSnapshot(e()).Players[0]));
  const auto crew = memories(e()).knownCrew;
  ASSERT_TRUE(crew.contains(std::string("puuid:") + kPUUID1));
  EXPECT_EQ(crew.at(std::string("puuid:") + kPUUID1).Source, "restored");
  // With the last kept layout used up, the key is absent from the file altogether.
  EXPECT_FALSE(sessionJson()["history"][0].contains("layoutsBeforeExclude"));

  auto again = e().ExcludePlayerFromRound(original.ID, "p1");
  ASSERT_TRUE(again) << again.error().message;
  // The layout is recorded afresh by the second exclusion and is that of the restored round, so
  // repeating the cycle does not pile up entries.
  EXPECT_EQ(again->LayoutsBeforeExclude, (std::map<std::string, std::vector<Group>>{{"p1", layoutOfRound(*back)}}));
  EXPECT_EQ(again->ExcludedPlayers.size(), 1u);
  EXPECT_EQ(again->ExcludedNames, std::vector<std::string>{"阿强"});
  EXPECT_EQ(identityOf(*again), identityOf(original));
  EXPECT_EQ(live(), table);
}

// Collects the refusals in one table. The night holds a round with p1 already out, a remake and a
// round of two, and the first is selected so that a wrongly moved selection would be noticed.
TEST_F(RoundEditsTest, RefusedEditsChangeNothing) {
  seatFive();
  const RoundResult r1 = settleTyped(fiveDamage());
  ASSERT_TRUE(e().ExcludePlayerFromRound(r1.ID, "p1"));
  auto remake = e().SettleManual(ManualSettleInput{.IsRemake = true});
  ASSERT_TRUE(remake);
  seat({player("q1", "甲", 0), player("q2", "乙", 1)}, kMode221);
  const RoundResult duo = settleTyped({{"q1", 100}, {"q2", 200}});
  ASSERT_TRUE(e().SelectRound(r1.ID));

  struct Case {
    const char* name;
    std::function<Result<RoundResult>()> run;
    std::string want;
  };
  auto exclude = [&](std::string round, std::string key) {
    return [=, this] { return e().ExcludePlayerFromRound(round, key); };
  };
  auto restore = [&](std::string round, std::string key) {
    return [=, this] { return e().RestorePlayerToRound(round, key); };
  };
  auto recompute = [&](std::string round, std::string mode) {
    // Both sync flags are on, so a refusal that came too late would already have switched the live
    // mode or used up hooks, and expectUnchanged would show it.
    return [=, this] { return e().RecomputeRound(round, mode, true, true); };
  };
  // The player key of an exclusion is compared as typed, so " p2" finds nobody, while round ids
  // are trimmed first. A round of two is refused because at least three distinct participants are
  // needed for two to remain. Modes must match exactly, including case and blanks.
  const std::vector<Case> cases = {
      {"exclude: unknown round", exclude("round_9_1_1", "p2"), "未找到对应的对局记录"},
      {"exclude: remake", exclude(remake->ID, "p2"), "重开作废局无需排除玩家"},
      {"exclude: nobody", exclude(r1.ID, "ghost"), "该玩家不在本局参战名单中"},
      {"exclude: already out", exclude(r1.ID, "p1"), "该玩家不在本局参战名单中"},
      {"exclude: key untrimmed", exclude(r1.ID, " p2"), "该玩家不在本局参战名单中"},
      {"exclude: two left", exclude(duo.ID, "q1"), "至少需要保留 2 位参战玩家，无法继续排除"},
      {"restore: blank player", restore(r1.ID, "  "), "请指定要恢复的玩家"},
      {"restore: unknown round", restore("round_9_1_1", "p1"), "未找到对应的对局记录"},
      {"restore: remake", restore(remake->ID, "p1"), "重开作废局无需恢复玩家"},
      {"restore: not excluded", restore(r1.ID, "p2"), "该玩家不在本局已排除名单中，或历史版本未记录其完整伤害"},
      {"recompute: mode with a blank", recompute(r1.ID, "2+2 "), "不支持的对局模式: 2+2 "},
      {"recompute: empty mode", recompute(r1.ID, ""), "不支持的对局模式: "},
      {"recompute: mode case", recompute(r1.ID, "SOLO"), "不支持的对局模式: SOLO"},
      // A named round must exist; the live mode does not switch either.
      {"recompute: unknown round", recompute(" round_9_1_1 ", kMode22), "未找到对应的对局记录"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so a change is blamed on the case that made it.
    const Frozen before = freeze();
    auto got = c.run();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.want);
    expectUnchanged(before);
  }
}

// With no history there is no round for a blank id to fall back on, so excluding and restoring
// report a round not found. Settling again has its own message, and it checks the mode even
// earlier: "duo" is refused as a mode before the empty history is noticed.
TEST_F(RoundEditsTest, EditsOnAnEmptyNightAreRefused) {
  const Frozen before = freeze();
  EXPECT_EQ(e().ExcludePlayerFromRound("", "slot_1").error().message, "未找到对应的对局记录");
  EXPECT_EQ(e().RestorePlayerToRound("", "slot_1").error().message, "未找到对应的对局记录");
  EXPECT_EQ(e().RecomputeRound("", kMode22, true, false).error().message, "当前没有可重新结算的对局");
  EXPECT_EQ(e().RecomputeRound("", "duo", true, false).error().message, "不支持的对局模式: duo");
  expectUnchanged(before);
}

// Someone on the outside seat can be excluded like anyone else and counts towards the minimum. The
// five go down to four, three and two; at two the next request is refused, because it needs at
// least three before the cut.
TEST_F(RoundEditsTest, OutsidePlayersCountAsParticipants) {
  seatFive();
  seat(freshSnapshot(e()).Players, kMode22);  // A = 阿强 + Bob, B = 小明 + Dan, Eve outside
  ASSERT_TRUE(e().AddHookWithOptions("p5", "p1", 100, 100, false, false, ""));
  ASSERT_TRUE(e().AddHookWithOptions("p2", "p3", 100, 100, false, false, ""));
  const RoundResult round = settleTyped(fiveDamage());
  ASSERT_EQ(idsOf(round.OutsidePlayers), std::vector<std::string>{"p5"});
  ASSERT_EQ(round.HookResults.size(), 2u);
  const LiveTable table = live();

  auto out = e().ExcludePlayerFromRound(round.ID, "p5");
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(layoutIDs(*out), (Layout{{"A", {"p1", "p2"}}, {"B", {"p3", "p4"}}}));
  ASSERT_EQ(out->HookResults.size(), 1u);  // the outside player's duel ends with them
  EXPECT_EQ(out->HookResults[0].PlayerAID, "p2");
  EXPECT_EQ(out->LayoutsBeforeExclude.at("p5").back(), outsideSeatGroup({"p5"}));

  // Down to two participants, one at a time; the last one is refused.
  ASSERT_TRUE(e().ExcludePlayerFromRound(round.ID, "p4"));
  auto three = e().ExcludePlayerFromRound(round.ID, "p3");
  ASSERT_TRUE(three) << three.error().message;
  EXPECT_EQ(three->Mode, kModeSolo);
  // Each exclusion adds its name at the end, so the list gives the order in which the players were
  // taken out.
  EXPECT_EQ(three->ExcludedNames, (std::vector<std::string>{"Eve", "Dan", "小明"}));
  const Frozen before = freeze();
  auto refused = e().ExcludePlayerFromRound(round.ID, "p2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "至少需要保留 2 位参战玩家，无法继续排除");
  expectUnchanged(before);
  EXPECT_EQ(live(), table);
}

// Kept layouts can go stale. The one stored for p1 names all six players, and after p5 is excluded
// too it no longer matches the table to be settled, so the restore has to take the next choice,
// the stored layout with p1 seated again.
TEST_F(RoundEditsTest, RestoringAfterALaterExclusionRebuildsTheLayout) {
  std::vector<Player> six;
  for (int i = 1; i <= 6; ++i) six.push_back(player(fmt::format("p{}", i), fmt::format("玩家{}", i), i));
  seat(six, kMode22);  // A = p1 + p2, B = p3 + p4, outside p5 + p6
  const RoundResult round = settleTyped({{"p1", 30000}, {"p2", 20000}, {"p3", 15000}, {"p4", 25000},
                                         {"p5", 5000}, {"p6", 4000}});
  ASSERT_EQ(layoutIDs(round), (Layout{{"A", {"p1", "p2"}}, {"B", {"p3", "p4"}}, {"OUT", {"p5", "p6"}}}));
  const LiveTable table = live();

  ASSERT_TRUE(e().ExcludePlayerFromRound(round.ID, "p1"));
  auto second = e().ExcludePlayerFromRound(round.ID, "p5");
  ASSERT_TRUE(second) << second.error().message;
  // B has 15000 + 25000 = 40000 and now ranks above p2 alone with 20000, so the short team stands
  // second in the stored order.
  ASSERT_EQ(layoutIDs(*second), (Layout{{"B", {"p3", "p4"}}, {"A", {"p2"}}, {"OUT", {"p6"}}}));

  // p1's kept layout still seats p5, who stays out: p1 joins the short group.
  auto back = e().RestorePlayerToRound(round.ID, "p1");
  ASSERT_TRUE(back) << back.error().message;
  // The first team with fewer than two players is A, so p1 is added behind p2. With 20000 + 30000
  // = 50000 it ranks first again.
  EXPECT_EQ(layoutIDs(*back), (Layout{{"A", {"p2", "p1"}}, {"B", {"p3", "p4"}}, {"OUT", {"p6"}}}));
  EXPECT_EQ(back->Groups[0].Subtitle, "2 人小队");
  EXPECT_EQ(idsOf(back->ExcludedPlayers), std::vector<std::string>{"p5"});
  EXPECT_EQ(back->ExcludedNames, std::vector<std::string>{"玩家5"});
  ASSERT_EQ(back->LayoutsBeforeExclude.size(), 1u);
  // The layout kept for p5 dates from his own exclusion, when p1 was already out. Restoring p1
  // removes only the entry under p1 and leaves this one as it was.
  EXPECT_EQ(back->LayoutsBeforeExclude.at("p5"), second->LayoutsBeforeExclude.at("p5"));
  EXPECT_EQ(identityOf(*back), identityOf(round));
  EXPECT_EQ(live(), table);
}

TEST_F(RoundEditsTest, RestoreForgetsTheExclusionAndDropsTheNameInAnyCase) {
  seatFive();
  const RoundResult r1 = settleTyped(fiveDamage());
  const RoundResult r2 = settleTyped(fiveDamage());
  ASSERT_TRUE(e().ExcludePlayerFromRound(r1.ID, "p1"));
  ASSERT_TRUE(e().ExcludePlayerFromRound(r1.ID, "p2"));
  ASSERT_TRUE(rememberedExcluded(freshSnapshot(e()).Players[1]));
  // A record of an older version: names in another spelling, no colour.
  restartWith([](persistedSession& night) {
    RoundResult& stored = night.History[0];
    // The stored names become " BOB ", "路人甲", "阿强" and "Bob". Names are trimmed and lowered before
    // they are compared, so restoring Bob has to drop both spellings of his.
    stored.ExcludedNames.insert(stored.ExcludedNames.begin(), {" BOB ", "路人甲"});
    // Index 1 is Bob, the second to be excluded. Without a stored colour the restore has to pick
    // one by his place at the rebuilt table.
    stored.ExcludedPlayers[1].AvatarColor.clear();
  });
  // Shows the other round first, so that the check below can tell that the restore moved the
  // selection to r1.
  ASSERT_TRUE(e().SelectRound(r2.ID));
  const LiveTable table = live();

  // Bob has no account: his exclusion was remembered under his seat id too.
  auto back = e().RestorePlayerToRound(" " + r1.ID + " ", " p2 ");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(freshSnapshot(e()).ActiveRoundID, r1.ID);
  EXPECT_EQ(identityOf(*back), identityOf(r1));
  EXPECT_FALSE(rememberedExcluded(freshSnapshot(e()).Players[1]));
  EXPECT_TRUE(rememberedExcluded(freshSnapshot(e()).Players[0]));
  const auto crew = memories(e()).knownCrew;
  ASSERT_TRUE(crew.contains("gname:bob"));
  EXPECT_EQ(crew.at("gname:bob").Source, "restored");
  // 阿强 is gathered twice, once as a player still out and once from the stored names, yet the
  // settled record lists him once. "路人甲" belongs to no excluded record and is kept as it stands.
  EXPECT_EQ(back->ExcludedNames, (std::vector<std::string>{"阿强", "路人甲"}));
  ASSERT_NE(settledOf(*back, "p2"), nullptr);
  // p3, p4 and p5 are seated before him, so he takes position 3. His colour at the live table was
  // entry 1, which shows that the new one does not come from the live roster.
  EXPECT_EQ(settledOf(*back, "p2")->AvatarColor, avatarPalette[3]);  // fourth on the rebuilt table
  EXPECT_EQ(idsOf(back->ExcludedPlayers), std::vector<std::string>{"p1"});
  EXPECT_EQ(live(), table);

  // By account, from the shown round: every kept layout is used up.
  auto first = e().RestorePlayerToRound("", kPUUID1);
  ASSERT_TRUE(first) << first.error().message;
  // With Bob back, the layout kept for p1 names exactly the players at the table again, so it is
  // used as it is.
  EXPECT_EQ(layoutIDs(*first), layoutIDs(r1));
  EXPECT_TRUE(first->ExcludedPlayers.empty());
  EXPECT_TRUE(first->LayoutsBeforeExclude.empty());
  EXPECT_EQ(first->ExcludedNames, std::vector<std::string>{"路人甲"});
  EXPECT_EQ(freshSnapshot(e()).History[1], r2);
  EXPECT_EQ(live(), table);
}

// A re-settled participant mixes two sources. Name and remark come from the live player where
// there is one, factor and floor from the stored round, and someone missing from the live roster
// is built from the stored record alone.
TEST_F(RoundEditsTest, ParticipantsStillOnTheLiveRosterKeepTheirLiveIdentity) {
  seatFive();
  restartWith([](persistedSession& night) { night.Players[0].Factor = 150; });
  const RoundResult round = settleTyped(fiveDamage());
  // After the game: 阿强's factor and seat change, Bob gets a remark, 小明
  // leaves and Dan, renamed, is marked as not counted.
  restartWith([](persistedSession& night) {
    night.Players[0].Factor = 200;
    night.Players[0].Floor = 3;
    night.Players[1].CustomName = "二哥";
    night.Players[1].Name = "二哥";
    night.Players[3].Name = "Dan2";
    night.Players[3].Excluded = true;
    // Removed last, because taking out index 2 moves Dan from index 3 to index 2 and the lines
    // above address him by his old place.
    night.Players.erase(night.Players.begin() + 2);
    night.Groups.clear();
  });
  const LiveTable table = live();

  auto again = e().RecomputeRound(round.ID, kMode221, false, false);
  ASSERT_TRUE(again) << again.error().message;
  // The stored 150 wins over the live 200, so a factor changed after the game does not alter how
  // that game is settled.
  EXPECT_EQ(settledOf(*again, "p1")->PersonalFactor, 150);
  EXPECT_EQ(settledOf(*again, "p1")->Floor, 0);
  EXPECT_EQ(settledOf(*again, "p2")->Name, "二哥");
  EXPECT_EQ(settledOf(*again, "p3")->Name, "小明");
  EXPECT_EQ(settledOf(*again, "p3")->AvatarColor, avatarPalette[2]);
  EXPECT_EQ(settledOf(*again, "p4")->Name, "Dan");  // not counted live: the stored record
  // The live layout (three players, each on his own) seats nobody else: the
  // default layout over the round's order.
  EXPECT_EQ(layoutIDs(*again), (Layout{{"A", {"p1", "p2"}}, {"B", {"p4"}}, {"C", {"p5", "p3"}}}));
  EXPECT_EQ(live(), table);

  // Excluding takes a live player even while they are not counted live.
  auto out = e().ExcludePlayerFromRound(round.ID, "p5");
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_NE(settledOf(*out, "p4"), nullptr);
  // Settling again skips a live player who is marked as not counted and uses the stored name
  // "Dan". Excluding looks him up regardless of that mark, so his new name "Dan2" gets into the
  // round.
  EXPECT_EQ(settledOf(*out, "p4")->Name, "Dan2");
  EXPECT_EQ(out->ExcludedNames, std::vector<std::string>{"Eve"});
  EXPECT_EQ(live(), table);
}

// ---- re-settling ---------------------------------------------------------------

TEST_F(RoundEditsTest, ResettlingUnderAnotherModeKeepsTheRoundsIdentity) {
  seatFive();
  const RoundResult round = settleGame("G7", fiveDamage());
  ASSERT_TRUE(e().ExcludePlayerFromRound(round.ID, "p5"));
  const RoundResult excluded = freshSnapshot(e()).History[0];
  ASSERT_EQ(e().SetLedgerRule("元", DefaultLedgerRule().MainStake, DefaultLedgerRule().HookStake,
                               DefaultLedgerRule().AllPairsHook)
                .Unit,
            "元");
  const LiveTable table = live();

  auto again = e().RecomputeRound(round.ID, kMode22, false, false);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->Mode, kMode22);
  EXPECT_EQ(again->PickedMode, kMode22);
  // No live layout of "2+2" to go by: the default one over the round's order.
  EXPECT_EQ(layoutIDs(*again), (Layout{{"A", {"p1", "p4"}}, {"B", {"p2", "p3"}}}));
  EXPECT_EQ(identityOf(*again), identityOf(round));
  EXPECT_EQ(again->GameID, "G7");
  EXPECT_EQ(again->CrewSummary, "车队 5 人");
  EXPECT_EQ(again->ExcludedPlayers, excluded.ExcludedPlayers);
  EXPECT_EQ(again->LayoutsBeforeExclude, excluded.LayoutsBeforeExclude);
  EXPECT_EQ(again->ExcludedNames, std::vector<std::string>{"Eve"});
  // The rule in force now is applied, not the one the round was first settled with.
  EXPECT_EQ(again->LedgerUnit, "元");
  EXPECT_EQ(freshSnapshot(e()).History.size(), 1u);
  EXPECT_EQ(live(), table);

  // Four players under "2+2+1" play every man for himself.
  auto solo = e().RecomputeRound(round.ID, kMode221, false, false);
  ASSERT_TRUE(solo) << solo.error().message;
  EXPECT_EQ(solo->Mode, kModeSolo);
  EXPECT_EQ(solo->PickedMode, kMode221);
  EXPECT_EQ(solo->SoloRanking.size(), 4u);
  EXPECT_EQ(identityOf(*solo), identityOf(round));
  EXPECT_EQ(live(), table);
}

TEST_F(RoundEditsTest, FollowingTheLiveModeSwitchesTheTable) {
  seatFive();
  const RoundResult round = settleTyped(fiveDamage());
  // Locked in advance, so the check below can show that the switch of mode releases the lock
  // before it builds the default groups.
  restartWith([](persistedSession& night) { night.GroupsLocked = true; });
  ASSERT_TRUE(live().groupsLocked);
  LiveTable table = live();
  const std::uint64_t rev = e().Rev();

  auto again = e().RecomputeRound(round.ID, kMode22, true, false);
  ASSERT_TRUE(again) << again.error().message;
  // The live table now plays "2+2" on its default layout, and so does the round.
  const LiveTable now = live();
  EXPECT_EQ(now.mode, kMode22);
  EXPECT_FALSE(now.groupsLocked);
  EXPECT_EQ(now.groups.size(), 3u);
  EXPECT_EQ(now.groups[2], outsideSeatGroup({"p5"}));
  EXPECT_EQ(now.players, table.players);
  EXPECT_EQ(now.hooks, table.hooks);
  // The live table has already been switched when the round looks for a layout. It seats the same
  // five players under the same mode, so its groups are taken over directly.
  EXPECT_EQ(layoutIDs(*again), (Layout{{"A", {"p1", "p2"}}, {"B", {"p3", "p4"}}, {"OUT", {"p5"}}}));
  // The switched table and the re-settled round are saved as one change.
  EXPECT_EQ(e().Rev(), rev + 1);
  EXPECT_EQ(sessionJson()["mode"], "2+2");
  EXPECT_EQ(identityOf(*again), identityOf(round));
}

// Covers the three ways a layout is found when the live mode matches: taken whole, cut down to the
// round's players, or replaced by the default one.
TEST_F(RoundEditsTest, TheLiveArrangementIsKeptOrCutDown) {
  seatFive();
  const RoundResult round = settleTyped(fiveDamage());

  // Same players, same mode: the hand arrangement made since counts.
  ASSERT_TRUE(e().SwapPlayers("p2", "p3"));  // A = 阿强 + 小明, B = Bob
  LiveTable table = live();
  auto same = e().RecomputeRound(round.ID, kMode221, false, false);
  ASSERT_TRUE(same) << same.error().message;
  // After the swap A has 30000 + 15000 = 45000, B has 20000 × 2 = 40000 and C has 35000, so the
  // stored order is A, B, C.
  EXPECT_EQ(layoutIDs(*same), (Layout{{"A", {"p1", "p3"}}, {"B", {"p2"}}, {"C", {"p4", "p5"}}}));
  EXPECT_EQ(live(), table);

  // A sixth player joined: the live groups cut down to the round's five.
  restartWith([](persistedSession& night) {
    night.Players.push_back(player("p6", "Fay", 5));
    night.Groups.clear();  // A = p1 p2 p6, B = p3, C = p4 p5
  });
  ASSERT_TRUE(e().SwapPlayers("p1", "p4"));
  table = live();
  auto cut = e().RecomputeRound(round.ID, kMode221, false, false);
  ASSERT_TRUE(cut) << cut.error().message;
  // The swap gives A = p4, p2, p6 and C = p1, p5. Without p6, A has 25000 + 20000 = 45000, C has
  // 40000 and the doubled B has 30000. The subtitle of A is written again for two players.
  EXPECT_EQ(layoutIDs(*cut), (Layout{{"A", {"p4", "p2"}}, {"C", {"p1", "p5"}}, {"B", {"p3"}}}));
  EXPECT_EQ(cut->Groups[0].Subtitle, "2 人小队");
  EXPECT_EQ(cut->Groups[2].Multiplier, 2);
  EXPECT_EQ(live(), table);

  // Eve left the live table: the cut cannot seat her, so the default layout
  // over the round's own order is used.
  restartWith([](persistedSession& night) {
    std::erase_if(night.Players, [](const Player& p) { return p.ID == "p5"; });
    night.Groups.clear();
  });
  table = live();
  auto fresh = e().RecomputeRound(round.ID, kMode221, false, false);
  ASSERT_TRUE(fresh) << fresh.error().message;
  // The round was last stored as p4, p2, p1, p5, p3, so the default layout pairs p4 with p2,
  // leaves p1 single and pairs p5 with p3. Doubled, p1 reaches 60000 and B ranks first, ahead of
  // 45000 and 25000.
  EXPECT_EQ(layoutIDs(*fresh), (Layout{{"B", {"p1"}}, {"A", {"p4", "p2"}}, {"C", {"p5", "p3"}}}));
  EXPECT_EQ(live(), table);
}

// Follows one single-round duel, a lasting hook and a second single-round duel through both
// choices of the hook flag.
TEST_F(RoundEditsTest, OwnHooksOrTheLiveOnes) {
  seatFive();
  auto duel = e().AddHookWithOptions("p1", "p2", 100, 100, false, true, "单挑");
  ASSERT_TRUE(duel);
  const RoundResult round = settleTyped(fiveDamage());
  ASSERT_EQ(round.HookResults.size(), 1u);
  ASSERT_FALSE(freshSnapshot(e()).Hooks[0].Active);  // the game closed the duel
  auto side = e().AddHookWithOptions("p3", "p4", 100, 150, true, false, "");
  ASSERT_TRUE(side);
  auto nextDuel = e().AddHookWithOptions("p4", "p5", 100, 100, false, true, "");
  ASSERT_TRUE(nextDuel);

  // The round's own hooks: those added since stay out.
  LiveTable table = live();
  auto own = e().RecomputeRound(round.ID, kMode221, false, false);
  ASSERT_TRUE(own) << own.error().message;
  ASSERT_EQ(own->HookResults.size(), 1u);
  EXPECT_EQ(own->HookResults[0].HookID, duel->ID);
  EXPECT_EQ(live(), table);

  // The live hooks: the duel this round closed counts for it again, and the
  // open duel is used up by this round.
  auto withLive = e().RecomputeRound(round.ID, kMode221, false, true);
  ASSERT_TRUE(withLive) << withLive.error().message;
  std::vector<std::string> hookIDs;
  for (const SettledHook& h : withLive->HookResults) hookIDs.push_back(h.HookID);
  EXPECT_EQ(hookIDs, (std::vector<std::string>{duel->ID, side->ID, nextDuel->ID}));
  EXPECT_EQ(withLive->HookResults[1].RatioB, 150);
  // Only the second duel changes at the live table. The first is made active again in a copy made
  // for the settlement, so it remains closed live, while a single-round hook settled by this round
  // is then closed for good.
  table.hooks[2].Active = false;
  EXPECT_EQ(live(), table);

  // Deleted or paused live, the round still keeps what it recorded.
  ASSERT_TRUE(e().DeleteHook(duel->ID));
  ASSERT_TRUE(e().UpdateHookWithOptions(side->ID, "", "", 0, 0, std::nullopt, std::nullopt, false, std::nullopt));
  table = live();
  auto kept = e().RecomputeRound(round.ID, kMode221, false, false);
  ASSERT_TRUE(kept) << kept.error().message;
  // The earlier run with live hooks stored all three results in the round. Its own hooks are now
  // rebuilt from those results, so deleting or pausing the live ones has no effect on it.
  EXPECT_EQ(kept->HookResults, withLive->HookResults);
  EXPECT_EQ(live(), table);
}

TEST_F(RoundEditsTest, BlankIdMeansTheShownRoundThenTheNewest) {
  seatFive();
  const RoundResult r1 = settleTyped(fiveDamage());
  const RoundResult r2 = settleTyped(fiveDamage());
  ASSERT_TRUE(e().SelectRound(r1.ID));

  auto shown = e().RecomputeRound("", kMode22, false, false);
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_EQ(shown->ID, r1.ID);
  EXPECT_EQ(freshSnapshot(e()).History[0].PickedMode, kMode22);
  EXPECT_EQ(freshSnapshot(e()).History[1], r2);

  // Points the selection at an id no round has, so a blank id falls through to the newest round.
  // This must be repeated before each edit, since a successful one makes its round the shown one
  // again.
  pointSelectionAt(e(), "round_0_0_0");
  auto newest = e().RecomputeRound("  ", kModeSolo, false, false);
  ASSERT_TRUE(newest) << newest.error().message;
  EXPECT_EQ(newest->ID, r2.ID);
  EXPECT_EQ(freshSnapshot(e()).History[1].Mode, kModeSolo);
  EXPECT_EQ(freshSnapshot(e()).ActiveRoundID, r2.ID);

  pointSelectionAt(e(), "round_0_0_0");
  auto out = e().ExcludePlayerFromRound("", "p3");
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->ID, r2.ID);
  pointSelectionAt(e(), "round_0_0_0");
  auto back = e().RestorePlayerToRound("", "p3");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->ID, r2.ID);
}

// A remake has no damage to settle, so only its mode text is replaced. That path returns before
// the selection is moved, which is why r1 is still the shown round afterwards.
TEST_F(RoundEditsTest, RemakeOnlyChangesItsMode) {
  seatFive();
  const RoundResult r1 = settleTyped(fiveDamage());
  auto remake = e().SettleManual(ManualSettleInput{.IsRemake = true});
  ASSERT_TRUE(remake);
  ASSERT_TRUE(e().SelectRound(r1.ID));
  const LiveTable table = live();

  auto again = e().RecomputeRound(remake->ID, kMode22, false, false);
  ASSERT_TRUE(again) << again.error().message;
  RoundResult want = *remake;
  want.Mode = kMode22;
  EXPECT_EQ(*again, want);
  EXPECT_EQ(freshSnapshot(e()).History[1], want);
  EXPECT_EQ(freshSnapshot(e()).ActiveRoundID, r1.ID);
  EXPECT_EQ(live(), table);

  // The live mode is switched before the remake is recognised, so the table follows to "custom10"
  // although no round is settled.
  auto followed = e().RecomputeRound(remake->ID, kModeCustom10, true, false);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->Mode, kModeCustom10);
  EXPECT_EQ(live().mode, kModeCustom10);
  EXPECT_EQ(live().groups[0].ID, "BLUE");
  EXPECT_EQ(sessionJson()["mode"], "custom10");
}

// Older files hold rounds whose mode is no format of today, or none at all.
// A round settled again keeps an unknown text as it stands (and is laid out
// and explained as "2+2+1"); a round without one takes the live table's.
TEST_F(RoundEditsTest, ALegacyRoundModeIsKeptOrTakenFromTheTable) {
  struct Case {
    const char* name;
    const char* mode;
    const char* picked;
    const char* wantMode;
    const char* wantPicked;
    Layout wantLayout;
  };
  // With p5 out, A has 50000, B keeps its double at 30000 and p4 alone has 25000. An unknown
  // format skips the step that would double him too, so C stays behind B.
  const Layout kept221 = {{"A", {"p1", "p2"}}, {"B", {"p3"}}, {"C", {"p4"}}};
  // The picked text is asked first, so "legacy" wins over "solo". In the last case seats are
  // numbered in the round's order p1, p2, p4, p3 and then ranked by damage, which puts P3, held by
  // p4 with 25000, ahead of P2 with 20000.
  const std::vector<Case> cases = {
      {"unknown mode", "aram", "", "aram", "aram", kept221},
      {"unknown picked mode", "solo", "legacy", "legacy", "legacy", kept221},
      {"no mode: the live table's, played by four as solo", "", "", "solo", "2+2+1",
       {{"P1", {"p1"}}, {"P3", {"p4"}}, {"P2", {"p2"}}, {"P4", {"p3"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seats the table anew for each case while earlier rounds stay in the history, so the round
    // under test is the last one and is reached with back(). It also puts the live mode back to
    // "2+2+1", which the case without a mode takes over.
    seatFive();
    const RoundResult r1 = settleTyped(fiveDamage());
    restartWith([&](persistedSession& night) {
      night.History.back().Mode = c.mode;
      night.History.back().PickedMode = c.picked;
    });
    auto out = e().ExcludePlayerFromRound(r1.ID, "p5");
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->Mode, c.wantMode);
    EXPECT_EQ(out->PickedMode, c.wantPicked);
    EXPECT_EQ(layoutIDs(*out), c.wantLayout);
    // True for the two unknown texts, where the mode played and the mode picked are the same, and
    // false for the solo case.
    if (c.wantMode == std::string(c.wantPicked)) {
      EXPECT_TRUE(out->FormulaSummary.starts_with("212 · ")) << out->FormulaSummary;
    }
    const Json stored = sessionJson()["history"].back();
    EXPECT_EQ(stored["mode"], c.wantMode);
    EXPECT_EQ(stored["pickedMode"], c.wantPicked);
  }
}

TEST_F(RoundEditsTest, ARoundWithoutPlayersKeepsAndWritesTheLiveModeSwitch) {
  seatFive();
  const RoundResult round = settleTyped(fiveDamage());
  // A record that lost its players (as older files may hold).
  restartWith([](persistedSession& night) {
    // Empties the groups but not the raw inputs. Participants are gathered from groups and outside
    // players, so inputs alone do not make a round that can be settled.
    night.History[0].Groups.clear();
    night.History[0].OutsidePlayers.clear();
  });

  const Frozen before = freeze();
  auto refused = e().RecomputeRound(round.ID, kMode22, false, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "本局没有可重新结算的玩家数据");
  expectUnchanged(before);

  auto switched = e().RecomputeRound(round.ID, kMode22, true, false);
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().message, "本局没有可重新结算的玩家数据");
  // A refused edit that still counts as a change: the live mode was switched before the round
  // proved empty, and that switch has to be saved.
  EXPECT_EQ(e().Rev(), before.rev + 1);
  EXPECT_EQ(live().mode, kMode22);
  EXPECT_EQ(sessionJson()["mode"], "2+2");
  EXPECT_EQ(freshSnapshot(e()).History.toVector(), before.history);
}

// The same game id is stored twice with another game between, and a round without that id follows.
// The search runs backwards from the end, so it must pass the last two rounds and stop at the
// third, not at the first.
TEST_F(RoundEditsTest, RoundByGameIDFindsTheNewestExactMatch) {
  seatFive();
  const RoundResult first = settleGame("G1", fiveDamage());
  settleGame("G2", fiveDamage());
  const RoundResult third = settleGame("G1", fiveDamage());
  settleTyped(fiveDamage());

  auto found = e().RoundByGameID("G1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ID, third.ID);
  EXPECT_NE(found->ID, first.ID);
  // The id is compared as given, so a leading blank or another case finds nothing, and blank ids
  // are turned away before the history is searched.
  for (const char* id : {"", "   ", " G1", "g1", "G3"}) EXPECT_FALSE(e().RoundByGameID(id)) << id;
}

}  // namespace
}  // namespace vt::damage
