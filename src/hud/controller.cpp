/*
 * Runs the HUD window on a thread of its own and lets other threads steer it. Controller methods
 * change the shared Core under its lock and post messages to the window's mailbox;
 * HUDWindowHandler turns these into window calls on the window thread and paints from a copy of
 * the state. Start launches runLoop and waits for ready, and Close waits for done, fired once
 * window and display are released. Controller and thread both own the Core, so it outlives
 * whichever ends first.
 */
#include "hud/controller.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "common/one_shot.h"
#include "hud/cairo_canvas.h"
#include "hud/geometry.h"
#include "hud/painter.h"
#include "platform/overlay_window.h"

namespace vt::hud {

// The lock guards the plain fields; ready and done are waited on without it.
struct Controller::Core {
  mutable std::shared_mutex mu;
  HUDState state;
  std::shared_ptr<platform::OverlayMailbox> window;  // none until created, for ever when that failed
  int dpi = kBaseDPI;
  bool visible = false;
  bool started = false;
  std::function<void()> onUserHide;
  OneShot ready;
  OneShot done;

  // Takes the mailbox under the lock but posts after releasing it. With no window only the flag
  // changes.
  void setVisible(bool v, int message) {
    std::shared_ptr<platform::OverlayMailbox> w;
    {
      std::unique_lock lock(mu);
      visible = v;
      w = window;
    }
    if (w) w->post(message);
  }
};

namespace {

// The controller most recently started. The window's handler looks it up on
// every event, like a window procedure finds its program's state; it has a
// mutex of its own, never held together with a controller's lock.
std::mutex gActiveMu;
// Weak, so the registration does not keep a Core alive; lookups can return null and the handler
// must cope.
std::weak_ptr<Controller::Core> gActive;

std::shared_ptr<Controller::Core> activeCore() {
  std::lock_guard lock(gActiveMu);
  return gActive.lock();
}

void setActive(const std::shared_ptr<Controller::Core>& core) {
  std::lock_guard lock(gActiveMu);
  gActive = core;
}

// Clears the entry only if it is still this controller's. One destroyed after another has started
// must not unregister the newer one.
void clearActive(const Controller::Core* core) {
  std::lock_guard lock(gActiveMu);
  if (gActive.lock().get() == core) gActive.reset();
}

int activeDPI(const std::shared_ptr<Controller::Core>& core) {
  if (!core) return kBaseDPI;
  std::shared_lock lock(core->mu);
  return core->dpi;
}

// The window procedure.
class HUDWindowHandler : public platform::OverlayHandler {
 public:
  // Copies state and dpi under the lock and paints without it, so a slow frame does not hold up
  // Update.
  void paint(platform::OverlayWindow&, cairo_t* cr, int width, int height) override {
    auto core = activeCore();
    if (!core) return;
    HUDState st;
    int dpi = kBaseDPI;
    {
      std::shared_lock lock(core->mu);
      st = core->state;
      dpi = core->dpi;
    }
    CairoCanvas canvas(cr);
    paintHUD(canvas, width, height, dpi, st);
  }

  // Everything outside the close box counts as caption, by which the window is dragged; the box
  // itself receives plain clicks.
  platform::OverlayHit hitTest(platform::OverlayWindow& w, int x, int y) override {
    const int dpi = activeDPI(activeCore());
    return onCloseBox(x, y, w.rect().width, dpi) ? platform::OverlayHit::Client : platform::OverlayHit::Caption;
  }

  // Acts on release and tests the position again, so pressing the box and letting go elsewhere
  // leaves the HUD open.
  void buttonUp(platform::OverlayWindow& w, int x, int y) override {
    auto core = activeCore();
    if (onCloseBox(x, y, w.rect().width, activeDPI(core))) userHide(w, core);
  }

  void closeRequested(platform::OverlayWindow& w) override { userHide(w, activeCore()); }

  void dpiChanged(platform::OverlayWindow& w, int dpi) override {
    auto core = activeCore();
    if (!acceptsDPIChange(dpi) || !core) return;
    {
      std::unique_lock lock(core->mu);
      // Stored before the window is resized, so the repaint that follows already uses the new dpi.
      core->dpi = dpi;
    }
    // The desktop suggests no position, so only the size follows.
    const DPIChangedPlacement p = computeDPIChangedHUDRect(std::nullopt, dpi);
    w.place({p.rect.x, p.rect.y, p.rect.width, p.rect.height}, p.hasPosition);
    w.raise();
    w.invalidate();
  }

  void message(platform::OverlayWindow& w, int message) override {
    switch (message) {
      case kMsgRepaint:
        w.raise();
        w.invalidate();
        break;
      case kMsgShow:
        w.show();
        w.raise();
        w.invalidate();
        break;
      case kMsgHide:
        w.hide();
        break;
      case kMsgClose:
        // Ends run() in runLoop, which then cleans up and fires done for Close.
        w.destroy();
        break;
      default:
        break;
    }
  }

