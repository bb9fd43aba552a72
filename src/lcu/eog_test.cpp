#include "lcu/eog.h"

#include <gtest/gtest.h>

#include <string>

#include "lcu/coerce.h"
#include "lcu_support/test_support.h"

namespace vt::lcu {
namespace {

using testing::json;

TEST(EmptyFieldValue, WhatMayGiveWay) {
  const Value doc = json(R"({"null":null,"blank":"  ","text":"x","zero":0,"zerof":0.0,"one":1,
                             "empty":[],"list":[0],"false":false,"obj":{}})");
  for (const char* k : {"missing", "null", "blank", "zero", "empty"}) EXPECT_TRUE(isEmptyFieldValue(doc[k])) << k;
  for (const char* k : {"text", "zerof", "one", "list", "false", "obj"}) EXPECT_FALSE(isEmptyFieldValue(doc[k])) << k;
  EXPECT_TRUE(isEmptyFieldValue(Value(0)));
  EXPECT_TRUE(isEmptyFieldValue(Value(0.0)));
  EXPECT_FALSE(isEmptyFieldValue(Value(2)));
}

TEST(UnwrapEogPayload, WithoutABlockTheSameObject) {
  const Value plain = json(R"({"gameId":5,"teams":[]})");
  EXPECT_EQ(UnwrapEogPayload(plain), plain);
  const Value oddBlock = json(R"({"gameId":5,"statsBlock":[1]})");
  EXPECT_EQ(UnwrapEogPayload(oddBlock), oddBlock);
  EXPECT_TRUE(UnwrapEogPayload(Value()).isAbsent());
  EXPECT_TRUE(UnwrapEogPayload(json("[1]")).isAbsent());
}

TEST(UnwrapEogPayload, MergesTheBlockOnACopy) {
  const std::string text = R"({"gameId":0,"gameLength":1200,"queueType":"",
      "teams":[],
      "statsBlock":{"gameId":7012345678901234567,"gameLength":99,"queueType":"ARAM_UNRANKED_5x5",
                    "teams":[{"teamId":100,"players":[{"summonerName":"a"}]}],"gameMode":"KIWI"}})";
  const Value payload = json(text);
  const std::string before = dumpValue(payload);
  const Value flat = UnwrapEogPayload(payload);
  EXPECT_EQ(dumpValue(payload), before);
  EXPECT_EQ(AsIDString(flat["gameId"]), "7012345678901234567");
  EXPECT_EQ(safeInt(flat["gameLength"]), 1200);
  EXPECT_EQ(asString(flat["queueType"]), "ARAM_UNRANKED_5x5");
  EXPECT_EQ(asString(flat["gameMode"]), "KIWI");
  EXPECT_EQ(asSlice(flat["teams"]).size(), 1u);

  const Value kept = UnwrapEogPayload(json(R"({"gameId":5,"statsBlock":{"gameId":123}})"));
  EXPECT_EQ(safeInt(kept["gameId"]), 5);
}

TEST(UnwrapEogPayload, SynthesizesTeamsFromAFlatPlayerList) {
  const Value payload = json(R"({"statsBlock":{"players":[
      {"summonerName":"r1","teamId":200},{"summonerName":"b0","teamId":0},"junk",
      {"summonerName":"b1","teamId":100},{"summonerName":"r2","teamId":"200"}]}})");
  const std::string before = dumpValue(payload);
  const Value flat = UnwrapEogPayload(payload);
  EXPECT_EQ(dumpValue(payload), before);
  EXPECT_EQ(dumpValue(flat["teams"]),
            R"([{"players":[{"summonerName":"b0","teamId":0},{"summonerName":"b1","teamId":100}],"teamId":100},)"
            R"({"players":[{"summonerName":"r1","teamId":200},{"summonerName":"r2","teamId":"200"}],"teamId":200}])");
  EXPECT_TRUE(flat["teams"].items()[0]["teamId"].isInt());

  // The payload's own list serves when the block has none.
  const Value own = UnwrapEogPayload(json(R"({"players":[{"teamId":100}],"statsBlock":{"gameId":1}})"));
  EXPECT_EQ(asSlice(own["teams"]).size(), 1u);
}

