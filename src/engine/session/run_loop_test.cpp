// The client session's run loop against the fake game client: discovery,
// the session's start order, polling without the event stream, the client
// going away and coming back, and what is logged (only changes).

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "damage/engine.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/game_record.h"
#include "engine/session/client_session.h"
#include "engine/status.h"
#include "engine_support/crew.h"
#include "engine_support/engine_peer.h"
#include "engine_support/fake_services.h"
#include "engine_support/session.h"
#include "engine_support/session_host.h"
#include "engine_support/session_stubs.h"
#include "fake_release/fake_release_sources.h"
#include "fake_release/release_server.h"
#include "updater/assets.h"
#include "updater/net_transport.h"

namespace vt::engine {
namespace {

using namespace testing;

// The first request for `target` at or after position `from`.
std::ptrdiff_t firstIndex(const std::vector<std::string>& v, const std::string& target, std::ptrdiff_t from = 0) {
  for (auto i = static_cast<std::size_t>(std::max<std::ptrdiff_t>(from, 0)); i < v.size(); ++i) {
    if (v[i] == target) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// The client session built alone: its loop runs on a thread of its own
// against the fake client that discovery finds; the night is a real damage
// engine in a temp folder, the root a host that records what it is asked.
class RunLoopTest : public ::testing::Test {
 protected:
  void TearDown() override { services.stopTasks(); }

  ClientSession& start(const std::optional<lcu::Credentials>& creds, bool processUp, const std::string& caPem) {
    discovery->set(creds, processUp);
    ClientSession::Options o;
    o.discover = scriptedDiscovery(discovery, caPem);
    o.trust = lcu::LoopbackTrust{caPem};
    o.elevated = o.discover.IsElevatedFn();
    o.intervals = fastTimings().session;
    session = std::make_unique<ClientSession>(services, nightAccess, crew, games, host, std::move(o));
    host.attach(*session);
    return *session;
  }
  ClientSession& start(ScriptedClient& c) { return start(c.creds(), true, c.fake.caPem()); }

  [[nodiscard]] Snapshot status() const {
    Snapshot s;
    session->fillStatus(s);
    return s;
  }
  int logs(const std::string& message) const { return services.count(message); }
  damage::Engine& night() { return *nightAccess.damage(); }

  damage::ScopedTZ tz{damage::kChinaTZ};
  damage::TempDir dir{"vt_runloop_"};
  ManualClock clock;
  FakeServices services{clock.fn()};
  StubNight nightAccess{std::make_shared<damage::Engine>("_manual", (dir.path() / "session.json").string(),
                                                         (dir.path() / "remarks.json").string(), false)};
  CrewEvidence crew{clock.fn()};
  GameRecord games;
  RecordingSessionHost host;
  std::shared_ptr<DiscoveryScript> discovery = std::make_shared<DiscoveryScript>();
  std::unique_ptr<ClientSession> session;
};

// The session's loop on a thread of its own until the test ends.
struct RunningSession {
  explicit RunningSession(ClientSession& s) : thread([&s, ctx = ctx] { s.run(ctx); }) {}
  ~RunningSession() {
    ctx.cancel();
    thread.join();
  }
  Ctx ctx = Ctx::child(Ctx::background());
  std::jthread thread;
};

// A session's end that reaches beyond the session (the last delivery, the
// account's night) and the update loop: the whole engine.
class RunLoopEngineTest : public SessionTest {
 protected:
  std::shared_ptr<Engine> start(ScriptedClient& c) {
    discovery->set(c.creds(), true);
    EngineOptions o;
    o.DiscoverOpts = scriptedDiscovery(discovery, c.fake.caPem());
    o.LCUTrust.anchorsPem = c.fake.caPem();
    o.Timings = fastTimings();
    return make(std::move(o));
  }
  std::shared_ptr<DiscoveryScript> discovery = std::make_shared<DiscoveryScript>();
};

TEST_F(RunLoopTest, SessionStartsInOrderAndFollowsTheClient) {
  ScriptedClient c;
  c.setPhase("Matchmaking");
  c.setLobby(lobbyBody(450));
  c.setHistory(R"({"games":{"games":[{"gameId":901,"queueId":450},{"gameId":902,"queueId":420}]}})");
  auto& e = start(c);
  RunningSession run(e);

  ASSERT_TRUE(eventually([&] { return status().WSConnected; }));
  const auto s = status();
  EXPECT_EQ(s.LcuStatus, "connected");
  EXPECT_EQ(s.LcuPort, c.fake.port());
  EXPECT_EQ(s.LcuSource, "lockfile");
  EXPECT_EQ(s.Phase, "Matchmaking");
  ASSERT_TRUE(s.Summoner.has_value());
  EXPECT_EQ(s.Summoner->name, "Me");
  EXPECT_EQ(logs("已连接到本机 LOL 客户端 (127.0.0.1:" + std::to_string(c.fake.port()) + ", 来源: lockfile)"), 1);
  EXPECT_EQ(logs("已同步客户端大厅成员（共 2 人）"), 1);
  EXPECT_EQ(logs("LCU WebSocket 实时事件流已订阅（大厅成员 + 选人楼层 + 赛后结算零延迟同步）"), 1);

  // Hydration, then the first phase query, then the lobby, then the stream.
  const auto t = c.targets();
  const auto summoner = firstIndex(t, "/lol-summoner/v1/current-summoner");
  const auto champions = firstIndex(t, "/lol-game-data/assets/v1/champion-summary.json");
  const auto history = firstIndex(t, kMatchesPath);
  const auto firstQuery = firstIndex(t, "/lol-gameflow/v1/gameflow-phase", history);
  const auto lobby = firstIndex(t, "/lol-lobby/v2/lobby");
  const auto stream = firstIndex(t, "/");
  ASSERT_GE(summoner, 0);
  EXPECT_LT(summoner, champions);
  EXPECT_LT(champions, history);
  EXPECT_LT(history, firstQuery);
  EXPECT_LT(firstQuery, lobby);
  EXPECT_LT(lobby, stream);
  // Both history games are seen; only the counted one goes to the crew's order.
  EXPECT_EQ(games.freshExpected(), "");
  EXPECT_EQ(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.recentGameOrder; }),
            std::vector<std::string>{"901"});
  // The lobby was latched for the match the client is queueing for.
  EXPECT_TRUE(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.activeMatchLobby.has_value(); }));

