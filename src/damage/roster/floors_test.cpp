/*
 * Exercises how champion-select seats reach the roster: the matching rules alone, then the engine
 * building a roster from seats, writing floors onto an existing one and clearing them. Small
 * builders make seats, players and stored nights, and a table fixture starts an engine from them.
 * The tests then apply seats and read the result back through fresh snapshots, the revision
 * counter and the session file. Refusals are checked as closely as successes, since a refused call
 * must leave floors, revision and file alone.
 */
#include "damage/roster/floors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/json.h"
#include "damage/engine.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;

// The number is zero-padded to twelve digits, so each small n gives a distinct id of the usual
// PUUID shape, and the same n names the same account in seats and rosters.
std::string puuid(int n) { return fmt::format("0b9e7d5c-3a1f-4e2d-9c8b-{:012d}", n); }

using Table = SessionTable;

// The summoner id comes before the tag, so a seat with only a tag passes 0 for the id: seat(1, "",
// "Foo", 0, "kr1").
FloorSeat seat(std::int64_t floor, std::string id, std::string name = "", std::int64_t sid = 0,
               std::string tag = "") {
  return {.Floor = floor, .PUUID = std::move(id), .SummonerID = sid, .Name = std::move(name), .TagLine = std::move(tag)};
}

// Shown name and game name start out equal. A case that needs them to differ must set Name
// afterwards.
Player player(std::string id, std::string puuid, std::string name, std::int64_t sid = 0, std::string tag = "") {
  Player p;
  p.ID = std::move(id);
  p.PUUID = std::move(puuid);
  p.SummonerID = sid;
  p.Name = name;
  // The move has to come after the copy into Name; the other way round Name would be taken from a
  // moved-from string.
  p.GameName = std::move(name);
  p.TagLine = std::move(tag);
  return p;
}

// Five players with PUUIDs puuid(1..5), seated by the client's lobby.
void lobbyRoster(Engine& e) {
  // A failed ASSERT in a helper returns only from the helper, so the calling test would carry on
  // with whatever roster it has.
  std::vector<LobbyMember> members;
  for (int n = 1; n <= 5; ++n) members.push_back(lobbyMember(puuid(n), fmt::format("P{}", n), ""));
  ASSERT_TRUE(e.SyncLobbyMembers(lobbyOf(std::move(members))));
  ASSERT_EQ(freshSnapshot(e).RosterSource, "lcu");
}

// Five typed names without any id, as a stored night holds them.
void typedNight(persistedSession& night) {
  // Without PUUID or summoner id these players can be matched by name alone, which is what the
  // manual-roster tests rely on.
  night.Players.clear();
  for (const char* n : {"Ann", "Ben", "Cat", "Dov", "Eve"}) night.Players.push_back(player(fmt::format("custom_{}", n), "", n));
  night.RosterSource = "manual";
}

// The lobby's five players puuid(1..5) as a stored night holds them.
void lobbyNight(persistedSession& night) {
  // ID and PUUID are the same string here, so group layouts can be compared with puuid(n)
  // directly.
  night.Players.clear();
  for (int n = 1; n <= 5; ++n) night.Players.push_back(player(puuid(n), puuid(n), fmt::format("P{}", n)));
  night.RosterSource = "lcu";
}

// A client workspace with nobody seated yet.
void emptyClientNight(persistedSession& night) {
  // An empty list counts as no real roster whatever its source, so bootstrap may build from the
  // seats.
  night.Players.clear();
  night.RosterSource = "lcu";
}

// Floors in roster order, not sorted; 0 stands for a player without a seat.
std::vector<std::int64_t> floors(const std::vector<Player>& roster) {
  std::vector<std::int64_t> out;
  for (const Player& p : roster) out.push_back(p.Floor);
  return out;
}

// The index picks the player and the value the floor: {5, 4, 3, 2, 1} puts puuid(1) on floor 5 and
// puuid(5) on floor 1. The seats carry no names, so only the PUUID can match.
std::vector<FloorSeat> seatsInOrder(const std::vector<int>& floorOfPlayer) {
  std::vector<FloorSeat> out;
  for (std::size_t i = 0; i < floorOfPlayer.size(); ++i) {
    out.push_back(seat(floorOfPlayer[i], puuid(static_cast<int>(i) + 1)));
  }
  return out;
}

