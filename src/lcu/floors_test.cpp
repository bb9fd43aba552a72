/*
 * Pins the floor numbering and the lookup behind it. Hand-written JSON documents are read into
 * snapshots by the two extractors, or seats are built directly for RebuildFloorSnapshot. The tests
 * then check the entries' order and content, and ask ResolveFloor to find them again by one or
 * more identities. Captured champion-select sessions at the end repeat the checks on full
 * payloads. Each snapshot pointer is asserted non-null before it is read, since an extractor that
 * finds no team returns null rather than an empty snapshot.
 */
#include "lcu/floors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/identity.h"
#include "lcu_support/test_support.h"

namespace vt::lcu {
namespace {

using testing::json;

// Lists the cell ids in floor order, so one comparison checks both the ranking and the number of
// seats.
std::vector<std::int64_t> floorsByCell(const FloorSnapshot& s) {
  std::vector<std::int64_t> cells;
  for (const auto& e : s.Entries()) cells.push_back(e.CellID);
  return cells;
}

// The short key drops the tag, while the full key exists only when both name and tag have text:
// "Bob#" and "Bob# " give "bob" and no full key. A leading "#" belongs to the name, and after the
// first separator a further "#" stays in the tag, so " Bob # Tag #2 " gives "bob#tag #2".
// Full-width letters are lower-cased too.
TEST(NameKeys, NormalizeAndFullKey) {
  const struct {
    const char* in;
    const char* key;
    const char* full;
  } cases[] = {
      {"Alice#CN1", "alice", "alice#cn1"},
      {"  ALICE  ", "alice", ""},
      {"#Alice", "#alice", ""},
      {" Bob # Tag #2 ", "bob", "bob#tag #2"},
      {"Bob#", "bob", ""},
      {"Bob# ", "bob", ""},
      {"", "", ""},
      {"阿狸#ＣＮ", "阿狸", "阿狸#ｃｎ"},
  };
  // The input is streamed into the failure message because the loop runs all rows through the same
  // two checks.
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeMatchKey(c.in), c.key) << c.in;
    EXPECT_EQ(FullNameKey(c.in), c.full) << c.in;
  }
}

TEST(ChampSelectFloors, RankedByCellIdWithNamesAndChampions) {
  ChampionLookup champs;
  auto s = ExtractChampSelectFloors(json(R"({"myTeam":[
      {"cellId":7,"summonerId":"70","puuid":" p7 ","championId":157,"gameName":"Alice#CN1"},
      {"cellId":5,"summonerId":50,"puuid":"00000000-0000-0000-0000-000000000000","championId":0,
       "championPickIntent":64,"riotIdGameName":"Bob#X1","tagLine":"X"},
      "not a seat",
      {"cellId":6,"championId":0,"summonerName":"#Carol"},
      {"cellId":6,"championId":9999,"gameName":"  ","riotIdGameName":"Dan","riotIdTagline":" T "}
  ]})"),
                                    &champs);
  ASSERT_NE(s, nullptr);
  // Five elements give four seats: the string in the list is skipped without failing the rest.
  ASSERT_EQ(s->Entries().size(), 4u);
  // The cells arrive as 7, 5, 6, 6 and come out sorted. The two seats sharing cell 6 keep their
  // list order, "#Carol" before "Dan", so a tie does not shuffle the floors.
  EXPECT_EQ(floorsByCell(*s), (std::vector<std::int64_t>{5, 6, 6, 7}));
  const auto& e = s->Entries();
  // The all-zero PUUID becomes empty, the champion falls back to the pick intent 64 because
  // championId is 0, and the separate tagLine "X" wins over the "X1" written in the name.
  EXPECT_EQ(e[0], (FloorEntry{1, 5, 50, "", "Bob", "X", 64, "李青"}));
  EXPECT_EQ(e[1], (FloorEntry{2, 6, 0, "", "#Carol", "", 0, ""}));
  // A blank gameName does not hide riotIdGameName, and a champion id the lookup lacks gets a
  // placeholder name built from the id.
  EXPECT_EQ(e[2], (FloorEntry{3, 6, 0, "", "Dan", "T", 9999, "英雄#9999"}));
  // A summoner id sent as the string "70" is read as the number 70, and the tag is taken from the
  // name when no separate field holds one.
  EXPECT_EQ(e[3], (FloorEntry{4, 7, 70, "p7", "Alice", "CN1", 157, "亚索"}));
  EXPECT_EQ(dumpCompact(Json(e[3])),
            R"({"floor":4,"cellId":7,"summonerId":70,"puuid":"p7","summonerName":"Alice","tagLine":"CN1",)"
            R"("championId":157,"championName":"亚索"})");
  // Empty strings and zero numbers are left out of the JSON, so a reader must treat a missing key
  // as the default.
  EXPECT_EQ(dumpCompact(Json(e[1])), R"({"floor":2,"cellId":6,"summonerName":"#Carol"})");

  // Without a lookup no champion is named.
  auto bare = ExtractChampSelectFloors(json(R"({"myTeam":[{"cellId":0,"championId":1}]})"), nullptr);
  // Cell id 0 is a real seat here, unlike floor 0, which means none.
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->Entries()[0].ChampionName, "");
}

