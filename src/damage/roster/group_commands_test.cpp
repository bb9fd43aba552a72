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
#include "damage/test_support.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;

// "A:slot_1,slot_2|B:slot_3|C:slot_4,slot_5"
std::string layout(const Engine& e) {
  std::string out;
  for (const Group& g : core(e).night.groups) {
    if (!out.empty()) out += '|';
    out += g.ID + ':';
    for (std::size_t i = 0; i < g.PlayerIDs.size(); ++i) {
      if (i > 0) out += ',';
      out += g.PlayerIDs[i];
    }
  }
  return out;
}

std::string subtitles(const Engine& e) {
  std::string out;
  for (const Group& g : core(e).night.groups) {
    if (!out.empty()) out += '|';
    out += g.Subtitle;
  }
  return out;
}

void persist(Engine& e) {
  std::unique_lock lock(core(e).mu);
  core(e).persistLocked();
}

void rebuild(Engine& e) {
  std::unique_lock lock(core(e).mu);
  core(e).buildDefaultGroupsLocked(false);
}

Json fileJson(const fs::path& p) { return Json::parse(readFile(p)); }

using Table = SessionTable;

// Everything a command could touch in memory.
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
  std::uint64_t seq;
  std::mt19937_64 rng;
  bool operator==(const State&) const = default;
};

State stateOf(const Engine& e) {
  return State{core(e).night.mode,         core(e).night.rosterSource,   core(e).night.groupsLocked,   core(e).night.players,      core(e).night.groups,
               core(e).night.hooks,        core(e).activeVote,     core(e).night.factorMemory,   core(e).night.aliasMemory,  core(e).night.excludedMemory,
               core(e).night.knownCrew,    core(e).seq,            core(e).rng};
}

template <typename R>
std::string errorOf(const R& r) {
  return r ? std::string("<ok>") : r.error().message;
}

TEST(TableCommandRefusals, ChangeNothingInMemoryOrOnDisk) {
  struct Case {
    std::string name;
    std::function<void(Engine&)> setup;
    std::function<std::string(Engine&)> run;
    std::string want;
  };
  auto none = [](Engine&) {};
  auto allExcluded = [](Engine& e) {
    for (Player& p : core(e).night.players) p.Excluded = true;
    rebuild(e);
  };
  auto drawn = [](Engine& e) { ASSERT_TRUE(e.ShuffleGroups()); };
  auto outsider5 = [](Engine& e) {
    core(e).night.players[4].Excluded = true;
    rebuild(e);
  };
  // slot_3 is the target and abstains; slot_5 was not counted at the start.
  auto openVote = [](Engine& e) {
    core(e).night.players[4].Excluded = true;
    rebuild(e);
    auto v = e.StartFactorVote("slot_3", 150);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->Status, "pending");
  };
  const std::vector<Case> cases = {
      {"mode with trailing blank", none, [](Engine& e) { return errorOf(e.SetMode("2+2 ")); },
       "不支持的对局模式: 2+2 "},
      {"mode in capitals", none, [](Engine& e) { return errorOf(e.SetMode("SOLO")); }, "不支持的对局模式: SOLO"},
      {"empty mode", none, [](Engine& e) { return errorOf(e.SetMode("")); }, "不支持的对局模式: "},
      {"draw with nobody counted", allExcluded, [](Engine& e) { return errorOf(e.ShuffleGroups()); },
       "当前参战名单为空，无法抽签"},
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
      {"vote for the current factor",
       [](Engine& e) {
         core(e).night.players[1].Factor = 125;
         persist(e);
       },
       [](Engine& e) { return errorOf(e.StartFactorVote("slot_2", 125)); },
       "目标系数与当前系数一致（1.25×），无需发起投票"},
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
    Table t;
    c.setup(t.e);
    persist(t.e);
    const std::uint64_t rev = t.e.Rev();
    const std::string bytes = readFile(t.file);
    ASSERT_NE(bytes, "<absent>");
    const State before = stateOf(t.e);

    EXPECT_EQ(c.run(t.e), c.want);

    EXPECT_EQ(t.e.Rev(), rev);
    EXPECT_EQ(readFile(t.file), bytes);
    EXPECT_TRUE(stateOf(t.e) == before);
  }
}

