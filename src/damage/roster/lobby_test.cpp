/*
 * Drives an engine over a temporary stored session through lobby syncs and clears, and compares
 * what each call leaves in four places: the return value, the revision, the snapshot and the
 * session file. Each case starts from a stored night shaped by a small edit function, feeds it
 * lobbies built by the helpers below, and reads state again after each step. The return value of a
 * sync tells whether the table changed, not whether something was written, so the revision and the
 * file are checked apart from it. Comparisons of file or revision need their "before" value taken
 * right ahead of the call under test.
 */
#include "damage/roster/lobby.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <shared_mutex>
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

// The number is padded to twelve digits, so puuid(1) ends in 000000000001 and text order follows
// number order. Expected signatures, whose entries are sorted, can therefore be written in member
// order.
std::string puuid(int n) { return fmt::format("6f1c2a4e-8b3d-4c9e-a1f0-{:012d}", n); }

// Reads the file at the moment of the call, so it must come after the operation whose result it
// inspects.
Json fileJson(const fs::path& p) { return Json::parse(fileState(p).bytes); }

// A member known by PUUID, or by nothing when `id` is empty; the summoner id keeps its default.
LobbyMember member(std::string id, std::string name, std::string tag = "", std::int64_t team = 0) {
  LobbyMember m;
  m.PUUID = std::move(id);
  // The name is copied here before the next line moves it away; swapped, GameName would be read
  // from a moved-from string.
  m.GameName = name;
  m.DisplayName = std::move(name);
  m.TagLine = std::move(tag);
  m.TeamID = team;
  return m;
}

// Members numbered from `first`, PUUIDs puuid(n), names "玩家n".
LobbySnapshot lobbyOf(int count, int first = 1) {
  // `count` must be at least 1, because the first member is made leader through front().
  LobbySnapshot l;
  for (int n = first; n < first + count; ++n) l.Members.push_back(member(puuid(n), fmt::format("玩家{}", n)));
  l.Members.front().IsLeader = true;
  return l;
}

// Ten members, five per team; team 100 listed first as the client does.
LobbySnapshot customLobby() {
  // Nobody is marked leader, so the sync has to pick the host itself.
  LobbySnapshot l;
  l.IsCustom = true;
  for (int n = 1; n <= 10; ++n) {
    l.Members.push_back(member(puuid(n), fmt::format("玩家{}", n), "", n <= 5 ? 100 : 200));
  }
  return l;
}

// Roster order is kept, so comparing the result checks seating order as well as membership.
std::vector<std::string> ids(const std::vector<Player>& roster) {
  std::vector<std::string> out;
  for (const Player& p : roster) out.push_back(p.ID);
  return out;
}

std::vector<std::string> groupIDs(const std::vector<Group>& gs) {
  std::vector<std::string> out;
  for (const Group& g : gs) out.push_back(g.ID);
  return out;
}

// A stored night (the waiting seats unless `tweak` says otherwise) at
// 2025-03-07 21:05:30 UTC+8.
struct Table : StoredTable {
  // The base is constructed first, so the fixed clock governs what the test does afterwards, not
  // the construction of the stored night.
  explicit Table(const std::function<void(persistedSession&)>& tweak = {}) : StoredTable(tweak) {
    e.SetNowFn([] { return fromUnixMillis(1741352730000); });
  }
};

// A client workspace with nobody seated yet.
void clientNight(persistedSession& night) {
  // With source "lcu" the protection of typed rosters does not apply, and with no players the
  // first sync of any non-empty lobby differs in size and reports a change.
  night.Players.clear();
  night.RosterSource = "lcu";
}

// Four typed names, one with a factor, as a stored night holds them.
void typedNight(persistedSession& night) {
  // Four counted players are enough to be protected from a lobby of one, which needs more than one
  // counted player on the typed side.
  night.Players.clear();
  const char* names[] = {"Alice", "Bob", "Cara", "Dan"};
  for (int i = 0; i < 4; ++i) {
    Player p;
    // Ids run from custom_1000_1 to custom_1003_4. Lacking the "slot_" prefix, they keep the
    // roster from passing for the untouched waiting seats, which a lone lobby may replace.
    p.ID = fmt::format("custom_{}_{}", 1000 + i, i + 1);
    p.Name = names[i];
    p.AvatarColor = std::string(avatarPalette[i]);
    p.IsHost = i == 0;
    p.Factor = i == 0 ? 150 : 100;
    night.Players.push_back(std::move(p));
  }
  night.RosterSource = "manual";
}

