/*
 * Tests binding, room links, re-pushing and the demo push by running an engine against fake room
 * servers and comparing what the engine reports, what it wrote to disk and which requests the
 * servers got. The fixture adds a second server with its own rooms, so a test can tell whether a
 * room or PIN crossed from one server to the other. Each test builds its engine with make or
 * remake before it binds.
 */
#include <gtest/gtest.h>

#include "cloud/demo.h"
#include "engine_support/engine_peer.h"
#include "engine_support/workspace.h"

namespace vt::engine::testing {
namespace {

class RoomBindingTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    // ROOMB needs PIN 1234 here and ROOMD needs none. ROOMD is missing from the first server, so a
    // case can fail with a real code on the wrong server.
    other.addRoom("ROOMB", "1234", "别处乙房");
    other.addRoom("ROOMD", "", "别处丁房");
  }
  Status bind(const std::string& server, const std::string& input, const std::string& pin) {
    return engine->BindRoom(Ctx::background(), server, input, pin, std::nullopt);
  }
  std::string link(const std::string& server, const std::string& room, const std::string& pin = "") const {
    std::string l = "vantorell://connect?server=" + server + "&room=" + room;
    return pin.empty() ? l : l + "&pin=" + pin;
  }
  // A finished game as the delivery keeps it.
  void lastGame(const std::string& outcome, int players = 2) {
    // Puts the game straight into the delivered record as kNotYet, without a push, so the room has
    // not seen it and the first re-push is no duplicate.
    MatchIngestPayload p;
    p.GameID = "9001";
    p.MatchOutcome = outcome;
    for (int i = 0; i < players; ++i) p.Players.push_back(MatchIngestPlayer{.SummonerName = "P" + std::to_string(i)});
    EngineTestPeer::Delivered(*engine).show(std::make_shared<const Json>(Json(p)), p.GameID, LastDelivered::Push::kNotYet);
  }

  // A second loopback address gives this server an origin that differs from that of room.
  fake::FakeRoomServer other{fake::ServerOptions{.host = "127.0.0.2"}};
};

// Server and PIN fields win over what a pasted link carries.
TEST_F(RoomBindingTest, ServerAndPinPrecedence) {
  struct Case {
    const char* what;
    std::string server, input, pin;
    std::string wantServer, wantRoom, wantPin;
    bool ok;
  };
  const std::string s1 = room.origin(), s2 = other.origin();
  // The wanted target stays bound whether or not ok is true. "pin field wins" sends 9999 to a room
  // whose PIN is 1234: the bind fails, yet BoundRoom reports 9999.
  const Case cases[] = {
      {"bare code", "", "roomb", "1234", s1, "ROOMB", "1234", true},
      {"link gives all", "", link(s2, "ROOMB", "1234"), "", s2, "ROOMB", "1234", true},
      {"server field wins", s1, link(s2, "ROOMB", "1234"), "", s1, "ROOMB", "1234", true},
      {"pin field wins", "", link(s2, "ROOMB", "1234"), "9999", s2, "ROOMB", "9999", false},
      {"labelled number", "", "房号：roomd", "", s1, "ROOMD", "", false},  // no ROOMD on s1
      {"a PIN for a room without one is dropped", "", "ROOMA", "5555", s1, "ROOMA", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new engine for each case, since a room or PIN left from the last one would change what
    // blank fields mean.
    remake();
    const Status st = bind(c.server, c.input, c.pin);
    EXPECT_EQ(st.has_value(), c.ok) << (st ? "" : st.error().message);
    const RoomTarget bound = engine->BoundRoom();
    EXPECT_EQ(bound.server, c.wantServer);
    EXPECT_EQ(bound.room, c.wantRoom);
    EXPECT_EQ(bound.pin, c.wantPin);
    EXPECT_EQ(engine->Snapshot().CloudStatus, c.ok ? "connected" : "error");
    const auto stored = readAccountCloudBinding(dir.path().string(), "_manual", {});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->RoomCode, c.wantRoom);
    EXPECT_EQ(stored->Pin, c.wantPin);
    // Equal positions mean that the first roomCode in config.json is an empty string: the manual
    // room is kept in the account binding file instead.
    EXPECT_EQ(file("config.json").find("\"roomCode\": \"\""), file("config.json").find("\"roomCode\""));
  }
}

