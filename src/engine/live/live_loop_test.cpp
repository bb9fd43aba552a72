// The live data loop: the live telemetry built alone against the fake live
// data server and the fake room, with the session, the night, the crew and
// the HUD's record as fakes or real parts beside it; the cases whose step
// goes through the root (the session's phase, the room link's state) run on
// the whole engine.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "common/hud_state.h"
#include "damage/engine.h"
#include "engine/live/hud_sync.h"
#include "engine/live/live_gate.h"
#include "engine/live/live_telemetry.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/delivered.h"
#include "engine/postgame/game_record.h"
#include "engine/status.h"
#include "engine_support/crew.h"
#include "engine_support/engine_peer.h"
#include "engine_support/fake_services.h"
#include "engine_support/live.h"
#include "engine_support/room_stubs.h"
#include "engine_support/session_stubs.h"

namespace vt::engine {
namespace {

using namespace std::chrono_literals;
using testing::aramSample;
using testing::aramSampleText;
using testing::eventually;
using testing::HeldPush;
using testing::LiveEngineTest;

// The live telemetry alone, and what it reads and tells: its host is the
// bound fake room (paused once it refuses, as the room link does) and the
// solo setting; the HUD's record is built from the same parts.
class LivePart final : public LiveTelemetry::Host {
 public:
  LivePart(const std::filesystem::path& dir, std::string roomOrigin, TimePoint now, LivePushFn push,
           std::shared_ptr<const liveclient::Client> client)
      : services([now] { return now; }),
        night(std::make_shared<damage::Engine>("_t", (dir / "s.json").string(), (dir / "r.json").string(), false)),
        origin_(std::move(roomOrigin)),
        live(services, session, night, crew, games, *this,
             LiveTelemetry::Options{std::move(push), std::move(client), LiveTelemetry::Timings{.pollInterval = 20ms}}) {}

  LiveRoomTarget liveRoom() const override {
    std::lock_guard lock(mu_);
    return LiveRoomTarget{{origin_, testing::kRoom, ""}, !paused_};
  }
  bool pauseLiveTelemetry(const std::string&, bool) override {
    std::lock_guard lock(mu_);
    return std::exchange(paused_, true);
  }
  bool autoRecordSolo() const override { return solo; }

  // The client as the session reads it.
  void client(const std::string& status, std::string phase, int port = 0) {
    session.setView(SessionView{status, port, std::move(phase), status == "connected", nullptr,
                                LocalIdentity{.puuid = "p-me", .name = "Me", .tagLine = "CN1"}});
  }
  // A connected client in a running game; auto-record-solo keeps the crew
  // gate open unless a test closes it.
  void inGame(std::string phase = "InProgress") {
    client("connected", std::move(phase), 50123);
    solo = true;
  }
  void phase(std::string p) {
    SessionView v = session.view();
    v.phase = std::move(p);
    session.setView(std::move(v));
  }

  [[nodiscard]] HUDState hud() {
    HudSync h(services, night, session, crew, delivered, live, room, std::make_shared<IdleHUDController>());
    return h.build();
  }
  [[nodiscard]] Snapshot status() const {
    Snapshot s;
    live.fillStatus(s);
    return s;
  }
  [[nodiscard]] int logCount(std::string_view part) const { return services.countContaining(part); }

  testing::FakeServices services;
  testing::StubSession session;
  testing::StubNight night;
  CrewEvidence crew;
  GameRecord games;
  LastDelivered delivered{[] { return std::string("12:00"); }};
  testing::RoomCodeOnly room{testing::kRoom};
  std::atomic<bool> solo{false};

 private:
  mutable std::mutex mu_;
  std::string origin_;
  bool paused_ = false;

