/*
 * Checks the readers of friends, parties and co-players against small inline JSON and a few
 * recorded client replies. Inline cases pin down the edges: nulls, bots, all-zero ids, missing
 * fields and number or text forms of the same value. Most tests parse a document, call one
 * extractor and compare whole structs or sets, so an unexpected extra entry fails as well.
 * Optional and Result values are asserted before they are read, since reading an empty one would
 * be undefined.
 */
#include "lcu/social.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lcu_support/test_support.h"

namespace vt::lcu {

// GoogleTest finds PrintTo by the namespace of the argument type, so these overloads must stay in
// vt::lcu and not move into the unnamed namespace below.
inline void PrintTo(const FriendInfo& f, std::ostream* os) { *os << dumpCompact(Json(f)); }
inline void PrintTo(const CoplayMember& m, std::ostream* os) {
  *os << "{" << m.PUUID << "," << m.DisplayName << "#" << m.TagLine << "," << m.NormName << "," << m.TeamID << "}";
}

namespace {

using testing::json;

TEST(Friends, ReadsEntriesSkippingNullsAndEmptyOnes) {
  const auto got = friendsFromReply(json(R"([
    {"puuid":" p1 ","gameName":"Alice","gameTag":"CN1","name":"alice_chat","note":" old mate ","groupId":3},
    null,
    {"name":" Bob#KR2 "},
    {"riotIdGameName":"Carol#X","tagLine":"T9","puuid":"00000000-0000-0000-0000-000000000000"},
    {"puuid":"00000000-0000-0000-0000-000000000000","note":"nobody"},
    {"gameName":"#lead","groupId":"2.5"}
  ])"));
  ASSERT_TRUE(got) << got.error().message;
  // Six entries give four friends: the null and the one with only a note are gone. "Carol#X" is
  // cut at the "#" but keeps the explicit tag T9, "#lead" stays whole because nothing precedes the
  // "#", and the group "2.5" is read as 3.
  const std::vector<FriendInfo> want = {
      {"p1", "Alice", "CN1", "alice_chat", "old mate", 3},
      {"", "Bob", "KR2", "Bob#KR2", "", 0},
      {"", "Carol", "T9", "", "", 0},
      {"", "#lead", "", "", "", 3},
  };
  EXPECT_EQ(*got, want);
  // The second friend has no puuid, note or group, so this also shows that blank fields are not
  // written.
  EXPECT_EQ(dumpCompact(Json((*got)[1])), R"({"gameName":"Bob","tagLine":"KR2","name":"Bob#KR2"})");
}

TEST(Friends, BlankReplyIsEmptyAndNonObjectsFail) {
  const auto blank = friendsFromReply(Value());
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());
  // In turn: a number after a good entry, a text entry, an object in place of the list, and a
  // nested list. One bad entry fails everything, even when a good one came first.
  for (const char* bad : {R"([{"name":"a"}, 7])", R"(["x"])", R"({"name":"a"})", R"([[]])"}) {
    const auto got = friendsFromReply(json(bad));
    ASSERT_FALSE(got) << bad;
    // The text looked for begins both error messages, so it fits a wrong reply as well as a wrong
    // entry.
    EXPECT_NE(got.error().message.find("好友列表"), std::string::npos) << got.error().message;
  }
}

TEST(Party, CleanPartyID) {
  // Number and text forms must give the same id, or party members would not compare equal. The
  // 20-digit case is beyond a signed 64-bit integer and must keep all its digits.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"3", "3"},   {R"("3")", "3"}, {R"(" 3 ")", "3"}, {"0", ""},    {R"("0")", ""},
      {"null", ""}, {R"("00000000-0000-0000-0000-000000000000")", ""}, {R"("ab-c")", "ab-c"},
      {"12345678901234567890", "12345678901234567890"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPartyID(json(in)), want) << in;
}

TEST(Party, GroupsTheLocalTeamByParty) {
  const Value session = json(R"({"gameData":{"gameId":0,
    "teamOne":[{"puuid":"x1","summonerName":"X1","teamParticipantId":1}],
    "teamTwo":[
      {"puuid":"me","summonerName":"Me","teamParticipantId":3},
      {"puuid":"f1","riotIdGameName":"Friend#CN1","summonerName":"old","teamParticipantId":"3"},
      {"puuid":"s1","summonerName":"Stranger","teamParticipantId":4},
      {"puuid":"b1","summonerName":"Bot","teamParticipantId":3,"botPlayer":true},
      {"summonerId":9,"gameName":"NoPUUID","teamParticipantId":" 3 "},
      "junk"
    ]}})");
  // The padded id still finds "me", as the caller's puuid is cleaned before comparing.
  const auto snap = ExtractSessionPartyGroups(session, " me ", 0);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->GameID, "");
  EXPECT_EQ(snap->LocalPartyID, "3");
  EXPECT_TRUE(snap->HasPartyData);
  // Six entries less the bot and the stray text. The stranger counts here although the party
  // differs.
  EXPECT_EQ(snap->LocalTeamCount, 4);
  // The member without a puuid is missing here and appears only among the names below.
  EXPECT_EQ(snap->SamePartyPUUIDs, (std::set<std::string>{"me", "f1"}));
  // "Friend#CN1" becomes "friend", taken from riotIdGameName ahead of the summonerName "old".
  EXPECT_EQ(snap->SamePartyNames, (std::set<std::string>{"me", "friend", "nopuuid"}));

  // Found by summoner id; without a party id nothing is grouped.
  const auto solo = ExtractSessionPartyGroups(json(R"({"gameData":{"gameId":"77","teamOne":[
      {"summonerId":5,"summonerName":"Me","teamParticipantId":"00000000-0000-0000-0000-000000000000"},
      {"summonerId":6,"summonerName":"Other"}]}})"),
                                              "", 5);
  ASSERT_TRUE(solo);
  // Both members have no party id, and they must not be grouped for sharing that blank: the sets
  // stay empty while the team still counts 2.
  EXPECT_EQ(*solo, (SessionPartySnapshot{"77", "", {}, {}, false, 2}));

  EXPECT_FALSE(ExtractSessionPartyGroups(session, "nobody", 0));
  EXPECT_FALSE(ExtractSessionPartyGroups(session, "", 0));  // no identity matches nobody
  EXPECT_FALSE(ExtractSessionPartyGroups(json(R"({"gameData":[]})"), "me", 0));
  EXPECT_FALSE(ExtractSessionPartyGroups(Value(), "me", 0));
}

