/*
 * Checks the group commands of the engine, from choosing a mode and drawing to unlocking and
 * swapping, together with the refusals of the factor vote. A table is started from a stored night
 * that a lambda may alter, a command runs, and the outcome is read from snapshots, the revision
 * and the session file. Layouts are flattened to short strings so that groups and the order inside
 * them are compared in one go. The refusal table also watches the random generator and the id
 * source, which a refused command must not advance.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "damage/engine.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;

// "A:slot_1,slot_2|B:slot_3|C:slot_4,slot_5"
std::string layout(const Engine& e) {
  // Order counts both between and inside groups, so two layouts with the same members in swapped
  // places give different strings.
  std::string out;
  for (const Group& g : freshSnapshot(e).Groups) {
    if (!out.empty()) out += '|';
    out += g.ID + ':';
    for (std::size_t i = 0; i < g.PlayerIDs.size(); ++i) {
      if (i > 0) out += ',';
      out += g.PlayerIDs[i];
    }
  }
  return out;
}

// Subtitles joined in group order, to be read beside layout(): they tell whether a layout was
// built from floors.
std::string subtitles(const Engine& e) {
  std::string out;
  for (const Group& g : freshSnapshot(e).Groups) {
    if (!out.empty()) out += '|';
    out += g.Subtitle;
  }
  return out;
}

// Every counted player seated exactly once.
bool seatsEveryone(const Engine& e) {
  // One snapshot supplies both groups and players, so the two sides of the check belong to the
  // same moment.
  const StateSnapshot s = freshSnapshot(e);
  return layoutSeatsCounted(s.Groups, s.Players);
}

Json fileJson(const fs::path& p) { return Json::parse(readFile(p)); }

using Table = StoredTable;

// Everything a command could touch in memory, but the generator and the ids
// spent (checked on their own).
struct State {
  std::string mode;
  std::string rosterSource;
  bool groupsLocked;
  std::vector<Player> players;
  std::vector<Group> groups;
  std::vector<SideHook> hooks;
  std::optional<FactorVote> activeVote;
  std::map<std::string, Factor> factorMemory;
  std::map<std::string, std::string> aliasMemory;
  std::map<std::string, bool> excludedMemory;
  std::map<std::string, KnownCrewEntry> knownCrew;
  // Compares member by member, so a field added to State is covered without touching the tests.
  bool operator==(const State&) const = default;
};

State stateOf(const Engine& e) {
  // The visible state comes from the snapshot, the remembered factors, remarks, exclusions and
  // crew from a separate call. No command may run between the two.
  const StateSnapshot s = freshSnapshot(e);
  Memories m = memories(e);
  return State{s.Mode,     s.RosterSource,          s.GroupsLocked,       s.Players,
               s.Groups,   s.Hooks,                 s.ActiveVote,         std::move(m.factors),
               std::move(m.remarks), std::move(m.excluded), std::move(m.knownCrew)};
}

// Turns a result into text so that the table can compare it with the wanted message; a command
// that wrongly succeeds shows up as "<ok>".
template <typename R>
std::string errorOf(const R& r) {
  return r ? std::string("<ok>") : r.error().message;
}

// The next draw is the generator's first after SetSeed(seed): nothing drew
// from it since. Counts everyone and redraws, so it comes last.
void expectNextDrawIsFirst(Engine& e, std::int64_t seed) {
  // Everyone must count first. With slot_5 excluded, four players in 2+2+1 play as solo, where a
  // draw only restores the plain layout and uses no randomness, so the comparison would prove
  // nothing. With nobody counted the draw would be refused outright.
  for (const Player& p : freshSnapshot(e).Players) {
    if (p.Excluded) {
      ASSERT_TRUE(e.SetPlayerExcluded(p.ID, false));
    }
  }
  ASSERT_TRUE(e.ShuffleGroups());
  const std::vector<Group> drawn = freshSnapshot(e).Groups;
  // Starting the generator afresh gives its true first draw. If the refused command had drawn
  // something, the earlier shuffle would have been a later draw and would normally differ.
  e.SetSeed(seed);
  ASSERT_TRUE(e.ShuffleGroups());
  EXPECT_EQ(freshSnapshot(e).Groups, drawn) << "the refused command drew from the generator";
}

// Each row names a setup, a command that must fail and its exact message. The loop records
// revision, file, state, ids and generator before the command and compares them after it.
TEST(TableCommandRefusals, ChangeNothingInMemoryOrOnDisk) {
  struct Case {
    std::string name;
    std::function<void(Engine&)> setup;
    std::function<std::string(Engine&)> run;
    std::string want;
    std::function<void(persistedSession&)> night = {};  // the stored night, when the setup needs one
  };
  auto none = [](Engine&) {};
  // A draw leaves the groups locked, which is what makes the swap refusable.
  auto drawn = [](Engine& e) { ASSERT_TRUE(e.ShuffleGroups()); };
  auto outsider5 = [](Engine& e) { ASSERT_TRUE(e.SetPlayerExcluded("slot_5", true)); };
  // slot_3 is the target and abstains; slot_5 was not counted at the start.
  auto openVote = [](Engine& e) {
    // The exclusion must come before the vote starts, because the list of voters is taken from
    // those counted at that point.
    ASSERT_TRUE(e.SetPlayerExcluded("slot_5", true));
    auto v = e.StartFactorVote("slot_3", 150);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->Status, "pending");
  };
  const std::vector<Case> cases = {
      {"mode with trailing blank", none, [](Engine& e) { return errorOf(e.SetMode("2+2 ")); },
       "不支持的对局模式: 2+2 "},
      {"mode in capitals", none, [](Engine& e) { return errorOf(e.SetMode("SOLO")); }, "不支持的对局模式: SOLO"},
      {"empty mode", none, [](Engine& e) { return errorOf(e.SetMode("")); }, "不支持的对局模式: "},
      {"draw with nobody counted", none, [](Engine& e) { return errorOf(e.ShuffleGroups()); },
       "当前参战名单为空，无法抽签",
       [](persistedSession& night) {
         // Excluding everyone in the stored night leaves an empty list of counted players while
         // the roster itself stays full.
         for (Player& p : night.Players) p.Excluded = true;
       }},
      {"swap while locked", drawn, [](Engine& e) { return errorOf(e.SwapPlayers("slot_1", "slot_2")); },
       "分组已锁定，请先点击「解除锁定」后再调整位置"},
      {"swap with itself", none, [](Engine& e) { return errorOf(e.SwapPlayers("slot_1", "slot_1")); },
       "请选择两位不同的玩家进行互换"},
      {"swap with an empty id", none, [](Engine& e) { return errorOf(e.SwapPlayers("", "slot_2")); },
       "请选择两位不同的玩家进行互换"},
      {"swap with an outsider", outsider5, [](Engine& e) { return errorOf(e.SwapPlayers("slot_1", "slot_5")); },
       "未找到指定的玩家"},
      {"swap with an unknown id", none, [](Engine& e) { return errorOf(e.SwapPlayers("ghost", "slot_2")); },
       "未找到指定的玩家"},
      {"vote below 1.00", none, [](Engine& e) { return errorOf(e.StartFactorVote("ghost", 99)); },
       "个人系数必须在 1.00 ~ 5.00 之间"},
      {"vote above 5.00", none, [](Engine& e) { return errorOf(e.StartFactorVote("slot_2", 501)); },
       "个人系数必须在 1.00 ~ 5.00 之间"},
      {"vote on an unknown target", none, [](Engine& e) { return errorOf(e.StartFactorVote("ghost", 150)); },
       "未找到目标召唤师"},
      {"vote on an outsider", outsider5, [](Engine& e) { return errorOf(e.StartFactorVote("slot_5", 150)); },
       "已标记为「路人不算」的玩家不参与系数投票"},
      {"vote for the current factor", none, [](Engine& e) { return errorOf(e.StartFactorVote("slot_2", 125)); },
       "目标系数与当前系数一致（1.25×），无需发起投票", [](persistedSession& night) { night.Players[1].Factor = 125; }},
      {"vote that replaces an open one with the same factor", openVote,
       [](Engine& e) { return errorOf(e.StartFactorVote("slot_2", 100)); },
       "目标系数与当前系数一致（1.00×），无需发起投票"},
      {"ballot without a vote", none, [](Engine& e) { return errorOf(e.CastVote("slot_2", true)); },
       "当前没有进行中的系数投票"},
      {"ballot of the abstaining target", openVote, [](Engine& e) { return errorOf(e.CastVote("slot_3", true)); },
       "当事非房主需回避本次系数投票"},
      {"ballot of a player not counted at the start", openVote,
       [](Engine& e) { return errorOf(e.CastVote("slot_5", false)); }, "该召唤师不在本次投票名单内"},
      {"ballot of an unknown id", openVote, [](Engine& e) { return errorOf(e.CastVote("ghost", true)); },
       "该召唤师不在本次投票名单内"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table t(c.night);
    // Setup may write, draw or open a vote, so the values to compare with are taken only after it.
    c.setup(t.e);
    const std::uint64_t rev = t.e.Rev();
    const std::string bytes = readFile(t.file);
    // Guards the later comparison: two missing files would also be equal and would hide a lost
    // write.
    ASSERT_NE(bytes, "<absent>");
    const State before = stateOf(t.e);
    int idsSpent = 0;
    // Installed after the setup, so an id used to open a vote there is not counted. Any id the
    // refused command asks for raises the counter.
    t.e.SetIDSource([&idsSpent](std::string_view prefix) { return std::string(prefix) + "_" + std::to_string(++idsSpent); });
    // Seeded after the setup for the same reason: a draw made there must not shift the sequence
    // checked at the end.
    t.e.SetSeed(42);

    EXPECT_EQ(c.run(t.e), c.want);

    EXPECT_EQ(t.e.Rev(), rev);
    EXPECT_EQ(readFile(t.file), bytes);
    EXPECT_TRUE(stateOf(t.e) == before);
    EXPECT_EQ(idsSpent, 0);
    // Has to be last, since it counts players again and redraws, which changes the state compared
    // above.
    expectNextDrawIsFirst(t.e, 42);
  }
}

TEST(SetMode, BuildsEachModesLayoutUnlockedAndPersists) {
  struct Case {
    std::string mode;
    std::string layout;
    std::string subtitles;
  };
  // Five players in each mode. 2+2 has four places, so the fifth goes to OUT, and custom10 first
  // fills the typed roster up to ten, which gives five a side.
  const std::vector<Case> cases = {
      {"2+2+1", "A:slot_1,slot_2|B:slot_3|C:slot_4,slot_5", "2 人小队|单人双倍|2 人小队"},
      {"2+2", "A:slot_1,slot_2|B:slot_3,slot_4|OUT:slot_5", "2 人小队|2 人小队|不计 2+2 主局 · 可独立把挂"},
      {"solo", "P1:slot_1|P2:slot_2|P3:slot_3|P4:slot_4|P5:slot_5", "个人排行|个人排行|个人排行|个人排行|个人排行"},
      {"custom10", "BLUE:slot_1,slot_2,slot_3,slot_4,slot_5|RED:slot_6,slot_7,slot_8,slot_9,slot_10",
       "5 人阵营|5 人阵营"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Starts locked so that the unlocking done by SetMode can be seen.
    Table t([](persistedSession& night) { night.GroupsLocked = true; });
    ASSERT_TRUE(freshSnapshot(t.e).GroupsLocked);
    const std::uint64_t rev = t.e.Rev();

    ASSERT_TRUE(t.e.SetMode(c.mode));

    EXPECT_EQ(freshSnapshot(t.e).Mode, c.mode);
    EXPECT_FALSE(freshSnapshot(t.e).GroupsLocked);
    EXPECT_EQ(layout(t.e), c.layout);
    EXPECT_EQ(subtitles(t.e), c.subtitles);
    EXPECT_GT(t.e.Rev(), rev);
    Json j = fileJson(t.file);
    EXPECT_EQ(j["mode"], c.mode);
    EXPECT_EQ(j["groupsLocked"], false);
  }
}

// Choosing the mode already in use is not a no-op: it throws the draw away, unlocks and counts as
// one write.
TEST(SetMode, SameModeStillRebuildsUnlocksAndPersists) {
  Table t;
  ASSERT_TRUE(t.e.ShuffleGroups());
  ASSERT_TRUE(freshSnapshot(t.e).GroupsLocked);
  const std::uint64_t rev = t.e.Rev();
  ASSERT_TRUE(t.e.SetMode("2+2+1"));
  EXPECT_FALSE(freshSnapshot(t.e).GroupsLocked);
  EXPECT_EQ(layout(t.e), "A:slot_1,slot_2|B:slot_3|C:slot_4,slot_5");
  EXPECT_EQ(t.e.Rev(), rev + 1);
  EXPECT_EQ(fileJson(t.file)["groupsLocked"], false);
}

TEST(SetMode, Custom10PadsAShortManualRosterWithPlaceholders) {
  Table t;
  ASSERT_TRUE(t.e.SetMode("custom10"));
  ASSERT_EQ(freshSnapshot(t.e).Players.size(), 10u);
  // Index 5 is the sixth seat. Seats from there on belong to the red side, so the five added
  // players carry team 200.
  for (std::size_t i = 5; i < 10; ++i) {
    const Player p = freshSnapshot(t.e).Players[i];
    SCOPED_TRACE(p.ID);
    EXPECT_EQ(p.ID, "slot_" + std::to_string(i + 1));
    EXPECT_EQ(p.Name, std::to_string(i + 1) + "号玩家");
    EXPECT_EQ(p.TeamID, 200);
    EXPECT_EQ(p.AvatarColor, avatarPalette[i]);
    EXPECT_EQ(p.Factor, 100);
    EXPECT_FALSE(p.IsHost);
    // A placeholder has no identity from the client, and it takes no floor.
    EXPECT_TRUE(p.PUUID.empty() && p.GameName.empty() && p.CustomName.empty() && p.Floor == 0);
  }
  // The first five keep their (absent) team.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(freshSnapshot(t.e).Players[i].TeamID, 0);
  EXPECT_EQ(fileJson(t.file)["players"].size(), 10u);
}

TEST(SetMode, Custom10PadsTwoPlayersOnTheBlueSideFirst) {
  // With two players left the padding starts at the third seat. Seats 3 to 5 get team 100 and
  // seats 6 to 10 team 200, while the two old players keep team 0.
  Table t([](persistedSession& night) { night.Players.resize(2); });
  ASSERT_TRUE(t.e.SetMode("custom10"));
  ASSERT_EQ(freshSnapshot(t.e).Players.size(), 10u);
  std::vector<std::int64_t> teams;
  for (const Player& p : freshSnapshot(t.e).Players) teams.push_back(p.TeamID);
  EXPECT_EQ(teams, (std::vector<std::int64_t>{0, 0, 100, 100, 100, 200, 200, 200, 200, 200}));
  // Three blue placeholders and two unplaced players against five red.
  EXPECT_EQ(layout(t.e),
            "BLUE:slot_3,slot_4,slot_5,slot_1,slot_2|RED:slot_6,slot_7,slot_8,slot_9,slot_10");
}

TEST(SetMode, Custom10AddsNobodyToALongOrGameClientRoster) {
  {
    Table t([](persistedSession& night) {
      // Six is the smallest size that is not padded, so this extra player marks the edge of the
      // rule.
      Player sixth = night.Players[4];
      sixth.ID = "custom_6";
      sixth.Name = "小六";
      night.Players.push_back(sixth);
    });
    ASSERT_TRUE(t.e.SetMode("custom10"));
    EXPECT_EQ(freshSnapshot(t.e).Players.size(), 6u);
    // Nobody has a team here, so the six are split into halves in roster order.
    EXPECT_EQ(layout(t.e), "BLUE:slot_1,slot_2,slot_3|RED:slot_4,slot_5,custom_6");
  }
  {
    // Only the source differs from the default table. Five players would be padded in a typed
    // roster but not in one from the client.
    Table t([](persistedSession& night) { night.RosterSource = "lcu"; });
    ASSERT_TRUE(t.e.SetMode("custom10"));
    EXPECT_EQ(freshSnapshot(t.e).Players.size(), 5u);
  }
}

TEST(SetMode, Custom10NamesPlaceholdersByTheirSeat) {
  // Three typed players: the seven new seats are the 4th to the 10th.
  Table t;
  // The typed roster replaces the default slots, so padding has to continue from three players.
  ASSERT_TRUE(t.e.SetManualRoster({"甲", "乙", "丙"}, 0));
  ASSERT_TRUE(t.e.SetMode("custom10"));
  const StateSnapshot snap = t.e.Snapshot();
  ASSERT_EQ(snap.Players.size(), 10u);
  std::set<std::string> ids;
  for (std::size_t i = 3; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(snap.Players[i].Name, std::to_string(i + 1) + "号玩家");
    EXPECT_EQ(snap.Players[i].ID, "slot_" + std::to_string(i + 1));
  }
  for (const Player& p : snap.Players) ids.insert(p.ID);
  // Ten distinct ids show that no placeholder shares one with a typed player.
  EXPECT_EQ(ids.size(), 10u);
}

// Removing the third player leaves slot_1, slot_2, slot_4 and slot_5. The next seat is the fifth,
// but slot_5 is taken, so the search from 1 passes 1 and 2 and settles on slot_3. The sixth seat
// finds slot_6 free and the rest follow normally.
TEST(SetMode, Custom10PaddingNeverReusesATakenSeatId) {
  // slot_3 was removed: the fifth seat's own id slot_5 is still taken.
  Table t([](persistedSession& night) { night.Players.erase(night.Players.begin() + 2); });
  ASSERT_TRUE(t.e.SetMode("custom10"));

  std::vector<std::string> ids;
  std::set<std::string> unique;
  for (const Player& p : freshSnapshot(t.e).Players) {
    ids.push_back(p.ID);
    unique.insert(p.ID);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"slot_1", "slot_2", "slot_4", "slot_5", "slot_3", "slot_6",
                                           "slot_7", "slot_8", "slot_9", "slot_10"}));
  // Groups refer to players by id, so a repeated id would make two seats impossible to tell apart.
  EXPECT_EQ(unique.size(), 10u);
  // The id takes a free number; the name keeps the seat's.
  EXPECT_EQ(freshSnapshot(t.e).Players[4].Name, "5号玩家");
  // The team follows the position, the fifth seat and so still blue, and not the number in the id.
  EXPECT_EQ(freshSnapshot(t.e).Players[4].TeamID, 100);
  EXPECT_TRUE(seatsEveryone(t.e));

  // Both seats are addressable: the swap moves exactly the two of them.
  ASSERT_TRUE(t.e.SwapPlayers("slot_3", "slot_6"));
  // Before the swap blue began with slot_3, the one placeholder with team 100, followed by the
  // four players without a team. The swap changes only the first entry of each side.
  EXPECT_EQ(layout(t.e), "BLUE:slot_6,slot_1,slot_2,slot_4,slot_5|RED:slot_3,slot_7,slot_8,slot_9,slot_10");
}

TEST(SetMode, LayoutsFollowCompleteFloors) {
  struct Case {
    std::string mode;
    std::string layout;
    std::string subtitles;
  };
  // Roster order slot_1..slot_5 sits on floors 5, 4, 3, 2, 1.
  const std::vector<Case> cases = {
      {"2+2+1", "A:slot_5,slot_4|B:slot_3|C:slot_2,slot_1", "1-2楼|3楼 · 单人双倍|4-5楼"},
      {"2+2", "A:slot_5,slot_4|B:slot_3,slot_2|OUT:slot_1", "2 人小队|2 人小队|不计 2+2 主局 · 可独立把挂"},
      {"solo", "P1:slot_5|P2:slot_4|P3:slot_3|P4:slot_2|P5:slot_1", "个人排行|个人排行|个人排行|个人排行|个人排行"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Table t([](persistedSession& night) {
      // Floor 5 - i puts slot_1 on floor 5 and slot_5 on floor 1, the reverse of roster order, so
      // a layout that ignored floors could not pass.
      for (std::size_t i = 0; i < 5; ++i) night.Players[i].Floor = static_cast<std::int64_t>(5 - i);
    });
    ASSERT_TRUE(t.e.SetMode(c.mode));
    EXPECT_EQ(layout(t.e), c.layout);
    EXPECT_EQ(subtitles(t.e), c.subtitles);
    EXPECT_TRUE(freshSnapshot(t.e).FloorOrdered);
  }
}

// The floors are complete, so the plain layout would follow them. Drawing with thirty seeds must
// still keep the 2, 1, 2 shape, seat everyone and give varied results.
TEST(ShuffleGroups, DrawsAValidLockedLayoutThatIgnoresFloors) {
  std::set<std::string> layouts;
  for (int seed = 0; seed < 30; ++seed) {
    SCOPED_TRACE(seed);
    Table t([](persistedSession& night) {
      for (std::size_t i = 0; i < 5; ++i) night.Players[i].Floor = static_cast<std::int64_t>(i + 1);
    });
    // A fixed seed per round makes a failing draw repeatable.
    t.e.SetSeed(seed);
    const std::uint64_t rev = t.e.Rev();

    ASSERT_TRUE(t.e.ShuffleGroups());

    EXPECT_TRUE(freshSnapshot(t.e).GroupsLocked);
    EXPECT_EQ(t.e.Rev(), rev + 1);
    EXPECT_EQ(fileJson(t.file)["groupsLocked"], true);
    ASSERT_EQ(freshSnapshot(t.e).Groups.size(), 3u);
    EXPECT_EQ(freshSnapshot(t.e).Groups[0].PlayerIDs.size(), 2u);
    EXPECT_EQ(freshSnapshot(t.e).Groups[1].PlayerIDs.size(), 1u);
    EXPECT_EQ(freshSnapshot(t.e).Groups[2].PlayerIDs.size(), 2u);
    // A drawn layout never claims the floor subtitles, even when it happens
    // to land in floor order.
    EXPECT_EQ(subtitles(t.e), "2 人小队|单人双倍|2 人小队");
    EXPECT_TRUE(seatsEveryone(t.e));
    layouts.insert(layout(t.e));
  }
  // A draw that ignored the generator would give a single layout for all thirty seeds.
  EXPECT_GT(layouts.size(), 5u);
}

TEST(ShuffleGroups, TwoPlusTwoDrawsTheOutsideSeatLikeTheOthers) {
  std::set<std::string> outside;
  for (int seed = 0; seed < 30; ++seed) {
    Table t([](persistedSession& night) { night.Mode = kMode22; });
    t.e.SetSeed(seed);
    ASSERT_TRUE(t.e.ShuffleGroups());
    EXPECT_TRUE(freshSnapshot(t.e).GroupsLocked);
    ASSERT_EQ(freshSnapshot(t.e).Groups.size(), 3u);
    ASSERT_EQ(freshSnapshot(t.e).Groups[2].ID, "OUT");
    ASSERT_EQ(freshSnapshot(t.e).Groups[2].PlayerIDs.size(), 1u);
    // Collects who was left outside. More than one name over the thirty seeds shows that the OUT
    // place is drawn too and does not stay with slot_5.
    outside.insert(freshSnapshot(t.e).Groups[2].PlayerIDs[0]);
  }
  EXPECT_GT(outside.size(), 1u);
}

TEST(ShuffleGroups, Custom10SplitsInHalvesIgnoringTeams) {
  // Ten seats, eight of them on the blue side.
  Table t([](persistedSession& night) {
    night.Mode = kModeCustom10;
    for (std::size_t i = 5; i < 10; ++i) {
      night.Players.push_back(Player{.ID = "slot_" + std::to_string(i + 1), .Name = std::to_string(i + 1) + "号玩家"});
    }
    // Eight blue and two red make the plain layout lopsided, 8 against 2. The draw must give 5 and
    // 5, which it could not do if it kept to the teams.
    for (std::size_t i = 0; i < 10; ++i) night.Players[i].TeamID = i < 8 ? 100 : 200;
  });
  ASSERT_EQ(freshSnapshot(t.e).Mode, kModeCustom10);
  ASSERT_EQ(layout(t.e), "BLUE:slot_1,slot_2,slot_3,slot_4,slot_5,slot_6,slot_7,slot_8|RED:slot_9,slot_10");
  ASSERT_TRUE(t.e.ShuffleGroups());
  ASSERT_EQ(freshSnapshot(t.e).Groups.size(), 2u);
  EXPECT_EQ(freshSnapshot(t.e).Groups[0].ID, "BLUE");
  EXPECT_EQ(freshSnapshot(t.e).Groups[0].PlayerIDs.size(), 5u);
  EXPECT_EQ(freshSnapshot(t.e).Groups[1].PlayerIDs.size(), 5u);
  EXPECT_TRUE(freshSnapshot(t.e).GroupsLocked);
}

// The mode stays 2+2+1, but with four counted players it is played as solo. The command then
// succeeds without drawing: it rebuilds the plain layout and leaves it unlocked.
TEST(ShuffleGroups, InEffectiveSoloRestoresThePlainLayoutUnlocked) {
  struct Case {
    std::string name;
    std::vector<std::int64_t> floors;
    std::string layout;
  };
  const std::vector<Case> cases = {
      {"roster order", {0, 0, 0, 0}, "P1:slot_1|P2:slot_2|P3:slot_3|P4:slot_4"},
      {"floor order", {4, 3, 2, 1}, "P1:slot_4|P2:slot_3|P3:slot_2|P4:slot_1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table t([&c](persistedSession& night) {
      night.Players[4].Excluded = true;  // 2+2+1 with four counted plays as solo
      for (std::size_t i = 0; i < 4; ++i) night.Players[i].Floor = c.floors[i];
      // Stored as locked so that the release by ShuffleGroups is visible.
      night.GroupsLocked = true;
    });
    ASSERT_TRUE(freshSnapshot(t.e).GroupsLocked);
    const std::uint64_t rev = t.e.Rev();
    ASSERT_TRUE(t.e.ShuffleGroups());
    EXPECT_FALSE(freshSnapshot(t.e).GroupsLocked);
    EXPECT_EQ(layout(t.e), c.layout);
    EXPECT_EQ(t.e.Rev(), rev + 1);
    EXPECT_EQ(fileJson(t.file)["groupsLocked"], false);
  }
}

TEST(UnlockGroups, RestoresFloorOrderWhenFloorsAreComplete) {
  Table t([](persistedSession& night) {
    // Floors are complete but run against roster order, so the expected layout can only come from
    // the floors.
    for (std::size_t i = 0; i < 5; ++i) night.Players[i].Floor = static_cast<std::int64_t>(5 - i);
  });
  t.e.SetSeed(7);
  ASSERT_TRUE(t.e.ShuffleGroups());
  const std::uint64_t rev = t.e.Rev();
  // Unlocking alone would keep the draw. Because each counted player has a floor, the groups are
  // rebuilt as well, all in one write.
  t.e.UnlockGroups();
  EXPECT_FALSE(freshSnapshot(t.e).GroupsLocked);
  EXPECT_EQ(layout(t.e), "A:slot_5,slot_4|B:slot_3|C:slot_2,slot_1");
  EXPECT_EQ(subtitles(t.e), "1-2楼|3楼 · 单人双倍|4-5楼");
  EXPECT_EQ(t.e.Rev(), rev + 1);
  EXPECT_EQ(fileJson(t.file)["groupsLocked"], false);
}

TEST(UnlockGroups, KeepsTheDrawWithoutFloorsAndAlwaysPersists) {
  // Only slot_3 has a floor, so no floor order can be formed and the draw is kept after unlocking.
  Table t([](persistedSession& night) { night.Players[2].Floor = 3; });  // incomplete floors
  ASSERT_TRUE(t.e.ShuffleGroups());
  const std::string drawn = layout(t.e);
  std::uint64_t rev = t.e.Rev();
  t.e.UnlockGroups();
  EXPECT_FALSE(freshSnapshot(t.e).GroupsLocked);
  EXPECT_EQ(layout(t.e), drawn);
  EXPECT_EQ(t.e.Rev(), rev + 1);
  EXPECT_EQ(fileJson(t.file)["groupsLocked"], false);

  rev = t.e.Rev();
  // Even with the groups already unlocked the command writes again, so the revision still moves by
  // one.
  t.e.UnlockGroups();  // nothing left to change
  EXPECT_EQ(t.e.Rev(), rev + 1);
}

TEST(SwapPlayers, ExchangesPlacesAndKeepsGroupShapes) {
  struct Case {
    std::string a, b;
    std::string layout;
  };
  // The rows cover a swap between groups of different size, one between two pairs and one inside a
  // single group.
  const std::vector<Case> cases = {
      {"slot_1", "slot_3", "A:slot_3,slot_2|B:slot_1|C:slot_4,slot_5"},
      {"slot_5", "slot_2", "A:slot_1,slot_5|B:slot_3|C:slot_4,slot_2"},
      {"slot_4", "slot_5", "A:slot_1,slot_2|B:slot_3|C:slot_5,slot_4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " <-> " + c.b);
    Table t;
    const std::vector<Group> before = freshSnapshot(t.e).Groups;
    const std::uint64_t rev = t.e.Rev();
    ASSERT_TRUE(t.e.SwapPlayers(c.a, c.b));
    EXPECT_EQ(layout(t.e), c.layout);
    ASSERT_EQ(freshSnapshot(t.e).Groups.size(), before.size());
    // Labels, subtitles and multipliers belong to the place, not to the player: slot_3 leaves the
    // single place and slot_1 takes it over with the same multiplier.
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(freshSnapshot(t.e).Groups[i].Label, before[i].Label);
      EXPECT_EQ(freshSnapshot(t.e).Groups[i].Subtitle, before[i].Subtitle);
      EXPECT_EQ(freshSnapshot(t.e).Groups[i].Multiplier, before[i].Multiplier);
    }
    EXPECT_EQ(t.e.Rev(), rev + 1);
    // Reads the second group back from the file, to show that the swap was stored and not just
    // made in memory.
    auto bIDs = fileJson(t.file)["groups"][1]["playerIds"].get<std::vector<std::string>>();
    EXPECT_EQ(bIDs, freshSnapshot(t.e).Groups[1].PlayerIDs);
  }
}

TEST(SwapPlayers, RefusedAfterADrawUntilUnlocked) {
  Table t;
  t.e.SetSeed(3);
  ASSERT_TRUE(t.e.ShuffleGroups());
  EXPECT_FALSE(t.e.SwapPlayers("slot_1", "slot_2"));
  // No player has a floor, so unlocking keeps the drawn layout and the next swap works on it.
  t.e.UnlockGroups();
  const std::string drawn = layout(t.e);
  ASSERT_TRUE(t.e.SwapPlayers("slot_1", "slot_2"));
  // Exchanging two different ids changes the flattened string whatever the draw was, so the check
  // does not depend on the seed.
  EXPECT_NE(layout(t.e), drawn);
}

}  // namespace
}  // namespace vt::damage