TEST(SeatMatchesPlayer, IdentityRules) {
  struct Case {
    const char* what;
    FloorSeat seat;
    Player player;
    bool want;
  };
  // The rows go from the strongest evidence to the weakest: PUUID, summoner id, then name and tag.
  // In several rows a weaker field contradicts the stronger one, to show that the stronger
  // decides.
  const Case cases[] = {
      {"PUUIDs differ, summoner ids agree", seat(1, puuid(1), "Foo", 9), player("x", puuid(2), "Foo", 9), false},
      {"PUUIDs differ, names agree", seat(1, puuid(1), "Foo"), player("x", puuid(2), "Foo"), false},
      {"PUUIDs agree, names differ", seat(1, " " + puuid(1) + " ", "Bar"), player("x", puuid(1), "Foo"), true},
      {"all-zero PUUID is none", seat(1, "00000000-0000-0000-0000-000000000000", "Foo"), player("x", puuid(2), "Foo"), true},
      {"summoner ids differ, names agree", seat(1, "", "Foo", 8), player("x", "", "Foo", 9), false},
      {"summoner id on one side only: names", seat(1, "", "Foo", 8), player("x", "", "Foo"), true},
      {"typed name meets name#tag", seat(1, "", "Foo#KR1"), player("x", "", "foo"), true},
      {"tag lines disagree", seat(1, "", "Foo#EUW"), player("x", "", "Foo", 0, "KR1"), false},
      {"tag lines agree ignoring case", seat(1, "", "Foo", 0, "kr1"), player("x", "", "Foo#KR1"), true},
      {"shown name counts when the game name differs", seat(1, "", "阿强"), [] {
         // The builder gives both names the same value, so the shown name is replaced here. The
         // match must then come from Name, since "Qiang" differs from the seat.
         Player p = player("x", "", "Qiang");
         p.Name = "阿强";
         return p;
       }(), true},
      {"blank seat name", seat(1, "", "  "), player("x", "", ""), false},
  };
  for (const Case& c : cases) EXPECT_EQ(seatMatchesPlayer(c.seat, c.player), c.want) << c.what;
}

// The seats arrive as floors 3, 1, 5, 2, 4, so a roster kept in arrival order would fail the ID
// and host checks below.
TEST(ChampSelectBootstrap, PlaceholderBecomesTheSeatsInFloorOrder) {
  Table t;
  const std::vector<FloorSeat> seats = {seat(3, puuid(3), "C"), seat(1, puuid(1), "A"), seat(5, puuid(5), "E"),
                                        seat(2, puuid(2), "B"), seat(4, puuid(4), "D")};
  ASSERT_TRUE(t.e.ApplyChampSelectFloorsWithBootstrap(seats, true));
  EXPECT_EQ(freshSnapshot(t.e).RosterSource, "lcu");
  ASSERT_EQ(freshSnapshot(t.e).Players.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(freshSnapshot(t.e).Players[i].ID, puuid(i + 1));
    EXPECT_EQ(freshSnapshot(t.e).Players[i].Floor, i + 1);
    EXPECT_EQ(freshSnapshot(t.e).Players[i].IsHost, i == 0);
    // Colours follow the place in the sorted roster, so the player on floor 1 gets the first
    // palette entry.
    EXPECT_EQ(freshSnapshot(t.e).Players[i].AvatarColor, avatarPalette[i]);
  }
  ASSERT_EQ(freshSnapshot(t.e).Groups.size(), 3u);
  EXPECT_EQ(freshSnapshot(t.e).Groups[0].PlayerIDs, (std::vector<std::string>{puuid(1), puuid(2)}));
  // The floor range in the subtitle shows that the group was built from floors; without floors the
  // same group reads "2 人小队".
  EXPECT_EQ(freshSnapshot(t.e).Groups[0].Subtitle, "1-2楼");
  EXPECT_EQ(freshSnapshot(t.e).Groups[1].PlayerIDs, (std::vector<std::string>{puuid(3)}));
  EXPECT_EQ(freshSnapshot(t.e).Groups[2].PlayerIDs, (std::vector<std::string>{puuid(4), puuid(5)}));
  // A fresh table stands at revision 1, so building the roster, its names and its groups counts as
  // a single write.
  EXPECT_EQ(t.e.Rev(), 2u);
  EXPECT_EQ(Json::parse(fileState(t.file).bytes)["rosterSource"], "lcu");
}

