/*
 * Connects start-up's interfaces to the real desktop modules. The adapters are thin: they forward
 * calls, and where they hold state it is the runtime file's lease or shared ownership of a tray or
 * overlay controller. desktopShell creates the handoff, protocol, window and tray factory objects
 * once and shares them through the returned Shell, whereas the overlay is built anew by each
 * makeHUD call. The runtime file is published and released through the same handoff object, so
 * both calls must go to the same instance.
 */
#include "app/shell.h"

#include <mutex>

#include "engine/engine.h"
#include "hud/controller.h"
#include "platform/process.h"
#include "registry/protocol.h"
#include "shell/app_window.h"
#include "shell/handoff.h"
#include "tray/tray.h"
#include "updater/swap.h"

namespace vt::app {
namespace {

class DesktopHandoff final : public InstanceHandoff {
 public:
  bool tryHandoffToRunningInstance(const HandoffRequest& r) override {
    const std::string defaultDir = engine::DefaultDataDir();
    // The callback captures its own copy of the folder path, so it does not depend on this
    // function's local variable.
    return shell::tryHandoffToRunningInstance(
        {r.link, r.server, r.room, r.pin, r.showHud, r.uiQuery}, defaultDir,
        [defaultDir](const std::string& url) { shell::openAppWindow(url, defaultDir); });
  }
  void writeRuntimeMeta(int port, bool demo) override {
    // The lock keeps publishing and releasing from touching the lease at the same time. The lease
    // stays in the member because the later removal acts on it; before a first publish it is
    // merely default-constructed.
    std::lock_guard lock(mu_);
    lease_ = shell::RuntimeFileLease::publish(engine::DefaultDataDir(), port, platform::processID(), demo);
  }
  void removeRuntimeMetaIfOwned() override {
    std::lock_guard lock(mu_);
    lease_.release();
  }

 private:
  std::mutex mu_;
  shell::RuntimeFileLease lease_;
};

class DesktopProtocol final : public ProtocolRegistrar {
 public:
  Status registerVantorellProtocol() override { return registry::RegisterVantorellProtocol(); }
};

class DesktopWindow final : public AppWindow {
 public:
  void openAppWindow(const std::string& url) override {
    shell::openAppWindow(url, engine::DefaultDataDir());
  }
};

class DesktopTray final : public Tray {
 public:
  explicit DesktopTray(std::shared_ptr<tray::Tray> t) : tray_(std::move(t)) {}
  void showBalloon(const std::string& title, const std::string& text) override {
    tray_->ShowBalloon(title, text);
  }
  void close() override { tray_->Close(); }

 private:
  std::shared_ptr<tray::Tray> tray_;
};

class DesktopTrayFactory final : public TrayFactory {
 public:
  std::shared_ptr<Tray> start(TrayCallbacks cb) override {
    // Designated initialisers must follow the order in which the options type declares its
    // members, so these lines cannot be reordered freely.
    auto t = tray::Tray::Start({.OnOpenUI = std::move(cb.OnOpenUI),
                                .OnBalloonClick = std::move(cb.OnBalloonClick),
                                .OnToggleHUD = std::move(cb.OnToggleHUD),
                                .OnCheckUpdate = std::move(cb.OnCheckUpdate),
                                .OnQuit = std::move(cb.OnQuit)});
    // Start-up tests the returned pointer to learn whether there is a tray. A wrapper around null
    // would pass that test, and showBalloon would then dereference null.
    if (!t) return nullptr;
    return std::make_shared<DesktopTray>(std::move(t));
  }
};

// The engine sees the overlay only through its small controller interface.
class HUDControllerAdapter final : public engine::HUDController {
 public:
  explicit HUDControllerAdapter(std::shared_ptr<hud::Controller> c) : c_(std::move(c)) {}
  bool Visible() const override { return c_->IsVisible(); }
  bool Toggle() override { return c_->Toggle(); }
  void Show() override { c_->Show(); }

 private:
  std::shared_ptr<hud::Controller> c_;
};

class DesktopHUD final : public HUDHost {
 public:
  std::shared_ptr<engine::HUDController> controller() override { return adapter_; }
  void start(bool visible) override { hud_->Start(visible); }
  void close() override { hud_->Close(); }

 private:
  std::shared_ptr<hud::Controller> hud_ = std::make_shared<hud::Controller>();
  // Must stay below hud_: members are initialised in declaration order, and the adapter copies
  // that pointer. The copy also keeps the controller alive for as long as the engine holds the
  // adapter, even after this object is gone.
  std::shared_ptr<engine::HUDController> adapter_ = std::make_shared<HUDControllerAdapter>(hud_);
};

}  // namespace

Shell desktopShell() {
  Shell s;
  s.handoff = std::make_shared<DesktopHandoff>();
  s.protocol = std::make_shared<DesktopProtocol>();
  s.window = std::make_shared<DesktopWindow>();
  s.tray = std::make_shared<DesktopTrayFactory>();
  s.makeHUD = [] { return std::make_shared<DesktopHUD>(); };
  s.checkForUpdate = [](updater::Manager& upd, const Ctx& ctx) {
    return upd.CheckNow(engine::updateRequestContext(ctx));
  };
  s.launchNewInstance = [](const std::string& exe, const std::vector<std::string>& args) -> Status {
    return updater::LaunchNewInstance(exe, args);
  };
  return s;
}

}  // namespace vt::app
