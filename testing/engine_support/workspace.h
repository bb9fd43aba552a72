// Scaffolding of the workspace, room and setup-sync tests (only *_test.cpp
// files include it): an engine on a data folder of its own, a clock the test
// moves, and a fake room server on loopback.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "cloud/room_client.h"
#include "common/json.h"
#include "damage/engine.h"
#include "damage_support/test_support.h"
#include "engine/engine.h"
#include "engine/room/binding.h"
#include "engine_support/engine_peer.h"
#include "fake_room/fake_room.h"
#include "platform/secret.h"

namespace vt::engine::testing {

using namespace std::chrono_literals;

inline constexpr const char* kAnnPUUID = "aaaaaaaa-1111-2222-3333-444444444444";
inline constexpr const char* kBenPUUID = "bbbbbbbb-1111-2222-3333-444444444444";

// Polls `done` every 5 ms for up to `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setSecretKeyDirForTesting(keys.path().string());
    room.addRoom("ROOMA", "", "甲房");
    room.addRoom("ROOMB", "1234", "乙房");
    room.addRoom("ROOMC", "", "丙房");
  }
  void TearDown() override {
    if (engine) engine->StopBackground();
    platform::setSecretKeyDirForTesting("");
  }

  // The engine under test; the room server is the fake one unless the test
  // names another.
  std::shared_ptr<Engine> make(EngineOptions o = {}) {
    o.DataDir = dir.path().string();
    o.Now = [this] { return fromUnixMillis(clockMs.load()); };
    if (o.ServerURL.empty()) o.ServerURL = room.origin();
    o.CloudClient = std::make_shared<cloud::Client>(
        cloud::Client::Options{[](std::string_view) { return cloud::ProxyChoice{}; }, {}});
    if (o.Timings.setupSync.tick == SetupSync::Timings{}.tick) o.Timings.setupSync.tick = 1h;
    engine = Engine::New(std::move(o));
    return engine;
  }

  // Ends the engine and empties its data folder.
  void wipe() {
    if (engine) engine->StopBackground();
    engine.reset();
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(entry);
  }
  // Starts over on an empty data folder.
  std::shared_ptr<Engine> remake(EngineOptions o = {}) {
    wipe();
    return make(std::move(o));
  }

  std::pair<bool, bool> login(const std::string& puuid, const std::string& name, std::int64_t sid = 1) {
    return engine->applyCurrentSummoner(Ctx::background(), puuid, sid, name, "CN1", 7, 30);
  }

  // A night with `rounds` settled games on a typed roster of five.
  void playRounds(int rounds) {
    auto& d = EngineTestPeer::Damage(*engine);
    ASSERT_TRUE(d.SetManualRoster({"甲", "乙", "丙", "丁", "戊"}, 0));
    for (int i = 0; i < rounds; ++i) {
      damage::ManualSettleInput in;
      for (const char* name : {"甲", "乙", "丙", "丁", "戊"}) {
        in.Players.push_back(damage::ManualSettlePlayer{.Name = name, .RawDamage = 10000 + 1000 * i});
      }
      ASSERT_TRUE(d.SettleManual(in));
    }
  }

  std::string file(const std::string& rel) const { return damage::readFile(dir.path() / rel); }
  std::string accountFile(const std::string& id, const std::string& name) const {
    return file("accounts/" + id + "/" + name);
  }
  std::vector<std::string> logMessages() const {
    std::vector<std::string> out;
    for (const auto& l : engine->Snapshot().Logs) out.push_back(l.Message);
    return out;
  }
  bool logged(const std::string& text) const {
    for (const auto& m : logMessages()) {
      if (m.find(text) != std::string::npos) return true;
    }
    return false;
  }
  int requestsTo(const std::string& suffix, fake::FakeRoomServer& server) const {
    int n = 0;
    for (const auto& r : server.requests()) n += r.target.ends_with(suffix) ? 1 : 0;
    return n;
  }
  int requestsTo(const std::string& suffix) { return requestsTo(suffix, room); }
  void advance(std::chrono::milliseconds d) { clockMs += d.count(); }

  damage::ScopedTZ tz{damage::kChinaTZ};
  damage::TempDir dir{"vt_ws_"};
  damage::TempDir keys{"vt_keys_"};
  fake::FakeRoomServer room;
  std::atomic<std::int64_t> clockMs{1'798'300'000'000};  // 2026-12-26 23:46:40 in China
  std::shared_ptr<Engine> engine;
};

}  // namespace vt::engine::testing