// Every counted player seated exactly once.
bool seatsEveryone(const Engine& e) {
  // Groups and players come from one snapshot, so both describe the same revision.
  const StateSnapshot s = freshSnapshot(e);
  return layoutSeatsCounted(s.Groups, s.Players);
}

TEST(LobbyMembershipSig, KeysMembersByIdentityAndTeam) {
  LobbySnapshot custom;
  custom.IsCustom = true;
  LobbyMember bySid;
  bySid.SummonerID = 42;
  bySid.DisplayName = "Zed";
  bySid.TeamID = 200;
  custom.Members = {bySid, member("abc", "Abc", "", 100)};
  // The summoner-id member was listed first but sorts second. "custom" is appended after sorting,
  // so it ends the signature whatever the ids are.
  EXPECT_EQ(lobbyMembershipSig(custom), "abc@100|sid_42@200|custom");

  LobbySnapshot plain = lobbyOf(2);
  const std::string sig = lobbyMembershipSig(plain);
  EXPECT_EQ(sig, fmt::format("{}@0|{}@0", puuid(1), puuid(2)));

  // Names, icons, tags and the leader of identified members do not count.
  LobbySnapshot renamed = plain;
  renamed.Members[0].DisplayName = "Other";
  renamed.Members[0].ProfileIconID = 7;
  renamed.Members[0].IsLeader = false;
  renamed.Members[1].IsLeader = true;
  EXPECT_EQ(lobbyMembershipSig(renamed), sig);

  // Neither PUUID nor summoner id: position and normalised display name.
  LobbySnapshot anon;
  anon.Members = {member("00000000-0000-0000-0000-000000000000", " Foo#KR1 "), member("", "")};
  // Positions in the signature count from 0, whereas the player ids made by the sync count from 1.
  // The normalised name drops the tag, the blanks and the capitals: " Foo#KR1 " becomes "foo".
  EXPECT_EQ(lobbyMembershipSig(anon), "n0_foo@0|n1_@0");
  anon.Members[0].DisplayName = "Bar";
  EXPECT_EQ(lobbyMembershipSig(anon), "n0_bar@0|n1_@0");
}

TEST(SyncLobbyMembers, NoLobbyOrNoMembersTouchesNothing) {
  // A lobby roster read back from disk waits for the lobby to confirm it.
  Table t([](persistedSession& night) {
    night.Players = {Player{.ID = puuid(1), .PUUID = puuid(1), .Name = "玩家1", .GameName = "玩家1"},
                     Player{.ID = puuid(2), .PUUID = puuid(2), .Name = "玩家2", .GameName = "玩家2"}};
    night.RosterSource = "lcu";
  });
  // Precondition of the case: without a pending confirmation the later check that it is still
  // pending would prove nothing.
  ASSERT_TRUE(t.e.IsLCURosterUnconfirmed());
  const auto rev = t.e.Rev();
  const FileState stored = fileState(t.file);
  LobbySnapshot empty;
  // The custom flag does not stand in for members. The sync returns on the empty list before it
  // opens a write or clears the unconfirmed mark.
  empty.IsCustom = true;
  EXPECT_FALSE(t.e.SyncLobbyMembers(empty));
  EXPECT_TRUE(t.e.IsLCURosterUnconfirmed());
  EXPECT_EQ(t.e.Rev(), rev);
  EXPECT_EQ(fileState(t.file), stored);
}

