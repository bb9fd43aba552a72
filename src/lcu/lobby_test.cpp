/*
 * Feeds small JSON lobbies to ExtractLobbySnapshot and checks the members, party, queue fields and
 * custom flag that come out. One test pushes single member objects through a wrapping helper; the
 * others spell out whole lobbies with custom team lists, bots and junk entries. Several tests
 * compare whole members with LobbyMember's own equality, and a failed comparison prints them as
 * compact JSON. No client is involved, and the profile lookups of the same header are not
 * exercised here.
 */
#include "lcu/lobby.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lcu_support/test_support.h"

namespace vt {
// googletest finds this printer by argument-dependent lookup, so it sits in namespace vt and not
// in the anonymous namespace below.
inline void PrintTo(const LobbyMember& m, std::ostream* os) { *os << dumpCompact(Json(m)); }
}  // namespace vt

namespace vt::lcu {
namespace {

using testing::json;

// Puts one member into an otherwise empty lobby and returns what became of it. A lobby that yields
// no member, or several, gives a default member, so the caller's comparisons fail instead of
// indexing past the list.
LobbyMember only(std::string_view memberJSON) {
  const auto snap = ExtractLobbySnapshot(json(R"({"members":[)" + std::string(memberJSON) + "]}"));
  // EXPECT and not ASSERT: the ASSERT macros return void and cannot be used in a function with a
  // result.
  EXPECT_TRUE(snap.has_value()) << memberJSON;
  if (!snap || snap->Members.size() != 1) return {};
  return snap->Members[0];
}

TEST(Lobby, MemberNamesTagsAndIcons) {
  struct Case {
    const char* member;
    const char* name;
    const char* tag;
    std::int64_t icon;
    // Expected NeedsNameLookup: set in the row whose sole name is the internal one.
    bool lookup;
  };
  // Rows worth tracing: "Alice # CN1 " with tagLine KR9 is cut at the '#', but the separate tag
  // wins over CN1. "#hash" has nothing before the '#', so it stays a whole name. For icons 0 is
  // passed over, 29 is taken and 7 is not reached; the text "12" counts as 12, and -4 ends as 0.
  const std::vector<Case> cases = {
      {R"({"summonerInternalName":" inner "})", "inner", "", 0, true},
      {R"({"gameName":" Alice ","tagLine":"CN1"})", "Alice", "CN1", 0, false},
      {R"({"summonerName":"Bob"})", "Bob", "", 0, false},
      {R"({"gameName":"","riotIdGameName":"Rio","summonerName":"Old"})", "Rio", "", 0, false},
      {R"({"gameName":"Alice#CN1"})", "Alice", "CN1", 0, false},
      {R"({"gameName":"Alice # CN1 ","tagLine":"KR9"})", "Alice", "KR9", 0, false},
      {R"({"gameName":"#hash"})", "#hash", "", 0, false},
      {R"({"gameName":"A","tagLine":" ","riotIdTagLine":"","riotIdTagline":"low"})", "A", "low", 0, false},
      {R"({"gameName":"A","summonerIconId":0,"profileIconId":29,"iconId":7})", "A", "", 29, false},
      {R"({"gameName":"A","summonerIconId":"12"})", "A", "", 12, false},
      {R"({"gameName":"A","iconId":-4})", "A", "", 0, false},
  };
  for (const auto& c : cases) {
    const LobbyMember m = only(c.member);
    EXPECT_EQ(m.DisplayName, c.name) << c.member;
    EXPECT_EQ(m.GameName, c.name) << c.member;
    EXPECT_EQ(m.TagLine, c.tag) << c.member;
    EXPECT_EQ(m.ProfileIconID, c.icon) << c.member;
    EXPECT_EQ(m.NeedsNameLookup, c.lookup) << c.member;
  }
}

// Of eight entries three survive, in list order. An all-zero PUUID counts as no PUUID: alone it
// drops the member, while next to summoner id 77 the member stays with an empty PUUID.
TEST(Lobby, SkipsBotsSpectatorsAndUnusableMembers) {
  const auto snap = ExtractLobbySnapshot(json(R"({
    "members":[
      {"gameName":"Bot","isBot":true},
      {"gameName":"Watcher","isSpectator":true},
      {"gameName":"TextBot","isBot":"true","isLeader":"true"},
      {"puuid":"00000000-0000-0000-0000-000000000000"},
      {"puuid":" 00000000-0000-0000-0000-000000000000 ","summonerId":77},
      7, null,
      {"puuid":" p1 ","summonerId":"11","gameName":"One","isLeader":true,"teamId":100}
    ],
    "gameConfig":{"queueId":450,"gameMode":" ARAM ","mapId":12}})"));
  ASSERT_TRUE(snap);
  ASSERT_EQ(snap->Members.size(), 3u);
  EXPECT_EQ(snap->Members[0].DisplayName, "TextBot");  // a text "true" is not true
  EXPECT_FALSE(snap->Members[0].IsLeader);
  EXPECT_EQ(snap->Members[1].PUUID, "");
  EXPECT_EQ(snap->Members[1].SummonerID, 77);
  // The initialiser is positional, so reordering LobbyMember's fields changes what is checked. The
  // padded " p1 " arrives trimmed and the text "11" as a number.
  EXPECT_EQ(snap->Members[2], (LobbyMember{"p1", 11, "One", "", "One", 0, true, 100, false}));
  EXPECT_FALSE(snap->IsCustom);
  EXPECT_EQ(snap->QueueID, 450);
  EXPECT_EQ(snap->GameMode, "ARAM");
  EXPECT_EQ(snap->MapID, 12);
}

TEST(Lobby, CustomTeamsComeFirstAndAreEnrichedFromMembers) {
  const auto snap = ExtractLobbySnapshot(json(R"({
    "partyId":"  ","localMember":{"partyId":" party-9 "},
    "members":[
      {"puuid":"pa","gameName":"Alice","tagLine":"CN1","profileIconId":5,"isLeader":true},
      {"summonerId":22,"summonerName":"Bob","iconId":6},
      {"puuid":"pc","gameName":"Carol"}
    ],
    "gameConfig":{"isCustom":false,"customTeam100":[
        {"puuid":"pa","summonerInternalName":"alice_int","teamId":200},
        {"summonerId":22}
      ],"customTeam200":[
        {"puuid":"pc","summonerName":"Carol"},
        {"puuid":"pa","gameName":"Alice"},
        {"gameName":"Bot","isBot":true}
      ]}})"));
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->PartyID, "party-9");
  // The input says isCustom false; the filled team lists outweigh it.
  EXPECT_TRUE(snap->IsCustom);
  // Five list entries give three members: the bot is skipped, and the second "pa" is dropped,
  // which leaves Alice on the team that listed her first.
  ASSERT_EQ(snap->Members.size(), 3u);
  // Alice: the lobby entry's Riot ID replaces the internal name; team of the list.
  EXPECT_EQ(snap->Members[0], (LobbyMember{"pa", 0, "Alice", "CN1", "Alice", 5, true, 100, false}));
  // Bob's list entry holds nothing but summoner id 22; his name and icon come from the members
  // entry with the same id.
  EXPECT_EQ(snap->Members[1], (LobbyMember{"", 22, "Bob", "", "Bob", 6, false, 100, false}));
  EXPECT_EQ(snap->Members[2], (LobbyMember{"pc", 0, "Carol", "", "Carol", 0, false, 200, false}));
}

// With no PUUID or summoner id to compare, "DORA#X1" is taken for "Dora": letter case and tag do
// not tell them apart. The first entry stays, with its team.
TEST(Lobby, CustomEntriesWithoutIdentityAreOneByCaseFoldedName) {
  const auto snap = ExtractLobbySnapshot(json(R"({"members":[],"gameConfig":{
      "customTeam100":[{"gameName":"Dora"}],"customTeam200":[{"gameName":"DORA#X1"},{"gameName":"Eve"}]}})"));
  ASSERT_TRUE(snap);
  ASSERT_EQ(snap->Members.size(), 2u);
  EXPECT_EQ(snap->Members[0].DisplayName, "Dora");
  EXPECT_EQ(snap->Members[0].TeamID, 100);
  EXPECT_EQ(snap->Members[1].DisplayName, "Eve");
  EXPECT_EQ(snap->Members[1].TeamID, 200);
}

// A custom list that holds just a bot gives no member, so the plain member list is used with its
// own teamId, yet the lobby still counts as custom.
TEST(Lobby, CustomListsOfBotsFallBackToMembersMarkedCustom) {
  const auto snap = ExtractLobbySnapshot(json(R"({"members":[{"gameName":"A","teamId":100}],
      "gameConfig":{"isCustom":false,"customTeam100":[{"gameName":"B1","isBot":true}],"customTeam200":[]}})"));
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->IsCustom);
  ASSERT_EQ(snap->Members.size(), 1u);
  EXPECT_EQ(snap->Members[0].DisplayName, "A");
  EXPECT_EQ(snap->Members[0].TeamID, 100);
}

// A valid queue does not make up for missing members, and a gameConfig of the wrong type must not
// throw.
TEST(Lobby, NoneWithoutUsableMembers) {
  EXPECT_FALSE(ExtractLobbySnapshot(Value()));
  EXPECT_FALSE(ExtractLobbySnapshot(json("[]")));
  EXPECT_FALSE(ExtractLobbySnapshot(json(R"({"members":[],"gameConfig":{"queueId":450}})")));
  EXPECT_FALSE(ExtractLobbySnapshot(json(R"({"members":[{"isBot":true,"gameName":"x"}],"gameConfig":[1]})")));
}

TEST(Lobby, SnapshotJSONLeavesOutEmptyFields) {
  const auto snap = ExtractLobbySnapshot(json(R"({"members":[{"summonerInternalName":"in"}]})"));
  ASSERT_TRUE(snap);
  // Compares the exact text, so key order counts too. isLeader, isCustom and queueId are written
  // even at their defaults, while empty ids, tag and icon are left out.
  EXPECT_EQ(dumpCompact(Json(*snap)),
            R"({"members":[{"gameName":"in","displayName":"in","isLeader":false}],"isCustom":false,"queueId":0})");
}

}  // namespace
}  // namespace vt::lcu
