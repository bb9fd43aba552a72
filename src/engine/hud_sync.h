// What the native HUD shows: the record is built from the night, the live
// view, the last delivered game and the client's connection, handed to the
// HUD's controller, and the change is announced. It owns the controller and
// nothing else; each fact comes in through its wiring, read under its
// owner's lock, and none is held while the controller is called.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/hud_state.h"
#include "common/json_fwd.h"
#include "common/records.h"
#include "engine/collaborators.h"

namespace vt::damage {
class Engine;
}

namespace vt::engine {

class HudSync {
 public:
  // What the HUD shows of the client session.
  struct SessionView {
    std::string lcuStatus;
    int lcuPort = 0;
    std::string phase;
    std::string skipLabel;  // the game being played does not count
  };
  struct Wiring {
    std::function<std::shared_ptr<damage::Engine>()> damage;  // the active workspace's
    std::function<bool()> livePaused;                          // the crew gate keeps live data local
    std::function<std::shared_ptr<const Json>()> lastIngest;   // the last delivered game
    std::function<std::shared_ptr<const LiveTelemetryPayload>()> live;
    std::function<std::string()> roomCode;
    std::function<bool()> offlineCheckout;
    std::function<SessionView()> session;
    std::function<void()> changed;
  };

  HudSync(Wiring w, std::shared_ptr<HUDController> controller);

  // The HUD record of the current state.
  [[nodiscard]] HUDState build() const;
  // Builds the record, hands it to the controller and announces the change.
  void sync();
  [[nodiscard]] bool visible() const { return ctrl_->Visible(); }
  bool toggle() { return ctrl_->Toggle(); }
  void show() { ctrl_->Show(); }

 private:
  Wiring w_;
  std::shared_ptr<HUDController> ctrl_;
};

}  // namespace vt::engine
