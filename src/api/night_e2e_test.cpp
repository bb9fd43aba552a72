// A whole night through the finished-game road, in-process: the fake game
// client answers the end-of-game reads, the fake room takes the pushes, and
// the steps of the client session (lobby, game id, phases, the client going
// away) are driven through the engine's session seams.
#include <gtest/gtest.h>

#include <thread>

#include "api/handler.h"
#include "engine_support/engine_peer.h"
#include "engine_support/postgame.h"

namespace vt::api {
namespace {

using namespace engine::testing;
using engine::Engine;
using std::chrono::milliseconds;

constexpr const char* kEog = "/lol-end-of-game/v1/eog-stats-block";

LobbySnapshot lobbyOfFive() {
  LobbySnapshot l;
  l.PartyID = "party-1";
  l.QueueID = 450;
  for (const auto& s : fiveSeats()) {
    LobbyMember m;
    m.PUUID = s.puuid;
    m.GameName = s.gameName;
    m.TagLine = s.tag;
    m.DisplayName = s.gameName;
    m.IsLeader = s.gameName == "Me";
    l.Members.push_back(m);
  }
  return l;
}

class NightTest : public PostGameTest {
 protected:
  // What the phase machine does as a game starts and ends.
  void playGame(const std::string& id, const std::string& block) {
    engine::EngineTestPeer::Crew(*engine).latchLobbyForMatch(true);
    engine::EngineTestPeer::Crew(*engine).bindHandoffGameID(id);
    engine::EngineTestPeer::Games(*engine).noteActive(gid(id), /*queried=*/false);
    for (const char* phase : {"GameStart", "InProgress"}) engine::EngineTestPeer::Session(*engine).notePhase(phase);
    nowMs += 20 * 60'000;
    lcu.fake.route(kEog, fake::odd::json(block));
    for (const char* phase : {"WaitingForStats", "EndOfGame"}) {
      engine::EngineTestPeer::Session(*engine).notePhase(phase);
      engine->startPostGameRetrieval();
      engine->onEndOfGameEvent(value(block));  // the client also pushes the block
    }
    waitSettled(id);
  }
  void waitSettled(const std::string& id) {
    for (int i = 0; i < 500 && !(engine::EngineTestPeer::Games(*engine).captured(gid(id)) && engine->IsSafeToAutoInstall()); ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
  }
  Json damageState() {
    Handler handler(engine, HandlerOptions{});
    Request r;
    r.method = "GET";
    r.path = "/api/damage/state";
    return Json::parse(handler.serve(r).body);
  }

  ClientPair lcu;
};

TEST_F(NightTest, TwoGamesOneARemakeEachDeliveredOnce) {
  // The client is connected and the summoner known; the lobby of five is
  // captured and becomes tonight's roster.
  engine->beginPostGameSession(lcu.client);
  engine::EngineTestPeer::Session(*engine).notePhase("Lobby");
  const auto lobby = lobbyOfFive();
  engine::EngineTestPeer::Crew(*engine).noteLobbyHandoff(lobby);
  ASSERT_TRUE(engine::EngineTestPeer::Damage(*engine).SyncLobbyMembers(lobby));
  const auto roster = engine::EngineTestPeer::Damage(*engine).Snapshot().Players;
  ASSERT_EQ(roster.size(), 5u);
  ASSERT_TRUE(engine::EngineTestPeer::Damage(*engine).RenamePlayer(roster[1].ID, "安妮"));

  auto seats = fiveSeats();
  playGame("1001", eogBlock("1001", seats));
  playGame("1002", eogBlock("1002", seats, /*remake=*/true));

  // Tonight's rounds, as the panel reads them.
  const Json state = damageState();
  ASSERT_EQ(state["history"].size(), 2u);
  EXPECT_EQ(state["history"][0]["gameId"], "1001");
  EXPECT_EQ(state["history"][0]["crewSource"], "L1_lobby");
  EXPECT_EQ(state["history"][0]["crewSummary"], "5人车队 · 实时大厅");
  EXPECT_EQ(state["history"][1]["gameId"], "1002");
  EXPECT_EQ(state["history"][1]["isRemake"], true);

  // The room got the first game once, annotated; the remake never.
  const auto bodies = ingestBodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(ingestsOf("1002"), 0);
  const Json& game = bodies[0];
  EXPECT_EQ(game["gameId"], "1001");
  EXPECT_EQ(game["assistantMode"], "2+2+1");
  EXPECT_EQ(game["assistantModeLabel"], "212");
  EXPECT_EQ(game["winnerLabels"], state["history"][0]["winnerLabels"]);
  ASSERT_EQ(game["players"].size(), 5u);
  std::set<std::string> groups;
  bool multiplied = false;
  for (const auto& p : game["players"]) {
    EXPECT_FALSE(p.value("excluded", false)) << p.dump();
    EXPECT_EQ(p["factorPct"], 100);
    groups.insert(p.value("group", ""));
    multiplied = multiplied || p.value("groupMultiplier", 0) > 1;
  }
  EXPECT_EQ(groups.size(), 3u) << "the 2+2+1 groups";
  EXPECT_TRUE(multiplied) << "the single player's group multiplier";
  EXPECT_EQ(game["players"][1]["displayName"], "安妮");

  auto s = engine->Snapshot();
  EXPECT_EQ(s.PushedCount, 1);
  EXPECT_EQ(s.LastIngest->at("gameId"), "1002");
  EXPECT_FALSE(s.LastIngestPushed);

  // The client goes away: its tasks end and its sets are forgotten; the
  // night stays.
  engine->endPostGameSession();
  engine::EngineTestPeer::Session(*engine).notePhase("None");
  EXPECT_FALSE(engine::EngineTestPeer::Games(*engine).captured(gid("1001")));
  EXPECT_FALSE(engine->startPostGameRetrieval()) << "no client, no retrieval";
  engine->StopBackground();
  EXPECT_EQ(damageState()["history"].size(), 2u);
  EXPECT_TRUE(engine->IsSafeToAutoInstall());
}

}  // namespace
}  // namespace vt::api
