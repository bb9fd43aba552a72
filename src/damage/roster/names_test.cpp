/*
 * Checks how in-game players are matched with the table's roster and which names are then shown. A
 * test stores a hand-made roster, opens it as the engine's night, and either resolves a list of
 * inputs directly or lets the engine rewrite the names in a telemetry payload, which relies on the
 * same matching. Answers line up with inputs by position. The cases cover the order of the
 * evidence passes, the conflicts that block a match, the labels for strangers, and the rule that
 * none of this changes the engine.
 */
#include "damage/roster/names.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/identity.h"
#include "damage/engine.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

// Rosters of hand-made players, as a stored night brings them back.
class NamesTest : public SessionTest {
 protected:
  // The roster goes in through a stored session, with the other session fields left at their
  // defaults. It has to run before e() is asked anything about these players.
  void storeRoster(const std::vector<Player>& roster) { openStored(persistedSession{.Players = roster}); }
  std::vector<TeamResolveResult> resolve(const std::vector<Player>& roster,
                                         const std::vector<TeamResolveInput>& inputs) {
    storeRoster(roster);
    return e().ResolveTeamDisplayNames(inputs);
  }
};

// Without a PUUID, a summoner id or a seat, such an input can be matched through its name alone.
TeamResolveInput named(std::string name) { return TeamResolveInput{.SummonerName = std::move(name)}; }
// The name stays blank, which is what opens the champion and floor passes to an input. Floor 0
// means no seat, leaving just the champion.
TeamResolveInput seat(std::int64_t floor, std::string champion = "") {
  return TeamResolveInput{.Floor = floor, .ChampionName = std::move(champion)};
}

TEST_F(NamesTest, EmptyInputGivesEmptyAnswer) { EXPECT_TRUE(e().ResolveTeamDisplayNames({}).empty()); }

