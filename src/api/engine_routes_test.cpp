// The engine routes through the handler: each with a good and a bad
// request, the bare answers of the image routes, the update routes against
// a fake release server, and the elevated restart's arguments.

#include "api/engine_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "api/handler.h"
#include "damage_support/test_support.h"
#include "engine/engine.h"
#include "engine_support/client_state.h"
#include "engine_support/engine_peer.h"
#include "fake_client/fake_client.h"
#include "fake_release/release_server.h"
#include "fake_release/fake_release_sources.h"
#include "updater/assets.h"
#include "updater/net_transport.h"

namespace vt::api {
namespace {

using namespace std::chrono_literals;

// Runs a real engine and handler in a temporary folder, against a fake game client and a fake
// release server. Tests send requests through call(), which goes straight to the handler without a
// socket, and compare status, headers and body. The fake client is unknown to the engine until
// connect() is called, and many cases rely on that. The two routes built outside the handler are
// tried by calling their handle directly. A test that needs other engine options has to drop the
// handler and stop the engine before it calls start() again.
struct EngineRoutesTest : ::testing::Test {
  void SetUp() override { start(); }

  // Options given by a test are kept except for the data folder, the update address and the
  // updater set-up, which are replaced so that each engine stays within the fixture.
  void start(engine::EngineOptions eo = {}) {
    eo.DataDir = dir.path().string();
    eo.UpdateURL = release.customOrigin();
    eo.ConfigureUpdater = [this](updater::ManagerOptions& mo) {
      // A path inside the temporary folder, so the updater is never pointed at the test program
      // itself.
      mo.exePath = (dir.path() / "vantorell").string();
      mo.sources = updater::testing::fakeReleaseSources(release);
      // Trusts the fake server's own certificate authority; without it the update checks couldn't
      // connect over TLS.
      mo.transport = updater::makeNetTransport(release.caPem());
      mo.proxy = [](const std::string&) { return std::string(); };
    };
    eng = engine::Engine::New(std::move(eo));
    handler = std::make_unique<Handler>(eng, HandlerOptions{});
  }
  void TearDown() override {
    // The handler goes first, so no route is left that could call an engine whose background work
    // has ended.
    handler.reset();
    eng->StopBackground();
  }

  // Goes through serve(), so the route lookup, the method check and the read-only guard are tested
  // along with the handler.
  Response call(std::string method, std::string path, std::string body = "") const {
    Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.body = std::move(body);
    return handler->serve(r);
  }
  // Reads r.body and needs valid JSON in it. An answer that travels in sharedBody, like the plain
  // damage state, can't be read this way.
  static Json json(const Response& r) { return parseJson(r.body).value(); }
  // Gives an empty text when there is no error field, which lets the case tables use "" for
  // success.
  static std::string error(const Response& r) { return json(r).value("error", ""); }

  // Hands the engine a ready client and identity in place of a search for a running one.
  // Credentials and certificate come from the fake, so requests really reach it.
  void connect() {
    engine::testing::attachClient(
        *eng,
        std::make_shared<const lcu::Client>(lcu::Credentials{fake.port(), fake.token(), fake.protocol(), 0, "lockfile"},
                                            4s, lcu::LoopbackTrust{fake.caPem()}),
        engine::LocalIdentity{"p-self", 0, "我", "CN1", 1, 1});
  }