TEST(SyncLobbyMembers, TypedRosterSurvivesTheLocalPlayerAloneThenFollowsARealLobby) {
  Table t(typedNight);
  const FileState typed = fileState(t.file);
  const auto typedPlayers = freshSnapshot(t.e).Players;
  const auto rev = t.e.Rev();

  LobbySnapshot alone = lobbyOf(1);
  // One member against four counted players: the sync notes the signature in memory and returns
  // before remembering, rebuilding or persisting anything.
  EXPECT_FALSE(t.e.SyncLobbyMembers(alone));
  EXPECT_EQ(freshSnapshot(t.e).Players, typedPlayers);
  EXPECT_EQ(freshSnapshot(t.e).RosterSource, "manual");
  EXPECT_EQ(marks(t.e).lobbySig, lobbyMembershipSig(alone));
  EXPECT_EQ(t.e.Rev(), rev);
  EXPECT_EQ(fileState(t.file), typed);
  // Companions are recorded further down the sync than the early return, so the lone local player
  // is not added.
  EXPECT_TRUE(memories(t.e).knownCrew.empty());
  // The same lone lobby again is recognised by its signature.
  EXPECT_FALSE(t.e.SyncLobbyMembers(alone));
  EXPECT_EQ(fileState(t.file), typed);

  LobbySnapshot five = lobbyOf(5);
  // The typed Alice had neither PUUID nor summoner id, so the name is the link that carries her
  // factor over. It works because the sync stores the seated players' factors before it builds the
  // new roster and recalls them.
  five.Members[3].DisplayName = five.Members[3].GameName = "Alice";  // typed earlier with factor 1.50
  EXPECT_TRUE(t.e.SyncLobbyMembers(five));
  EXPECT_EQ(freshSnapshot(t.e).RosterSource, "lcu");
  EXPECT_EQ(ids(freshSnapshot(t.e).Players), (std::vector<std::string>{puuid(1), puuid(2), puuid(3), puuid(4), puuid(5)}));
  EXPECT_EQ(freshSnapshot(t.e).Players[3].Name, "Alice");
  EXPECT_EQ(freshSnapshot(t.e).Players[3].Factor, 150);
  EXPECT_TRUE(freshSnapshot(t.e).Players[0].IsHost);
  // Colours go by seat index modulo ten, so the fifth seat takes palette entry 4.
  EXPECT_EQ(freshSnapshot(t.e).Players[4].AvatarColor, avatarPalette[4]);
  // Five members are not more than five and the lobby is not custom, so the mode is left as it
  // was.
  EXPECT_EQ(freshSnapshot(t.e).Mode, kMode221);
  EXPECT_EQ(groupIDs(freshSnapshot(t.e).Groups), (std::vector<std::string>{"A", "B", "C"}));
  const auto crew = memories(t.e).knownCrew;
  for (int n = 1; n <= 5; ++n) {
    const auto it = crew.find("puuid:" + puuid(n));
    ASSERT_NE(it, crew.end()) << n;
    EXPECT_EQ(it->second.Source, "lobby");
    EXPECT_EQ(it->second.ConfirmedAt, "2025-03-07 21:05");
  }
  // Roster, groups, companions and signature together cost a single revision.
  EXPECT_EQ(t.e.Rev(), rev + 1);
  const Json disk = fileJson(t.file);
  EXPECT_EQ(disk["rosterSource"], "lcu");
  EXPECT_EQ(disk["lobbySig"], lobbyMembershipSig(five));
  EXPECT_EQ(disk["players"].size(), 5u);
}

TEST(SyncLobbyMembers, SameLobbyTwiceWritesNothingAndOnlyConfirmsALoadedRoster) {
  Table t(clientNight);
  const LobbySnapshot five = lobbyOf(5);
  ASSERT_TRUE(t.e.SyncLobbyMembers(five));
  const FileState written = fileState(t.file);
  const auto rev = t.e.Rev();

  // For a lobby roster an equal signature does not end the sync early. The roster is built again
  // from members and memories, and nothing is written because it equals the seated one field by
  // field and the groups are still valid.
  EXPECT_FALSE(t.e.SyncLobbyMembers(five));
  EXPECT_EQ(t.e.Rev(), rev);
  EXPECT_EQ(fileState(t.file), written);

  // After a restart the roster read back counts as unconfirmed until the
  // same lobby shows up live: one revision for that, still no write.
  Engine reloaded("", t.file.string(), "", true);
  ASSERT_TRUE(reloaded.IsLCURosterUnconfirmed());
  const auto rev2 = reloaded.Rev();
  // False, although the mark is lifted: the players and groups did not move. The extra revision
  // exists so that listeners learn of the confirmation.
  EXPECT_FALSE(reloaded.SyncLobbyMembers(five));
  EXPECT_FALSE(reloaded.IsLCURosterUnconfirmed());
  EXPECT_EQ(reloaded.Rev(), rev2 + 1);
  EXPECT_EQ(fileState(t.file), written);
  // The mark is already gone, so this pass has nothing to announce and the revision stays.
  EXPECT_FALSE(reloaded.SyncLobbyMembers(five));
  EXPECT_EQ(reloaded.Rev(), rev2 + 1);
}

