// The live telemetry on its own, hosted by a room the test plays: what a
// refusal pauses, when the room counts as holding our live data, and when
// a withdrawal goes out.

#include "engine/live/live_telemetry.h"

#include <gtest/gtest.h>

#include <mutex>

#include "cloud/room_client.h"
#include "damage/engine.h"
#include "damage_support/test_support.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/game_record.h"
#include "engine_support/fake_services.h"
#include "engine_support/live.h"
#include "engine_support/session_stubs.h"

namespace vt::engine {
namespace {

using testing::aramSample;

// The fixture is the live telemetry's host: the room it plays and the
// pauses a refusal asks for.
class LiveTelemetryTest : public ::testing::Test, public LiveTelemetry::Host {
 protected:
  // The room's answer to every push; a refusal pauses as the room link does.
  std::function<Status()> answer = [] { return Status{}; };

  LiveRoomTarget liveRoom() const override {
    std::lock_guard lock(mu);
    return LiveRoomTarget{{"https://room.example", room, ""}, pauses.empty()};
  }
  bool pauseLiveTelemetry(const std::string& reason, bool roomError) override {
    std::lock_guard lock(mu);
    pauses.emplace_back(reason, roomError);
    return pauses.size() > 1;
  }
  bool autoRecordSolo() const override { return true; }

  std::unique_ptr<LiveTelemetry> make() {
    LiveTelemetry::Options o;
    o.push = [this](const Ctx&, const std::string&, const std::string& code, const std::string&,
                    const LiveTelemetryPayload& p) {
      {
        std::lock_guard lock(mu);
        pushed.push_back({code, p.Active});
        if (onPush) onPush();
      }
      return answer();
    };
    return std::make_unique<LiveTelemetry>(services, session, night, crew, games, *this, std::move(o));
  }

  damage::TempDir dir{"vt_livepart_"};
  testing::StubNight night{std::make_shared<damage::Engine>("_t", (dir.path() / "s.json").string(),
                                                            (dir.path() / "r.json").string(), false)};
  testing::StubSession session{SessionView{"connected", 0, "InProgress", true, nullptr, {"p-me", 0, "Me", "CN1"}}};
  testing::FakeServices services;
  CrewEvidence crew;
  GameRecord games;
  mutable std::mutex mu;
  std::string room = "ROOM1234";
  std::function<void()> onPush;  // runs under mu, inside the push
  std::vector<std::pair<std::string, bool>> pauses;
  std::vector<std::pair<std::string, bool>> pushed;  // (room, active)
};

TEST_F(LiveTelemetryTest, ARefusalPausesThePushesAndAWrongRoomIsMarked) {
  struct Case {
    int status;
    bool pauses;
    bool roomError;
  } cases[] = {{403, true, true}, {404, true, true}, {423, true, false}, {429, true, false}, {500, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    pauses.clear();
    const std::size_t logged = services.lines().size();
    answer = [&c]() -> Status { return fail(cloud::HTTPError{c.status, "refused"}.toError()); };
    auto live = make();
    live->apply(Ctx::background(), aramSample());
    live->apply(Ctx::background(), aramSample());
    if (!c.pauses) {
      EXPECT_TRUE(pauses.empty());
      continue;
    }
    // Paused at the first refusal; the paused room is not pushed to again.
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].first, "HTTP " + std::to_string(c.status) + ": refused");
    EXPECT_EQ(pauses[0].second, c.roomError);
    const auto lines = services.lines();
    ASSERT_GT(lines.size(), logged);
    EXPECT_EQ(lines.back().message, "已暂停实时遥测推送（HTTP " + std::to_string(c.status) + ": refused），请核对房间码/口令后重新绑定");
    EXPECT_FALSE(live->roomHolds());
  }
}

TEST_F(LiveTelemetryTest, ThePushLandsOnlyInTheRoomStillBound) {
  auto live = make();
  // The room is re-bound while the push is on its way.
  onPush = [this] { room = "ROOM5678"; };
  live->apply(Ctx::background(), aramSample());
  EXPECT_FALSE(live->roomHolds());
  // Nothing is withdrawn from a room that holds nothing of ours.
  live->clear(Ctx::background());
  ASSERT_EQ(pushed.size(), 1u);

  onPush = nullptr;
  live->apply(Ctx::background(), aramSample());
  EXPECT_TRUE(live->roomHolds());
  live->clear(Ctx::background());
  live->clear(Ctx::background());
  ASSERT_EQ(pushed.size(), 3u);  // one withdrawal, once
  EXPECT_EQ(pushed[2], (std::pair<std::string, bool>{"ROOM5678", false}));
  EXPECT_FALSE(live->hasActive());
}

TEST_F(LiveTelemetryTest, ARoomThatWentHoldsNothingAndTheViewGoesWithAFinishedGame) {
  auto live = make();
  live->apply(Ctx::background(), aramSample());
  ASSERT_TRUE(live->roomHolds());
  const auto before = live->seq();
  live->roomGone();
  EXPECT_FALSE(live->roomHolds());
  EXPECT_GT(live->seq(), before);  // a withdrawal queued for the old room is dropped
  EXPECT_TRUE(live->shown());

  EXPECT_FALSE(live->dropView().has_value());
  EXPECT_FALSE(live->shown());
  EXPECT_TRUE(live->attached());  // the live data is still read until the game ends
}

}  // namespace
}  // namespace vt::engine