TEST(ChampSelectBootstrap, BuildsPlayersFromWhatTheSeatsCarry) {
  StoredTable t([](persistedSession& night) {
    emptyClientNight(night);
    night.Mode = kModeCustom10;
    night.ExcludedMemory["puuid:" + puuid(1)] = true;  // the host seat stays host
    // Stored under the summoner id, so it can only reach the player whose seat carries 42.
    night.FactorMemory["sid:42"] = 180;
  });
  ASSERT_TRUE(freshSnapshot(t.e).Players.empty());
  ASSERT_EQ(freshSnapshot(t.e).Mode, kModeCustom10);
  // Raised beforehand so that the last check can see the bootstrap lower it.
  markLCURosterUnconfirmed(t.e);
  // Six seats of which four are usable: floor 2 has nothing but blanks and the last has floor 0.
  // The players therefore come from floors 1, 3, 4 and 5.
  const std::vector<FloorSeat> seats = {
      seat(1, puuid(1), "Foo#KR1"),        seat(2, "", "  "),  // nothing to know it by: skipped
      seat(3, "", "", 42),                 seat(4, "", "Alice#CN1", 0, " X "),
      seat(5, "", "Foo", 0, "EUW"),        seat(0, puuid(9), "NoSeat"),
  };
  ASSERT_TRUE(t.e.ApplyChampSelectFloorsWithBootstrap(seats, true));
  const auto ps = freshSnapshot(t.e).Players;
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(ps[0].GameName, "Foo#KR1");  // two Foos: both qualified by tag
  EXPECT_EQ(ps[0].TagLine, "KR1");
  // Three of the four still count, so the remembered exclusion stands; compare
  // EveryoneExcludedIsCountedAgain.
  EXPECT_TRUE(ps[0].Excluded);
  EXPECT_TRUE(ps[0].IsHost);
  EXPECT_EQ(ps[1].ID, "sid_42");
  // With no name the player is called after the floor, 3, and not after the second place in the
  // roster.
  EXPECT_EQ(ps[1].Name, "3楼");
  EXPECT_EQ(ps[1].Factor, 180);
  EXPECT_EQ(ps[2].Name, "Alice");
  EXPECT_EQ(ps[2].TagLine, "X");
  // The 3 is the place among the usable seats although Alice sits on floor 4, and the tag is left
  // out of the id.
  EXPECT_EQ(ps[2].ID, "lcu_3_alice");
  EXPECT_EQ(ps[3].Name, "Foo#EUW");
  // The night was stored in the ten-player mode, which a roster of four cannot keep.
  EXPECT_EQ(freshSnapshot(t.e).Mode, kMode221);
  EXPECT_FALSE(t.e.IsLCURosterUnconfirmed());
}

TEST(ChampSelectBootstrap, TooFewOrTooManySeatsBuildNothing) {
  std::vector<FloorSeat> six;
  for (int n = 1; n <= 6; ++n) six.push_back(seat(n, puuid(n)));
  // Three seats but one usable: the second has only a blank name and the third a negative floor.
  // This shows that the limit applies after filtering.
  const std::vector<FloorSeat> one = {seat(1, puuid(1)), seat(2, "", " "), seat(-1, puuid(2))};
  for (const auto& seats : {one, six}) {
    Table t;
    const auto before = freshSnapshot(t.e).Players;
    EXPECT_FALSE(t.e.ApplyChampSelectFloorsWithBootstrap(seats, true));
    EXPECT_EQ(freshSnapshot(t.e).Players, before);
    EXPECT_EQ(t.e.Rev(), 1u);
    // A fresh table has no session file yet, so its continued absence proves that the refusal
    // wrote nothing.
    EXPECT_EQ(fileState(t.file).bytes, "<absent>");
  }
  // Without permission the placeholder stays, whatever the seats.
  Table t;
  EXPECT_FALSE(t.e.ApplyChampSelectFloorsWithBootstrap(seatsInOrder({1, 2, 3}), false));
  EXPECT_EQ(freshSnapshot(t.e).RosterSource, "manual");
}