TEST(SyncLobbyMembers, MoreThanFiveMembersSwitchToCustom10AndBack) {
  Table t(clientNight);
  // Six members without the custom flag: the size alone makes it a ten-player lobby. They all
  // carry the same team, yet the groups come out three and three.
  EXPECT_TRUE(t.e.SyncLobbyMembers(lobbyOf(6)));
  EXPECT_EQ(freshSnapshot(t.e).Mode, kModeCustom10);
  ASSERT_EQ(groupIDs(freshSnapshot(t.e).Groups), (std::vector<std::string>{"BLUE", "RED"}));
  EXPECT_EQ(freshSnapshot(t.e).Groups[0].PlayerIDs.size(), 3u);
  EXPECT_EQ(freshSnapshot(t.e).Groups[1].PlayerIDs.size(), 3u);
  EXPECT_EQ(fileJson(t.file)["mode"], "custom10");

  const auto rev = t.e.Rev();
  // Leaving custom10 leads to 2+2+1 as a fixed fallback; the mode used before the big lobby is not
  // looked up.
  EXPECT_TRUE(t.e.SyncLobbyMembers(lobbyOf(5)));
  EXPECT_EQ(freshSnapshot(t.e).Mode, kMode221);
  EXPECT_EQ(groupIDs(freshSnapshot(t.e).Groups), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(t.e.Rev(), rev + 1);
  EXPECT_EQ(fileJson(t.file)["mode"], "2+2+1");
}

TEST(SyncLobbyMembers, Custom10TeamChangeRegroupsButAnIconChangeDoesNot) {
  Table t(clientNight);
  LobbySnapshot lobby = customLobby();
  ASSERT_TRUE(t.e.SyncLobbyMembers(lobby));
  ASSERT_EQ(freshSnapshot(t.e).Mode, kModeCustom10);
  ASSERT_EQ(freshSnapshot(t.e).Groups[0].PlayerIDs.size(), 5u);

  // The ids stay the same, so the id comparison sees no change. The team comparison, made for
  // ten-player lobbies, misses the seat of puuid(1) on team 200 among the old ones and so forces a
  // regrouping.
  lobby.Members[0].TeamID = 200;
  EXPECT_TRUE(t.e.SyncLobbyMembers(lobby));
  EXPECT_EQ(freshSnapshot(t.e).Groups[0].PlayerIDs.size(), 4u);
  EXPECT_EQ(freshSnapshot(t.e).Groups[1].PlayerIDs.size(), 6u);
  EXPECT_EQ(freshSnapshot(t.e).Groups[1].PlayerIDs.front(), puuid(1));

  // Same people on the same teams with a new icon: not a new table, but the
  // roster carries the icon and the file is rewritten.
  const FileState before = fileState(t.file);
  const auto groupsBefore = freshSnapshot(t.e).Groups;
  const auto rev = t.e.Rev();
  lobby.Members[4].ProfileIconID = 4321;
  // Details differ, so the sync goes on to store the roster, but ids and teams match and the
  // groups are valid, so they are left alone. Hence false together with a new revision and a new
  // file.
  EXPECT_FALSE(t.e.SyncLobbyMembers(lobby));
  EXPECT_EQ(freshSnapshot(t.e).Players[4].ProfileIconID, 4321);
  EXPECT_EQ(freshSnapshot(t.e).Groups, groupsBefore);
  EXPECT_EQ(t.e.Rev(), rev + 1);
  EXPECT_NE(fileState(t.file), before);
  EXPECT_EQ(fileJson(t.file)["players"][4]["profileIconId"], 4321);
}

TEST(SyncLobbyMembers, PlayersAreBuiltFromMembersAndMemories) {
  Table t([](persistedSession& night) {
    clientNight(night);
    // The remembered remark becomes the third player's shown name before equal names are looked
    // for, so three players are shown as "Foo" at that point.
    night.AliasMemory["puuid:" + puuid(3)] = "Foo";
  });
  LobbySnapshot lobby;
  lobby.Members = {member(puuid(1), "Foo", "KR1"), member(puuid(2), "Foo", "EUW"), member(puuid(3), "Bar", "NA1"),
                   member("", " ")};
  LobbyMember sidOnly;
  sidOnly.SummonerID = 77;
  sidOnly.DisplayName = "  Sid  ";
  lobby.Members.push_back(sidOnly);
  ASSERT_TRUE(t.e.SyncLobbyMembers(lobby));

  const auto ps = freshSnapshot(t.e).Players;
  ASSERT_EQ(ps.size(), 5u);
  // A remark takes part in the count of equal names but is not itself qualified, so the first two
  // get their tags and the third keeps "Foo".
  EXPECT_EQ(ps[0].Name, "Foo#KR1");
  EXPECT_EQ(ps[0].GameName, "Foo#KR1");
  EXPECT_EQ(ps[1].Name, "Foo#EUW");
  EXPECT_EQ(ps[2].Name, "Foo");  // the remark stays as given
  EXPECT_EQ(ps[2].CustomName, "Foo");
  EXPECT_EQ(ps[2].GameName, "Bar");
  EXPECT_EQ(ps[3].ID, "lcu_4_4号玩家");
  EXPECT_EQ(ps[3].Name, "4号玩家");
  EXPECT_EQ(ps[4].ID, "sid_77");
  EXPECT_EQ(ps[4].Name, "Sid");
  // Nobody led the lobby: the first counted player hosts.
  EXPECT_TRUE(ps[0].IsHost);
  EXPECT_FALSE(ps[1].IsHost);
}

TEST(SyncLobbyMembers, RememberedExclusions) {
  // Kept only under "gtag:" keys, which a lobby does not lift.
  auto gtag = [](int n) { return fmt::format("gtag:玩家{}#t{}", n, n); };
  // The lobby gives the tag as "T2" while the stored key holds "t2", so the recall has to match
  // them regardless of case. Lifting an exclusion is given PUUID, summoner id and name but no tag,
  // which is why these keys outlast it.
  auto tagged = [](int count) {
    LobbySnapshot l;
    for (int n = 1; n <= count; ++n) l.Members.push_back(member(puuid(n), fmt::format("玩家{}", n), fmt::format("T{}", n)));
    return l;
  };

  {
    SCOPED_TRACE("all but one excluded: nobody stays out");
    Table t([&](persistedSession& night) {
      clientNight(night);
      for (int n = 2; n <= 4; ++n) night.ExcludedMemory[gtag(n)] = true;
    });
    // Three of four are recalled as excluded, leaving one counted player. That is too few for a
    // table, so the marks on the new roster are dropped.
    ASSERT_TRUE(t.e.SyncLobbyMembers(tagged(4)));
    for (const Player& p : freshSnapshot(t.e).Players) EXPECT_FALSE(p.Excluded) << p.ID;
  }
  {
    SCOPED_TRACE("PUUID-only exclusion is lifted, a gtag one stays");
    Table t([&](persistedSession& night) {
      clientNight(night);
      night.ExcludedMemory["puuid:" + puuid(2)] = true;
      // This player is excluded under two keys. The PUUID entry is lifted on meeting the lobby,
      // and the other still applies when the roster is built right after.
      night.ExcludedMemory["puuid:" + puuid(3)] = true;
      night.ExcludedMemory[gtag(3)] = true;
    });
    // Four of the five remain counted, so the rule for too few players does not hide the result.
    ASSERT_TRUE(t.e.SyncLobbyMembers(tagged(5)));
    EXPECT_FALSE(freshSnapshot(t.e).Players[1].Excluded);
    EXPECT_FALSE(memories(t.e).excluded.contains("puuid:" + puuid(2)));
    EXPECT_TRUE(freshSnapshot(t.e).Players[2].Excluded);
    // An outsider sits in no group.
    for (const Group& g : freshSnapshot(t.e).Groups) {
      EXPECT_EQ(std::count(g.PlayerIDs.begin(), g.PlayerIDs.end(), puuid(3)), 0);
    }
  }
  {
    SCOPED_TRACE("an excluded leader loses host");
    Table t([&](persistedSession& night) {
      clientNight(night);
      night.ExcludedMemory[gtag(1)] = true;
    });
    LobbySnapshot l = tagged(3);
    // Two players stay counted. The host mark is taken from the excluded leader first, and then
    // the first counted player, seat 1, receives it.
    l.Members[0].IsLeader = true;
    ASSERT_TRUE(t.e.SyncLobbyMembers(l));
    EXPECT_TRUE(freshSnapshot(t.e).Players[0].Excluded);
    EXPECT_FALSE(freshSnapshot(t.e).Players[0].IsHost);
    EXPECT_TRUE(freshSnapshot(t.e).Players[1].IsHost);
  }
}

TEST(SyncLobbyMembers, TheSameLobbyKeepsFloorsAndHandMadeExclusions) {
  Table t(clientNight);
  const LobbySnapshot five = lobbyOf(5);
  ASSERT_TRUE(t.e.SyncLobbyMembers(five));
  std::vector<FloorSeat> seats;
  // Floors run against the seats: puuid(1) gets 6 - 1 = 5 and puuid(5) gets 1. A floor restored by
  // position or with a wrong id would show.
  for (int n = 1; n <= 5; ++n) seats.push_back({.Floor = 6 - n, .PUUID = puuid(n)});
  ASSERT_TRUE(t.e.ApplyChampSelectFloorsWithBootstrap(seats, false));
  ASSERT_TRUE(t.e.SetPlayerExcluded(puuid(2), true));  // marked out by hand
  const FileState before = fileState(t.file);
  const auto rosterBefore = freshSnapshot(t.e).Players;

  // A freshly built player has no floor, so equality depends on the floors being copied over
  // first. The mark returns from memory, and it is not lifted because companions are welcomed only
  // when the signature is new.
  EXPECT_FALSE(t.e.SyncLobbyMembers(five));
  EXPECT_EQ(freshSnapshot(t.e).Players, rosterBefore);
  EXPECT_EQ(fileState(t.file), before);

  // A new icon rebuilds the roster; floors and the mark survive it.
  LobbySnapshot icon = five;
  // Icons are not part of the signature, so this still counts as the same lobby and the hand-made
  // mark is not lifted.
  icon.Members[0].ProfileIconID = 9;
  EXPECT_FALSE(t.e.SyncLobbyMembers(icon));
  EXPECT_EQ(freshSnapshot(t.e).Players[0].ProfileIconID, 9);
  EXPECT_EQ(freshSnapshot(t.e).Players[0].Floor, 5);
  EXPECT_EQ(freshSnapshot(t.e).Players[4].Floor, 1);
  EXPECT_TRUE(freshSnapshot(t.e).Players[1].Excluded);
}

TEST(SyncLobbyMembers, APersonListedTwiceSitsOnceAndTheLobbySettles) {
  auto bySid = [](std::int64_t sid, std::string name) {
    LobbyMember m;
    m.SummonerID = sid;
    m.DisplayName = std::move(name);
    return m;
  };
  struct Case {
    const char* what;
    LobbySnapshot lobby;
  };
  LobbySnapshot puuidTwice = lobbyOf(4);
  // The list becomes 1, 2, 3, 2 again under another name, 4. Seat 1 must keep its first name, and
  // the last member moves up to the fourth seat.
  puuidTwice.Members.insert(puuidTwice.Members.begin() + 3, member(puuid(2), "换了名字"));
  LobbySnapshot sidTwice;
  // The same rule by summoner id, with the repeat between two other people.
  sidTwice.Members = {bySid(11, "甲"), bySid(12, "乙"), bySid(11, "甲又来"), bySid(13, "丙")};
  const Case cases[] = {{"same PUUID", puuidTwice}, {"same summoner id", sidTwice}};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table t(clientNight);
    ASSERT_TRUE(t.e.SyncLobbyMembers(c.lobby));
    std::vector<std::string> seated = ids(freshSnapshot(t.e).Players);
    EXPECT_EQ(seated.size(), c.lobby.Members.size() - 1);
    EXPECT_EQ(std::set<std::string>(seated.begin(), seated.end()).size(), seated.size());
    // The first listing stands.
    EXPECT_EQ(freshSnapshot(t.e).Players[1].Name, c.lobby.Members[1].DisplayName);
    // Repeated ids would leave no valid layout, and the groups would then be rebuilt on each sync.
    EXPECT_TRUE(seatsEveryone(t.e));

    // The same lobby again is recognised: no rewrite, no new revision.
    const FileState written = fileState(t.file);
    const auto rev = t.e.Rev();
    // The signature is taken after repeats are dropped, so the raw list with its double entry
    // compares equal to what was stored.
    EXPECT_FALSE(t.e.SyncLobbyMembers(c.lobby));
    EXPECT_EQ(t.e.Rev(), rev);
    EXPECT_EQ(fileState(t.file), written);
  }
}