TEST(SetMode, BuildsEachModesLayoutUnlockedAndPersists) {
  struct Case {
    std::string mode;
    std::string layout;
    std::string subtitles;
  };
  const std::vector<Case> cases = {
      {"2+2+1", "A:slot_1,slot_2|B:slot_3|C:slot_4,slot_5", "2 人小队|单人双倍|2 人小队"},
      {"2+2", "A:slot_1,slot_2|B:slot_3,slot_4|OUT:slot_5", "2 人小队|2 人小队|不计 2+2 主局 · 可独立把挂"},
      {"solo", "P1:slot_1|P2:slot_2|P3:slot_3|P4:slot_4|P5:slot_5", "个人排行|个人排行|个人排行|个人排行|个人排行"},
      {"custom10", "BLUE:slot_1,slot_2,slot_3,slot_4,slot_5|RED:slot_6,slot_7,slot_8,slot_9,slot_10",
       "5 人阵营|5 人阵营"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Table t;
    core(t.e).night.groupsLocked = true;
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
  for (std::size_t i = 5; i < 10; ++i) {
    const Player& p = core(t.e).night.players[i];
    SCOPED_TRACE(p.ID);
    EXPECT_EQ(p.ID, "slot_" + std::to_string(i + 1));
    EXPECT_EQ(p.Name, std::to_string(i + 1) + "号玩家");
    EXPECT_EQ(p.TeamID, 200);
    EXPECT_EQ(p.AvatarColor, avatarPalette[i]);
    EXPECT_EQ(p.Factor, 100);
    EXPECT_FALSE(p.IsHost);
    EXPECT_TRUE(p.PUUID.empty() && p.GameName.empty() && p.CustomName.empty() && p.Floor == 0);
  }
  // The first five keep their (absent) team.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(core(t.e).night.players[i].TeamID, 0);
  EXPECT_EQ(fileJson(t.file)["players"].size(), 10u);
}

TEST(SetMode, Custom10PadsTwoPlayersOnTheBlueSideFirst) {
  Table t;
  core(t.e).night.players.resize(2);
  ASSERT_TRUE(t.e.SetMode("custom10"));
  ASSERT_EQ(freshSnapshot(t.e).Players.size(), 10u);
  std::vector<std::int64_t> teams;
  for (const Player& p : core(t.e).night.players) teams.push_back(p.TeamID);
  EXPECT_EQ(teams, (std::vector<std::int64_t>{0, 0, 100, 100, 100, 200, 200, 200, 200, 200}));
  // Three blue placeholders and two unplaced players against five red.
  EXPECT_EQ(layout(t.e),
            "BLUE:slot_3,slot_4,slot_5,slot_1,slot_2|RED:slot_6,slot_7,slot_8,slot_9,slot_10");
}

TEST(SetMode, Custom10AddsNobodyToALongOrGameClientRoster) {
  {
    Table t;
    Player sixth = core(t.e).night.players[4];
    sixth.ID = "custom_6";
    sixth.Name = "小六";
    core(t.e).night.players.push_back(sixth);
    ASSERT_TRUE(t.e.SetMode("custom10"));
    EXPECT_EQ(freshSnapshot(t.e).Players.size(), 6u);
    EXPECT_EQ(layout(t.e), "BLUE:slot_1,slot_2,slot_3|RED:slot_4,slot_5,custom_6");
  }
  {
    Table t;
    core(t.e).night.rosterSource = "lcu";
    ASSERT_TRUE(t.e.SetMode("custom10"));
    EXPECT_EQ(freshSnapshot(t.e).Players.size(), 5u);
  }
}

TEST(SetMode, Custom10NamesPlaceholdersByTheirSeat) {
  // Three typed players: the seven new seats are the 4th to the 10th.
  Table t;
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
  EXPECT_EQ(ids.size(), 10u);
}

TEST(SetMode, Custom10PaddingNeverReusesATakenSeatId) {
  // slot_3 was removed: the fifth seat's own id slot_5 is still taken.
  Table t;
  core(t.e).night.players.erase(core(t.e).night.players.begin() + 2);
  ASSERT_TRUE(t.e.SetMode("custom10"));

  std::vector<std::string> ids;
  std::set<std::string> unique;
  for (const Player& p : core(t.e).night.players) {
    ids.push_back(p.ID);
    unique.insert(p.ID);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"slot_1", "slot_2", "slot_4", "slot_5", "slot_3", "slot_6",
                                           "slot_7", "slot_8", "slot_9", "slot_10"}));
  EXPECT_EQ(unique.size(), 10u);
  // The id takes a free number; the name keeps the seat's.
  EXPECT_EQ(freshSnapshot(t.e).Players[4].Name, "5号玩家");
  EXPECT_EQ(freshSnapshot(t.e).Players[4].TeamID, 100);
  {
    std::shared_lock lock(core(t.e).mu);
    EXPECT_TRUE(core(t.e).groupsValidLocked());
  }

  // Both seats are addressable: the swap moves exactly the two of them.
  ASSERT_TRUE(t.e.SwapPlayers("slot_3", "slot_6"));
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
    Table t;
    for (std::size_t i = 0; i < 5; ++i) core(t.e).night.players[i].Floor = static_cast<std::int64_t>(5 - i);
    ASSERT_TRUE(t.e.SetMode(c.mode));
    EXPECT_EQ(layout(t.e), c.layout);
    EXPECT_EQ(subtitles(t.e), c.subtitles);
    std::shared_lock lock(core(t.e).mu);
    EXPECT_TRUE(core(t.e).groupsFollowFloorsLocked());
  }
}

