#pragma once

// The group-setup sync: the group setup as the room receives it, its
// signature, the HUD's two setup lines, and the part that sends the setup to
// the bound room. That part owns what the room last accepted (setup, room,
// time, an unsupported room server, the last error) and the debounce timer,
// under a leaf lock; a push runs as one of the engine's tasks.
// Needs (Wiring): the bound room and whether it is connected, the sender's
// name, whether the night is an offline checkout, the damage engine, the
// room push, the log, the change hub, the clock, and the task spawner.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/lock_rank.h"
#include "common/records.h"
#include "common/timer_queue.h"
#include "damage/snapshot.h"
#include "engine/room_link.h"
#include "engine/workspace_state.h"

namespace vt::damage {
class Engine;
}

namespace vt::engine {

// Players of the groups in order, then the rest of the roster; hooks whose
// two players both exist. "senderName" and "updatedAt" are left for the push.
[[nodiscard]] AssistantSetupPayload buildAssistantSetupFrom(const damage::StateSnapshot& snapshot);
// The compact JSON with revision, sender and time cleared: equal for equal content.
[[nodiscard]] std::string setupSignature(AssistantSetupPayload payload);
[[nodiscard]] HUDSetupLines hudSetupLines(const damage::StateSnapshot& snapshot);

class SetupSync {
 public:
  struct Wiring {
    // The bound room and whether the link is connected.
    std::function<std::pair<RoomTarget, bool>()> room;
    std::function<std::string()> sender;
    std::function<bool()> offlineCheckout;
    std::shared_ptr<damage::Engine> damage;
    std::function<Status(const Ctx&, const RoomTarget&, AssistantSetupPayload)> push;
    std::function<void(const std::string& level, const std::string& message)> log;
    std::function<void()> changed;
    NowFn now;
    std::function<bool(std::string name, std::function<void(std::stop_token)> fn)> spawn;
  };
  explicit SetupSync(Wiring w) : w_(std::move(w)) {}

  // A push `delay` from now, replacing one not yet due.
  void schedule(std::chrono::milliseconds delay);
  // The room was bound anew: the next push goes whatever the room had.
  void reset();
  [[nodiscard]] SetupSyncView view() const;
  // One push now (`force`: even a setup the room has had for less than 40 s).
  void push(const Ctx& ctx, bool force);
  // The status's "setupSync": only for the room the last push went to.
  [[nodiscard]] std::string statusFor(const std::string& room, bool connected) const;

 private:
  Wiring w_;
  mutable RankedMutex mu_{LockRank::kSetupSync, "engine.setup"};
  std::optional<TimerQueue::Handle> timer_;
  std::string lastSig_;
  std::string lastRoom_;
  TimePoint lastPushAt_{};  // zero: never
  bool unsupported_ = false;
  std::string lastErr_;
  bool lastActive_ = false;
  // Declared last: its thread is joined first, and a timer that fires once
  // the engine's tasks are stopped only has its spawn refused.
  TimerQueue timers_;
};

}  // namespace vt::engine