  // The tick follows the client.
  c.setPhase("ReadyCheck");
  EXPECT_TRUE(eventually([&] { return e.phase() == "ReadyCheck"; }));
  EXPECT_EQ(logs("客户端阶段切换: ReadyCheck"), 1);
}

// The client's event stream drives the engine between two ticks: a lobby
// pushed as an event reaches the roster though the lobby resource says 404.
TEST_F(RunLoopTest, StreamedEventsReachTheEngine) {
  ScriptedClient c;
  c.setPhase("Lobby");
  const std::string frames =
      fake::wsFrame(1, fake::wampEvent("/lol-lobby/v2/lobby", "Update", lobbyBody(450))) +
      fake::wsFrame(1, fake::wampEvent("/lol-gameflow/v1/session", "Update", sessionBody("8500", "Matchmaking")));
  c.fake.websocket(fake::WsScript{101, false, "", {fake::Step::pause(50ms), fake::Step::write(frames)}});
  auto& e = start(c);
  RunningSession run(e);
  EXPECT_TRUE(eventually([&] { return logs("已同步客户端大厅成员（共 2 人）") == 1; }));
  EXPECT_TRUE(eventually([&] { return games.activeGameID() == "8500"; }));
  EXPECT_EQ(c.count("/lol-gameflow/v1/session"), 0);
}

