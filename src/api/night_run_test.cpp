// A whole night with the engine's own run loop: it finds the fake game
// client, follows its phases and lobby, retrieves each finished game, settles
// it and pushes it to the fake room once; the panel reads tonight's rounds
// through the damage route; at the end the client goes away.
#include <gtest/gtest.h>

#include <thread>

#include "api/handler.h"
#include "engine/postgame_test_support.h"
#include "engine/session_fixture.h"

namespace vt::api {
namespace {

using namespace engine::testing;
using engine::Engine;
using engine::EngineOptions;
using std::chrono::milliseconds;

constexpr const char* kEog = "/lol-end-of-game/v1/eog-stats-block";

std::string lobbyOfFiveBody() {
  std::string members;
  int id = 7;
  for (const auto& s : fiveSeats()) {
    if (!members.empty()) members += ",";
    members += fmt::format(R"({{"puuid":"{}","summonerId":{},"gameName":"{}","tagLine":"{}","summonerIconId":1}})",
                           s.puuid, id++, s.gameName, s.tag);
  }
  return R"({"partyId":"party-5","gameConfig":{"queueId":450,"gameMode":"ARAM","mapId":12,"isCustom":false},"members":[)" +
         members + "]}";
}

std::string sessionOfFive(const std::string& gameID, const std::string& phase) {
  std::string team;
  int id = 7;
  for (const auto& s : fiveSeats()) {
    if (!team.empty()) team += ",";
    team += fmt::format(R"({{"puuid":"{}","summonerId":{},"summonerName":"{}","championId":{},"teamParticipantId":1}})",
                        s.puuid, id, s.gameName, id);
    ++id;
  }
  return R"({"phase":")" + phase + R"(","map":{"id":12,"gameMode":"ARAM"},"gameData":{"gameId":)" + gameID +
         R"(,"queue":{"id":450,"gameMode":"ARAM","mapId":12,"type":"X"},"teamOne":[)" + team + R"(],"teamTwo":[]}})";
}

class NightRunTest : public PostGameTest {
 protected:
  std::shared_ptr<Engine> startRunning() {
    discovery->set(client.creds(), true);
    EngineOptions o;
    o.DataDir = (dir.path() / "night").string();
    o.DisableAutoUpdate = true;
    o.CloudClient = std::make_shared<CloudRoom>();
    o.Now = [this] { return fromUnixMillis(nowMs.load()); };
    o.DiscoverOpts = scriptedDiscovery(discovery, client.fake.caPem());
    o.LCUTrust.anchorsPem = client.fake.caPem();
    o.Timings = fastTimings();
    o.Timings.eogRetryDelay = milliseconds(5);
    o.Timings.directGameBackoffs = {milliseconds(5)};
    o.Timings.mhRetryDelay = milliseconds(5);
    auto e = Engine::New(std::move(o));
    e->Damage().SetNowFn([this] { return fromUnixMillis(nowMs.load()); });
    e->setRoomForTesting(room.origin(), "ROOM1", "");
    made.push_back(e);
    runner = std::jthread([e, ctx = runCtx] { e->Run(ctx); });
    return e;
  }
  void TearDown() override {
    runCtx.cancel();
    if (runner.joinable()) runner.join();
    PostGameTest::TearDown();
  }
  void play(const std::shared_ptr<Engine>& e, const std::string& id, const std::string& block) {
    client.setSession(sessionOfFive(id, "InProgress"));
    client.setPhase("InProgress");
    ASSERT_TRUE(eventually([&] { return e->getLastActiveGameID() == id; })) << id;
    nowMs += 20 * 60'000;
    client.fake.route(kEog, fake::odd::json(block));
    client.setSession(sessionOfFive(id, "EndOfGame"));
    client.setPhase("EndOfGame");
    ASSERT_TRUE(eventually([&] { return e->isGameCaptured(id) && e->IsSafeToAutoInstall(); })) << id;
    client.setPhase("Lobby");
    ASSERT_TRUE(eventually([&] { return e->Phase() == "Lobby"; }));
  }
  Json damageState(const std::shared_ptr<Engine>& e) {
    Handler handler(e, HandlerOptions{});
    Request r;
    r.method = "GET";
    r.path = "/api/damage/state";
    return Json::parse(handler.serve(r).body);
  }

  ScriptedClient client;
  std::shared_ptr<DiscoveryScript> discovery = std::make_shared<DiscoveryScript>();
  Ctx runCtx = Ctx::child(Ctx::background());
  std::jthread runner;
};

TEST_F(NightRunTest, TwoGamesThroughTheRunLoop) {
  client.setPhase("Lobby");
  client.setLobby(lobbyOfFiveBody());
  auto e = startRunning();
  ASSERT_TRUE(eventually([&] { return e->Snapshot().Summoner.has_value(); })) << "summoner hydrated";
  ASSERT_TRUE(eventually([&] { return e->Damage().Snapshot().Players.size() == 5; })) << "the lobby of five";

  play(e, "2001", eogBlock("2001", fiveSeats()));
  play(e, "2002", eogBlock("2002", fiveSeats(), /*remake=*/true));

  const Json state = damageState(e);
  ASSERT_EQ(state["history"].size(), 2u);
  EXPECT_EQ(state["history"][0]["gameId"], "2001");
  EXPECT_EQ(state["history"][0]["crewSource"], "L1_lobby");
  EXPECT_EQ(state["history"][1]["isRemake"], true);

  ASSERT_EQ(ingestsOf("2001"), 1);
  EXPECT_EQ(ingestsOf("2002"), 0);
  const Json game = ingestBodies()[0];
  EXPECT_EQ(game["assistantModeLabel"], "212");
  EXPECT_EQ(game["winnerLabels"], state["history"][0]["winnerLabels"]);
  for (const auto& p : game["players"]) {
    EXPECT_FALSE(p.value("group", "").empty()) << p.dump();
    EXPECT_EQ(p["factorPct"], 100);
  }
  EXPECT_EQ(e->Snapshot().PushedCount, 1);

  // The client goes away: the session ends and the night stays.
  discovery->set(std::nullopt, false);
  client.fake.server().stop();
  ASSERT_TRUE(eventually([&] { return e->Snapshot().LcuStatus == "client_not_running"; }));
  EXPECT_FALSE(e->isGameCaptured("2001")) << "the session's sets went with it";
  EXPECT_EQ(damageState(e)["history"].size(), 2u);
  EXPECT_EQ(ingestsOf("2001"), 1);
}

}  // namespace
}  // namespace vt::api
