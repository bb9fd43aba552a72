#include "app/shell.h"

namespace vt::app {
namespace {

class NoHandoff final : public InstanceHandoff {
 public:
  bool tryHandoffToRunningInstance(const HandoffRequest&) override { return false; }
  void writeRuntimeMeta(int) override {}
  void removeRuntimeMetaIfOwned() override {}
};

class NoProtocol final : public ProtocolRegistrar {
 public:
  Status registerVantorellProtocol() override {
    return fail("本版本尚不支持在此系统上注册链接协议");
  }
};

class NoWindow final : public AppWindow {
 public:
  void openAppWindow(const std::string&) override {}
};

class NoTray final : public TrayFactory {
 public:
  std::shared_ptr<Tray> start(TrayCallbacks) override { return nullptr; }
};

// The controller remembers the visibility the panel asks for; no window shows it.
class NoHUDWindow final : public HUDHost {
 public:
  std::shared_ptr<engine::HUDController> controller() override { return ctrl_; }
  void start(bool) override {}
  void close() override {}

 private:
  std::shared_ptr<engine::HUDController> ctrl_ = std::make_shared<engine::IdleHUDController>();
};

}  // namespace

Shell nullShell() {
  Shell s;
  s.handoff = std::make_shared<NoHandoff>();
  s.protocol = std::make_shared<NoProtocol>();
  s.window = std::make_shared<NoWindow>();
  s.tray = std::make_shared<NoTray>();
  s.makeHUD = [] { return std::make_shared<NoHUDWindow>(); };
  s.checkForUpdate = [](engine::UpdateManager& upd, const Ctx&) {
    engine::UpdateSnapshot snap = upd.Snapshot();
    snap.Phase = "error";
    snap.Error = "本版本尚未接入更新服务";
    return snap;
  };
  s.launchNewInstance = [](const std::string&, const std::vector<std::string>&) -> Status {
    return fail("本版本尚未接入更新服务，无法重启到新版本");
  };
  return s;
}

}  // namespace vt::app