// Both seated players are remembered as excluded, which would leave nobody to count, so the
// bootstrap has to drop both marks.
TEST(ChampSelectBootstrap, EveryoneExcludedIsCountedAgain) {
  StoredTable t([](persistedSession& night) {
    emptyClientNight(night);
    night.ExcludedMemory["puuid:" + puuid(1)] = true;
    night.ExcludedMemory["puuid:" + puuid(2)] = true;
  });
  ASSERT_TRUE(t.e.ApplyChampSelectFloorsWithBootstrap(seatsInOrder({1, 2}), true));
  EXPECT_FALSE(freshSnapshot(t.e).Players[0].Excluded);
  EXPECT_FALSE(freshSnapshot(t.e).Players[1].Excluded);
}

TEST(ChampSelectFloors, IdsClaimSeatsBeforeNames) {
  // The first player is known only by name; the second by summoner id,
  // and its seat also shows that name.
  StoredTable t([](persistedSession& night) {
    // Bob is listed first on purpose. Trying names straight away would give him seat 1, whose
    // summoner id 9 belongs to Robert, and Robert could not take seat 2 by name. The id pass gives
    // Robert seat 1, and Bob then gets seat 2.
    night.Players = {player("custom_bob", "", "Bob"), player("sid_9", "", "Robert", 9)};
    night.RosterSource = "lcu";
  });
  const std::vector<FloorSeat> seats = {seat(1, "", "Bob", 9), seat(2, "", "Bob")};
  ASSERT_TRUE(t.e.ApplyChampSelectFloorsWithBootstrap(seats, false));
  EXPECT_EQ(floors(freshSnapshot(t.e).Players), (std::vector<std::int64_t>{2, 1}));
}

