/*
 * Fills a fake client's route table with fixed game data: summoners, friends and the champion and
 * item catalogues. Each function only registers replies, so it can be called in any order and on a
 * running fake, and calling it again replaces the same paths. Targets without a route fall through
 * to the fake's 404.
 */
#include "fake_client/game_data.h"

#include <string>

namespace vt::fake {

void routeSummoners(FakeClient& fake) {
  const std::string byPUUID = "/lol-summoner/v2/summoners/puuid/";
  fake.route(byPUUID + "pu-alice",
             odd::json(R"({"gameName":"Alice","tagLine":"CN1","displayName":"Alice","profileIconId":29,)"
                       R"("puuid":"pu-alice","summonerId":101,"summonerLevel":123})"));
  // The spaces around Shown let a test see whether the display name is trimmed.
  fake.route(byPUUID + "pu-shown", odd::json(R"({"gameName":"","tagLine":"","displayName":" Shown ","profileIconId":4})"));
  fake.route(byPUUID + "pu-empty", odd::json(R"({"gameName":" ","displayName":"","profileIconId":0})"));
  fake.route(byPUUID + "pu-blank", odd::emptyBody());
  // The fake compares targets without decoding them, so the key is the escaped form of a/b?c.
  fake.route(byPUUID + "a%2Fb%3Fc", odd::json(R"({"gameName":"Slash","tagLine":"S1","profileIconId":1})"));

  const std::string byID = "/lol-summoner/v1/summoners/";
  fake.route(byID + std::to_string(kSummonerByID),
             odd::json(R"({"gameName":"ById","tagLine":" T42 ","displayName":"ById","profileIconId":7})"));
  fake.route(byID + "43", odd::emptyBody());
  fake.route(byID + "44", odd::notFound());
  fake.route(byID + "45", odd::json(R"({"gameName":"","displayName":"","profileIconId":12})"));
  // gameName is a number here, while the icon beside it is well formed.
  fake.route(byID + "46", odd::json(R"({"gameName":46,"profileIconId":3})"));
}

void routeFriends(FakeClient& fake, FriendsReply reply) {
  switch (reply) {
    case FriendsReply::kWithNull:
      // The friends spell their names differently: Bob has gameName and gameTag, Carol only name
      // with the tag after #, and Dan the riotId fields and a groupId that is a string.
      fake.route("/lol-chat/v1/friends", odd::json(R"([
        {"puuid":"pu-bob","gameName":"Bob","gameTag":"CN1","name":"Bob","note":"","groupId":0,
         "availability":"chat","summonerId":202},
        null,
        {"puuid":"","gameName":"","name":"Carol#KR1","note":" 周五开黑 ","groupId":2},
        {"puuid":"00000000-0000-0000-0000-000000000000","gameName":"","name":""},
        {"puuid":"pu-dan","riotIdGameName":"Dan","riotIdTagLine":"EU1","groupId":"3"}
      ])"));
      break;
    case FriendsReply::kWithNumber:
      fake.route("/lol-chat/v1/friends", odd::json(R"([{"puuid":"pu-bob","gameName":"Bob"}, 5])"));
      break;
    case FriendsReply::kBlank:
      fake.route("/lol-chat/v1/friends", odd::emptyBody());
      break;
  }
}

void routeCatalogues(FakeClient& fake) {
  fake.route("/lol-game-data/assets/v1/champion-summary.json",
             odd::json(R"([{"id":-1,"name":"None"},{"id":1,"name":"黑暗之女","alias":"Annie"},)"
                       R"({"id":9001,"name":"测试英雄","alias":"Tester"}])"));
  fake.route("/lol-game-data/assets/v1/items.json",
             odd::json(R"([{"id":1001,"name":"鞋子","priceTotal":300},{"id":3089,"name":"灭世者的死亡之帽","priceTotal":3600},)"
                       R"({"id":2003,"name":"生命药水","priceTotal":50}])"));
}

}  // namespace vt::fake