// A whole game as the client walks through it, followed by the tick alone.
TEST_F(RunLoopTest, ScriptedGameWalksThroughEveryPhase) {
  ScriptedClient c;
  c.fake.websocket(fake::WsScript{403, false, "", {}});
  c.setLobby(lobbyBody(450));
  auto& e = start(c);
  RunningSession run(e);
  auto reach = [&](const std::string& phase) {
    c.setPhase(phase);
    return eventually([&] { return e.phase() == phase; });
  };
  ASSERT_TRUE(eventually([&] { return status().LcuStatus == "connected"; }));
  for (const char* phase : {"None", "Lobby", "Matchmaking", "ReadyCheck", "ChampSelect"}) ASSERT_TRUE(reach(phase)) << phase;
  c.setSession(sessionBody("8600", "InProgress"));
  for (const char* phase : {"GameStart", "InProgress"}) ASSERT_TRUE(reach(phase)) << phase;
  ASSERT_TRUE(eventually([&] { return e.floors() != nullptr; }));
  EXPECT_EQ(games.freshExpected(), "8600");
  EXPECT_TRUE(eventually([&] {
    for (const auto& p : night().Snapshot().Players) {
      if (p.PUUID == "pu-b") return p.Floor == 2;
    }
    return false;
  }));
  // The lobby that went into the match is bound to its game.
  EXPECT_TRUE(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.handoffByGameID.contains("8600"); }));
  for (const char* phase : {"WaitingForStats", "EndOfGame", "Lobby"}) ASSERT_TRUE(reach(phase)) << phase;
  // The phase shows before the transition's work is done.
  EXPECT_TRUE(eventually([&] { return e.floors() == nullptr; }));
  for (const char* phase : {"Matchmaking", "ReadyCheck", "ChampSelect", "GameStart", "InProgress", "WaitingForStats",
                            "EndOfGame"}) {
    EXPECT_EQ(logs(std::string("客户端阶段切换: ") + phase), 1) << phase;
  }
  EXPECT_TRUE(eventually([&] { return logs("客户端阶段切换: Lobby") == 2; }));
}

TEST_F(RunLoopTest, RefusedEventStreamLeavesPollingAlone) {
  ScriptedClient c;
  c.fake.websocket(fake::WsScript{403, false, "", {}});
  c.setPhase("Lobby");
  auto& e = start(c);
  RunningSession run(e);

  ASSERT_TRUE(eventually([&] { return e.phase() == "Lobby"; }));
  ASSERT_TRUE(eventually([&] { return c.count("/") >= 3; }));  // redialled every pause
  EXPECT_FALSE(status().WSConnected);
  c.setPhase("Matchmaking");
  EXPECT_TRUE(eventually([&] { return e.phase() == "Matchmaking"; }));
  EXPECT_FALSE(services.loggedPrefix("LCU WebSocket"));
  EXPECT_EQ(status().LcuStatus, "connected");
}

TEST_F(RunLoopEngineTest, ClientGoneEndsTheSessionAndARestartedOneIsFound) {
  auto first = std::make_unique<ScriptedClient>();
  first->setPhase("Lobby");
  auto e = start(*first);
  Running run(e);
  ASSERT_TRUE(eventually([&] { return e->Snapshot().WSConnected && e->Phase() == "Lobby"; }));
  EngineTestPeer::Delivered(*e).show(std::make_shared<const Json>(Json::object()), "77", LastDelivered::Push::kPushed);

  // The client dies: the next tick finds it gone.
  discovery->set(std::nullopt, false);
  first.reset();
  const std::string gone = "英雄联盟客户端已断开，等待重新连接...";
  ASSERT_TRUE(eventually([&] { return countLogs(*e, gone) == 1; }));
  auto s = e->Snapshot();
  EXPECT_EQ(s.LcuStatus, "client_not_running");
  EXPECT_EQ(s.Phase, "None");
  EXPECT_FALSE(s.WSConnected);
  EXPECT_FALSE(s.Summoner.has_value());
  EXPECT_EQ(s.LastIngest, nullptr);
  EXPECT_EQ(s.PushedCount, 1);
  EXPECT_EQ(EngineTestPeer::Session(*e).client(), nullptr);

  // Several quiet discoveries: no second line.
  const int before = discovery->attemptCount();
  ASSERT_TRUE(eventually([&] { return discovery->attemptCount() >= before + 3; }));
  EXPECT_EQ(countLogs(*e, gone), 1);

  // The client comes back on another port (plain, so the test's trust of
  // the first one's certificate does not matter).
  ScriptedClient second(fake::FakeClientOptions{"second-token-0123456789", false});
  second.setPhase("None");
  discovery->set(second.creds(), true);
  ASSERT_TRUE(eventually([&] { return e->Snapshot().LcuPort == second.fake.port() && e->Snapshot().WSConnected; }));
  EXPECT_EQ(countLogs(*e, "已连接到本机 LOL 客户端 (127.0.0.1:" + std::to_string(second.fake.port()) + ", 来源: lockfile)"),
            1);
  EXPECT_EQ(countLogs(*e, gone), 1);
}

