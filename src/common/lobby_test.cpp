/*
 * Checks the lobby's JSON against exact text, then reads it back and tries wrong types. Comparing
 * whole strings fixes both the key order and which empty fields are dropped.
 */
#include "common/lobby.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json.h"

namespace vt {
namespace {

TEST(LobbyJson, EmptyFieldsAreLeftOutAndTheLookupFlagNeverTravels) {
  LobbySnapshot lobby;
  lobby.QueueID = 450;
  LobbyMember bare;
  bare.NeedsNameLookup = true;
  lobby.Members.push_back(bare);

  // teamId 0 and the empty texts vanish, while displayName, isLeader and isCustom stay even when
  // empty or false.
  EXPECT_EQ(dumpCompact(Json(lobby)),
            R"({"members":[{"displayName":"","isLeader":false}],"isCustom":false,"queueId":450})");
}

TEST(LobbyJson, FullRecordKeepsFieldOrderAndReadsBack) {
  LobbyMember m;
  m.PUUID = "6f1c2a4e-8b3d-4c9e-a1f0-2d7e5b9c8a31";
  m.SummonerID = 42;
  m.GameName = "甲";
  m.TagLine = "KR1";
  m.DisplayName = "甲";
  m.ProfileIconID = 29;
  m.IsLeader = true;
  m.TeamID = 200;
  LobbySnapshot lobby{.PartyID = "p-1", .Members = {m}, .IsCustom = true, .QueueID = 0,
                      .GameMode = "KIWI", .MapID = 12};

  const std::string text = dumpCompact(Json(lobby));
  EXPECT_EQ(text,
            R"({"partyId":"p-1","members":[{"puuid":"6f1c2a4e-8b3d-4c9e-a1f0-2d7e5b9c8a31",)"
            R"("summonerId":42,"gameName":"甲","tagLine":"KR1","displayName":"甲","profileIconId":29,)"
            R"("isLeader":true,"teamId":200}],"isCustom":true,"queueId":0,"gameMode":"KIWI","mapId":12})");

  LobbySnapshot back = Json::parse(text).get<LobbySnapshot>();
  // Equality covers NeedsNameLookup too, so this holds only because the flag was left false; a
  // true flag is not written and would read back false.
  EXPECT_EQ(back, lobby);
}

TEST(LobbyJson, ReadingIsStrictByTypeAndTakesNullMembersAsNone) {
  LobbySnapshot fromNull;
  // Start with two members, so that an empty list afterwards proves null cleared them.
  fromNull.Members.resize(2);
  readStrict(Json::parse(R"({"members":null,"queueId":420})"), fromNull);
  EXPECT_TRUE(fromNull.Members.empty());
  EXPECT_EQ(fromNull.QueueID, 420);

  LobbySnapshot out;
  EXPECT_THROW(readStrict(Json::parse(R"({"members":[{"summonerId":"42"}]})"), out), JsonTypeError);
  EXPECT_THROW(readStrict(Json::parse(R"({"isCustom":"true"})"), out), JsonTypeError);
}

}  // namespace
}  // namespace vt