  // Members are destroyed in reverse order: handler and engine first, then the fakes, then the
  // folder. Moving the engine above them would let it outlive the servers and files it uses.
  damage::TempDir dir{"vt_engine_routes_"};
  fake::FakeReleaseServer release{std::string(updater::kExecutableAssetName),
                                  std::string(updater::kChecksumAssetName), "o/r"};
  fake::FakeClient fake;
  std::shared_ptr<engine::Engine> eng;
  std::unique_ptr<Handler> handler;
};

TEST_F(EngineRoutesTest, ImageRoutesAnswerBare) {
  struct Case {
    std::string method, path;
    int status;
  };
  // No client is connected, so each 400 and 405 shows a refusal made before any fetch. Icon 7 has
  // a valid id and gets as far as the fetch, hence 404, while the backdrop answers 204 for the
  // same lack.
  const std::vector<Case> cases = {
      {"GET", "/api/lcu-asset/backdrop", 204},  // no client yet
      {"POST", "/api/lcu-asset/backdrop", 405},
      {"GET", "/api/lcu-asset/profile-icon/0", 400},
      {"GET", "/api/lcu-asset/profile-icon/-1", 400},
      {"GET", "/api/lcu-asset/profile-icon/abc", 400},
      {"GET", "/api/lcu-asset/profile-icon/", 400},
      {"GET", "/api/lcu-asset/champion-icon/1e3", 400},
      {"POST", "/api/lcu-asset/champion-icon/5", 405},
      {"GET", "/api/lcu-asset/profile-icon/7", 404},  // no client: nothing to show
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const Response r = call(c.method, c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, "");
    // An empty type proves that the handler's usual JSON error didn't slip in, which the status
    // alone would not show.
    EXPECT_EQ(r.contentType, "");
  }
}

TEST_F(EngineRoutesTest, ImagesFromTheClientCarryTheirTypeAndCacheRule) {
  fake.route("/lol-game-data/assets/v1/profile-icons/7.jpg", fake::Reply::text(200, "JPEG7", "image/jpeg"));
  fake.route("/lol-game-data/assets/v1/champion-icons/5.png", fake::Reply::text(200, "PNG5", "image/png"));
  // The backdrop takes two requests: the profile names skin 5002, then the splash is fetched under
  // champion 5, as 5002 / 1000 = 5. Both replies must be set or the route has nothing to show.
  fake.route("/lol-summoner/v1/current-summoner/summoner-profile", fake::Reply::text(200, R"({"backgroundSkinId":5002})"));
  fake.route("/lol-game-data/assets/v1/champion-splashes/5/5002.jpg", fake::Reply::text(200, "SPLASH", "image/jpeg"));
  connect();
  struct Case {
    std::string path, body, type, cache;
  };
  // The spaces around 7 are deliberate: the id is trimmed, so the fake is still asked for 7.jpg.
  const std::vector<Case> cases = {
      {"/api/lcu-asset/profile-icon/ 7 ", "JPEG7", "image/jpeg", "public, max-age=1800"},
      {"/api/lcu-asset/champion-icon/5", "PNG5", "image/png", "public, max-age=1800"},
      {"/api/lcu-asset/backdrop", "SPLASH", "image/jpeg", "private, no-store, no-cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Response r = call("GET", c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.contentType, c.type);
    EXPECT_EQ(r.cacheControl, c.cache);
  }
  // The client is connected but the fake has no reply for icon 6, so this 404 comes from a failed
  // fetch and not from a missing client.
  EXPECT_EQ(call("GET", "/api/lcu-asset/champion-icon/6").status, 404);
}

TEST_F(EngineRoutesTest, EveryRouteWithAGoodAndABadRequest) {
  struct Case {
    std::string method, path, body;
    int status;
    std::string error;  // expected error text, or empty for a success
  };
  // The two texts differ only in their ending: the match list and the import use the first, the
  // pull uses the second.
  const std::string noClient = "未检测到运行中的英雄联盟客户端，请先启动并登录游戏客户端";
  const std::string noClientPull = "未检测到运行中的英雄联盟客户端，请先启动游戏客户端";
  // With no client connected, the error text tells how far a request got. Blank game ids and "12a"
  // are refused for themselves, so they are checked before the client is looked for; a request
  // that passes those checks ends with the missing-client text.
  const std::vector<Case> cases = {
      {"POST", "/api/hud/toggle", "", 200, ""},
      {"GET", "/api/hud/toggle", "", 405, "method not allowed"},
      {"GET", "/api/recent-matches", "", 400, noClient},
      {"POST", "/api/recent-matches", "", 405, "method not allowed"},
      {"POST", "/api/import-table", R"({"gameIds":["1"]})", 400, noClient},
      {"POST", "/api/import-table", R"({"gameIds":[" ",""]})", 400, "没有可导入的对局编号"},
      {"POST", "/api/import-table", R"({"gameIds":[" ","0"]})", 400, noClient},  // "0" is refused like any bad id
      {"POST", "/api/import-table", R"({"gameIds":"1"})", 400, "无效的请求体"},
      {"POST", "/api/import-table", "", 400, "无效的请求体"},
      {"POST", "/api/pull-latest", "", 400, noClientPull},
      {"POST", "/api/pull-latest", R"({"gameId":" 12a "})", 400, "无效的对局 ID: 12a"},
      {"POST", "/api/pull-latest", R"({"gameId":5})", 400, noClientPull},  // lenient: a wrong type is no id
      {"GET", "/api/pull-latest", "", 405, "method not allowed"},
      {"GET", "/api/update/status", "", 200, ""},
      {"POST", "/api/update/status", "", 405, "method not allowed"},
      {"GET", "/api/update/check", "", 405, "method not allowed"},
      {"POST", "/api/update/prefs", R"({"autoCheck":"no"})", 400, "无效的请求体"},
      {"POST", "/api/update/prefs", R"({"ackJustUpdated":true})", 200, ""},
      {"GET", "/api/update/apply", "", 405, "method not allowed"},
      {"POST", "/api/disclaimer/accept", "not json", 200, ""},
      {"GET", "/api/disclaimer/accept", "", 405, "method not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    const Response r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.contentType, "application/json; charset=utf-8");
    // Checked for successes too, where it shows that the answer carries no error field.
    EXPECT_EQ(error(r), c.error);
  }
}

TEST_F(EngineRoutesTest, GuardedRoutesRefuseTheOfflineCheckout) {
  // Switches the workspace directly, without a real checkout, since only the guard is under test.
  engine::EngineTestPeer::Workspace(*eng).goOffline();
  for (const std::string path : {"/api/import-table", "/api/pull-latest"}) {
    SCOPED_TRACE(path);
    // One body serves both routes, as the guard answers 409 before either handler looks at it.
    const Response r = call("POST", path, R"({"gameIds":["1"]})");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(error(r), kReadOnlyMessage);
    EXPECT_EQ(call("GET", path).status, 405);  // the method check comes first
  }
}

TEST_F(EngineRoutesTest, HudToggleAndDisclaimerAnswerTheirState) {
  // The HUD starts hidden, so the first toggle shows it and the second hides it again. The order
  // of these two lines matters.
  EXPECT_EQ(json(call("POST", "/api/hud/toggle")), (Json{{"ok", true}, {"visible", true}}));
  EXPECT_EQ(json(call("POST", "/api/hud/toggle")), (Json{{"ok", true}, {"visible", false}}));

  // An empty object names no version and the engine records its own; a given version is stored
  // trimmed, " v9 " as "v9".
  EXPECT_EQ(json(call("POST", "/api/disclaimer/accept", "{}"))["acceptedDisclaimerVersion"], "2026-04-v1");
  EXPECT_EQ(json(call("POST", "/api/disclaimer/accept", R"({"version":" v9 "})"))["acceptedDisclaimerVersion"], "v9");
}

TEST_F(EngineRoutesTest, UpdateRoutesReachTheRealUpdateManager) {
  fake::ReleaseScenario s;
  s.version = "2.6.0";
  s.binary = std::string(70'000, 'x');
  s.notes = {"修复若干问题"};
  // Published before the first status request on purpose: the phase is still idle below, which
  // shows that reading the status doesn't trigger a check.
  release.publish(s);

  Json status = json(call("GET", "/api/update/status"));
  EXPECT_EQ(status["currentVersion"], "2.5.3");
  EXPECT_EQ(status["phase"], "idle");

  // Nothing newer known yet: the apply refuses and shows the state beside.
  Response refused = call("POST", "/api/update/apply", "");
  EXPECT_EQ(refused.status, 400);
  EXPECT_FALSE(error(refused).empty());
  // The refusal carries the update state as well, and the failed attempt has not moved it out of
  // idle.
  EXPECT_EQ(json(refused)["update"]["phase"], "idle");

  Json checked = json(call("POST", "/api/update/check"));
  EXPECT_EQ(checked["phase"], "available");
  EXPECT_EQ(checked["latestVersion"], "2.6.0");
  EXPECT_EQ(checked["updateAvailable"], true);
  // The general status has to show the same result, so a page that reads only that one learns of
  // the update too.
  EXPECT_EQ(json(call("GET", "/api/status"))["update"]["latestVersion"], "2.6.0");

  // Only what is given changes; the settings file keeps it.
  Json prefs = json(call("POST", "/api/update/prefs", R"({"autoCheck":false,"skippedVersion":"2.6.0"})"));
  EXPECT_EQ(prefs["autoCheck"], false);
  // autoInstall was not in the request, so it must still have its earlier value.
  EXPECT_EQ(prefs["autoInstall"], false);
  EXPECT_EQ(prefs["skippedVersion"], "2.6.0");
  // Asks the engine's settings directly, so the test doesn't rest on the answer alone.
  EXPECT_EQ(eng->Config().AutoCheckUpdate, false);
  // Only the acknowledgement is sent. The preferences saved above have to survive it.
  Json acked = json(call("POST", "/api/update/prefs", R"({"ackJustUpdated":true})"));
  EXPECT_EQ(acked["autoCheck"], false);
  EXPECT_EQ(acked["skippedVersion"], "2.6.0");
}

TEST_F(EngineRoutesTest, ElevateCarriesTheStartFlagsAndNeverThePIN) {
  engine::EngineOptions eo;
  eo.RoomCode = "room1";
  eo.Pin = "1357";
  eo.ServerURL = "http://10.0.0.7:9000";
  // SetUp has already started an engine on this folder. It is taken down in the same order as in
  // TearDown before another one starts there.
  handler.reset();
  eng->StopBackground();
  start(eo);

  std::vector<std::vector<std::string>> launched;
  // The launch callback captures this by reference, so assigning to it between calls switches the
  // route from refusal to success.
  Status answer;
  std::atomic<int> stops{0};
  auto tasks = std::make_shared<TaskGroup>();
  const std::vector<std::string> carried = {"--data-dir", "/d", "--update-url", "http://127.0.0.1:1", "--no-auto-update"};
  Route r = elevateRoute({.engine = eng,
                          .boundPort = [] { return 24681; },
                          .carriedFlags = carried,
                          .relaunchElevated =
                              [&](const std::vector<std::string>& args) {
                                // Recorded before the answer is given, so a refused attempt leaves
                                // its arguments too. That is why two launches are expected below
                                // and the successful one is launched[1].
                                launched.push_back(args);
                                return answer;
                              },
                          .stop = [&] { ++stops; },
                          .tasks = tasks,
                          .stopDelay = 20ms});
  EXPECT_EQ(r.methods, Methods::kPost);

  // Refused by the user: 400, and the program keeps running.
  answer = fail("用户取消了管理员授权");
  Response refused = r.handle(Request{});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(parseJson(refused.body).value()["error"], "用户取消了管理员授权");

  answer = {};
  (void)eng->ToggleHUD();
  // The HUD was switched on after the route was built. The --hud expected below shows that the
  // state is read per request.
  Response ok = r.handle(Request{});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(parseJson(ok.body).value(), (Json{{"ok", true}}));
  // Joins the delayed task so the counter is final before it is read. The stop still runs if the
  // group ends during the 20 ms wait.
  tasks->stopAndJoin();
  // Exactly one: the accepted launch scheduled a stop and the refused one did not.
  EXPECT_EQ(stops.load(), 1);

  // The whole list is compared, so the order counts as well. The room was given as "room1" and
  // comes back from the engine as "ROOM1".
  const std::vector<std::string> manual = {"--relaunch", "--port",  "24681", "--data-dir", "/d",
                                           "--update-url", "http://127.0.0.1:1", "--no-auto-update",
                                           "--server",   "http://10.0.0.7:9000", "--room", "ROOM1", "--hud"};
  ASSERT_EQ(launched.size(), 2u);
  EXPECT_EQ(launched[1], manual);
  // Looks through both launches, the refused one included, and finds the PIN even as part of a
  // longer argument.
  for (const auto& args : launched) {
    for (const auto& a : args) EXPECT_EQ(a.find("1357"), std::string::npos);
  }

  // An account workspace brings its room back itself; a hidden HUD adds nothing.
  EXPECT_EQ(buildElevateArgs(1, {}, "http://s", "ROOM1", "account", false),
            (std::vector<std::string>{"--relaunch", "--port", "1", "--server", "http://s"}));
  // Manual mode alone adds no --room: with an empty code the flag would stand there without a
  // value.
  EXPECT_EQ(buildElevateArgs(1, {}, "", "", "manual", false), (std::vector<std::string>{"--relaunch", "--port", "1"}));
}

TEST_F(EngineRoutesTest, RegisteringTheSchemeMarksItRegistered) {
  Status outcome = fail("写入桌面入口失败");
  // `outcome` is captured by reference, so the same route first fails and later succeeds.
  Route r = registerProtocolRoute(eng, [&] { return outcome; });
  Response failed = r.handle(Request{});
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(parseJson(failed.body).value()["error"], "写入桌面入口失败");
  // A failed registration must leave the mark unset, or pages would show a scheme the system
  // doesn't know.
  EXPECT_FALSE(eng->Snapshot().ProtocolRegistered);
  outcome = {};
  EXPECT_EQ(r.handle(Request{}).status, 200);
  EXPECT_TRUE(eng->Snapshot().ProtocolRegistered);
}

}  // namespace
}  // namespace vt::api
