#pragma once

// The engine's collaborators that other parts of the program provide: the
// room-server client, the HUD controller, the update manager and the
// game-client discovery options. Each is an interface here with a
// do-nothing (or in-memory) implementation, so the engine and its callers
// are wired the same way before and after the real ones land. (The live
// game data client is the real one of src/liveclient, pointed where a test
// wants it.)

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
#include "common/hud_state.h"
#include "common/json.h"
#include "common/records.h"
#include "lcu/discovery.h"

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

struct ReleaseNotice {
  std::string ID;
  std::string Level;
  std::string Title;
  std::string Body;
  std::string ExpiresAt;
};

// The update manager's state, as the status record and the update routes show it.
struct UpdateSnapshot {
  std::string CurrentVersion;
  std::string Phase = "idle";
  bool UpdateAvailable = false;
  std::string LatestVersion;
  std::vector<std::string> Highlights;
  std::vector<std::string> Notes;
  std::int64_t DownloadSize = 0;
  std::string DownloadURL;
  std::string Source;
  std::string CheckedAt;
  std::int64_t DownloadedBytes = 0;
  std::int64_t TotalBytes = 0;
  int Percent = 0;
  std::string Error;
  bool CanSelfUpdate = false;
  std::string SelfUpdateHint;
  bool AutoCheck = false;
  bool AutoInstall = false;
  std::string SkippedVersion;
  std::string JustUpdatedFrom;
  std::vector<std::string> JustUpdatedNotes;
  std::optional<ReleaseNotice> Notice;
};
void to_json(Json& j, const UpdateSnapshot& v);

struct ManagerOptions {
  std::string CurrentVersion;
  std::string ExecutablePath;
  std::string DataDir;
  std::string CustomServerOrigin;
  std::string ReleaseRepository;
  bool AutoCheck = true;
  bool AutoInstall = false;
  std::string SkippedVersion;
  std::int64_t MinBinarySize = 0;
  std::function<void()> onChange;
  std::function<void(const UpdateSnapshot&)> onNewVersion;
  std::function<void(const std::string& level, const std::string& text)> onLog;
  std::function<void(bool autoCheck, bool autoInstall, const std::string& skippedVersion)> onPrefsChanged;
  std::function<Status(const std::string& exePath, bool reopenWindow)> onRelaunch;
  std::function<void()> onShutdown;
  std::function<bool()> canAutoInstall;
};

class UpdateManager {
 public:
  virtual ~UpdateManager() = default;
  [[nodiscard]] virtual UpdateSnapshot Snapshot() const = 0;
  // The run loop's update steps: a check within `ctx`, and an installation
  // of a downloaded update when nothing is being played. Idle by default.
  virtual void CheckNow(const Ctx& ctx) { (void)ctx; }
  virtual void TryAutoInstallIfIdle() {}
  // Each hook given replaces the current one; absent ones are left.
  virtual void SetLifecycleHooks(std::function<Status(const std::string&, bool)> onRelaunch,
                                 std::function<void()> onShutdown,
                                 std::function<void(const UpdateSnapshot&)> onNewVersion,
                                 std::function<bool()> canAutoInstall) = 0;
};

// Builds the update manager from the engine's options; the default makes an
// IdleUpdateManager. Tests and the real updater replace it.
using UpdateManagerFactory = std::function<std::unique_ptr<UpdateManager>(ManagerOptions)>;

// ---- do-nothing implementations ---------------------------------------------

class NullRoomClient final : public RoomClient {
 public:
  void SetAppVersion(std::string_view version) override;
  [[nodiscard]] std::string AppVersion() const;

 private:
  mutable std::mutex mu_;
  std::string version_;
};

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

// Knows its preferences and never checks, downloads or installs anything.
class IdleUpdateManager final : public UpdateManager {
 public:
  explicit IdleUpdateManager(ManagerOptions opts);
  [[nodiscard]] UpdateSnapshot Snapshot() const override;
  void SetLifecycleHooks(std::function<Status(const std::string&, bool)> onRelaunch,
                         std::function<void()> onShutdown,
                         std::function<void(const UpdateSnapshot&)> onNewVersion,
                         std::function<bool()> canAutoInstall) override;

 private:
  mutable std::mutex mu_;
  ManagerOptions opts_;
};

}  // namespace vt::engine
