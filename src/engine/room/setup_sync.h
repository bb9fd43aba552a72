#pragma once

// The group-setup sync: the group setup as the room receives it, its
// signature, the HUD's two setup lines, and the part that sends the setup to
// the bound room. That part owns what the room last accepted (setup, room,
// time, an unsupported room server, the last error) and the debounce timer,
// under a leaf lock; a push runs as one of the engine's tasks.
// Takes the engine's services (log, clock, change notice, tasks), the room
// link (the bound room and whether it is connected), the client session
// (the sender's name), the night (its damage engine and whether it is an
// offline checkout), and the room server's setup push.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/lock_rank.h"
#include "common/records.h"
#include "common/timer_queue.h"
#include "damage/snapshot.h"
#include "engine/room/room_link.h"
#include "engine/seams.h"
#include "engine/workspaces/workspace_state.h"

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
  // The wait after a change of the night before the setup goes (a burst
  // of changes sends once), and the tick that sends it again.
  struct Timings {
    std::chrono::milliseconds debounce{300};
    std::chrono::milliseconds tick{45'000};
  };
  // The room server's push of the setup.
  using PushFn = std::function<Status(const Ctx&, const RoomTarget&, AssistantSetupPayload)>;

  SetupSync(Services& services, const RoomLink& room, const SessionReads& session, const NightAccess& night,
            PushFn push)
      : services_(services), room_(room), session_(session), night_(night), push_(std::move(push)) {}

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
  Services& services_;
  const RoomLink& room_;
  const SessionReads& session_;
  const NightAccess& night_;
  PushFn push_;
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
