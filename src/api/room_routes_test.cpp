/*
 * Drives the room routes through Handler::serve in process, with no socket between, on an engine
 * and a room server that come with the base fixture. Each test is one running story: a request
 * meets the state the earlier ones left, so the order of the posts matters. Once intoCheckout()
 * has run, guarded routes answer 409 until something leaves the checkout.
 */
#include <gtest/gtest.h>

#include "api/handler.h"
#include "engine_support/workspace.h"

namespace vt::api {
namespace {

using engine::testing::kAnnPUUID;

class RoomRoutesTest : public engine::testing::WorkspaceTest {
 protected:
  // The handler is built last because it takes the engine as it stands at that moment.
  void SetUp() override {
    WorkspaceTest::SetUp();
    make();
    handler = std::make_unique<Handler>(engine, HandlerOptions{});
  }
  Response post(const std::string& path, const std::string& body = "") const {
    return handler->serve(Request{.method = "POST", .path = path, .body = body});
  }
  static Json json(const Response& r) { return Json::parse(r.body); }
  // Ending the client session after a played round is what brings the checkout up. A failed ASSERT
  // here returns only from this helper; the calling test is marked failed but runs on.
  void intoCheckout() {
    login(kAnnPUUID, "Ann");
    playRounds(1);
    engine->ClientSessionEnded();
    ASSERT_TRUE(engine->IsOfflineCheckoutReadOnly());
  }

  std::unique_ptr<Handler> handler;
};

TEST_F(RoomRoutesTest, BindAnswersTheRoomAndRefusesABadBodyOrTheCheckout) {
  const Response ok = post("/api/bind", R"({"roomInput":"rooma","includeAllTeams":true})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  // The whole object is compared, so a saveError in the answer would fail this too.
  EXPECT_EQ(json(ok), (Json{{"ok", true}, {"roomCode", "ROOMA"}, {"roomName", "甲房"}}));
  EXPECT_TRUE(engine->Config().IncludeAllTeams);
  EXPECT_EQ(post("/api/bind", R"({"roomInput":"ROOMA"})").status, 200);
  EXPECT_TRUE(engine->Config().IncludeAllTeams);  // kept when not given

  // The message comes from the engine, so only its presence is checked.
  EXPECT_EQ(json(post("/api/bind", R"({"roomInput":"NOSUCH"})"))["error"].get<std::string>().empty(), false);
  EXPECT_EQ(json(post("/api/bind", R"({"roomInput":7})")), (Json{{"error", "无效的请求体"}}));
  EXPECT_EQ(handler->serve(Request{.method = "GET", .path = "/api/bind"}).status, 405);

  intoCheckout();
  EXPECT_EQ(post("/api/bind", R"({"roomInput":"ROOMA"})").status, 409);
  EXPECT_EQ(post("/api/demo").status, 409);
}

TEST_F(RoomRoutesTest, ConnectURIAppliesALinkEvenInTheCheckoutButNotABareRoom) {
  intoCheckout();
  // This route is not guarded as a whole; the 409 comes from the check its handler makes on the
  // bare room branch.
  EXPECT_EQ(post("/api/connect-uri", R"({"roomInput":"ROOMA"})").status, 409);
  EXPECT_TRUE(engine->IsOfflineCheckoutReadOnly());

  const std::string link = "vantorell://connect?server=" + room.origin() + "&room=ROOMA";
  // Both a link and a room are given: the handler looks at uri first, so ROOMC is never tried.
  const Response r = post("/api/connect-uri", Json{{"uri", link}, {"roomInput", "ROOMC"}, {"showHud", true}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(engine->BoundRoom().room, "ROOMA");  // only the link
  EXPECT_FALSE(engine->IsOfflineCheckoutReadOnly());
  EXPECT_TRUE(engine->Snapshot().HUDVisible);

  // Neither a link nor a room, and a body that is not JSON: nothing to do.
  EXPECT_EQ(json(post("/api/connect-uri", "not json")), (Json{{"ok", true}}));
  EXPECT_EQ(post("/api/connect-uri", R"({"uri":"nonsense://x","showHud":true})").status, 400);
}

TEST_F(RoomRoutesTest, ExitDemoAndRepush) {
  // With no checkout to leave the call still succeeds, and only "exited" tells the two cases
  // apart.
  Json exited = json(post("/api/account/exit-offline-checkout"));
  EXPECT_EQ(exited["exited"], false);
  intoCheckout();
  exited = json(post("/api/account/exit-offline-checkout"));
  EXPECT_EQ(exited["ok"], true);
  EXPECT_EQ(exited["exited"], true);
  EXPECT_EQ(exited["status"]["account"]["mode"], "manual");
  EXPECT_TRUE(exited["damage"].is_object());

  // The same request is sent before and after the demo: first there is no game to push again, then
  // the demo has supplied one.
  EXPECT_EQ(json(post("/api/repush-last")), (Json{{"error", "暂无可重推的最近战绩"}}));
  ASSERT_EQ(post("/api/bind", R"({"roomInput":"ROOMA"})").status, 200);
  const Response demo = post("/api/demo");
  ASSERT_EQ(demo.status, 200) << demo.body;
  EXPECT_FALSE(json(demo)["gameId"].get<std::string>().empty());
  EXPECT_EQ(json(post("/api/repush-last")), (Json{{"ok", true}}));
}

}  // namespace
}  // namespace vt::api