// An account with rounds tonight stays readable after its client closed.
TEST_F(RunLoopEngineTest, ClosedClientKeepsAnAccountsNightAsReadOnlyCheckout) {
  auto c = std::make_unique<ScriptedClient>();
  c->setPhase("None");
  auto e = start(*c);
  Running run(e);
  // The client's summoner brings its own workspace; tonight is played there.
  ASSERT_TRUE(eventually([&] { return e->Snapshot().WSConnected && e->Snapshot().Account.Mode == "account"; }));
  ASSERT_TRUE(EngineTestPeer::Damage(*e).SetManualRoster({"甲", "乙", "丙", "丁"}, 0));
  for (int round = 0; round < 2; ++round) {
    damage::ManualSettleInput in;
    std::int64_t raw = 40000;
    for (const char* name : {"甲", "乙", "丙", "丁"}) {
      in.Players.push_back(damage::ManualSettlePlayer{.Name = name, .RawDamage = raw -= 5000});
    }
    ASSERT_TRUE(EngineTestPeer::Damage(*e).SettleManual(in));
  }
  ASSERT_EQ(e->Snapshot().Account.Name, "Me");

  discovery->set(std::nullopt, false);
  c.reset();
  const std::string kept = "客户端已关闭：保留「Me」今晚 2 局只读离线清分视图，重新登录新号后将自动切换";
  ASSERT_TRUE(eventually([&] { return countLogs(*e, kept) == 1; }));
  EXPECT_EQ(e->Snapshot().Account.Mode, "offline_checkout");
  EXPECT_TRUE(e->Snapshot().Account.ReadOnly);
  EXPECT_TRUE(EngineTestPeer::Damage(*e).IsReadOnly());
  EXPECT_EQ(e->Snapshot().CloudStatus, "unbound");
  EXPECT_EQ(countLogs(*e, "英雄联盟客户端已断开，等待重新连接..."), 0);
}

TEST_F(RunLoopTest, AbsentClientIsQuietAndElevatedOneWarnsOnce) {
  auto& e = start(std::nullopt, false, "");
  {
    RunningSession run(e);
    ASSERT_TRUE(eventually([&] { return discovery->attemptCount() >= 4; }));
    EXPECT_EQ(status().LcuStatus, "client_not_running");
    // no log line, no HUD refresh
    EXPECT_EQ(services.redraws.load() + services.changes.load(), 0);
    EXPECT_TRUE(services.lines().empty());

    // A client this program cannot read: one warning, then the slow pace.
    discovery->set(std::nullopt, true);
    const std::string warn = "检测到英雄联盟以管理员权限运行（常见于 WeGame 启动），请点击「以管理员身份重启助手」读取参数";
    ASSERT_TRUE(eventually([&] { return logs(warn) == 1; }));
    const int from = discovery->attemptCount();
    ASSERT_TRUE(eventually([&] { return discovery->attemptCount() >= from + 3; }));
    const auto times = discovery->times();
    for (std::size_t i = static_cast<std::size_t>(from); i + 1 < times.size(); ++i) {
      EXPECT_GE(times[i + 1] - times[i], 85ms);
    }
    EXPECT_EQ(logs(warn), 1);
    EXPECT_EQ(status().LcuStatus, "elevation_required");
    EXPECT_TRUE(status().ProcessFound);
  }
}