TEST(Party, RealGameFlowSessions) {
  VT_LOAD_REAL(endOfGame, "gameflow-session.normal-endofgame.tencent.json");
  const auto snap = ExtractSessionPartyGroups(endOfGame, "c9b0fd7a-59cd-54c6-bf7e-6b5241ebee84", 0);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->GameID, "8720242939");
  EXPECT_EQ(snap->LocalPartyID, "2");
  EXPECT_EQ(snap->LocalTeamCount, 5);
  // Three of the five humans share party 2, the local player among them.
  EXPECT_EQ(snap->SamePartyPUUIDs,
            (std::set<std::string>{"c9b0fd7a-59cd-54c6-bf7e-6b5241ebee84", "9f508029-fc7a-57ab-886b-9c1220292fd7",
                                   "2fa8d937-f43b-5871-b19c-48beea0717fa"}));
  EXPECT_EQ(snap->SamePartyNames, (std::set<std::string>{"18岁游走型中单", "线上随时被杀崩", "白忱辛"}));

  VT_LOAD_REAL(aram, "gameflow-session.aram-inprogress.tencent.json");
  // Looked up by summoner id alone; the puuid in the result comes from the matched entry.
  const auto alone = ExtractSessionPartyGroups(aram, "", 4016690740);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->GameID, "8709264597");
  // A party of one still holds the local player.
  EXPECT_EQ(alone->SamePartyPUUIDs, (std::set<std::string>{"c9b0fd7a-59cd-54c6-bf7e-6b5241ebee84"}));
  EXPECT_EQ(alone->LocalTeamCount, 5);
}

TEST(CreationTime, MillisecondsSecondsAndDates) {
  // The edges matter most: exactly 1000000000 is not yet read as seconds, so the date decides. The
  // date with +02:00 is 20:15:09 UTC and its fraction is cut to 123 milliseconds. A date without a
  // time gives 0, and so does a negative number.
  const std::vector<std::pair<const char*, std::int64_t>> cases = {
      {R"({"gameCreation":1777666509123})", 1777666509123},
      {R"({"gameCreation":"1777666509123"})", 1777666509123},
      {R"({"gameCreation":1777666509})", 1777666509000},
      {R"({"gameCreation":1000000000000})", 1000000000000000},  // not above the millisecond line: seconds
      {R"({"gameCreation":1000000000,"gameCreationDate":"2026-05-01T20:15:09Z"})", 1777666509000},
      {R"({"gameCreation":0,"gameCreationDate":" 2026-05-01T22:15:09.123456+02:00 "})", 1777666509123},
      {R"({"gameCreationDate":"2026-05-01"})", 0},
      {R"({"gameCreation":-1777666509123})", 0},
      {R"({})", 0},
      {R"([1777666509123])", 0},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ExtractGameCreationMs(json(in)), want) << in;
}