TEST(ShuffleGroups, DrawsAValidLockedLayoutThatIgnoresFloors) {
  std::set<std::string> layouts;
  for (int seed = 0; seed < 30; ++seed) {
    SCOPED_TRACE(seed);
    Table t;
    for (std::size_t i = 0; i < 5; ++i) core(t.e).night.players[i].Floor = static_cast<std::int64_t>(i + 1);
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
    {
      std::shared_lock lock(core(t.e).mu);
      EXPECT_TRUE(core(t.e).groupsValidLocked());
    }
    layouts.insert(layout(t.e));
  }
  EXPECT_GT(layouts.size(), 5u);
}

TEST(ShuffleGroups, TwoPlusTwoDrawsTheOutsideSeatLikeTheOthers) {
  std::set<std::string> outside;
  for (int seed = 0; seed < 30; ++seed) {
    Table t;
    core(t.e).night.mode = kMode22;
    t.e.SetSeed(seed);
    ASSERT_TRUE(t.e.ShuffleGroups());
    EXPECT_TRUE(freshSnapshot(t.e).GroupsLocked);
    ASSERT_EQ(freshSnapshot(t.e).Groups.size(), 3u);
    ASSERT_EQ(freshSnapshot(t.e).Groups[2].ID, "OUT");
    ASSERT_EQ(freshSnapshot(t.e).Groups[2].PlayerIDs.size(), 1u);
    outside.insert(core(t.e).night.groups[2].PlayerIDs[0]);
  }
  EXPECT_GT(outside.size(), 1u);
}

TEST(ShuffleGroups, Custom10SplitsInHalvesIgnoringTeams) {
  Table t;
  ASSERT_TRUE(t.e.SetMode("custom10"));
  for (std::size_t i = 0; i < 8; ++i) core(t.e).night.players[i].TeamID = 100;
  ASSERT_TRUE(t.e.ShuffleGroups());
  ASSERT_EQ(freshSnapshot(t.e).Groups.size(), 2u);
  EXPECT_EQ(freshSnapshot(t.e).Groups[0].ID, "BLUE");
  EXPECT_EQ(freshSnapshot(t.e).Groups[0].PlayerIDs.size(), 5u);
  EXPECT_EQ(freshSnapshot(t.e).Groups[1].PlayerIDs.size(), 5u);
  EXPECT_TRUE(freshSnapshot(t.e).GroupsLocked);
}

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
    Table t;
    core(t.e).night.players[4].Excluded = true;  // 2+2+1 with four counted plays as solo
    for (std::size_t i = 0; i < 4; ++i) core(t.e).night.players[i].Floor = c.floors[i];
    core(t.e).night.groupsLocked = true;
    const std::uint64_t rev = t.e.Rev();
    ASSERT_TRUE(t.e.ShuffleGroups());
    EXPECT_FALSE(freshSnapshot(t.e).GroupsLocked);
    EXPECT_EQ(layout(t.e), c.layout);
    EXPECT_EQ(t.e.Rev(), rev + 1);
    EXPECT_EQ(fileJson(t.file)["groupsLocked"], false);
  }
}

