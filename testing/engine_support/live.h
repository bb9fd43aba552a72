// An engine wired to the fake live data server and the fake room server, for
// the tests of the live loop and the champion-select capture.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "cloud/room_client.h"
#include "common/text.h"
#include "damage_support/test_support.h"
#include "engine/engine.h"
#include "engine_support/client_state.h"
#include "engine_support/engine_peer.h"
#include "fake_live/fake_live.h"
#include "fake_room/fake_room.h"
#include "lcu/rest.h"
#include "liveclient/livedata.h"
#include "platform/secret.h"

namespace vt::engine::testing {

using namespace std::chrono_literals;

inline constexpr const char* kRoom = "ROOM1234";
inline constexpr const char* kLivePath = "/api/rooms/ROOM1234/live-telemetry";

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The hand-made ARAM sample of the live data client's own tests.
inline std::string aramSampleText() {
  return readText(std::filesystem::path(VT_SOURCE_DIR) / "../liveclient/testdata/allgamedata_aram.json");
}

inline liveclient::AllGameData aramSample() {
  auto j = parseJson(aramSampleText());
  liveclient::AllGameData d;
  if (j) readStrict(*j, d);
  return d;
}

// Waits at most 5 s for `pred`.
template <class Pred>
bool eventually(Pred pred) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

// A push seam that records every payload and can hold the first push open
// until released (or until the push's own context ends).
class HeldPush {
 public:
  explicit HeldPush(bool holdFirst) : hold_(holdFirst) {}

  LivePushFn fn() {
    return [this](const Ctx& ctx, const std::string&, const std::string&, const std::string&,
                  const LiveTelemetryPayload& p) -> Status {
      std::unique_lock lock(mu_);
      pushed_.push_back(p);
      cv_.notify_all();
      if (hold_ && pushed_.size() == 1) {
        cv_.wait(lock, ctx.token(), [this] { return released_; });
        if (!released_) {
          cancelled_ = true;
          return fail(Error("cancelled", net::makeErrorCode(net::NetErrc::kCancelled)));
        }
      }
      return {};
    };
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  [[nodiscard]] std::vector<LiveTelemetryPayload> pushed() const {
    std::lock_guard lock(mu_);
    return pushed_;
  }
  [[nodiscard]] bool firstCancelled() const {
    std::lock_guard lock(mu_);
    return cancelled_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  bool hold_;
  bool released_ = false;
  bool cancelled_ = false;
  std::vector<LiveTelemetryPayload> pushed_;
};

class LiveEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setSecretKeyDirForTesting(keys.path().string());
    room.addRoom(kRoom);
  }
  void TearDown() override { platform::setSecretKeyDirForTesting(""); }

  // `push` empty: the program's room client, pointed at the fake room.
  std::shared_ptr<Engine> make(LivePushFn push = {}) {
    EngineOptions o;
    o.DataDir = (dir.path() / std::to_string(made++)).string();
    o.Now = [this] { return fromUnixMillis(nowMs.load()); };
    o.HUD = overlay;
    auto client = liveclient::NewClient(live.endpoint(), lcu::NewLoopbackTransport({live.caPem()}));
    EXPECT_TRUE(client.has_value());
    o.LiveClient = std::make_shared<const liveclient::Client>(*client);
    o.PushLiveTelemetry = push ? std::move(push) : roomPush();
    o.CloudClient = roomClient();
    o.Timings.live.pollInterval = 20ms;
    return Engine::New(std::move(o));
  }

  // The program's room client, never through a proxy.
  static std::shared_ptr<cloud::Client> roomClient() {
    auto client = std::make_shared<cloud::Client>(
        cloud::Client::Options{[](std::string_view) { return cloud::ProxyChoice(); }, {}});
    client->SetAppVersion("test");
    return client;
  }
  static LivePushFn roomPush() {
    auto client = roomClient();
    return [client](const Ctx& ctx, const std::string& server, const std::string& code, const std::string& pin,
                    const LiveTelemetryPayload& p) {
      return client->PushLiveTelemetry(cloud::CallContext{ctx.token(), ctx.deadline()}, server, code, pin, p);
    };
  }

  // A connected client in a running game, the room bound and reachable;
  // auto-record-solo keeps the crew gate open unless a test closes it.
  void bind(Engine& e, std::string phase = "InProgress") {
    clientFound(e, "connected", 50123);
    EngineTestPeer::Session(e).notePhase(std::move(phase));
    loggedIn(e, LocalIdentity{.puuid = "p-me", .name = "Me", .tagLine = "CN1"});
    ASSERT_TRUE(e.BindRoom(Ctx::background(), room.origin(), kRoom, "", std::nullopt));
    ASSERT_EQ(e.Snapshot().CloudStatus, "connected");
    ASSERT_TRUE(e.SetAutoRecordSolo(true));
  }

  // The live pushes the room received, decoded.
  std::vector<Json> roomLivePushes() const {
    std::vector<Json> out;
    for (const auto& r : room.requests()) {
      if (r.method == "POST" && r.target == kLivePath) out.push_back(parseJson(r.body).value_or(Json()));
    }
    return out;
  }

  static int logCount(const Engine& e, std::string_view part) {
    int n = 0;
    for (const auto& l : e.Snapshot().Logs) n += text::contains(l.Message, part) ? 1 : 0;
    return n;
  }

  damage::ScopedTZ tz{damage::kChinaTZ};
  damage::TempDir dir{"vt_live_"};
  damage::TempDir keys{"vt_keys_"};
  int made = 0;
  std::atomic<std::int64_t> nowMs{1'798'300'000'000};
  std::shared_ptr<IdleHUDController> overlay = std::make_shared<IdleHUDController>();
  fake::FakeLive live;
  fake::FakeRoomServer room;
};

}  // namespace vt::engine::testing