TEST(SyncLobbyMembers, ADemoOnScreenIgnoresTheLobbyItAlreadyKnows) {
  Table t(clientNight);
  const LobbySnapshot five = lobbyOf(5);
  ASSERT_TRUE(t.e.SyncLobbyMembers(five));
  ASSERT_TRUE(t.e.LoadDemoPreset("5p"));
  const auto rev = t.e.Rev();
  // Loading the demo leaves the stored signature in place, and the match is tested before the demo
  // is left. A lobby with a new signature would end the demo instead.
  EXPECT_FALSE(t.e.SyncLobbyMembers(five));
  EXPECT_EQ(t.e.Rev(), rev);
  EXPECT_TRUE(freshSnapshot(t.e).IsDemo);
}

TEST(ClearLiveLobby, EmptiesALobbyRosterAndKeepsWhatPeopleWere) {
  Table t(clientNight);
  ASSERT_TRUE(t.e.SyncLobbyMembers(lobbyOf(5)));
  // A hook and a mode other than 2+2+1 are set up so that the checks below can tell keeping them
  // from resetting them.
  ASSERT_TRUE(t.e.AddHookWithOptions(puuid(1), puuid(2), 100, 100, false, false, ""));
  ASSERT_TRUE(t.e.SetMode(kMode22));
  // Left unremembered, so that only the clearing can put them away.
  editSeatsUnremembered(t.e, [](std::vector<Player>& players) {
    // One memory per player: factor, remark and exclusion. Clearing has to store each before it
    // empties the roster.
    players[0].Factor = 200;
    players[1].CustomName = players[1].Name = "阿强";
    players[2].Excluded = true;
  });
  const auto rev = t.e.Rev();
  EXPECT_TRUE(t.e.ClearLiveLobby());
  EXPECT_EQ(t.e.Rev(), rev + 1);
  EXPECT_TRUE(freshSnapshot(t.e).Players.empty());
  EXPECT_TRUE(freshSnapshot(t.e).Groups.empty());
  EXPECT_TRUE(marks(t.e).lobbySig.empty());
  // Hooks, mode and source belong to the night rather than to the people present, so they outlive
  // the clearing.
  EXPECT_EQ(freshSnapshot(t.e).Hooks.size(), 1u);
  EXPECT_EQ(freshSnapshot(t.e).Mode, kMode22);
  EXPECT_EQ(freshSnapshot(t.e).RosterSource, "lcu");
  const Json disk = fileJson(t.file);
  // Empty lists are stored as null, while an empty signature is left out of the file altogether.
  EXPECT_TRUE(disk["players"].is_null());
  EXPECT_TRUE(disk["groups"].is_null());
  EXPECT_FALSE(disk.contains("lobbySig"));

  // Nothing left to clear.
  const FileState cleared = fileState(t.file);
  // The remaining hook does not count as something to clear; players, groups and signature decide
  // that.
  EXPECT_FALSE(t.e.ClearLiveLobby());
  EXPECT_EQ(t.e.Rev(), rev + 1);
  EXPECT_EQ(fileState(t.file), cleared);

  // The next lobby brings the people back as they were.
  ASSERT_TRUE(t.e.SyncLobbyMembers(lobbyOf(5)));
  // Clearing also emptied the signature, so the same five people count as a new lobby. They are
  // welcomed again, which lifts the exclusion but leaves factor and remark alone.
  EXPECT_EQ(freshSnapshot(t.e).Players[0].Factor, 200);
  EXPECT_EQ(freshSnapshot(t.e).Players[1].Name, "阿强");
  EXPECT_FALSE(freshSnapshot(t.e).Players[2].Excluded);  // a real lobby counts everybody in it again
}

