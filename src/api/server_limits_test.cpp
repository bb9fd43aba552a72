// The server's limits against slow peers and hostile clients: each peer's
// own workers, time limits counted from a request's arrival, the caps on
// connections and event streams under few descriptors, and answers to
// bodies and heads over every limit.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/server.h"
#include "damage_support/test_support.h"
#include "engine/engine.h"
#include "engine_support/client_state.h"
#include "fake_client/fake_client.h"
#include "fake_http/silent_peer.h"
#include "fake_http/test_client.h"
#include "platform/child_process.h"
#include "platform/open_files.h"
#include "platform/stop_signals.h"

namespace vt::api {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::Client;
using Clock = std::chrono::steady_clock;

using fake::SilentPeer;

std::string rawRequest(int port, const std::string& method, const std::string& path, const std::string& body = {}) {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (method == "POST") r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// The ping's answer has come whole within `wait`.
bool pingAnswersWithin(int port, std::chrono::milliseconds wait) {
  Client c(port);
  c.sendRaw(rawRequest(port, "GET", "/api/ping"));
  const auto until = Clock::now() + wait;
  std::string got;
  while (Clock::now() < until) {
    got += c.readFor(5ms);
    if (got.find("\"app\":\"Vantorell\"") != std::string::npos) return got.starts_with("HTTP/1.1 200");
  }
  return false;
}

class ServerLimitsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    process.request_stop();
    if (server) server->Shutdown();
  }

  void start(ServerOptions opts) {
    engine::EngineOptions eo;
    eo.DataDir = dir.path().string();
    engine = engine::Engine::New(eo);
    opts.port = 0;
    opts.serverCtx = Ctx::withStop(process.get_token());
    auto listened = Server::Listen(engine, std::move(opts));
    ASSERT_TRUE(listened) << listened.error().message;
    server = std::move(*listened);
    server->Serve();
  }

  // A game client that is there and answers.
  void attachClient() {
    engine::testing::attachClient(
        *engine,
        std::make_shared<const lcu::Client>(lcu::Credentials{client.port(), client.token(), client.protocol(), 0, "lockfile"},
                                            4s, lcu::LoopbackTrust{client.caPem()}),
        engine::LocalIdentity{"p-self", 0, "我", "CN1", 1, 1});
  }

  std::unique_ptr<Client> send(const std::string& method, const std::string& path, const std::string& body = {}) {
    auto c = std::make_unique<Client>(server->Port());
    c->sendRaw(rawRequest(server->Port(), method, path, body));
    return c;
  }

  damage::TempDir dir{"vt_api_limits_"};
  fake::FakeClient client;
  std::shared_ptr<engine::Engine> engine;
  std::unique_ptr<Server> server;
  std::stop_source process;
};

TEST_F(ServerLimitsTest, EachPeerWaitsOnWorkersOfItsOwn) {
  const struct {
    const char* path;
    Waits lane;
  } lanes[] = {
      {"/api/lcu-asset/backdrop", Waits::kGameClient},      {"/api/lcu-asset/profile-icon/7", Waits::kGameClient},
      {"/api/recent-matches", Waits::kGameClient},          {"/api/import-table", Waits::kGameClient},
      {"/api/pull-latest", Waits::kGameClient},             {"/api/bind", Waits::kRoomServer},
      {"/api/connect-uri", Waits::kRoomServer},             {"/api/demo", Waits::kRoomServer},
      {"/api/repush-last", Waits::kRoomServer},             {"/api/crew/confirm", Waits::kRoomServer},
      {"/api/update/check", Waits::kReleaseServer},
  };
  start({.peerWorkers = 2});
  for (const auto& l : lanes) EXPECT_EQ(server->handler().route(l.path).waits, l.lane) << l.path;

  // Every room worker and queue place holds a bind to a room that never
  // answers; the game client's images still come at once.
  client.route("/lol-game-data/assets/v1/profile-icons/7.jpg", fake::Reply::text(200, "JPEG7", "image/jpeg"));
  attachClient();
  SilentPeer room;
  std::vector<std::unique_ptr<Client>> binds;
  for (int i = 0; i < 8; ++i) {
    binds.push_back(send("POST", "/api/bind", Json{{"serverUrl", room.origin()}, {"roomInput", "ROOMA"}}.dump()));
  }
  std::this_thread::sleep_for(200ms);
  Client page(server->Port());
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    Answer icon = page.get("/api/lcu-asset/profile-icon/7");
    EXPECT_LT(Clock::now() - t0, 1s);
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.body, "JPEG7");
  }
  process.request_stop();  // the binds' limits end with the process
  for (auto& b : binds) EXPECT_EQ(b->read().status, 400);
}

// One worker for the game client, which never answers an image: the second
// request waited the whole 4 s for the worker, so its limit is over when it
// is taken and it answers at once instead of 4 s later.
TEST_F(ServerLimitsTest, ATimeLimitCountsFromTheRequestsArrival) {
  client.route("/lol-game-data/assets/v1/profile-icons/7.jpg", fake::odd::stall());
  start({.peerWorkers = 1});
  attachClient();
  const auto t0 = Clock::now();
  auto first = send("GET", "/api/lcu-asset/profile-icon/7");
  std::this_thread::sleep_for(50ms);
  auto second = send("GET", "/api/lcu-asset/profile-icon/7");
  EXPECT_EQ(first->read().status, 404);
  EXPECT_EQ(second->read().status, 404);
  const auto took = Clock::now() - t0;
  EXPECT_GE(took, 3500ms);
  EXPECT_LT(took, 6s);
}