TEST(ChampSelectFloors, NoSeatsGiveNoSnapshot) {
  // Missing, null, wrongly typed and empty teams, as well as a team holding no objects, all end in
  // a null pointer.
  for (const char* doc : {R"({})", R"({"myTeam":null})", R"({"myTeam":{}})", R"({"myTeam":[]})",
                          R"({"myTeam":[1,"x",null]})", R"([])"}) {
    EXPECT_EQ(ExtractChampSelectFloors(json(doc), nullptr), nullptr) << doc;
  }
  EXPECT_EQ(ExtractChampSelectFloors(Value(), nullptr), nullptr);
}

// Builds a game-flow session by pasting the arguments in as raw JSON, so each must be a complete
// JSON value, such as "[]" for an empty team.
Value gameflow(const char* teamOne, const char* teamTwo, const char* selections = "[]") {
  return json(std::string(R"({"gameData":{"playerChampionSelections":)") + selections + R"(,"teamOne":)" + teamOne +
              R"(,"teamTwo":)" + teamTwo + "}}");
}

TEST(SessionTeamFloors, TheLocalPlayersTeamOfTwoToFive) {
  ChampionLookup champs;
  const char* one = R"([{"puuid":"a1","summonerId":1,"championId":1,"riotIdGameName":"A1"},
                        {"puuid":"a2","summonerId":2,"championId":2,"gameName":"A2"}])";
  const char* two = R"([{"isBot":true,"championId":3},
                        {"puuid":"me","summonerId":9,"summonerInternalName":" Me ","riotIdGameName":"我#HN1","tagLine":"x"},
                        {"puuid":" b2 ","summonerId":"12","botPlayer":"true","championId":0}])";
  const char* sel = R"([{"championId":22,"puuid":"b2"},{"championId":0,"puuid":"me"},
                        {"championId":33,"summonerInternalName":"me"}])";
  // The local player sits in team two, so team one is ignored. Team two lists three players, but
  // dropping the bot leaves two, which is just enough.
  auto s = ExtractSessionTeamFloors(gameflow(one, two, sel), "me", 0, &champs);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->Entries().size(), 2u);
  // CellID 1 is the position counted from 0 in the raw list, bot included, while Floor 1 counts
  // only the seats kept. The champion comes from the selections: the entry matching by PUUID holds
  // 0 and is passed over, and the one matching the internal name "me" supplies 33.
  EXPECT_EQ(s->Entries()[0], (FloorEntry{1, 1, 9, "me", "我", "x", 33, "拉莫斯"}));
  // The championId of 0 is replaced by 22 from the selection with the same PUUID. The "botPlayer"
  // field does not remove the seat.
  EXPECT_EQ(s->Entries()[1], (FloorEntry{2, 2, 12, "b2", "", "", 22, "艾希"}));

  // Found by summoner id alone.
  auto bySid = ExtractSessionTeamFloors(gameflow(one, two), "", 2, nullptr);
  ASSERT_NE(bySid, nullptr);
  EXPECT_EQ(bySid->Entries()[1].SummonerName, "A2");

  // Only the local player left, six seats, no local identity, no local player.
  EXPECT_EQ(ExtractSessionTeamFloors(gameflow(R"([{"puuid":"me"}])", "[]"), "me", 0, nullptr), nullptr);
  const char* six = R"([{"puuid":"me"},{"puuid":"2"},{"puuid":"3"},{"puuid":"4"},{"puuid":"5"},{"puuid":"6"}])";
  EXPECT_EQ(ExtractSessionTeamFloors(gameflow(six, "[]"), "me", 0, nullptr), nullptr);
  // The all-zero PUUID, even padded with spaces, counts as no identity, and with summoner id 0
  // there is nothing left to find the local player by.
  EXPECT_EQ(ExtractSessionTeamFloors(gameflow(one, two), " 00000000-0000-0000-0000-000000000000 ", 0, nullptr),
            nullptr);
  EXPECT_EQ(ExtractSessionTeamFloors(gameflow(one, two), "nobody", 77, nullptr), nullptr);
  EXPECT_EQ(ExtractSessionTeamFloors(json(R"({"gameData":[]})"), "me", 1, nullptr), nullptr);
}