TEST(ClearLiveLobby, LeavesOtherRostersAlone) {
  {
    SCOPED_TRACE("manual placeholder");
    Table t;
    // A roster whose source is not "lcu" is turned away before its contents are looked at.
    EXPECT_FALSE(t.e.ClearLiveLobby());
    EXPECT_EQ(freshSnapshot(t.e).Players.size(), 5u);
    EXPECT_EQ(t.e.Rev(), 1u);
  }
  {
    SCOPED_TRACE("empty lcu roster without signature");
    Table t(clientNight);
    const FileState stored = fileState(t.file);
    EXPECT_FALSE(t.e.ClearLiveLobby());
    EXPECT_EQ(t.e.Rev(), 1u);
    EXPECT_EQ(fileState(t.file), stored);
  }
  {
    SCOPED_TRACE("demo shown");
    Table t(clientNight);
    ASSERT_TRUE(t.e.SyncLobbyMembers(lobbyOf(3)));
    ASSERT_TRUE(t.e.LoadDemoPreset("5p"));
    const auto shown = freshSnapshot(t.e).Players;
    const auto rev = t.e.Rev();
    // The demo is refused even though a lobby roster lies behind it; leaving the demo brings those
    // three players back.
    EXPECT_FALSE(t.e.ClearLiveLobby());
    EXPECT_EQ(freshSnapshot(t.e).Players, shown);
    EXPECT_EQ(t.e.Rev(), rev);
    ASSERT_TRUE(t.e.ExitDemo());
    EXPECT_EQ(freshSnapshot(t.e).Players.size(), 3u);
  }
  {
    SCOPED_TRACE("signature alone is still cleared");
    Table t([](persistedSession& night) {
      clientNight(night);
      // The text need not match a real lobby: a non-empty signature is enough to make clearing
      // worthwhile with no players or groups.
      night.LobbySig = "x@0";
    });
    EXPECT_TRUE(t.e.ClearLiveLobby());
    EXPECT_TRUE(marks(t.e).lobbySig.empty());
  }
}