// Team players without augments take them from the block's players.
TEST(UnwrapEogPayload, CopiesAugmentsByTheMatchingOrder) {
  const Value payload = json(R"({
    "teams":[{"teamId":100,"players":[
        {"puuid":"p1","summonerId":1},
        {"summonerId":2,"puuid":""},
        {"championId":30,"teamId":0},
        {"riotIdGameName":"Dan","riotIdTagLine":"T1"},
        {"summonerName":"eve"},
        {"summonerName":"Fay"},
        {"puuid":"p7","augmentPlatformIds":[5]},
        7
      ]}, "not a team"],
    "statsBlock":{"players":[
        {"puuid":"p1","summonerId":1,"augmentPlatformIds":[]},
        {"puuid":"x1","summonerId":1,"augmentPlatformIds":[11]},
        {"summonerId":2,"augments":[22]},
        {"teamId":100,"championId":30,"augmentPlatformIds":[33]},
        {"riotIdGameName":"dan","riotIdTagline":"t1","augmentPlatformIds":[44]},
        {"summonerName":"Eve#1","augmentPlatformIds":[55]},
        {"summonerName":"fay","augmentPlatformIds":[66]},
        {"summonerName":"FAY","augmentPlatformIds":[67]},
        {"puuid":"p7","augmentPlatformIds":[77]}
    ]}})");
  const std::string before = dumpValue(payload);
  const Value flat = UnwrapEogPayload(payload);
  EXPECT_EQ(dumpValue(payload), before);
  const auto players = asSlice(flat["teams"].items()[0]["players"]);
  ASSERT_EQ(players.size(), 8u);
  const auto aids = [&](std::size_t i) { return dumpValue(players[i]["augmentPlatformIds"]); };
  EXPECT_EQ(aids(0), "null");    // the PUUID hit has none: the search ends there
  EXPECT_EQ(aids(1), "[22]");    // summoner id, the "augments" list
  EXPECT_EQ(aids(2), "[33]");    // team (from its team) and champion
  EXPECT_EQ(aids(3), "[44]");    // exact Riot ID in any case
  EXPECT_EQ(aids(4), "[55]");    // the one name match
  EXPECT_EQ(aids(5), "null");    // two name matches: nothing
  EXPECT_EQ(aids(6), "[5]");     // already had its own
  EXPECT_EQ(dumpValue(players[7]), "7");
  EXPECT_EQ(dumpValue(flat["teams"].items()[1]), R"("not a team")");

  // No augments anywhere: the teams stay as they are.
  const Value none = json(R"({"teams":[{"players":[{"puuid":"a"}]}],"statsBlock":{"players":[{"puuid":"a"}]}})");
  EXPECT_EQ(UnwrapEogPayload(none)["teams"], none["teams"]);
}

TEST(Remake, SignalsInOrder) {
  const struct {
    const char* doc;
    bool remake;
  } cases[] = {
      {R"({})", false},
      {R"({"gameLength":90})", false},
      {R"({"invalid":true})", true},
      {R"({"invalid":"true"})", false},
      {R"({"statsBlock":{"earlySurrenderAccomplished":true}})", true},
      {R"({"gameEndedInEarlySurrender":true})", true},
      {R"({"GAME_ENDED_IN_EARLY_SURRENDER":1})", true},
      {R"({"GAME_ENDED_IN_EARLY_SURRENDER":"1"})", true},
      {R"({"GAME_ENDED_IN_EARLY_SURRENDER":0})", false},
      {R"({"gameEndedInIGNBSurrender":true})", true},
      {R"({"GAME_ENDED_IN_IGNB_SURRENDER":2})", true},
      {R"({"endOfGameResult":"  GameAbortPeriod "})", true},
      {R"({"endOfGameResult":"Remake"})", true},
      {R"({"endOfGameResult":"GameComplete"})", false},
      {R"({"localPlayer":{"stats":{"GAME_ENDED_IN_EARLY_SURRENDER":1}}})", true},
      {R"({"teams":[{"players":[{"stats":{"gameEndedInEarlySurrender":false}},
                                 {"gameEndedInEarlySurrender":true}]}]})", true},
      {R"({"participants":[{"stats":{"gameEndedInEarlySurrender":true}}]})", true},
      {R"({"participants":[{"stats":{"gameEndedInSurrender":true}}]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRemake(json(c.doc)), c.remake) << c.doc;
  EXPECT_FALSE(IsRemake(Value()));
  EXPECT_FALSE(hasEarlySurrenderFlag(Value()));
}

TEST(BannedAugments, EachOnceInOrder) {
  const auto hits = detectBannedAugments(" 甲 ", " p1 ", {1025, 1025, 7, 2032});
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0], (BannedAugmentHit{" 甲 ", "p1", 1025, "俯冲轰炸"}));
  EXPECT_EQ(hits[1], (BannedAugmentHit{" 甲 ", "p1", 2032, "鲨鱼诱饵"}));
  EXPECT_TRUE(detectBannedAugments("乙", "00000000-0000-0000-0000-000000000000", {1, 2}).empty());
  EXPECT_EQ(detectBannedAugments("乙", "00000000-0000-0000-0000-000000000000", {1310})[0].PUUID, "");
}

}  // namespace
}  // namespace vt::lcu