TEST(SessionTeamFloors, PlaceholderPUUIDs) {
  // The second seat has neither a usable PUUID nor a summoner id and is dropped. The third has the
  // same placeholder PUUID but is kept for its summoner id.
  const char* team = R"([{"puuid":"me"},
                         {"puuid":"00000000-0000-0000-0000-000000000000","summonerId":0},
                         {"puuid":" 00000000-0000-0000-0000-000000000000","summonerId":5,"summonerName":"Kept"}])";
  auto s = ExtractSessionTeamFloors(gameflow(team, "[]"), "me", 0, nullptr);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->Entries().size(), 2u);
  EXPECT_EQ(s->Entries()[1].PUUID, "");
  EXPECT_EQ(s->Entries()[1].SummonerID, 5);
  // The dropped seat still uses up a position, so this one has CellID 2 although it is the second
  // entry.
  EXPECT_EQ(s->Entries()[1].CellID, 2);
}

// Floors already set in the input are overwritten by position, 9 and 9 becoming 1 and 2, while the
// caller's vector, passed by value, keeps its 9.
TEST(RebuildFloorSnapshot, RenumbersACopy) {
  std::vector<FloorEntry> in(3);
  in[0].Floor = 9;
  in[1].Floor = 9;
  auto s = RebuildFloorSnapshot(in);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Entries()[0].Floor, 1);
  EXPECT_EQ(s->Entries()[1].Floor, 2);
  EXPECT_EQ(s->Entries()[2].Floor, 3);
  EXPECT_EQ(in[0].Floor, 9);
  EXPECT_EQ(RebuildFloorSnapshot({}), nullptr);
}

// Each row shows which identity decides when several are given or some fail. The third seat's
// "bob" makes that name ambiguous with "Bob", and the last seat is blank so that empty arguments
// can be seen not to match it.
TEST(ResolveFloor, StepsInOrder) {
  std::vector<FloorEntry> seats(5);
  seats[0] = {0, 0, 11, "pa", "Alice", "CN1", 1, "安妮"};
  seats[1] = {0, 1, 22, "pb", "Bob", "1", 2, "奥拉夫"};
  seats[2] = {0, 2, 33, "", "bob", "2", 3, "加里奥"};
  seats[3] = {0, 3, 0, "pc", "Carol", "", 4, "崔斯特"};
  seats[4] = {0, 4, 0, "", "", "", 0, ""};
  // The seats carry floor 0 and get 1 to 5 here, so the wanted numbers below are one more than the
  // index in the vector.
  auto s = RebuildFloorSnapshot(seats);
  ASSERT_NE(s, nullptr);
  const struct {
    const char* what;
    const char* puuid;
    std::int64_t sid;
    const char* name;
    std::int64_t champ;
    const char* champName;
    std::int64_t want;
  } cases[] = {
      {"PUUID first", " pb ", 11, "Alice#CN1", 1, "安妮", 2},
      {"unknown PUUID falls to summoner id", "zz", 33, "Alice", 0, "", 3},
      {"full Riot ID", "", 0, " BOB#2 ", 0, "", 3},
      {"ambiguous name alone", "", 0, "bob", 0, "", 0},
      {"ambiguous name falls to champion", "", 0, "Bob", 2, "", 2},
      {"unique name", "", 0, "carol", 0, "", 4},
      {"unique name with a tag the seat lacks", "", 0, "Carol#X", 0, "", 4},
      {"unique name, other tag", "", 0, "Alice#KR", 0, "", 0},
      {"unique name, other PUUID: champion decides", "px", 0, "Alice", 4, "", 4},
      {"champion id", "", 0, "", 3, "", 3},
      {"champion name", "", 0, "", 0, "  奥拉夫 ", 2},
      {"nothing", "", 0, "", 0, "", 0},
      {"unknown everything", "nope", 99, "Zed", 99, "劫", 0},
  };
  // In the row with PUUID "px", the name Alice is unique but her seat has "pa", so the name is
  // rejected and champion 4 gives floor 4. "Carol#X" still matches, because a seat without a tag
  // cannot disagree with one.
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveFloor(s.get(), c.puuid, c.sid, c.name, c.champ, c.champName), c.want) << c.what;
  }
  EXPECT_EQ(ResolveFloor(nullptr, "pa", 11, "Alice", 1, "安妮"), 0);
}

