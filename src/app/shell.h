#pragma once

// The desktop parts that start-up wires in: the single-instance handoff and
// its runtime file, the room-link scheme, the panel window and the tray.
// Each is an interface here, so start-up can be run with fakes;
// `desktopShell()` gives the real ones.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"
#include "engine/collaborators.h"
#include "updater/manager.h"

namespace vt::app {

// What a second start hands to the instance already running.
struct HandoffRequest {
  std::string link;  // the raw room link as given
  std::string server;
  std::string room;
  std::string pin;
  bool showHud = false;
  std::string uiQuery;
};

class InstanceHandoff {
 public:
  virtual ~InstanceHandoff() = default;
  // True when a running instance took the request over (this start then ends).
  virtual bool tryHandoffToRunningInstance(const HandoffRequest& req) = 0;
  // The runtime file naming this process and its port (a demo instance
  // writes none), and its removal when it still names this process.
  virtual void writeRuntimeMeta(int port, bool demo) = 0;
  virtual void removeRuntimeMetaIfOwned() = 0;
};

class ProtocolRegistrar {
 public:
  virtual ~ProtocolRegistrar() = default;
  // Registers the vantorell:// scheme for the current user and this executable.
  [[nodiscard]] virtual Status registerVantorellProtocol() = 0;
};

class AppWindow {
 public:
  virtual ~AppWindow() = default;
  // Opens the panel at `url` in a window of its own; never blocks, never fails.
  virtual void openAppWindow(const std::string& url) = 0;
};

struct TrayCallbacks {
  std::function<void()> OnOpenUI;
  std::function<void()> OnBalloonClick;
  std::function<void()> OnToggleHUD;
  std::function<void()> OnCheckUpdate;
  std::function<void()> OnQuit;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual void showBalloon(const std::string& title, const std::string& text) = 0;
  // Waits at most 1 s for the tray's thread.
  virtual void close() = 0;
};

class TrayFactory {
 public:
  virtual ~TrayFactory() = default;
  // The running tray, or none when the system has no notification area.
  [[nodiscard]] virtual std::shared_ptr<Tray> start(TrayCallbacks callbacks) = 0;
};

// The native overlay: its controller goes to the engine in every mode; the
// window itself starts only with a desktop.
class HUDHost {
 public:
  virtual ~HUDHost() = default;
  [[nodiscard]] virtual std::shared_ptr<engine::HUDController> controller() = 0;
  virtual void start(bool visible) = 0;
  // Waits at most 1 s for the window's thread.
  virtual void close() = 0;
};

struct Shell {
  std::shared_ptr<InstanceHandoff> handoff;
  std::shared_ptr<ProtocolRegistrar> protocol;
  std::shared_ptr<AppWindow> window;
  std::shared_ptr<TrayFactory> tray;
  std::function<std::shared_ptr<HUDHost>()> makeHUD;
  // An update check on the user's request, within the context's limit.
  std::function<updater::UpdateSnapshot(updater::Manager&, const Ctx&)> checkForUpdate;
  // Starts the new executable after an update swapped it in.
  std::function<Status(const std::string& exe, const std::vector<std::string>& args)>
      launchNewInstance;
};

[[nodiscard]] Shell desktopShell();

}  // namespace vt::app