// A match-history game: the local player "me" on team 100 with one mate; the
// mate without "participantId" is found by position.
constexpr const char* kMatchDetail = R"({
  "gameId": 9001, "queueId": 450, "gameType": "MATCHED_GAME", "gameCreation": 1777666509123,
  "gameDuration": 1234, "endOfGameResult": " GameComplete ",
  "participantIdentities": [
    {"participantId": 1, "player": {"puuid": "me", "gameName": "Me"}},
    {"participantId": 2, "player": {"puuid": "mate", "gameName": "Mate", "tagLine": "CN1"}},
    {"participantId": 3, "player": {"puuid": "foe", "summonerName": "Foe#KR"}},
    {"participantId": 4, "player": {"summonerId": 44, "gameName": "Zero"}},
    {"participantId": 5, "player": {"puuid": "bot", "gameName": "Bot"}}
  ],
  "participants": [
    {"participantId": 1, "teamId": 100},
    {"teamId": 100},
    {"participantId": 3, "teamId": 200},
    {"participantId": 4, "teamId": 200, "puuid": "00000000-0000-0000-0000-000000000000"},
    {"participantId": 5, "teamId": 200, "isBot": true},
    {"participantId": 6, "teamId": 200, "puuid": "00000000-0000-0000-0000-000000000000"}
  ]})";

TEST(Coplay, MatchDetailSplitsTeammatesAndEnemies) {
  const auto rec = ExtractCoplayFromMatchDetail(json(kMatchDetail), "me", 0);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->GameID, "9001");
  EXPECT_EQ(rec->QueueID, 450);
  EXPECT_FALSE(rec->IsCustom);
  EXPECT_EQ(rec->CreatedAtMs, 1777666509123);
  EXPECT_EQ(rec->DurationSec, 1234);
  EXPECT_EQ(rec->EndOfGameResult, "GameComplete");
  EXPECT_EQ(rec->LocalTeamID, 100);
  // The mate's entry has no participantId; as second in the list it takes identity 2, which
  // supplies the puuid, name and tag.
  EXPECT_EQ(rec->CoPlayers, (std::vector<CoplayMember>{{"mate", "Mate", "CN1", "mate", 100}}));
  // "Foe#KR" is split into name and tag. "Zero" has an all-zero puuid but is kept through summoner
  // id 44, while the bot and the sixth entry, with no id or name, are gone.
  EXPECT_EQ(rec->EnemyCoPlayers,
            (std::vector<CoplayMember>{{"foe", "Foe", "KR", "foe", 200}, {"", "Zero", "", "zero", 200}}));
  // The mate and the local player; the two enemies are not counted.
  EXPECT_EQ(rec->HumanCount, 2);
}

TEST(Coplay, MatchDetailWithoutTheLocalPlayer) {
  const Value game = json(kMatchDetail);
  EXPECT_FALSE(ExtractCoplayFromMatchDetail(game, "stranger", 0));
  // The local search reads only a participant's own identity by its id: the
  // mate without "participantId" is not found as local.
  EXPECT_FALSE(ExtractCoplayFromMatchDetail(game, "mate", 0));

  Value custom = game;
  // Lower case on purpose: the game type is compared without regard to case.
  custom.set("gameType", "custom_game");
  const auto rec = ExtractCoplayFromMatchDetail(custom, "stranger", 0);
  ASSERT_TRUE(rec);
  EXPECT_TRUE(rec->IsCustom);
  EXPECT_EQ(rec->LocalTeamID, 0);
  // "me", the mate, the foe and "Zero": with an unknown caller even "me" is an ordinary co-player.
  EXPECT_EQ(rec->CoPlayers.size(), 4u);  // every human, both teams
  EXPECT_TRUE(rec->EnemyCoPlayers.empty());
  EXPECT_EQ(rec->HumanCount, 4);

  Value noID = game;
  noID.set("gameId", "0");
  // The local player is present here, so it is the id "0" alone that rejects the game.
  EXPECT_FALSE(ExtractCoplayFromMatchDetail(noID, "me", 0));
}

