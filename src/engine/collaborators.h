#pragma once

// The engine's collaborators that other parts of the program provide: the
// HUD controller and the game-client discovery options. The controller is
// an interface here with an in-memory implementation, so the engine and its
// callers are wired the same way with and without a window. (The room
// client, the live game data client and the update manager are the real
// ones of src/cloud, src/liveclient and src/updater, pointed where a test
// wants them.)

#include <cstdint>
#include <mutex>

#include "common/hud_state.h"
#include "lcu/discovery.h"

namespace vt::engine {

// The native overlay's controller; its window lives on a thread of its own.
class HUDController {
 public:
  virtual ~HUDController() = default;
  [[nodiscard]] virtual bool Visible() const = 0;
  // Flips the visibility and returns the new one.
  virtual bool Toggle() = 0;
  virtual void Show() = 0;
  // Keeps a copy of what the overlay paints next; a visible overlay repaints.
  virtual void Update(const HUDState& st) = 0;
};

// Game-client discovery options; the run loop fills in the credential
// probe when none is given.
using DiscoverOptions = lcu::DiscoverOptions;

// A controller whose window is never started: it only remembers visibility
// and the last state handed over.
class IdleHUDController final : public HUDController {
 public:
  [[nodiscard]] bool Visible() const override;
  bool Toggle() override;
  void Show() override;
  void Update(const HUDState& st) override;
  [[nodiscard]] HUDState State() const;
  [[nodiscard]] std::uint64_t Updates() const;

 private:
  mutable std::mutex mu_;
  bool visible_ = false;
  HUDState state_;
  std::uint64_t updates_ = 0;
};

}  // namespace vt::engine