// The update loop against a release server: a check only when the
// preferences ask for one (the next is hours away), and the loop keeps
// trying idle installations without asking the server again.
TEST_F(RunLoopEngineTest, UpdateLoopChecksOnlyWhenAsked) {
  for (const bool autoCheck : {false, true}) {
    fake::FakeReleaseServer release{std::string(updater::kExecutableAssetName),
                                    std::string(updater::kChecksumAssetName)};
    discovery->set(std::nullopt, false);
    EngineOptions o;
    o.DiscoverOpts = scriptedDiscovery(discovery, "");
    o.Timings = fastTimings();
    o.Timings.updateFirstDelay = 10ms;
    o.Timings.updateInstallInterval = 30ms;
    o.ConfigureUpdater = [&](updater::ManagerOptions& mo) {
      mo.autoCheck = autoCheck;
      mo.sources = updater::testing::fakeReleaseSources(release);
      mo.transport = updater::makeNetTransport(release.caPem());
      mo.proxy = [](const std::string&) { return std::string(); };
    };
    auto e = make(std::move(o), /*autoUpdate=*/true);
    Running run(e);
    if (autoCheck) {
      ASSERT_TRUE(eventually([&] { return !release.originRequests().empty(); }));
    }
    std::this_thread::sleep_for(150ms);  // several install intervals
    const auto asked = release.originRequests().size() + release.githubRequests().size();
    EXPECT_EQ(asked > 0, autoCheck) << asked;
  }
}

// A client that is showing a finished game when the session starts: that
// game stays deliverable (the older history is seen as usual).
TEST_F(RunLoopTest, SessionStartingAfterAGameKeepsThatGameDeliverable) {
  ScriptedClient c;
  c.setPhase("EndOfGame");
  c.setSession(sessionBody("555", "EndOfGame"));
  c.setHistory(R"({"games":{"games":[{"gameId":555,"queueId":450},{"gameId":554,"queueId":450}]}})");
  auto& e = start(c);
  RunningSession run(e);
  // The finished game's id is read before the history is seeded: every
  // older game is seen at once, the finished one stays deliverable.
  ASSERT_TRUE(eventually([&] { return games.seen(GameId::parse("554").value()); }));
  EXPECT_FALSE(games.seen(GameId::parse("555").value()));
  EXPECT_EQ(games.activeGameID(), "555");
  EXPECT_EQ(games.freshExpected(), "555");
  EXPECT_TRUE(eventually([&] {
    return CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.recentGameOrder.size() == 2; });
  }));
}

// Without a readable game id the seeding waits until the client is back
// between games, so no older game can pass for the finished one.
TEST_F(RunLoopTest, SessionStartingAfterAGameWithoutItsIdSeedsLater) {
  ScriptedClient c;
  c.setPhase("EndOfGame");
  c.setSession(R"({"phase":"EndOfGame"})");
  c.setHistory(R"({"games":{"games":[{"gameId":555,"queueId":450},{"gameId":554,"queueId":450}]}})");
  auto& e = start(c);
  RunningSession run(e);
  ASSERT_TRUE(eventually([&] { return e.phase() == "EndOfGame"; }));
  EXPECT_FALSE(games.seen(GameId::parse("554").value()));

  clock.advance(11s);
  c.setPhase("Lobby");
  ASSERT_TRUE(eventually([&] { return games.seen(GameId::parse("554").value()) && games.seen(GameId::parse("555").value()); }));
}

}  // namespace
}  // namespace vt::engine