TEST_F(ServerLimitsTest, BodiesAndHeadsOverEveryLimitAreAnswered) {
  start({});
  const int port = server->Port();
  constexpr std::size_t kTwoMiB = 2 * 1024 * 1024;
  struct Case {
    const char* name;
    std::string path;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"a strict route", "/api/damage/mode", 400, "无效的请求体"},
      {"a lenient route runs with its defaults", "/api/disclaimer/accept", 200, ""},
      {"a route without a body", "/api/ping", 200, ""},
  };
  for (const auto& tc : cases) {
    Client c(port);
    // The head says 2 MiB; a part of it follows, the rest never comes.
    c.sendRaw("POST " + tc.path + " HTTP/1.1\r\nHost: " + c.hostHeader() +
              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kTwoMiB) + "\r\n\r\n" +
              std::string(64 * 1024, ' '));
    Answer a = c.read();
    EXPECT_EQ(a.status, tc.status) << tc.name;
    EXPECT_EQ(a.error(), tc.error) << tc.name;
    EXPECT_FALSE(a.keepAlive) << tc.name;
    EXPECT_TRUE(c.closedWithin(3s)) << tc.name;
  }

  Client big(port);
  big.sendRaw("GET /api/ping HTTP/1.1\r\nHost: " + big.hostHeader() + "\r\nX-Pad: " + std::string(17 * 1024, 'x') +
              "\r\n\r\n");
  Answer refused = big.read();
  EXPECT_EQ(refused.status, 431);
  EXPECT_FALSE(refused.keepAlive);
  EXPECT_TRUE(big.closedWithin(3s));
  EXPECT_TRUE(pingAnswersWithin(port, 1s));
}

// ---- few descriptors ------------------------------------------------------
// The server runs in a child of this test program under a limit of 64 open
// files, so the test's own connections do not count against it.

constexpr const char* kChildFlag = "VT_API_FEW_FILES_CHILD";

TEST(ServerUnderFewFiles, ChildServes) {
  if (std::getenv(kChildFlag) == nullptr) GTEST_SKIP() << "run by the tests below in a process of its own";
  const rlimit few{64, 64};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  auto signals = platform::StopSignals::subscribe();
  ASSERT_TRUE(signals) << signals.error().message;
  damage::TempDir dir{"vt_api_few_"};
  engine::EngineOptions eo;
  eo.DataDir = dir.path().string();
  auto engine = engine::Engine::New(eo);
  auto listened = Server::Listen(engine, {.port = 0});
  ASSERT_TRUE(listened) << listened.error().message;
  auto server = std::move(*listened);
  server->Serve();
  std::printf("PORT %d READY\n", server->Port());
  std::fflush(stdout);
  // Until the test has done and asks this process to end, for a minute at most.
  std::stop_source atMost;
  std::jthread limit([&atMost](std::stop_token st) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, st, 60s, [] { return false; });
    atMost.request_stop();
  });
  (void)(*signals)->wait(atMost.get_token());
  server->Shutdown();
}

class ServerUnderFewFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = platform::ChildProcess::start(
        std::filesystem::read_symlink("/proc/self/exe").string(),
        {"--gtest_filter=ServerUnderFewFiles.ChildServes"},
        {std::string(kChildFlag) + "=1"});
    ASSERT_TRUE(started) << started.error().message;
    child = std::move(*started);
    ASSERT_TRUE(child->waitForOutput(" READY", 20s)) << child->out() << child->err();
    const std::string out = child->out();
    const auto at = out.find("PORT ");
    ASSERT_NE(at, std::string::npos) << out << child->err();
    port = std::stoi(out.substr(at + 5));
  }
  void TearDown() override {
    if (!child) return;
    child->sendSignal(platform::ProcessSignal::kTerminate);
    EXPECT_EQ(child->wait(10s), 0) << child->out() << child->err();
  }

  std::unique_ptr<platform::ChildProcess> child;
  int port = 0;
};

TEST_F(ServerUnderFewFilesTest, IdleConnectionsNeverLockOutAPing) {
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<Client>(port));
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pingAnswersWithin(port, 1s)) << "ping " << i << child->err();
}

TEST_F(ServerUnderFewFilesTest, StreamsThatNeverReadNeverLockOutAPingOrANewPage) {
  std::vector<std::unique_ptr<Client>> streams;
  for (int i = 0; i < 100; ++i) {
    streams.push_back(std::make_unique<Client>(port));
    streams.back()->sendRaw(rawRequest(port, "GET", "/api/events"));
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(pingAnswersWithin(port, 1s));
  // A page opened now gets its stream and first event.
  Client page(port);
  page.sendRaw(rawRequest(port, "GET", "/api/events"));
  EXPECT_NE(page.readFor(1s).find("event: change"), std::string::npos);
  // The stream opened first has made room.
  EXPECT_TRUE(streams.front()->closedWithin(1s));
}

TEST(OpenFiles, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max == RLIM_INFINITY || before.rlim_max < 512) GTEST_SKIP() << "no room to lower the soft limit";
  rlimit lowered = before;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(platform::openFilesLimit(), 256u);
  EXPECT_EQ(platform::raiseOpenFilesLimit(), before.rlim_max);
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace vt::api
