#pragma once

// The engine's collaborators that other parts of the program provide: the
// room-server client, the live game data client, the HUD controller and the
// game-client discovery options. The update manager is the updater's own. Each is an interface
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

namespace vt::engine {

// The room-server client.
class RoomClient {
 public:
  virtual ~RoomClient() = default;
  // The version sent in the user agent, the version header and the pushes.
  virtual void SetAppVersion(std::string_view version) = 0;

  // ---- finished games (delivery) ----
  // Pushes one finished game to the room. The default refuses: no room
  // client is wired in.
  virtual Result<IngestResponse> PushMatchIngest(const Ctx& ctx, std::string_view server, std::string_view room,
                                                 std::string_view pin, MatchIngestPayload payload);
};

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

// Game-client discovery options; the run loop completes them.
struct DiscoverOptions {
  std::string ExplicitLockfile;
  std::vector<std::string> CandidatePaths;
  std::vector<std::string> LogDirs;
};

// ---- do-nothing implementations ---------------------------------------------

class NullRoomClient final : public RoomClient {
 public:
  void SetAppVersion(std::string_view version) override;
  [[nodiscard]] std::string AppVersion() const;

 private:
  mutable std::mutex mu_;
  std::string version_;
};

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