 public:
  LiveTelemetry live;  // last: built on the rest
};

class LiveLoopTest : public LiveEngineTest {
 protected:
  // `push` empty: the program's room client, pointed at the fake room.
  std::unique_ptr<LivePart> part(LivePushFn push = {}) {
    auto client = liveclient::NewClient(live.endpoint(), lcu::NewLoopbackTransport({live.caPem()}));
    EXPECT_TRUE(client.has_value());
    const auto at = dir.path() / ("part" + std::to_string(made++));
    std::filesystem::create_directories(at);
    return std::make_unique<LivePart>(at, room.origin(), fromUnixMillis(nowMs.load()),
                                      push ? std::move(push) : roomPush(),
                                      std::make_shared<const liveclient::Client>(*client));
  }
};

TEST_F(LiveLoopTest, AGameIsFollowedPushedAndWithdrawnOnceAtItsEnd) {
  auto p = part();
  p->inGame();
  live.serve(aramSampleText());
  LiveTelemetry::LoopState st;
  const Ctx ctx = Ctx::background();
  for (int i = 0; i < 3; ++i) p->live.tick(ctx, st);

  EXPECT_TRUE(st.attached);
  EXPECT_EQ(p->logCount("已接入对局实时接口 (127.0.0.1:2999 · ARAM)"), 1);
  auto pushes = roomLivePushes();
  ASSERT_EQ(pushes.size(), 3u);
  for (const auto& push : pushes) {
    EXPECT_EQ(push["active"], true);
    EXPECT_EQ(push["phase"], "InProgress");
    EXPECT_EQ(push["players"].size(), 3u);
  }
  ASSERT_TRUE(p->hud().Live);
  EXPECT_EQ(p->hud().Live->Players->size(), 3u);
  EXPECT_TRUE(p->status().LiveClientActive);
  EXPECT_GT(p->session.seen, 0);  // live data told the session a game runs

  // The game ends: one withdrawal, then silence.
  live.status(404);
  for (int i = 0; i < 4; ++i) p->live.tick(ctx, st);
  pushes = roomLivePushes();
  ASSERT_EQ(pushes.size(), 4u);
  const Json withdrawal = Json::parse(R"({"active":false,"phase":"None","source":"lcu","gameMode":"","mapName":"",
                                          "gameTimeSec":0,"damageAvailable":false,"players":null,"recentEvents":null})");
  Json last = pushes.back();
  last.erase("assistantVersion");  // the room client's own stamp
  EXPECT_EQ(last, withdrawal);
  EXPECT_EQ(p->logCount("对局实时接口 (127.0.0.1:2999) 已结束，等待结算精准数据..."), 1);
  EXPECT_FALSE(p->hud().Live);
  EXPECT_FALSE(p->live.hasActive());
  EXPECT_FALSE(p->status().LiveClientActive);
}

TEST_F(LiveLoopTest, TheRunningLoopPollsOnItsOwnTicks) {
  auto p = part();
  p->inGame();
  live.serve(aramSampleText());
  std::jthread loop([&](std::stop_token stop) { p->live.run(Ctx::withStop(stop)); });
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
    auto p = part();
    p->client(c.lcuStatus, c.phase);
    const auto before = live.requests().size();
    LiveTelemetry::LoopState st;
    for (int i = 0; i < 6; ++i) p->live.tick(Ctx::background(), st);
    EXPECT_EQ(live.requests().size() - before, c.polls) << c.name;
  }
}

// On the whole engine: the phase is the client session's, which live data
// keeps or ends.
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
  auto p = part();
  p->inGame();
  LiveTelemetry::LoopState st;
  const Ctx ctx = Ctx::background();
  live.serve("{\"allPlayers\": [");
  p->live.tick(ctx, st);
  p->live.tick(ctx, st);
  EXPECT_EQ(p->logCount("对局实时接口 (2999) JSON 解析异常: "), 1);
  live.serve(R"({"allPlayers": 7})");  // a type error is the same kind
  p->live.tick(ctx, st);
  EXPECT_EQ(p->logCount("JSON 解析异常"), 1);
  live.status(404);
  p->live.tick(ctx, st);
  live.serve("not json");
  p->live.tick(ctx, st);
  EXPECT_EQ(p->logCount("JSON 解析异常"), 2);
}