TEST_F(RoomBindingTest, APinSurvivesOnlyARebindOfTheSameRoomOnTheSameServer) {
  make();
  ASSERT_TRUE(bind("", "ROOMB", "1234"));
  ASSERT_TRUE(bind("", "roomb", ""));  // the same room: kept
  EXPECT_EQ(engine->BoundRoom().pin, "1234");
  EXPECT_TRUE(engine->Snapshot().HasPin);

  // The same code on another server: the PIN stays behind and never reaches it.
  EXPECT_FALSE(bind("", link(other.origin(), "ROOMB"), ""));
  EXPECT_EQ(engine->BoundRoom().pin, "");
  for (const auto& r : other.requests()) EXPECT_EQ(r.header("X-Room-Pin"), "") << r.target;
  EXPECT_EQ(readAccountCloudBinding(dir.path().string(), "_manual", {})->Pin, "");

  // Another room with a blank PIN drops it too.
  remake();
  ASSERT_TRUE(bind("", "ROOMB", "1234"));
  ASSERT_TRUE(bind("", "ROOMA", ""));
  EXPECT_EQ(engine->BoundRoom().pin, "");
}

TEST_F(RoomBindingTest, ABlankInputUnbindsWithoutNetworkOrLog) {
  make();
  ASSERT_TRUE(bind("", "ROOMA", ""));
  // Counted after the first bind, so equal counts later show that the unbind itself sent and
  // logged nothing.
  const auto requests = room.requests().size();
  const auto logs = engine->Snapshot().Logs.size();
  ASSERT_TRUE(bind("", "   ", ""));
  EXPECT_EQ(room.requests().size(), requests);
  EXPECT_EQ(engine->Snapshot().Logs.size(), logs);
  EXPECT_EQ(engine->Snapshot().CloudStatus, "unbound");
  EXPECT_EQ(readAccountCloudBinding(dir.path().string(), "_manual", {})->RoomCode, "");

  // Text without a code keeps the bound room and checks it again.
  ASSERT_TRUE(bind("", "ROOMA", ""));
  const int lookups = requestsTo("/api/rooms/ROOMA");
  ASSERT_TRUE(bind("", "房号", ""));
  EXPECT_EQ(engine->BoundRoom().room, "ROOMA");
  EXPECT_EQ(requestsTo("/api/rooms/ROOMA"), lookups + 1);
}

TEST_F(RoomBindingTest, AFailedCheckKeepsTheRoomBoundWithTheErrorAsPauseReason) {
  make();
  // The server has no such room, so the check fails after the settings and the binding file were
  // written.
  EXPECT_FALSE(bind("", "NOSUCH", ""));
  const auto s = engine->Snapshot();
  EXPECT_EQ(s.RoomCode, "NOSUCH");
  EXPECT_EQ(s.CloudStatus, "error");
  EXPECT_FALSE(s.CloudError.empty());
  EXPECT_TRUE(logged("绑定房间 NOSUCH 失败"));
  EXPECT_EQ(readAccountCloudBinding(dir.path().string(), "_manual", {})->RoomCode, "NOSUCH");
}

TEST_F(RoomBindingTest, AFailedBindingWriteIsReported) {
  make();
  // A directory at the file's path makes the write fail. ROOMA itself passes the check, so the
  // error comes from the save.
  std::filesystem::create_directories(dir.path() / "accounts" / "_manual" / "cloud_binding.json");
  const Status st = bind("", "ROOMA", "");
  EXPECT_FALSE(st);
  EXPECT_TRUE(logged("保存账号房间绑定失败"));
}

