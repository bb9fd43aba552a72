#include <gtest/gtest.h>

#include <thread>

#include "engine/live/live_gate.h"
#include "engine_support/crew.h"
#include "engine_support/engine_peer.h"
#include "engine_support/live.h"

namespace vt::engine {
namespace {

using namespace std::chrono_literals;
using testing::aramSample;
using testing::aramSampleText;
using testing::eventually;
using testing::HeldPush;
using testing::LiveEngineTest;

using LiveLoopTest = LiveEngineTest;

TEST_F(LiveLoopTest, AGameIsFollowedPushedAndWithdrawnOnceAtItsEnd) {
  auto e = make();
  bind(*e);
  live.serve(aramSampleText());
  LiveTelemetry::LoopState st;
  const Ctx ctx = Ctx::background();
  for (int i = 0; i < 3; ++i) EngineTestPeer::Live(*e).tick(ctx, st);

  EXPECT_TRUE(st.attached);
  EXPECT_EQ(logCount(*e, "已接入对局实时接口 (127.0.0.1:2999 · ARAM)"), 1);
  auto pushes = roomLivePushes();
  ASSERT_EQ(pushes.size(), 3u);
  for (const auto& p : pushes) {
    EXPECT_EQ(p["active"], true);
    EXPECT_EQ(p["phase"], "InProgress");
    EXPECT_EQ(p["players"].size(), 3u);
  }
  ASSERT_TRUE(overlay->State().Live);
  EXPECT_EQ(overlay->State().Live->Players->size(), 3u);
  EXPECT_TRUE(e->Snapshot().LiveClientActive);

  // The game ends: one withdrawal, then silence.
  live.status(404);
  for (int i = 0; i < 4; ++i) EngineTestPeer::Live(*e).tick(ctx, st);
  pushes = roomLivePushes();
  ASSERT_EQ(pushes.size(), 4u);
  const Json withdrawal = Json::parse(R"({"active":false,"phase":"None","source":"lcu","gameMode":"","mapName":"",
                                          "gameTimeSec":0,"damageAvailable":false,"players":null,"recentEvents":null})");
  Json last = pushes.back();
  last.erase("assistantVersion");  // the room client's own stamp
  EXPECT_EQ(last, withdrawal);
  EXPECT_EQ(logCount(*e, "对局实时接口 (127.0.0.1:2999) 已结束，等待结算精准数据..."), 1);
  EXPECT_FALSE(overlay->State().Live);
  EXPECT_FALSE(EngineTestPeer::Live(*e).hasActive());
  EXPECT_FALSE(e->Snapshot().LiveClientActive);
}

TEST_F(LiveLoopTest, TheRunningLoopPollsOnItsOwnTicks) {
  auto e = make();
  bind(*e);
  live.serve(aramSampleText());
  std::jthread loop([&](std::stop_token stop) { EngineTestPeer::Live(*e).run(Ctx::withStop(stop)); });
  EXPECT_TRUE(eventually([&] { return roomLivePushes().size() >= 3; }));
  loop.request_stop();
  loop.join();
  const auto seen = roomLivePushes().size();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(roomLivePushes().size(), seen);  // stopped means stopped
}

TEST_F(LiveLoopTest, IdleRhythm) {
  struct Case {
    const char* name;
    std::string lcuStatus;
    std::string phase;
    std::size_t polls;  // in six ticks
  } cases[] = {
      {"no client: every 2nd tick", "client_not_running", "None", 3},
      {"client in the lobby: every 3rd tick", "connected", "Lobby", 2},
      {"game starting: every tick", "connected", "GameStart", 6},
      {"in progress without client: every tick", "client_not_running", "InProgress", 6},
      {"reconnecting: every tick", "connected", "Reconnect", 6},
  };
  live.status(404);
  for (const auto& c : cases) {
    auto e = make();
    testing::clientFound(*e, c.lcuStatus);
    EngineTestPeer::Session(*e).notePhase(c.phase);
    const auto before = live.requests().size();
    LiveTelemetry::LoopState st;
    for (int i = 0; i < 6; ++i) EngineTestPeer::Live(*e).tick(Ctx::background(), st);
    EXPECT_EQ(live.requests().size() - before, c.polls) << c.name;
  }
}

TEST_F(LiveLoopTest, DetachKeepsOrEndsThePhaseAndSaysWhy) {
  const Ctx ctx = Ctx::background();
  {
    // The client closed while the game runs: live data alone keeps the phase.
    auto e = make();
    testing::clientFound(*e, "client_not_running");
    EngineTestPeer::Session(*e).notePhase("None");
    live.serve(aramSampleText());
    LiveTelemetry::LoopState st;
    for (int i = 0; i < 2; ++i) EngineTestPeer::Live(*e).tick(ctx, st);
    EXPECT_EQ(e->Snapshot().Phase, "InProgress");
    live.status(404);
    EngineTestPeer::Live(*e).tick(ctx, st);
    EXPECT_EQ(e->Snapshot().Phase, "None");
  }
  {
    // Reconnecting: detached with its own message, attached again later.
    auto e = make();
    bind(*e);
    live.serve(aramSampleText());
    LiveTelemetry::LoopState st;
    EngineTestPeer::Live(*e).tick(ctx, st);
    EngineTestPeer::Session(*e).notePhase("Reconnect");
    live.status(503);
    EngineTestPeer::Live(*e).tick(ctx, st);
    EXPECT_EQ(logCount(*e, "暂断（客户端重连中），重回对局后自动恢复同步"), 1);
    EXPECT_EQ(e->Snapshot().Phase, "Reconnect");
    live.serve(aramSampleText());
    EngineTestPeer::Live(*e).tick(ctx, st);
    EXPECT_EQ(logCount(*e, "已接入对局实时接口"), 2);
  }
}

TEST_F(LiveLoopTest, ABrokenAnswerIsLoggedOnceUntilAnotherKindArrives) {
  auto e = make();
  bind(*e);
  LiveTelemetry::LoopState st;
  const Ctx ctx = Ctx::background();
  live.serve("{\"allPlayers\": [");
  EngineTestPeer::Live(*e).tick(ctx, st);
  EngineTestPeer::Live(*e).tick(ctx, st);
  EXPECT_EQ(logCount(*e, "对局实时接口 (2999) JSON 解析异常: "), 1);
  live.serve(R"({"allPlayers": 7})");  // a type error is the same kind
  EngineTestPeer::Live(*e).tick(ctx, st);
  EXPECT_EQ(logCount(*e, "JSON 解析异常"), 1);
  live.status(404);
  EngineTestPeer::Live(*e).tick(ctx, st);
  live.serve("not json");
  EngineTestPeer::Live(*e).tick(ctx, st);
  EXPECT_EQ(logCount(*e, "JSON 解析异常"), 2);
}

TEST_F(LiveLoopTest, PushErrors) {
  struct Case {
    int status;
    bool pauses;
    bool roomError;
  } cases[] = {{403, true, true}, {404, true, true}, {423, true, false}, {429, true, false}, {500, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    room.script("POST", testing::kLivePath,
                {fake::Reply::text(c.status, R"({"error":"refused"})"), 0});
    auto e = make();
    bind(*e);
    const auto before = roomLivePushes().size();
    EngineTestPeer::Live(*e).apply(Ctx::background(), aramSample());
    EngineTestPeer::Live(*e).apply(Ctx::background(), aramSample());

    const auto snap = e->Snapshot();
    EXPECT_EQ(snap.CloudStatus, c.roomError ? "error" : "connected");
    EXPECT_EQ(!snap.CloudError.empty(), c.roomError);
    // A pause stops the next sample; any other refusal is retried with it.
    EXPECT_EQ(roomLivePushes().size() - before, c.pauses ? 1u : 2u);
    EXPECT_EQ(logCount(*e, "已暂停实时遥测推送（HTTP " + std::to_string(c.status)), c.pauses ? 1 : 0);
    EXPECT_FALSE(EngineTestPeer::Live(*e).roomHolds());
  }
}

TEST_F(LiveLoopTest, AnOvertakenSampleIsNeverPushed) {
  HeldPush push(/*holdFirst=*/true);
  auto e = make(push.fn());
  bind(*e);
  const Ctx ctx = Ctx::background();

  std::jthread first([&] { EngineTestPeer::Live(*e).apply(ctx, aramSample()); });
  ASSERT_TRUE(eventually([&] { return push.pushed().size() == 1; }));
  const auto seq = EngineTestPeer::Live(*e).seq();
  std::jthread second([&] { EngineTestPeer::Live(*e).apply(ctx, aramSample()); });
  ASSERT_TRUE(eventually([&] { return EngineTestPeer::Live(*e).seq() == seq + 1; }));
  std::jthread clear([&] { EngineTestPeer::Live(*e).clear(ctx); });
  ASSERT_TRUE(eventually([&] { return EngineTestPeer::Live(*e).seq() == seq + 2; }));
  push.release();
  first.join();
  second.join();
  clear.join();

  const auto pushed = push.pushed();
  ASSERT_EQ(pushed.size(), 2u);  // the first sample and the withdrawal; never the second sample
  EXPECT_TRUE(pushed[0].Active);
  EXPECT_FALSE(pushed[1].Active);
  EXPECT_EQ(pushed[1].Phase, "None");
}

TEST_F(LiveLoopTest, AnOldWithdrawalIsANoOp) {
  auto e = make();
  bind(*e);
  const Ctx ctx = Ctx::background();
  EngineTestPeer::Live(*e).apply(ctx, aramSample());
  const auto older = EngineTestPeer::Live(*e).seq();
  EngineTestPeer::Live(*e).apply(ctx, aramSample());
  EngineTestPeer::Live(*e).retract(ctx, older);
  EXPECT_TRUE(EngineTestPeer::Live(*e).roomHolds());
  ASSERT_EQ(roomLivePushes().size(), 2u);

  EngineTestPeer::Live(*e).retract(ctx, EngineTestPeer::Live(*e).seq());
  EXPECT_FALSE(EngineTestPeer::Live(*e).roomHolds());
  ASSERT_EQ(roomLivePushes().size(), 3u);
  EXPECT_EQ(roomLivePushes().back()["active"], false);
  // The local view stays.
  EXPECT_TRUE(overlay->State().Live);
}

TEST_F(LiveLoopTest, TheCrewGateClosingMidGameWithdrawsOnceAndTellsWhy) {
  auto e = make();
  bind(*e);
  const Ctx ctx = Ctx::background();
  EngineTestPeer::Live(*e).apply(ctx, aramSample());
  ASSERT_EQ(roomLivePushes().size(), 1u);

  // Auto-record-solo off, no evidence yet: the crew is being recognised.
  ASSERT_TRUE(e->SetAutoRecordSolo(false));
  EngineTestPeer::Live(*e).apply(ctx, aramSample());
  auto pushes = roomLivePushes();
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes.back()["active"], false);
  auto snap = e->Snapshot();
  EXPECT_TRUE(snap.LiveTelemetryCloudPaused);
  EXPECT_EQ(snap.LiveTelemetryCloudPauseReason, kLiveGateRecognising);
  EXPECT_TRUE(overlay->State().LiveCloudPaused);
  ASSERT_TRUE(overlay->State().Live);  // still shown locally

  // The friends list arrives and knows nobody here: a solo game of strangers.
  CrewEvidenceProbe::edit(EngineTestPeer::Crew(*e), [](CrewRecord& rec) { rec.friendsFetchedAt = TimePoint{} + 1s; });
  EngineTestPeer::Live(*e).apply(ctx, aramSample());
  EXPECT_EQ(e->Snapshot().LiveTelemetryCloudPauseReason, kLiveGateSoloStrangers);
  EXPECT_EQ(roomLivePushes().size(), 2u);  // nothing left in the room to withdraw
  EXPECT_EQ(logCount(*e, "检测到当前为纯单排路人局：已暂停向云端房间推送局内状态（仅本机 HUD 显示）"), 1);

  // The gate opens again: pushed.
  ASSERT_TRUE(e->SetAutoRecordSolo(true));
  EngineTestPeer::Live(*e).apply(ctx, aramSample());
  EXPECT_EQ(roomLivePushes().size(), 3u);
  EXPECT_FALSE(e->Snapshot().LiveTelemetryCloudPaused);
}

TEST_F(LiveLoopTest, RealLivePayloadsReachTheHUDAndTheRoom) {
  const auto dir = std::filesystem::path(VT_SHARED_DIR) / "fixtures/real";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "shared fixtures absent";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("liveclientdata-allgamedata")) continue;
    SCOPED_TRACE(name);
    ++seen;
    auto e = make();
    bind(*e);
    const std::string body = testing::readText(entry.path());
    liveclient::AllGameData data;
    readStrict(parseJson(body).value(), data);
    const std::string skip = skipLabelOf(liveGameVerdict(data));
    live.serve(body);
    const auto before = roomLivePushes().size();
    LiveTelemetry::LoopState st;
    EngineTestPeer::Live(*e).tick(Ctx::background(), st);
    EngineTestPeer::Live(*e).tick(Ctx::background(), st);
    if (!skip.empty()) {
      // Not a counted game: neither shown nor pushed, and said once.
      EXPECT_FALSE(st.attached);
      EXPECT_FALSE(overlay->State().Live);
      EXPECT_EQ(roomLivePushes().size(), before);
      EXPECT_EQ(logCount(*e, "当前对局是" + skip + "，不是大乱斗"), 1);
      EXPECT_EQ(overlay->State().SetupTitle, "本局是" + skip + " · 不是大乱斗");
      continue;
    }
    EXPECT_TRUE(st.attached);
    ASSERT_TRUE(overlay->State().Live);
    EXPECT_FALSE(overlay->State().Live->Players.value_or(std::vector<LiveTelemetryPlayer>{}).empty());
    EXPECT_EQ(roomLivePushes().size(), before + 2);
  }
  if (seen == 0) GTEST_SKIP() << "no live data payloads among the fixtures";
}

}  // namespace
}  // namespace vt::engine