// Each case pits two passes against each other: a later pass would pick
// another player (or someone at all) if it ran first.
TEST_F(NamesTest, PassesInOrder) {
  struct Want {
    std::string playerID;  // "" for unmatched
    std::string display;
  };
  struct Case {
    const char* name;
    std::vector<Player> roster;
    std::vector<TeamResolveInput> inputs;
    std::vector<Want> want;
  };
  // Each pass runs over all inputs before the next begins. In the second case "Foo" comes first
  // and would match p1 by name, but the other input claims p1 by summoner id in an earlier pass,
  // so "Foo" stays unmatched under its own name. In the third, p1 stands earlier in the roster and
  // fits once the tag is dropped, yet p2 wins because its game name matches with the tag included.
  // An unmatched name is shown without its tag.
  const std::vector<Case> cases = {
      {"PUUID before name",
       {Player{.ID = "p1", .Name = "Foo"}, Player{.ID = "p2", .PUUID = "P-2", .Name = "Bar"}},
       {TeamResolveInput{.PUUID = " P-2 ", .SummonerName = "Foo"}},
       {{"p2", "Bar"}}},
      {"summoner ids of every input before any name",
       {Player{.ID = "p1", .SummonerID = 7, .Name = "Foo"}},
       {named("Foo"), TeamResolveInput{.SummonerID = 7, .SummonerName = "Other"}},
       {{"", "Foo"}, {"p1", "Foo"}}},
      {"exact name with tag before normalised name",
       {Player{.ID = "p1", .Name = "Foo Bar"}, Player{.ID = "p2", .Name = "阿B", .GameName = "Foo Bar#KR1"}},
       {named(" foo bar#kr1 ")},
       {{"p2", "阿B"}}},
      {"game name joined with its tag line",
       {Player{.ID = "p0", .Name = "Foo"}, Player{.ID = "p1", .Name = "阿福", .GameName = "Foo", .TagLine = "KR1"}},
       {named("FOO#kr1")},
       {{"p1", "阿福"}}},
      {"normalised name",
       {Player{.ID = "p1", .Name = "  Foo Bar "}},
       {named("FOO BAR #xyz")},
       {{"p1", "  Foo Bar "}}},
      {"another tag line never matches by name",
       {Player{.ID = "p1", .Name = "阿福", .GameName = "Foo", .TagLine = "EUW"}},
       {named("Foo#KR1")},
       {{"", "Foo"}}},
      {"tag line and game name compared ignoring case",
       {Player{.ID = "p1", .Name = "阿福", .GameName = "FOO", .TagLine = "kr1"}},
       {named("foo#KR1")},
       {{"p1", "阿福"}}},
      {"a PUUID taken once; the second input finds the player used",
       {Player{.ID = "p1", .PUUID = "P-1", .Name = "A"}},
       {TeamResolveInput{.PUUID = "P-1"}, TeamResolveInput{.PUUID = "P-1", .SummonerName = "A"}},
       {{"p1", "A"}, {"", "A"}}},
      {"all-zero PUUID is none and conflicts with nothing",
       {Player{.ID = "p1", .PUUID = "P-1", .Name = "A"}},
       {TeamResolveInput{.PUUID = std::string(kZeroPUUID), .SummonerName = "a"}},
       {{"p1", "A"}}},
      {"unique champion",
       {Player{.ID = "p1", .Name = "A", .ChampionName = "Ahri"}, Player{.ID = "p2", .Name = "B", .ChampionName = "Lux"}},
       {seat(2, " AHRI ")},
       {{"p1", "A"}}},
      {"shared champion proves nothing, the floor still may",
       {Player{.ID = "p1", .Name = "A", .ChampionName = "Ahri"}, Player{.ID = "p2", .Name = "B", .ChampionName = "Ahri"}},
       {seat(0, "Ahri"), seat(2, "Ahri")},
       {{"", ""}, {"p2", "B"}}},
      {"a named input never matches by champion or floor",
       {Player{.ID = "p1", .Name = "A", .ChampionName = "Ahri"}},
       {TeamResolveInput{.SummonerName = "Zed#KR1", .Floor = 1, .ChampionName = "Ahri"}},
       {{"", "Zed"}}},
      {"a floor beyond the roster",
       {Player{.ID = "p1", .Name = "A"}, Player{.ID = "p2", .Name = "B"}},
       {seat(3)},
       {{"", "3楼"}}},
      {"a name starting with # is shown whole",
       {Player{.ID = "p1", .Name = "A"}},
       {named("  #KR1 ")},
       {{"", "#KR1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = resolve(c.roster, c.inputs);
    // Asserted so that the loop below never indexes past the expected answers.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].PlayerID, c.want[i].playerID);
      // An empty expected id stands for no match, so the flag and the id are held to agree.
      EXPECT_EQ(got[i].Matched, !c.want[i].playerID.empty());
      EXPECT_EQ(got[i].DisplayName, c.want[i].display);
    }
  }
}

TEST_F(NamesTest, AnotherAccountIsNeverMatchedByWeakerEvidence) {
  // The inputs try p1's summoner id, game name, shown name, and champion with floor in turn. Each
  // would match on its own; the differing PUUID, P-9 against P-1, has to block them all.
  const std::vector<Player> roster = {Player{.ID = "p1", .PUUID = "P-1", .SummonerID = 7, .Name = "阿福",
                                             .GameName = "Foo", .ChampionName = "Ahri"}};
  const auto got = resolve(roster, {
                                       TeamResolveInput{.PUUID = "P-9", .SummonerID = 7},
                                       TeamResolveInput{.PUUID = "P-9", .SummonerName = "Foo"},
                                       TeamResolveInput{.PUUID = "P-9", .SummonerName = "阿福"},
                                       TeamResolveInput{.PUUID = "P-9", .Floor = 1, .ChampionName = "Ahri"},
                                   });
  for (const TeamResolveResult& r : got) EXPECT_FALSE(r.Matched) << r.DisplayName;
}

TEST_F(NamesTest, ExcludedPlayersAreMatchedAndFlagged) {
  // The matcher does not skip excluded players. It passes the flag on, so that the caller can
  // still show the roster name and mark it.
  const auto got = resolve({Player{.ID = "p1", .Name = "A", .Excluded = true}}, {named("a")});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].Matched);
  EXPECT_TRUE(got[0].Excluded);
}

// The floor pass goes by position in this list, not by a player's stored floor: seat 1 is A, seat
// 2 is B and seat 3 is C. Seats from 4 up match nobody.
const std::vector<Player> threeFriends = {Player{.ID = "p1", .Name = "A"}, Player{.ID = "p2", .Name = "B"},
                                          Player{.ID = "p3", .Name = "C"}};

// Repeats the ids and names of the numbered waiting seats, so that the engine takes the roster for
// one nobody has filled in yet.
std::vector<Player> untouchedSeats(int n) {
  std::vector<Player> out;
  for (int i = 1; i <= n; ++i) {
    out.push_back(Player{.ID = "slot_" + std::to_string(i), .Name = std::to_string(i) + "号玩家"});
  }
  return out;
}