 private:
  // With a controller, the hide goes through setVisible, so the flag changes too and the window is
  // hidden by the posted message. Without one the window is hidden directly.
  static void userHide(platform::OverlayWindow& w, const std::shared_ptr<Controller::Core>& core) {
    if (!core) {
      w.hide();
      return;
    }
    core->setVisible(false, kMsgHide);
    std::function<void()> notify;
    {
      std::shared_lock lock(core->mu);
      // Copied out and called without the lock, so the callback may call back into the controller
      // without deadlocking.
      notify = core->onUserHide;
    }
    if (notify) notify();
  }
};

// The window thread's whole life. If the display or the window cannot be had, window stays null
// and the thread ends early, leaving a controller that only keeps fields.
void runLoop(const std::shared_ptr<Controller::Core>& core, bool visible) {
  int dpi = kBaseDPI;
  std::unique_ptr<platform::OverlayDisplay> display;
  std::unique_ptr<platform::OverlayWindow> window;
  if (auto d = platform::OverlayDisplay::open()) {
    display = std::move(*d);
    dpi = acceptSystemDPI(display->systemDPI());
    std::optional<Rect> area;
    // From origin and size to edges: an area at 0,40 of 700 x 700 becomes right 700, bottom 740.
    if (auto wa = display->workArea()) area = Rect{wa->x, wa->y, wa->x + wa->width, wa->y + wa->height};
    const Placement p =
        computeInitialHUDRect(workAreaOrScreen(area, display->screenWidth(), display->screenHeight()), dpi);
    if (auto w = display->createWindow({kWindowClass, kWindowTitle, {p.x, p.y, p.width, p.height}})) {
      window = std::move(*w);
    }
  }
  {
    // Published before ready fires, so HasWindow and DPI are settled by the time Start returns.
    std::unique_lock lock(core->mu);
    if (window) core->window = window->mailbox();
    core->dpi = dpi;
  }
  core->ready.fire();
  if (!window) {
    core->done.fire();
    return;
  }
  window->setOpacity(kWindowAlpha);
  if (visible) {
    window->show();
    window->raise();
  }
  HUDWindowHandler handler;
  window->run(handler);
  // The window goes before the display that created it, and done fires last, so a waiting Close
  // finds both gone.
  window.reset();
  display.reset();
  core->done.fire();
}

}  // namespace

Controller::Controller() : core_(std::make_shared<Core>()) {}

// Close waits for a limited time, but the join does not: the destructor returns only when the
// thread has ended. A controller never started has no thread to join.
Controller::~Controller() {
  Close();
  clearActive(core_.get());
  if (thread_.joinable()) thread_.join();
}

void Controller::Start(bool visible) {
  {
    std::unique_lock lock(core_->mu);
    if (core_->started) return;
    core_->started = true;
    core_->visible = visible;
  }
  // Registered before the thread starts, so the window's first events already find this Core.
  setActive(core_);
  thread_ = std::jthread([core = core_, visible] { runLoop(core, visible); });
  core_->ready.wait();
}

bool Controller::IsVisible() const {
  std::shared_lock lock(core_->mu);
  return core_->visible;
}

void Controller::Show() { core_->setVisible(true, kMsgShow); }

void Controller::Hide() { core_->setVisible(false, kMsgHide); }

bool Controller::Toggle() {
  if (IsVisible()) {
    Hide();
    return false;
  }
  Show();
  return true;
}

void Controller::Update(const HUDState& st) {
  std::shared_ptr<platform::OverlayMailbox> w;
  bool visible = false;
  {
    std::unique_lock lock(core_->mu);
    core_->state = st;
    w = core_->window;
    visible = core_->visible;
  }
  // A repaint skipped while hidden loses nothing, since kMsgShow invalidates the window and the
  // state is already stored.
  if (w && visible) w->post(kMsgRepaint);
}

void Controller::Close() {
  std::shared_ptr<platform::OverlayMailbox> w;
  {
    std::shared_lock lock(core_->mu);
    w = core_->window;
  }
  if (!w) return;
  w->post(kMsgClose);
  // On a second Close done has already fired, so this returns at once.
  core_->done.waitFor(std::chrono::seconds(1));
}

void Controller::SetOnUserHide(std::function<void()> fn) {
  std::unique_lock lock(core_->mu);
  core_->onUserHide = std::move(fn);
}

HUDState Controller::State() const {
  std::shared_lock lock(core_->mu);
  return core_->state;
}

int Controller::DPI() const {
  std::shared_lock lock(core_->mu);
  return core_->dpi;
}

bool Controller::HasWindow() const {
  std::shared_lock lock(core_->mu);
  return core_->window != nullptr;
}

}  // namespace vt::hud