TEST_F(RoomBindingTest, ARoomLinkLeavesTheCheckoutAndWinsOverTheFirstAccount) {
  make();
  login(kAnnPUUID, "Ann");
  // A played round makes the ended session stay open as a read-only checkout, which the link then
  // has to leave.
  playRounds(1);
  engine->ClientSessionEnded();
  ASSERT_TRUE(engine->IsOfflineCheckoutReadOnly());

  ASSERT_TRUE(engine->ApplyURI(Ctx::background(), link(room.origin(), "rooma")));
  EXPECT_EQ(engine->Snapshot().Account.Mode, "manual");
  EXPECT_TRUE(logged("收到一键协议拉起：房号 ROOMA"));
  // ROOMC is what this login would otherwise bring back; the forced link replaces it in memory and
  // in the account's file.
  ASSERT_TRUE(saveAccountCloudBinding(dir.path().string(), kBenPUUID, {"", "ROOMC", "", "", false}, {}));
  login(kBenPUUID, "Ben");
  EXPECT_EQ(engine->BoundRoom().room, "ROOMA");  // forced
  EXPECT_EQ(readAccountCloudBinding(dir.path().string(), kBenPUUID, {})->RoomCode, "ROOMA");

  EXPECT_FALSE(engine->ApplyURI(Ctx::background(), "https://example.com/x"));
  EXPECT_TRUE(logged("无效的 vantorell:// 链接"));
}

TEST_F(RoomBindingTest, RepushTheLastGame) {
  make();
  EXPECT_EQ(engine->RepushLastIngest(Ctx::background()).error().message, "暂无可重推的最近战绩");
  // The refusals come in a fixed order: a remake is refused before the room is looked at, so no
  // room needs to be bound yet.
  lastGame("remake");
  EXPECT_EQ(engine->RepushLastIngest(Ctx::background()).error().message, "最近一局为提前重开作废局，无需补推至云端");
  lastGame("win");
  EXPECT_EQ(engine->RepushLastIngest(Ctx::background()).error().message, "请先成功绑定有效的云端房间码后再重推");

  ASSERT_TRUE(bind("", "ROOMA", ""));
  const int before = engine->Snapshot().PushedCount;
  ASSERT_TRUE(engine->RepushLastIngest(Ctx::background()));
  ASSERT_TRUE(engine->RepushLastIngest(Ctx::background()));  // the room has it: a duplicate
  // Two pushes raise the count by one, since the duplicate is not counted.
  EXPECT_EQ(engine->Snapshot().PushedCount, before + 1);
  EXPECT_TRUE(engine->Snapshot().LastIngestPushed);
  EXPECT_FALSE(engine->Snapshot().LastIngest->value("forceRepush", false));
  EXPECT_TRUE(logged("已成功补推最近战绩到房号 ROOMA（2人）"));
  const auto pushes = room.requests();
  int ingests = 0;
  for (const auto& r : pushes) {
    if (!r.target.ends_with("/ingest")) continue;
    ++ingests;
    // Both requests carry the flag although the game on display does not.
    EXPECT_TRUE(Json::parse(r.body)["forceRepush"].get<bool>());
  }
  EXPECT_EQ(ingests, 2);
}

TEST_F(RoomBindingTest, TheDemoPushSendsTwoFramesAndOneGameAndSettlesNothing) {
  EngineOptions o;
  // Three characters are below the minimum of four, so the demo stops before it sends anything.
  o.RoomCode = "ABC";
  make(o);
  EXPECT_EQ(engine->RunDemoSimulation(Ctx::background(), true).error().message,
            "请先输入或绑定 4~16 位云端房间码再运行演示推送");
  EXPECT_TRUE(room.requests().empty());

  ASSERT_TRUE(bind("", "ROOMA", ""));
  // An unchanged revision and an empty history show that the demo game did not reach the damage
  // engine.
  const auto revBefore = EngineTestPeer::Damage(*engine).Rev();
  auto demo = engine->RunDemoSimulation(Ctx::background(), true);
  ASSERT_TRUE(demo) << demo.error().message;
  EXPECT_EQ(requestsTo("/live-telemetry"), 2);
  EXPECT_EQ(requestsTo("/ingest"), 1);
  EXPECT_EQ(EngineTestPeer::Damage(*engine).Rev(), revBefore);
  EXPECT_TRUE(EngineTestPeer::Damage(*engine).Snapshot().History.empty());
  const auto s = engine->Snapshot();
  EXPECT_EQ(s.Phase, "EndOfGame");
  EXPECT_EQ(s.LiveTelemetry, nullptr);
  EXPECT_EQ((*s.LastIngest)["gameId"], demo->GameID);
  EXPECT_TRUE(logged("演示赛后精准战绩已送达"));
}

}  // namespace
}  // namespace vt::engine::testing