TEST(ChampSelectFloors, DifferentPUUIDsNeverMatch) {
  Table t;
  lobbyRoster(t.e);
  // Every seat names a roster player and shares a summoner id, but carries
  // another account's PUUID.
  std::vector<FloorSeat> seats;
  // The names equal the roster's P1 to P5, but the ids run from puuid(11) to puuid(15), so a
  // fallback to names would wrongly place all five.
  for (int n = 1; n <= 5; ++n) seats.push_back(seat(n, puuid(n + 10), fmt::format("P{}", n)));
  const FileState before = fileState(t.file);
  const auto rev = t.e.Rev();
  // Bootstrap is allowed here but has no effect: the lobby roster is a real one, so the call can
  // only match floors.
  EXPECT_FALSE(t.e.ApplyChampSelectFloorsWithBootstrap(seats, true));
  EXPECT_EQ(floors(freshSnapshot(t.e).Players), (std::vector<std::int64_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(t.e.Rev(), rev);
  EXPECT_EQ(fileState(t.file), before);
}

TEST(ChampSelectFloors, ManualRosterTakesFloorsAllOrNothing) {
  {
    SCOPED_TRACE("one of five unmatched");
    StoredTable t(typedNight);
    const FileState before = fileState(t.file);
    const auto rev = t.e.Rev();
    // Four names match, "Ann#KR1" with its tag ignored because the typed Ann has none. Eve finds
    // no seat, and that one gap refuses the other four floors too.
    const std::vector<FloorSeat> seats = {seat(1, "", "Ann#KR1"), seat(2, "", "Ben"), seat(3, "", "Cat"),
                                          seat(4, "", "Dov"), seat(5, "", "Stranger")};
    EXPECT_FALSE(t.e.ApplyChampSelectFloorsWithBootstrap(seats, true));
    EXPECT_EQ(floors(freshSnapshot(t.e).Players), (std::vector<std::int64_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(t.e.Rev(), rev);
    EXPECT_EQ(fileState(t.file), before);
  }
  {
    SCOPED_TRACE("two players on one floor");
    StoredTable t(typedNight);
    // Each of the five finds a seat of their own, so only the repeated floor 4 can cause the
    // refusal.
    const std::vector<FloorSeat> seats = {seat(1, "", "Ann"), seat(2, "", "Ben"), seat(3, "", "Cat"),
                                          seat(4, "", "Dov"), seat(4, "", "Eve")};
    EXPECT_FALSE(t.e.ApplyChampSelectFloorsWithBootstrap(seats, false));
    EXPECT_EQ(floors(freshSnapshot(t.e).Players), (std::vector<std::int64_t>{0, 0, 0, 0, 0}));
  }
  {
    SCOPED_TRACE("a single counted player");
    StoredTable t([](persistedSession& night) {
      night.Players = {player("custom_Ann", "", "Ann"), player("custom_Ben", "", "Ben")};
      night.Players[1].Excluded = true;
    });
    // Both seats match, but Ben is excluded. One counted player is below the minimum of two.
    EXPECT_FALSE(t.e.ApplyChampSelectFloorsWithBootstrap({seat(1, "", "Ann"), seat(2, "", "Ben")}, false));
    EXPECT_EQ(floors(freshSnapshot(t.e).Players), (std::vector<std::int64_t>{0, 0}));
  }
  {
    SCOPED_TRACE("every counted player placed; the outsider needs no seat");
    StoredTable t([](persistedSession& night) {
      typedNight(night);
      // Eve is not counted, so her missing seat does not block the others. She ends with floor 0,
      // while Fay, added last, takes floor 1.
      night.Players[4].Excluded = true;
      night.Players.push_back(player("custom_Fay", "", "Fay"));
    });
    const std::vector<FloorSeat> seats = {seat(5, "", "Ann"), seat(4, "", "Ben"), seat(3, "", "Cat"),
                                          seat(2, "", "Dov"), seat(1, "", "Fay")};
    ASSERT_TRUE(t.e.ApplyChampSelectFloorsWithBootstrap(seats, false));
    EXPECT_EQ(floors(freshSnapshot(t.e).Players), (std::vector<std::int64_t>{5, 4, 3, 2, 0, 1}));
    // The first group holds floors 1 and 2, which are Fay and Dov, the last and the fourth in
    // roster order.
    EXPECT_EQ(freshSnapshot(t.e).Groups[0].PlayerIDs, (std::vector<std::string>{"custom_Fay", "custom_Dov"}));
    EXPECT_EQ(Json::parse(fileState(t.file).bytes)["players"][0]["floor"], 5);
  }
}

TEST(ChampSelectFloors, LcuRosterLeavesUnmatchedPlayersWithoutAFloor) {
  StoredTable t([](persistedSession& night) {
    lobbyNight(night);
    // A floor left from earlier. No seat matches this player now, so it must drop to 0 rather than
    // linger, and unlike a typed roster the other four still get theirs.
    night.Players[4].Floor = 5;
  });
  const std::vector<FloorSeat> seats = {seat(2, puuid(1)), seat(1, puuid(2)), seat(3, puuid(3)), seat(4, puuid(4))};
  ASSERT_TRUE(t.e.ApplyChampSelectFloorsWithBootstrap(seats, false));
  EXPECT_EQ(floors(freshSnapshot(t.e).Players), (std::vector<std::int64_t>{2, 1, 3, 4, 0}));
}

TEST(ChampSelectFloors, SameSeatsTwice) {
  const std::vector<FloorSeat> seats = seatsInOrder({5, 4, 3, 2, 1});
  {
    SCOPED_TRACE("nothing new: no write");
    Table t;
    lobbyRoster(t.e);
    ASSERT_TRUE(t.e.ApplyChampSelectFloorsWithBootstrap(seats, false));
    // Floors 1 and 2 belong to the fifth and fourth player, so the first group lists them in that
    // order.
    EXPECT_EQ(freshSnapshot(t.e).Groups[0].PlayerIDs, (std::vector<std::string>{puuid(5), puuid(4)}));
    const FileState once = fileState(t.file);
    const auto rev = t.e.Rev();
    EXPECT_FALSE(t.e.ApplyChampSelectFloorsWithBootstrap(seats, false));
    EXPECT_EQ(t.e.Rev(), rev);
    EXPECT_EQ(fileState(t.file), once);
  }
  {
    SCOPED_TRACE("groups rearranged out of floor order are rebuilt");
    Table t;
    lobbyRoster(t.e);
    ASSERT_TRUE(t.e.ApplyChampSelectFloorsWithBootstrap(seats, false));
    const auto floorGroups = freshSnapshot(t.e).Groups;
    // Turns the first group from players 5 and 4 into 2 and 4. The floors stay as they were; only
    // the groups stop following them.
    ASSERT_TRUE(t.e.SwapPlayers(puuid(5), puuid(2)));
    ASSERT_NE(freshSnapshot(t.e).Groups, floorGroups);
    ASSERT_FALSE(freshSnapshot(t.e).FloorOrdered);
    // True although no floor changes: the groups are unlocked and out of floor order, and that
    // alone calls for a rebuild.
    EXPECT_TRUE(t.e.ApplyChampSelectFloorsWithBootstrap(seats, false));
    EXPECT_EQ(freshSnapshot(t.e).Groups, floorGroups);
  }
  {
    SCOPED_TRACE("locked groups keep their layout");
    Table t;
    lobbyRoster(t.e);
    // A draw locks the groups, which is the state this block needs.
    ASSERT_TRUE(t.e.ShuffleGroups());
    const auto drawn = freshSnapshot(t.e).Groups;
    ASSERT_TRUE(t.e.ApplyChampSelectFloorsWithBootstrap(seats, false));  // floors are still stored
    EXPECT_EQ(floors(freshSnapshot(t.e).Players), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
    EXPECT_EQ(freshSnapshot(t.e).Groups, drawn);
    // The floors are stored already and locked groups are not rebuilt, so the second call has
    // nothing to do.
    EXPECT_FALSE(t.e.ApplyChampSelectFloorsWithBootstrap(seats, false));
    EXPECT_EQ(freshSnapshot(t.e).Groups, drawn);
  }
}

TEST(ChampSelectFloors, RefusedWithoutSeatsInADemoOrForADemoRoster) {
  Table demo;
  lobbyRoster(demo.e);
  ASSERT_TRUE(demo.e.LoadDemoPreset("5p"));
  const std::vector<Player> shown = freshSnapshot(demo.e).Players;
  // Asked with bootstrap allowed, so it is the demo itself that refuses. Leaving the demo then
  // shows that the real roster behind it got no floors either.
  EXPECT_FALSE(demo.e.ApplyChampSelectFloorsWithBootstrap(seatsInOrder({1, 2, 3, 4, 5}), true));
  EXPECT_EQ(freshSnapshot(demo.e).Players, shown);
  ASSERT_TRUE(demo.e.ExitDemo());
  EXPECT_EQ(floors(freshSnapshot(demo.e).Players), (std::vector<std::int64_t>{0, 0, 0, 0, 0}));

  StoredTable source([](persistedSession& night) {
    lobbyNight(night);
    // The players would match by PUUID; only the source, neither "lcu" nor "manual", stands in the
    // way.
    night.RosterSource = "demo";
  });
  EXPECT_FALSE(source.e.ApplyChampSelectFloorsWithBootstrap(seatsInOrder({1, 2, 3, 4, 5}), false));

  Table none;
  lobbyRoster(none.e);
  EXPECT_FALSE(none.e.ApplyChampSelectFloorsWithBootstrap({}, true));
}

TEST(ClearLiveFloors, ForgetsFloorsAndRegroupsInRosterOrder) {
  Table t;
  lobbyRoster(t.e);
  EXPECT_FALSE(t.e.ClearLiveFloors());  // nobody had a floor
  ASSERT_TRUE(t.e.ApplyChampSelectFloorsWithBootstrap(seatsInOrder({5, 4, 3, 2, 1}), false));
  const auto rev = t.e.Rev();
  EXPECT_TRUE(t.e.ClearLiveFloors());
  EXPECT_EQ(floors(freshSnapshot(t.e).Players), (std::vector<std::int64_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(freshSnapshot(t.e).Groups[0].PlayerIDs, (std::vector<std::string>{puuid(1), puuid(2)}));
  // The plain size replaces the floor range once nobody has a floor.
  EXPECT_EQ(freshSnapshot(t.e).Groups[0].Subtitle, "2 人小队");
  EXPECT_EQ(t.e.Rev(), rev + 1);
  // A floor of 0 is left out of the file instead of being written as a number.
  EXPECT_FALSE(Json::parse(fileState(t.file).bytes)["players"][0].contains("floor"));

  Table locked;
  lobbyRoster(locked.e);
  ASSERT_TRUE(locked.e.ApplyChampSelectFloorsWithBootstrap(seatsInOrder({5, 4, 3, 2, 1}), false));
  ASSERT_TRUE(locked.e.ShuffleGroups());
  const auto kept = freshSnapshot(locked.e).Groups;
  // True because floors were removed, even though the locked layout stays as drawn.
  EXPECT_TRUE(locked.e.ClearLiveFloors());
  EXPECT_EQ(freshSnapshot(locked.e).Groups, kept);
}

}  // namespace
}  // namespace vt::damage