TEST(IsUntouchedDefaultRoster, OnlyTheNumberedWaitingSeats) {
  Table t;
  EXPECT_TRUE(t.e.IsUntouchedDefaultRoster());
  // The waiting seats as stored nights keep them, each touched once.
  using Edit = void (*)(persistedSession&);
  // Each edit breaks one of the conditions and leaves the rest of the night alone, so a dropped
  // condition fails under its own label. Swapping two seats counts as a touch because the number
  // in the name must equal the position from 1.
  const std::pair<const char*, Edit> edits[] = {
      {"factor", [](persistedSession& n) { n.Players[2].Factor = 120; }},
      {"remark", [](persistedSession& n) { n.Players[0].CustomName = "x"; }},
      {"excluded", [](persistedSession& n) { n.Players[4].Excluded = true; }},
      {"renamed", [](persistedSession& n) { n.Players[1].Name = "Bob"; }},
      {"reordered", [](persistedSession& n) { std::swap(n.Players[0], n.Players[1]); }},
      {"not a slot id", [](persistedSession& n) { n.Players[3].ID = "custom_1_1"; }},
      {"locked groups", [](persistedSession& n) { n.GroupsLocked = true; }},
      {"hook", [](persistedSession& n) { n.Hooks.emplace_back(); }},
      {"lcu source", [](persistedSession& n) { n.RosterSource = "lcu"; }},
  };
  for (const auto& [what, edit] : edits) {
    Table u(edit);
    EXPECT_FALSE(u.e.IsUntouchedDefaultRoster()) << what;
  }
  // Names are trimmed before the comparison, so surrounding blanks do not count as a rename.
  Table blanks([](persistedSession& n) { n.Players[0].Name = " 1号玩家 "; });
  EXPECT_TRUE(blanks.e.IsUntouchedDefaultRoster());
  // An empty typed roster, which no operation and no load leaves, counts too.
  editSeatsUnremembered(blanks.e, [](std::vector<Player>& players) { players.clear(); });
  // With no seats the check of each player has nothing to reject, and the source, lock and hook
  // conditions still hold.
  EXPECT_TRUE(blanks.e.IsUntouchedDefaultRoster());
}

}  // namespace
}  // namespace vt::damage