// Unknown people are called strangers only in a small team that a real
// roster of at least two only partly covers.
TEST_F(NamesTest, StrangerLabels) {
  struct Case {
    const char* name;
    std::vector<Player> roster;
    std::vector<TeamResolveInput> inputs;
    std::vector<std::string> want;
  };
  std::vector<Player> remarked = untouchedSeats(3);
  // One custom name on one seat is enough for the roster to count as real; the ids and names stay
  // those of the waiting seats.
  remarked[0].CustomName = "老大";
  // The first case meets every condition: a real roster of three, five inputs and two matches, so
  // unnamed players become strangers. Each of the next three breaks one condition: a single match,
  // a roster of five for five inputs, or untouched seats. Named strangers keep their plain name
  // here even in the first case; the suffix is added by the telemetry rewrite. The numbered seats
  // lie beyond the roster, so the floor pass cannot claim them.
  const std::vector<Case> cases = {
      {"part of the team is unknown",
       threeFriends,
       {named("A"), named("b"), named("Zed#KR1"), seat(4), seat(0)},
       {"A", "B", "Zed", "路人 (4楼)", "路人"}},
      {"only one known",
       threeFriends,
       {named("A"), named("X"), named("Y"), seat(4), seat(5)},
       {"A", "X", "Y", "4楼", "5楼"}},
      {"roster as large as the team",
       {threeFriends[0], threeFriends[1], threeFriends[2], Player{.ID = "p4", .Name = "D"},
        Player{.ID = "p5", .Name = "E"}},
       {named("A"), named("B"), named("X"), named("Y"), seat(6)},
       {"A", "B", "X", "Y", "6楼"}},
      {"untouched waiting seats",
       untouchedSeats(3),
       {named("1号玩家"), named("2号玩家"), named("Zed"), seat(4)},
       {"1号玩家", "2号玩家", "Zed", "4楼"}},
      {"a remark makes the seats a real roster",
       remarked,
       {named("1号玩家"), named("2号玩家"), named("Zed"), seat(4)},
       {"1号玩家", "2号玩家", "Zed", "路人 (4楼)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = resolve(c.roster, c.inputs);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].DisplayName, c.want[i]) << i;
  }
}

// ---- live telemetry -------------------------------------------------------

LiveTelemetryPlayer line(std::string name, std::int64_t floor = 0, std::string champion = "") {
  // Floor 0 leaves the seat open, and the telemetry rewrite may then infer it from the line's
  // position.
  return LiveTelemetryPlayer{.SummonerName = std::move(name), .ChampionName = std::move(champion), .Floor = floor};
}

std::vector<std::string> namesOf(const LiveTelemetryPayload& p) {
  std::vector<std::string> out;
  // Players is dereferenced unchecked, so the payload must have been given its lines first.
  for (const LiveTelemetryPlayer& l : *p.Players) out.push_back(l.SummonerName);
  return out;
}

TEST_F(NamesTest, TelemetryShowsRosterNamesAndMarksStrangersButNeverTheLocalPlayer) {
  // "alpha#kr1" finds 阿福 through the game name with the tag dropped, and "B" matches directly. Two
  // matches from a roster of three against five lines are what turn the stranger marks on.
  storeRoster({Player{.ID = "p1", .Name = "阿福", .GameName = "Alpha"}, threeFriends[1], threeFriends[2]});
  struct Case {
    const char* activePlayer;
    std::string wantMe;
  };
  // The local player is recognised by name, ignoring case, as long as the tags do not conflict: a
  // missing tag is accepted, another tag is not. An empty active name recognises nobody, so "Me"
  // is then marked like any stranger.
  for (const Case& c : {Case{"me#KR1", "Me"}, Case{"Me", "Me"}, Case{"", "Me (路人)"}, Case{"Me#EUW", "Me (路人)"},
                        Case{"Mee", "Me (路人)"}}) {
    SCOPED_TRACE(c.activePlayer);
    LiveTelemetryPayload p;
    p.ActivePlayerName = c.activePlayer;
    // The payload is built anew for each case because the call overwrites its names. The last line
    // has no name; its position gives floor 5, and its label already says 路人, so no second mark is
    // added.
    p.Players = {{line("alpha#kr1"), line("B"), line("Me#KR1"), line("Zed#EUW"), line("", 0, "Lux")}};
    e().ApplyAliasesToLiveTelemetry(p);
    EXPECT_EQ(namesOf(p), (std::vector<std::string>{"阿福", "B", c.wantMe, "Zed (路人)", "路人 (5楼)"}));
  }
}

TEST_F(NamesTest, TelemetryMarksExcludedPlayersUnlessTheirNameSaysSo) {
  storeRoster({Player{.ID = "p1", .Name = "路人甲", .Excluded = true}, Player{.ID = "p2", .Name = "Bob", .Excluded = true},
               threeFriends[2]});
  LiveTelemetryPayload p;
  // Three lines against a roster of three leave the stranger marks off, so the mark on Bob comes
  // from his Excluded flag alone. 路人甲 already contains the word and is left as it is.
  p.Players = {{line("路人甲"), line("bob"), line("C")}};
  e().ApplyAliasesToLiveTelemetry(p);
  EXPECT_EQ(namesOf(p), (std::vector<std::string>{"路人甲", "Bob (路人不算)", "C"}));
}

TEST_F(NamesTest, TelemetrySeatsAreInferredOnlyForASingleTeam) {
  storeRoster(threeFriends);
  LiveTelemetryPayload team;
  // The first two lines have no seat and take 1 and 2 from their position. The third claims seat 1
  // itself, so position 3 is not used for it and C stays unmatched.
  team.Players = {{line(""), line(""), line("", 1)}};
  e().ApplyAliasesToLiveTelemetry(team);
  // Position gives the first two; the third names seat 1, already taken.
  EXPECT_EQ(namesOf(team), (std::vector<std::string>{"A", "B", "1楼"}));

  LiveTelemetryPayload ten;
  // These four lines, five blank ones and a last one with seat 3 make ten. Above five lines no
  // seat is inferred, so blank lines stay blank, and "Zed" loses its tag without being marked as a
  // stranger.
  ten.Players = std::vector<LiveTelemetryPlayer>{line("A"), line("B"), line(""), line("Zed#KR1")};
  for (int i = 0; i < 5; ++i) ten.Players->push_back(line(""));
  ten.Players->push_back(line("", 3));
  e().ApplyAliasesToLiveTelemetry(ten);
  std::vector<std::string> want = {"A", "B", "", "Zed"};
  for (int i = 0; i < 5; ++i) want.push_back("");
  want.push_back("C");  // an explicit seat still counts
  EXPECT_EQ(namesOf(ten), want);
}

TEST_F(NamesTest, TelemetryRewriteTouchesOnlyNamesAndNothingOfTheEngine) {
  storeRoster(threeFriends);
  // Taken after the roster is stored, since storing it may itself change these values.
  const auto rev = e().Rev();
  const std::vector<Player> roster = freshSnapshot(e()).Players;

  LiveTelemetryPayload p;
  p.Active = true;
  p.Phase = "InProgress";
  p.ActivePlayerName = "a#kr1";
  // The line sits on floor 2, which is B's position, but a named player is never matched by floor,
  // so the name still leads to A.
  p.Players = {{line("a", 2, "Ahri")}};
  (*p.Players)[0].Kills = 4;
  (*p.Players)[0].DamageDealtToChampions = 12000;
  // The killer is the same person as the renamed line, yet the event must keep the name it came
  // with.
  p.RecentEvents = {{LiveTelemetryEvent{.EventName = "ChampionKill", .KillerName = "a"}}};
  // Copied before the call, with the one permitted change made by hand. Comparing whole payloads
  // then catches a change to any other field.
  LiveTelemetryPayload want = p;
  (*want.Players)[0].SummonerName = "A";
  e().ApplyAliasesToLiveTelemetry(p);
  EXPECT_EQ(p, want);

  LiveTelemetryPayload empty;
  // A payload without player lines returns at once and must come back equal to a default one.
  e().ApplyAliasesToLiveTelemetry(empty);
  EXPECT_EQ(empty, LiveTelemetryPayload{});

  // The revision, the roster and the pending changes are compared separately, because a rewrite
  // could disturb one without showing in the others.
  EXPECT_EQ(e().Rev(), rev);
  EXPECT_EQ(freshSnapshot(e()).Players, roster);
  EXPECT_FALSE(e().Changes().pending());
}

}  // namespace
}  // namespace vt::damage