TEST(Coplay, EndOfGameBlock) {
  const Value eog = json(R"({"gameId":"77","queueId":450,"gameLength":0,"gameDuration":1234,
    "localPlayer":{"puuid":"me"},
    "teams":[
      {"teamId":200,"players":[{"puuid":"foe","riotIdGameName":"Foe","riotIdTagline":"T1"}]},
      {"teamId":100,"isPlayerTeam":true,"players":[
        {"puuid":"other-id","isLocalPlayer":true,"summonerName":"Me"},
        {"puuid":"mate","gameName":"Mate#CN1"},
        {"puuid":"b","gameName":"Bot","botPlayer":true},
        {"puuid":"00000000-0000-0000-0000-000000000000","summonerId":0,"gameName":"Ghost"}
      ]}]})");
  // The caller gives no identity, so only the isLocalPlayer flag marks the local player. Team 100
  // comes from isPlayerTeam, as localPlayer has no teamId, and is known before the foe's block,
  // listed first, is sorted.
  const auto rec = ExtractCoplayFromEog(eog, "", 0);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->GameID, "77");
  EXPECT_EQ(rec->LocalTeamID, 100);
  // A gameLength of 0 gives way to gameDuration.
  EXPECT_EQ(rec->DurationSec, 1234);
  // The bot is left out, and so is "Ghost", whose name does not make up for having no id.
  EXPECT_EQ(rec->CoPlayers, (std::vector<CoplayMember>{{"mate", "Mate", "CN1", "mate", 100}}));
  EXPECT_EQ(rec->EnemyCoPlayers, (std::vector<CoplayMember>{{"foe", "Foe", "T1", "foe", 200}}));
  EXPECT_EQ(rec->HumanCount, 2);

  // Without team marks the local player's entry tells the team.
  const auto byEntry = ExtractCoplayFromEog(json(R"({"gameId":5,"teams":[
      {"players":[{"puuid":"x","teamId":100}]},
      {"players":[{"summonerId":42,"teamId":200},{"puuid":"y","gameName":"Y","teamId":200}]}]})"),
                                            "", 42);
  ASSERT_TRUE(byEntry);
  EXPECT_EQ(byEntry->LocalTeamID, 200);
  // The team blocks have no id here, so 200 comes from the players' own entries.
  EXPECT_EQ(byEntry->CoPlayers, (std::vector<CoplayMember>{{"y", "Y", "", "y", 200}}));
  // A puuid without a name is enough to be kept.
  EXPECT_EQ(byEntry->EnemyCoPlayers, (std::vector<CoplayMember>{{"x", "", "", "", 100}}));

  // The three refusals: no local player in a normal game, an empty team list, and an empty object.
  EXPECT_FALSE(ExtractCoplayFromEog(json(R"({"gameId":5,"teams":[{"teamId":100,"players":[{"puuid":"x"}]}]})"), "me", 0));
  EXPECT_FALSE(ExtractCoplayFromEog(json(R"({"gameId":5,"teams":[]})"), "me", 0));
  EXPECT_FALSE(ExtractCoplayFromEog(json(R"({})"), "me", 0));
}

TEST(Coplay, RealEndOfGameBlock) {
  VT_LOAD_REAL(eog, "eog-stats-block.overwolf-custom.json");
  // A custom game with one human, eransharv (summoner 78474202) on team 100.
  const auto mine = ExtractCoplayFromEog(eog, "", 78474202);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->GameID, "2371440758");
  EXPECT_TRUE(mine->IsCustom);
  EXPECT_EQ(mine->LocalTeamID, 100);
  EXPECT_TRUE(mine->CoPlayers.empty());
  // No co-players plus the local player make 1.
  EXPECT_EQ(mine->HumanCount, 1);
  // Without an identity the same human is no longer local and is listed as a co-player. Only a
  // custom game allows this; a normal one without a local team would give nullopt.
  const auto theirs = ExtractCoplayFromEog(eog, "", 0);
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->CoPlayers, (std::vector<CoplayMember>{{"", "eransharv", "", "eransharv", 100}}));
  EXPECT_TRUE(theirs->EnemyCoPlayers.empty());
}

}  // namespace
}  // namespace vt::lcu