TEST(RealPayloads, ChampSelectTencentPick) {
  VT_LOAD_REAL(session, "champ-select-session.tencent.json");
  ChampionLookup champs;
  auto s = ExtractChampSelectFloors(session, &champs);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->Entries().size(), 5u);
  // Cells here start at 0, so a floor is the cell id plus one.
  EXPECT_EQ(floorsByCell(*s), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  // The local player (cell 1) and a 16-digit summoner id, both found again.
  EXPECT_EQ(ResolveFloor(s.get(), "", 4016690740, "", 0, ""), 2);
  // This id does not fit in 32 bits, so it checks that parsing and indexing keep the full value.
  EXPECT_EQ(s->Entries()[3].SummonerID, 2718884005127584);
  EXPECT_EQ(ResolveFloor(s.get(), "", 2718884005127584, "", 0, ""), 4);
  // Cell 3 has only hovered its champion.
  EXPECT_EQ(s->Entries()[3].ChampionID, 22);
  EXPECT_EQ(s->Entries()[3].ChampionName, "艾希");
  EXPECT_EQ(s->Entries()[0].ChampionName, "易");
  // Looks up every seat by its PUUID alone and expects its own floor back.
  for (const auto& e : s->Entries()) {
    EXPECT_FALSE(e.PUUID.empty());
    EXPECT_EQ(ResolveFloor(s.get(), e.PUUID, 0, "", 0, ""), e.Floor);
  }
}

TEST(RealPayloads, ChampSelectOtherSessions) {
  {
    VT_LOAD_REAL(session, "champ-select-session.tencent-planning.json");
    auto s = ExtractChampSelectFloors(session, nullptr);
    ASSERT_NE(s, nullptr);
    // A team may hold cells 5 to 9. Floors still start at 1, so the player in cell 6 below is on
    // floor 2.
    EXPECT_EQ(floorsByCell(*s), (std::vector<std::int64_t>{5, 6, 7, 8, 9}));
    EXPECT_EQ(ResolveFloor(s.get(), "", 4016690740, "", 0, ""), 2);
    EXPECT_EQ(s->Entries()[0].ChampionID, 0);
  }
  {
    VT_LOAD_REAL(session, "champ-select-session.riot-eu-custom.json");
    auto s = ExtractChampSelectFloors(session, nullptr);
    ASSERT_NE(s, nullptr);
    // One seat is enough in champion select, whereas the game-flow reader wants at least two.
    ASSERT_EQ(s->Entries().size(), 1u);
    EXPECT_EQ(s->Entries()[0].SummonerID, 3566972639905184);
    EXPECT_EQ(s->Entries()[0].SummonerName, "");
  }
  {
    VT_LOAD_REAL(session, "champ-select-session.overwolf.json");
    ChampionLookup champs;
    auto s = ExtractChampSelectFloors(session, &champs);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->Entries().size(), 5u);
    EXPECT_EQ(s->Entries()[0].ChampionName, "内瑟斯");
    // The champion id alone finds the seat when no other identity is given.
    EXPECT_EQ(ResolveFloor(s.get(), "", 0, "", 81, ""), 4);
  }
}

}  // namespace
}  // namespace vt::lcu
