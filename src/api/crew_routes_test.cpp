/*
 * Drives the routes in process, by handing requests to a Handler that sits on a real engine with
 * its own temporary data folder. Each test gets a new engine, so nothing held or recorded carries
 * over between tests. Where a decision needs a waiting game, the fixture plants one directly in
 * the engine's crew record, and the tests then judge status codes, messages and the JSON state
 * that comes back.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "api/handler.h"
#include "damage/engine.h"
#include "damage_support/test_support.h"
#include "engine/engine.h"
#include "engine_support/crew.h"
#include "engine_support/engine_peer.h"

namespace vt::api {
namespace {

// Member order matters: the folder is declared first and so destroyed last, after the handler and
// the fixture's hold on the engine are gone.
class CrewRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::EngineOptions eo;
    eo.DataDir = dir.path().string();
    engine = engine::Engine::New(eo);
    handler = std::make_unique<Handler>(engine, HandlerOptions{});
  }
  // Background work is stopped while the engine and its folder still exist.
  void TearDown() override { engine->StopBackground(); }

  // Goes through serve, so the method check and the read-only guard apply as well as the route's
  // own code.
  Response post(const std::string& path, std::string body) const {
    Request r;
    r.method = "POST";
    r.path = path;
    r.body = std::move(body);
    return handler->serve(r);
  }
  static std::string error(const Response& r) { return Json::parse(r.body).value("error", ""); }

  // A game held back for the user, as the delivery would leave it.
  void holdSuspected() {
    engine::PendingCrewConfirmation p;
    p.GameID = "77";
    p.payload.GameID = "77";
    p.payload.QueueName = "极地大乱斗";
    p.payload.MatchOutcome = "win";
    for (const char* name : {"Me", "Ann"}) {
      MatchIngestPlayer pl;
      pl.SummonerName = name;
      pl.Damage = 1000;
      p.payload.Players.push_back(pl);
    }
    // Replaces whatever was pending, so a test can hold the same game again after deciding it.
    engine::CrewEvidenceProbe::edit(engine::EngineTestPeer::Crew(*engine), [&](engine::CrewRecord& r) { r.pendingConfirm = p; });
  }

  damage::TempDir dir{"vt_crew_routes_"};
  std::shared_ptr<engine::Engine> engine;
  std::unique_ptr<Handler> handler;
};

TEST_F(CrewRoutesTest, SoloGuardSwitch) {
  auto empty = post("/api/prefs/solo-guard", "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(error(empty), "无效的请求体");
  EXPECT_EQ(post("/api/prefs/solo-guard", R"({"autoRecordSolo":"yes"})").status, 400);
  // Switched on first, so that the "{}" below has something to turn off; from the default state it
  // would prove nothing.
  auto on = post("/api/prefs/solo-guard", R"({"autoRecordSolo":true})");
  ASSERT_EQ(on.status, 200);
  EXPECT_EQ(Json::parse(on.body)["autoRecordSolo"], true);
  auto off = post("/api/prefs/solo-guard", "{}");
  ASSERT_EQ(off.status, 200);
  EXPECT_EQ(Json::parse(off.body)["autoRecordSolo"], false);
}

// A settings file that cannot be written: the switch holds, and the answer
// says it was not saved, as the damage routes do.
TEST_F(CrewRoutesTest, SettingsThatCannotBeSavedAreReportedBesideTheStatus) {
  // A plain file now stands where the data folder was, so no settings file can be created beneath
  // that path. This fails even for a user whom folder permissions would not stop.
  std::filesystem::remove_all(dir.path());
  damage::writeFile(dir.path(), "not a folder");
  // Each row is a path, a body and the start of the expected saveError. Only the start is
  // compared, because the text of the underlying write error follows it.
  const std::vector<std::array<std::string, 3>> routes{
      {"/api/prefs/solo-guard", R"({"autoRecordSolo":true})", "改动已生效，但设置文件未能保存："},
      {"/api/disclaimer/accept", R"({"version":"v9"})", "免责声明的确认未能保存到设置文件："},
      {"/api/update/prefs", R"({"autoCheck":false})", "改动已生效，但设置文件未能保存："}};
  for (const auto& [path, body, said] : routes) {
    auto r = post(path, body);
    ASSERT_EQ(r.status, 200) << path;
    const Json j = Json::parse(r.body);
    EXPECT_TRUE(j.value("saveError", "").starts_with(said)) << path << " " << r.body;
  }
  EXPECT_TRUE(engine->Snapshot().AutoRecordSolo);  // held in memory
  EXPECT_FALSE(engine->Updater().Snapshot().AutoCheck);
  EXPECT_EQ(engine->Snapshot().AcceptedDisclaimerVersion, "");  // not taken unless kept
  // The unbind took effect: its answer is the bind's, the failed save beside it.
  auto bound = post("/api/bind", R"({"roomInput":""})");
  ASSERT_EQ(bound.status, 200) << bound.body;
  const Json unbound = Json::parse(bound.body);
  EXPECT_EQ(unbound["ok"], true);
  EXPECT_EQ(unbound["roomCode"], "");
  EXPECT_TRUE(unbound.value("saveError", "").starts_with("房间绑定已生效，但设置文件未能保存：")) << bound.body;
  // With the folder back the next save works, and saveError must then be absent, not merely empty.
  std::filesystem::remove(dir.path());
  std::filesystem::create_directories(dir.path());
  EXPECT_FALSE(Json::parse(post("/api/prefs/solo-guard", R"({"autoRecordSolo":false})").body).contains("saveError"));
}

TEST_F(CrewRoutesTest, ConfirmChecksTheActionThenDecides) {
  auto yes = post("/api/crew/confirm", R"({"gameId":"77","action":"yes"})");
  EXPECT_EQ(yes.status, 400);
  EXPECT_EQ(error(yes), "action 必须为 accept 或 ignore");
  EXPECT_EQ(error(post("/api/crew/confirm", "[1]")), "无效的请求体");
  // The action passes despite its blanks and capital, so this 400 comes from the engine, which has
  // no game waiting.
  auto none = post("/api/crew/confirm", R"({"action":" Accept "})");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(error(none), "当前没有待确认的疑似车友对局");

  holdSuspected();
  auto ok = post("/api/crew/confirm", R"({"gameId":"77","action":" ACCEPT "})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  const Json j = Json::parse(ok.body);
  EXPECT_EQ(j["ok"], true);
  EXPECT_FALSE(j["status"].contains("pendingCrewConfirm"));
  // The accepted game is the night's single round.
  EXPECT_EQ(j["damage"]["history"].size(), 1u);

  holdSuspected();
  auto ignored = post("/api/crew/confirm", R"({"action":"ignore"})");
  ASSERT_EQ(ignored.status, 200);
  // Still the one round from the accept above: ignoring the held game added nothing.
  EXPECT_EQ(Json::parse(ignored.body)["damage"]["history"].size(), 1u);
}

TEST_F(CrewRoutesTest, SoloNoticeRoutes) {
  auto dismissed = post("/api/crew/dismiss-solo-notice", "");
  ASSERT_EQ(dismissed.status, 200);
  EXPECT_TRUE(Json::parse(dismissed.body).contains("crewStats"));
  // Lenient: a body that is not JSON reads as no game id.
  auto none = post("/api/crew/accept-solo", "not json");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(error(none), "当前没有待补记的被拦截对局，请点击「导入近期战绩」手动选取");
}

TEST_F(CrewRoutesTest, DecisionsAreRefusedReadOnlyTheSwitchesAreNot) {
  // No game is held here, so without the guard the accept would give 400; the 409 shows that the
  // guard answers first.
  engine::EngineTestPeer::Workspace(*engine).goOffline();
  EXPECT_EQ(post("/api/crew/confirm", R"({"action":"accept"})").status, 409);
  EXPECT_EQ(post("/api/crew/accept-solo", "{}").status, 409);
  EXPECT_EQ(post("/api/crew/dismiss-solo-notice", "").status, 200);
  EXPECT_EQ(post("/api/prefs/solo-guard", "{}").status, 200);
  Request get;
  get.method = "GET";
  get.path = "/api/crew/confirm";
  // The workspace is still offline and this path is guarded, yet the wrong method gives 405 and
  // not 409.
  EXPECT_EQ(handler->serve(get).status, 405);
}

}  // namespace
}  // namespace vt::api
