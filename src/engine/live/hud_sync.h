// What the native HUD shows: the record is built from the night, the live
// view, the last delivered game and the client's connection, handed to the
// HUD's controller, and the change is announced. It owns the controller and
// nothing else; it reads the night, the session, the crew gate's pause, the
// last delivered game, the live view and the bound room, each under its
// owner's lock, and none is held while the controller is called.
#pragma once

#include <memory>

#include "common/hud_state.h"
#include "engine/collaborators.h"
#include "engine/seams.h"

namespace vt::engine {

class CrewEvidence;
class LastDelivered;
class LiveTelemetry;

class HudSync {
 public:
  HudSync(Services& services, NightAccess& night, SessionReads& session, const CrewEvidence& crew,
          const LastDelivered& delivered, const LiveTelemetry& live, const RoomSink& room,
          std::shared_ptr<HUDController> controller);

  // The HUD record of the current state.
  [[nodiscard]] HUDState build() const;
  // Builds the record, hands it to the controller and announces the change.
  void sync();
  [[nodiscard]] bool visible() const { return ctrl_->Visible(); }
  bool toggle() { return ctrl_->Toggle(); }
  void show() { ctrl_->Show(); }

 private:
  Services& services_;
  NightAccess& night_;
  SessionReads& session_;
  const CrewEvidence& crew_;
  const LastDelivered& delivered_;
  const LiveTelemetry& live_;
  const RoomSink& room_;
  std::shared_ptr<HUDController> ctrl_;
};

}  // namespace vt::engine
