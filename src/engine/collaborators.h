#pragma once

// The engine's collaborators that other parts of the program provide: the
// live game data client, the HUD controller and the game-client discovery
// options (the room client and the update manager are src/cloud's and
// src/updater's own). Each is an interface
// here with a do-nothing (or in-memory) implementation, so the engine and
// its callers are wired the same way before and after the real ones land.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"
#include "common/json.h"
#include "common/records.h"
#include "lcu/discovery.h"

namespace vt::engine {

// live game data client, the HUD controller and the game-client discovery
// options (the room client and the update manager are src/cloud's and
// src/updater's own). Each is an interface
// The client of the game's local live data interface.
class LiveClient {
 public:
  virtual ~LiveClient() = default;
};

// The native overlay's controller; its window lives on a thread of its own.
class HUDController {
 public:
  virtual ~HUDController() = default;
  [[nodiscard]] virtual bool Visible() const = 0;
  // Flips the visibility and returns the new one.
  virtual bool Toggle() = 0;
  virtual void Show() = 0;
};

// Game-client discovery options; the run loop fills in the credential
// probe when none is given.
using DiscoverOptions = lcu::DiscoverOptions;

// ---- do-nothing implementations ---------------------------------------------

class NullLiveClient final : public LiveClient {};

// A controller whose window is never started: it only remembers visibility.
class IdleHUDController final : public HUDController {
 public:
  [[nodiscard]] bool Visible() const override;
  bool Toggle() override;
  void Show() override;

 private:
  mutable std::mutex mu_;
  bool visible_ = false;
};

}  // namespace vt::engine
