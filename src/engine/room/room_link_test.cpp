#include "engine/room/room_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/engine.h"
#include "engine_support/fake_services.h"

namespace vt::engine {
namespace {

constexpr const char* kServer = "https://room.example";

// No data folder: nothing is read or written.
RoomLink fresh() {
  static testing::FakeServices services;
  return RoomLink(services, "", kServer);
}

Result<RoomSummary> roomAnswer(bool hasPin) {
  RoomSummary s;
  s.HasPin = hasPin;
  s.Room.Name = "甲房";
  return s;
}

// The manual workspace connected to `room` (empty: nothing bound).
void connectManual(RoomLink& link, const std::string& room) {
  if (room.empty()) return;
  (void)link.bind("", room, false, "");
  ASSERT_TRUE(link.checked(RoomLink::Check::kBind, kManualWorkspace, room, roomAnswer(false)).landed);
}

// The room bound now counts as confirmed only once a check passed for it:
// while a bind to another room is checked, the link still shows the room
// before as connected, and a failed check confirms nothing.
TEST(RoomLinkTest, OnlyAPassedCheckOfTheRoomBoundNowConfirmsIt) {
  RoomLink link = fresh();
  EXPECT_FALSE(link.confirmed());
  connectManual(link, "ROOMA");
  EXPECT_TRUE(link.confirmed());
  (void)link.bind("", "ROOMB", false, "");
  EXPECT_TRUE(link.connected()) << "the link shows the room before during the check";
  EXPECT_FALSE(link.confirmed());
  (void)link.checked(RoomLink::Check::kBind, kManualWorkspace, "ROOMB", fail("房间不存在"));
  EXPECT_FALSE(link.confirmed());
  (void)link.bind("", "ROOMA", false, "");
  EXPECT_FALSE(link.confirmed()) << "a failed check in between: ROOMA is checked again";
  ASSERT_TRUE(link.checked(RoomLink::Check::kBind, kManualWorkspace, "ROOMA", roomAnswer(false)).landed);
  EXPECT_TRUE(link.confirmed());
  (void)link.bind("https://other.example", "", false, "");
  EXPECT_FALSE(link.confirmed()) << "the same code on another server";
}

// Which room an account gets when it logs in after the manual workspace:
// the bind a room link or the command line left, or its own stored one.
TEST(RoomLinkTest, AnAccountTakesThePendingBindOrItsOwnRoom) {
  struct Case {
    const char* name;
    std::optional<bool> pendingForce;  // none: no pending bind (of ROOMP)
    const char* stored;                // the account's stored room; "" none
    const char* connected;             // the manual workspace's connected room
    bool takePending;
    const char* wantRoom;
    bool wantReplaced;
    bool wantKept;
  } cases[] = {
      {"no pending, stored room", std::nullopt, "ROOMS", "", true, "ROOMS", false, false},
      {"no pending, nothing stored", std::nullopt, "", "", true, "", false, false},
      {"pending, nothing stored", false, "", "", true, "ROOMP", true, false},
      {"pending loses to a stored room", false, "ROOMS", "", true, "ROOMS", false, false},
      {"forced pending wins over a stored room", true, "ROOMS", "", true, "ROOMP", true, false},
      {"pending to the connected room stays connected", true, "", "ROOMP", true, "ROOMP", true, true},
      {"pending to another room reconnects", true, "", "ROOMX", true, "ROOMP", true, false},
      {"not from the manual workspace", true, "ROOMS", "", false, "ROOMS", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoomLink link = fresh();
    connectManual(link, c.connected);
    if (c.pendingForce) link.setSessionBind({kServer, "ROOMP", "1111"}, *c.pendingForce);
    std::optional<AccountCloudBinding> stored;
    if (*c.stored) stored = AccountCloudBinding{kServer, c.stored, "", "", false};

    const RoomLink::Entered got = link.enter("acct", stored, c.takePending);
    EXPECT_EQ(got.target.room, c.wantRoom);
    EXPECT_EQ(got.replaced.has_value(), c.wantReplaced);
    EXPECT_EQ(got.keptConnection, c.wantKept);
    EXPECT_EQ(link.connected(), c.wantKept);
    EXPECT_EQ(link.current().first, "acct");
    // A pending bind is taken once.
    if (c.takePending) {
      EXPECT_FALSE(link.enter(kManualWorkspace, std::nullopt, true).replaced.has_value());
    }
  }
}

// A room check's answer lands only while what it checked is still bound.
TEST(RoomLinkTest, ACheckLandsOnlyWhileItsRoomIsBound) {
  using Check = RoomLink::Check;
  struct Case {
    const char* name;
    Check kind;
    bool switched;  // another workspace opened meanwhile
    bool rebound;   // another room bound meanwhile
    bool ok;
    bool wantLanded;
    const char* wantState;
  } cases[] = {
      {"bound room, answered", Check::kBoundRoom, false, false, true, true, "connected"},
      {"bound room, refused", Check::kBoundRoom, false, false, false, true, "error"},
      {"bound room, after a switch", Check::kBoundRoom, true, false, true, false, "unbound"},
      {"bound room, after a new bind", Check::kBoundRoom, false, true, true, false, "unbound"},
      {"bind, after a new bind", Check::kBind, false, true, true, true, "connected"},
      {"bind, after a switch", Check::kBind, true, false, false, false, "unbound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoomLink link = fresh();
    (void)link.bind("", "ROOMA", false, "");
    if (c.switched) (void)link.enter("acct", std::nullopt, false);
    if (c.rebound) (void)link.bind("", "ROOMB", false, "");
    const Result<RoomSummary> answer = c.ok ? roomAnswer(false) : Result<RoomSummary>(fail("房间不存在"));
    EXPECT_EQ(link.checked(c.kind, kManualWorkspace, "ROOMA", answer).landed, c.wantLanded);
    Snapshot s;
    link.fillStatus(s);
    EXPECT_EQ(s.CloudStatus, c.wantState);
    EXPECT_EQ(link.pausedReason().empty(), c.ok || !c.wantLanded);
  }
}

// A room without a PIN makes the link forget the one it had; a live push
// needs a connected, unpaused link.
TEST(RoomLinkTest, APinlessRoomDropsThePinAndAPauseStopsLivePushes) {
  RoomLink link = fresh();
  (void)link.bind("", "ROOMA", false, "1234");
  EXPECT_FALSE(link.liveTarget().allowed);
  const auto checked = link.checked(RoomLink::Check::kBind, kManualWorkspace, "ROOMA", roomAnswer(false));
  EXPECT_TRUE(checked.pinDropped);
  EXPECT_EQ(link.target(), (RoomTarget{kServer, "ROOMA", ""}));
  EXPECT_TRUE(link.liveTarget().allowed);

  EXPECT_TRUE(link.pauseTelemetry("429 太频繁", false));
  EXPECT_FALSE(link.pauseTelemetry("429 太频繁", false)) << "already paused";
  EXPECT_FALSE(link.liveTarget().allowed);
  EXPECT_TRUE(link.connected());
  (void)link.pauseTelemetry("403 口令错误", true);
  EXPECT_FALSE(link.connected());
}

}  // namespace
}  // namespace vt::engine