TEST(UnlockGroups, RestoresFloorOrderWhenFloorsAreComplete) {
  Table t;
  for (std::size_t i = 0; i < 5; ++i) core(t.e).night.players[i].Floor = static_cast<std::int64_t>(5 - i);
  t.e.SetSeed(7);
  ASSERT_TRUE(t.e.ShuffleGroups());
  const std::uint64_t rev = t.e.Rev();
  t.e.UnlockGroups();
  EXPECT_FALSE(freshSnapshot(t.e).GroupsLocked);
  EXPECT_EQ(layout(t.e), "A:slot_5,slot_4|B:slot_3|C:slot_2,slot_1");
  EXPECT_EQ(subtitles(t.e), "1-2楼|3楼 · 单人双倍|4-5楼");
  EXPECT_EQ(t.e.Rev(), rev + 1);
  EXPECT_EQ(fileJson(t.file)["groupsLocked"], false);
}

TEST(UnlockGroups, KeepsTheDrawWithoutFloorsAndAlwaysPersists) {
  Table t;
  core(t.e).night.players[2].Floor = 3;  // incomplete floors
  ASSERT_TRUE(t.e.ShuffleGroups());
  const std::string drawn = layout(t.e);
  std::uint64_t rev = t.e.Rev();
  t.e.UnlockGroups();
  EXPECT_FALSE(freshSnapshot(t.e).GroupsLocked);
  EXPECT_EQ(layout(t.e), drawn);
  EXPECT_EQ(t.e.Rev(), rev + 1);
  EXPECT_EQ(fileJson(t.file)["groupsLocked"], false);

  rev = t.e.Rev();
  t.e.UnlockGroups();  // nothing left to change
  EXPECT_EQ(t.e.Rev(), rev + 1);
}

TEST(SwapPlayers, ExchangesPlacesAndKeepsGroupShapes) {
  struct Case {
    std::string a, b;
    std::string layout;
  };
  const std::vector<Case> cases = {
      {"slot_1", "slot_3", "A:slot_3,slot_2|B:slot_1|C:slot_4,slot_5"},
      {"slot_5", "slot_2", "A:slot_1,slot_5|B:slot_3|C:slot_4,slot_2"},
      {"slot_4", "slot_5", "A:slot_1,slot_2|B:slot_3|C:slot_5,slot_4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " <-> " + c.b);
    Table t;
    const std::vector<Group> before = core(t.e).night.groups;
    const std::uint64_t rev = t.e.Rev();
    ASSERT_TRUE(t.e.SwapPlayers(c.a, c.b));
    EXPECT_EQ(layout(t.e), c.layout);
    ASSERT_EQ(freshSnapshot(t.e).Groups.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(freshSnapshot(t.e).Groups[i].Label, before[i].Label);
      EXPECT_EQ(freshSnapshot(t.e).Groups[i].Subtitle, before[i].Subtitle);
      EXPECT_EQ(freshSnapshot(t.e).Groups[i].Multiplier, before[i].Multiplier);
    }
    EXPECT_EQ(t.e.Rev(), rev + 1);
    auto bIDs = fileJson(t.file)["groups"][1]["playerIds"].get<std::vector<std::string>>();
    EXPECT_EQ(bIDs, freshSnapshot(t.e).Groups[1].PlayerIDs);
  }
}

TEST(SwapPlayers, RefusedAfterADrawUntilUnlocked) {
  Table t;
  t.e.SetSeed(3);
  ASSERT_TRUE(t.e.ShuffleGroups());
  EXPECT_FALSE(t.e.SwapPlayers("slot_1", "slot_2"));
  t.e.UnlockGroups();
  const std::string drawn = layout(t.e);
  ASSERT_TRUE(t.e.SwapPlayers("slot_1", "slot_2"));
  EXPECT_NE(layout(t.e), drawn);
}

}  // namespace
}  // namespace vt::damage