// On the whole engine: a refusal marks the room link's state.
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
  auto p = part(push.fn());
  p->inGame();
  LiveTelemetry& l = p->live;
  const Ctx ctx = Ctx::background();

  std::jthread first([&] { l.apply(ctx, aramSample()); });
  ASSERT_TRUE(eventually([&] { return push.pushed().size() == 1; }));
  const auto seq = l.seq();
  std::jthread second([&] { l.apply(ctx, aramSample()); });
  ASSERT_TRUE(eventually([&] { return l.seq() == seq + 1; }));
  std::jthread clear([&] { l.clear(ctx); });
  ASSERT_TRUE(eventually([&] { return l.seq() == seq + 2; }));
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
  auto p = part();
  p->inGame();
  LiveTelemetry& l = p->live;
  const Ctx ctx = Ctx::background();
  l.apply(ctx, aramSample());
  const auto older = l.seq();
  l.apply(ctx, aramSample());
  l.retract(ctx, older);
  EXPECT_TRUE(l.roomHolds());
  ASSERT_EQ(roomLivePushes().size(), 2u);

  l.retract(ctx, l.seq());
  EXPECT_FALSE(l.roomHolds());
  ASSERT_EQ(roomLivePushes().size(), 3u);
  EXPECT_EQ(roomLivePushes().back()["active"], false);
  // The local view stays.
  EXPECT_TRUE(p->hud().Live);
}

TEST_F(LiveLoopTest, TheCrewGateClosingMidGameWithdrawsOnceAndTellsWhy) {
  auto p = part();
  p->inGame();
  LiveTelemetry& l = p->live;
  const Ctx ctx = Ctx::background();
  l.apply(ctx, aramSample());
  ASSERT_EQ(roomLivePushes().size(), 1u);

  // Auto-record-solo off, no evidence yet: the crew is being recognised.
  p->solo = false;
  l.apply(ctx, aramSample());
  auto pushes = roomLivePushes();
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes.back()["active"], false);
  auto notices = p->crew.notices();
  EXPECT_TRUE(notices.LiveCloudPaused);
  EXPECT_EQ(notices.LivePauseReason, kLiveGateRecognising);
  EXPECT_TRUE(p->hud().LiveCloudPaused);
  ASSERT_TRUE(p->hud().Live);  // still shown locally

  // The friends list arrives and knows nobody here: a solo game of strangers.
  CrewEvidenceProbe::edit(p->crew, [](CrewRecord& rec) { rec.friendsFetchedAt = TimePoint{} + 1s; });
  l.apply(ctx, aramSample());
  EXPECT_EQ(p->crew.notices().LivePauseReason, kLiveGateSoloStrangers);
  EXPECT_EQ(roomLivePushes().size(), 2u);  // nothing left in the room to withdraw
  EXPECT_EQ(p->logCount("检测到当前为纯单排路人局：已暂停向云端房间推送局内状态（仅本机 HUD 显示）"), 1);

  // The gate opens again: pushed.
  p->solo = true;
  l.apply(ctx, aramSample());
  EXPECT_EQ(roomLivePushes().size(), 3u);
  EXPECT_FALSE(p->crew.notices().LiveCloudPaused);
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
    auto p = part();
    p->inGame();
    const std::string body = testing::readText(entry.path());
    liveclient::AllGameData data;
    readStrict(parseJson(body).value(), data);
    const std::string skip = skipLabelOf(liveGameVerdict(data));
    live.serve(body);
    const auto before = roomLivePushes().size();
    LiveTelemetry::LoopState st;
    p->live.tick(Ctx::background(), st);
    p->live.tick(Ctx::background(), st);
    if (!skip.empty()) {
      // Not a counted game: neither shown nor pushed, and said once.
      EXPECT_FALSE(st.attached);
      EXPECT_FALSE(p->hud().Live);
      EXPECT_EQ(roomLivePushes().size(), before);
      EXPECT_EQ(p->logCount("当前对局是" + skip + "，不是大乱斗"), 1);
      EXPECT_EQ(p->hud().SetupTitle, "本局是" + skip + " · 不是大乱斗");
      continue;
    }
    EXPECT_TRUE(st.attached);
    ASSERT_TRUE(p->hud().Live);
    EXPECT_FALSE(p->hud().Live->Players.value_or(std::vector<LiveTelemetryPlayer>{}).empty());
    EXPECT_EQ(roomLivePushes().size(), before + 2);
  }
  if (seen == 0) GTEST_SKIP() << "no live data payloads among the fixtures";
}

}  // namespace
}  // namespace vt::engine
