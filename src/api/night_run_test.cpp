// A whole night with the engine's own run loop: it finds the fake game
// client, binds and verifies the room, follows its phases and lobby, sends
// the group setup, reads each champion select, retrieves each finished game,
// settles it and pushes it to the fake room once; the panel reads tonight's
// rounds through the damage route; at the end the client goes away.
#include <gtest/gtest.h>

#include <thread>

#include "api/handler.h"
#include "engine_support/engine_peer.h"
#include "engine_support/postgame.h"
#include "engine_support/session.h"

namespace vt::api {
namespace {

using namespace engine::testing;
using engine::Engine;
using engine::EngineOptions;
using std::chrono::milliseconds;

// play puts the finished game's block on this path of the fake client.
constexpr const char* kEog = "/lol-end-of-game/v1/eog-stats-block";

// Summoner ids run from 7 to 11 in the order of fiveSeats. The two session builders below number
// the seats the same way, so one person has one id in all three bodies.
std::string lobbyOfFiveBody() {
  std::string members;
  int id = 7;
  for (const auto& s : fiveSeats()) {
    if (!members.empty()) members += ",";
    // Doubled braces are fmt's escape for a literal brace; the outer object is joined with + and
    // needs none.
    members += fmt::format(R"({{"puuid":"{}","summonerId":{},"gameName":"{}","tagLine":"{}","summonerIconId":1}})",
                           s.puuid, id++, s.gameName, s.tag);
  }
  return R"({"partyId":"party-5","gameConfig":{"queueId":450,"gameMode":"ARAM","mapId":12,"isCustom":false},"members":[)" +
         members + "]}";
}

// gameID goes in without quotes and becomes a JSON number, so it must consist of digits. The
// champion ids here are the summoner ids 7 to 11, apart from the picks in the champion-select
// body.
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

// The champion-select session of the five: Me on cell 0, each with a pick.
std::string champSelectOfFive(const std::string& gameID, int firstChampion) {
  std::string team;
  int cell = 0;
  for (const auto& s : fiveSeats()) {
    if (!team.empty()) team += ",";
    // A firstChampion of 11 gives cells 0 to 4 the champions 11 to 15.
    team += fmt::format(R"({{"cellId":{},"puuid":"{}","summonerId":{},"gameName":"{}","tagLine":"{}","championId":{}}})",
                        cell, s.puuid, 7 + cell, s.gameName, s.tag, firstChampion + cell);
    ++cell;
  }
  return R"({"gameId":)" + gameID + R"(,"localPlayerCellId":0,"myTeam":[)" + team + "]}";
}

// The engine runs on its own thread while the test changes what the fakes answer. After each
// change the helpers wait with eventually until the engine shows it, since a phase replaced too
// early might never be seen.
class NightRunTest : public PostGameTest {
 protected:
  // Makes the fake client discoverable, then builds the engine and starts its loop. What the
  // client should show at first, such as its phase and lobby, is best set before this call.
  std::shared_ptr<Engine> startRunning() {
    discovery->set(client.creds(), true);
    EngineOptions o;
    o.DataDir = (dir.path() / "night").string();
    o.DisableAutoUpdate = true;
    o.CloudClient = directRoomClient();
    o.Now = [this] { return fromUnixMillis(nowMs.load()); };
    o.DiscoverOpts = scriptedDiscovery(discovery, client.fake.caPem());
    o.LCUTrust.anchorsPem = client.fake.caPem();
    // Must come before the single timings below, which it would otherwise overwrite.
    o.Timings = fastTimings();
    o.Timings.postGame.eogRetryDelay = milliseconds(5);
    o.Timings.postGame.directBackoffs = {milliseconds(5)};
    o.Timings.postGame.mhRetryDelay = milliseconds(5);
    o.Timings.setupSync.debounce = milliseconds(20);
    o.Timings.setupSync.tick = milliseconds(100);
    auto e = Engine::New(std::move(o));
    // The damage engine gets the same clock through its own setter, before the loop starts, so
    // that both follow nowMs.
    engine::EngineTestPeer::Damage(*e).SetNowFn([this] { return fromUnixMillis(nowMs.load()); });
    made.push_back(e);
    // The thread holds its own reference to the engine. The function takes no stop token, so only
    // cancelling runCtx asks Run to end.
    runner = std::jthread([e, ctx = runCtx] { e->Run(ctx); });
    return e;
  }
  void TearDown() override {
    // Cancel before join, or the join would wait on a loop nobody has told to stop. Both come
    // before the base TearDown, so the loop is no longer running while the base fixture is taken
    // apart. runner isn't joinable when a test never called startRunning.
    runCtx.cancel();
    if (runner.joinable()) runner.join();
    PostGameTest::TearDown();
  }
  // Requests of METHOD to the room's ACTION ("ingest", "assistant-setup", ...).
  std::vector<Json> roomBodies(const std::string& method, const std::string& action) const {
    // Keeps the order in which the room lists its requests; callers take back() as the newest. A
    // target with a query after the action doesn't match.
    std::vector<Json> out;
    for (const auto& r : room.requests()) {
      if (r.method == method && r.target.ends_with("/api/rooms/ROOM1/" + action)) out.push_back(Json::parse(r.body));
    }
    return out;
  }
  bool roomWasAskedFor(const std::string& path) const {
    for (const auto& r : room.requests()) {
      // Without a "?", find returns npos and substr keeps the whole target, so paths with and
      // without a query both compare correctly.
      if (r.method == "GET" && r.target.substr(0, r.target.find('?')) == path) return true;
    }
    return false;
  }
  // Champion select before the game: the seats reach the damage engine, the
  // HUD's live line and, for the crew, the room.
  void pickChampions(const std::shared_ptr<Engine>& e, const std::string& id, int firstChampion) {
    // Pushes from an earlier game stay in the room's record, so the wait further down needs a
    // count higher than this one, not just any push.
    const std::size_t livePushesBefore = roomBodies("POST", "live-telemetry").size();
    // Both session bodies are in place before the phase changes, so an engine that reacts to the
    // phase at once reads data of the same game.
    client.fake.route("/lol-champ-select/v1/session", fake::odd::json(champSelectOfFive(id, firstChampion)));
    client.setSession(sessionOfFive(id, "ChampSelect"));
    client.setPhase("ChampSelect");
    ASSERT_TRUE(eventually([&] { return e->Phase() == "ChampSelect"; })) << id;
    // The champion id rules out stale data: in the second game the first seat must show 21, not
    // the 11 left from the first. It can't come from sessionOfFive either, which gives that seat
    // 7.
    ASSERT_TRUE(eventually([&] {
      const auto live = e->Snapshot().LiveTelemetry;
      return live && live->Phase == "ChampSelect" && live->Players && live->Players->size() == 5 && e->Floors() &&
             e->Floors()->Entries().front().ChampionID == firstChampion;
    })) << id;
    for (const auto& p : engine::EngineTestPeer::Damage(*e).Snapshot().Players) {
      EXPECT_GE(p.Floor, 1) << p.Name << " has a seat";
    }
    const auto floors = e->Floors()->Entries();
    ASSERT_EQ(floors.size(), 5u);
    EXPECT_EQ(floors.front().PUUID, "pu-me");
    ASSERT_TRUE(eventually([&] { return roomBodies("POST", "live-telemetry").size() > livePushesBefore; }))
        << "the crew's champion select reaches the room";
    const Json pushed = roomBodies("POST", "live-telemetry").back();
    EXPECT_EQ(pushed["phase"], "ChampSelect") << pushed.dump();
    EXPECT_EQ(pushed["players"].size(), 5u) << pushed.dump();
  }
  void play(const std::shared_ptr<Engine>& e, const std::string& id, const std::string& block) {
    client.setSession(sessionOfFive(id, "InProgress"));
    client.setPhase("InProgress");
    // Wait for the game id before moving the clock, so that the jump falls inside the game.
    ASSERT_TRUE(eventually([&] { return e->getLastActiveGameID() == id; })) << id;
    // 1,200,000 ms, twenty minutes on the scripted clock with no real waiting.
    nowMs += 20 * 60'000;
    // Installed before the phase turns to EndOfGame, so the block is there for a read that the
    // phase sets off.
    client.fake.route(kEog, fake::odd::json(block));
    client.setSession(sessionOfFive(id, "EndOfGame"));
    client.setPhase("EndOfGame");
    ASSERT_TRUE(eventually([&] { return engine::EngineTestPeer::Games(*e).captured(gid(id)) && e->IsSafeToAutoInstall(); })) << id;
    // Returning to the lobby lets the next pickChampions see a real change of phase.
    client.setPhase("Lobby");
    ASSERT_TRUE(eventually([&] { return e->Phase() == "Lobby"; }));
  }
  // A fresh Handler per call is enough because the state lives in the engine. The request carries
  // no host or origin, so the guard passes it even though the default port is 0.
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
  // Declared last, so it is destroyed first and joins its thread before the members above go.
  std::jthread runner;
};

TEST_F(NightRunTest, TwoGamesThroughTheRunLoop) {
  client.setPhase("Lobby");
  client.setLobby(lobbyOfFiveBody());
  auto e = startRunning();
  // Binding before this holds could attach the room to the workspace that the login is about to
  // leave.
  ASSERT_TRUE(eventually([&] {
    const auto s = e->Snapshot();
    return s.Summoner.has_value() && s.Account.Mode == "account";
  })) << "summoner hydrated";
  // The login switched to the account's own workspace, which has no room
  // yet: bind it as the panel does; the room is looked up before use.
  ASSERT_TRUE(e->BindRoom(Ctx::background(), room.origin(), "ROOM1", "", std::nullopt));
  EXPECT_EQ(e->Snapshot().CloudStatus, "connected");
  EXPECT_TRUE(roomWasAskedFor("/api/rooms/ROOM1"));
  ASSERT_TRUE(eventually([&] { return engine::EngineTestPeer::Damage(*e).Snapshot().Players.size() == 5; })) << "the lobby of five";

  // The group setup of the five reaches the room.
  ASSERT_TRUE(eventually([&] {
    // The setup may be sent more than once as the roster fills, so only the newest one has to show
    // all five.
    const auto setups = roomBodies("POST", "assistant-setup");
    return !setups.empty() && setups.back()["active"] == true && setups.back()["players"].size() == 5;
  }));
  const Json setup = roomBodies("POST", "assistant-setup").back();
  EXPECT_EQ(setup["rosterSource"], "lcu") << setup.dump();
  EXPECT_EQ(setup["senderName"], "Me") << setup.dump();

  pickChampions(e, "2001", 11);
  play(e, "2001", eogBlock("2001", fiveSeats()));
  pickChampions(e, "2002", 21);
  // The remake must appear in tonight's history but never reach the room, hence two rounds and one
  // push below.
  play(e, "2002", eogBlock("2002", fiveSeats(), /*remake=*/true));

  const Json state = damageState(e);
  ASSERT_EQ(state["history"].size(), 2u);
  EXPECT_EQ(state["history"][0]["gameId"], "2001");
  EXPECT_EQ(state["history"][0]["crewSource"], "L1_lobby");
  EXPECT_EQ(state["history"][1]["isRemake"], true);

  // An ASSERT, because the code below takes element 0 of the ingests.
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
  // Discovery was emptied first, so an engine that loses this connection and searches again finds
  // no client.
  client.fake.server().stop();
  ASSERT_TRUE(eventually([&] { return e->Snapshot().LcuStatus == "client_not_running"; }));
  EXPECT_FALSE(engine::EngineTestPeer::Games(*e).captured(gid("2001"))) << "the session's sets went with it";
  EXPECT_EQ(damageState(e)["history"].size(), 2u);
  // Checked again after the captured set is gone, to show that forgetting the game didn't send it
  // a second time.
  EXPECT_EQ(ingestsOf("2001"), 1);
}

}  // namespace
}  // namespace vt::api
