// Test support for overlay windows: a private virtual desktop and a second
// connection that looks at windows the way a user (or a window manager)
// would. Not used by the program itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/overlay_window.h"

namespace vt::platform {

// A headless X server (Xvfb) of our own, made the DISPLAY of this process
// while it lives. Fails with std::errc::no_such_file_or_directory when Xvfb
// is not installed, so tests can skip.
class VirtualDisplay {
 public:
  [[nodiscard]] static Result<std::unique_ptr<VirtualDisplay>> start(int width, int height);
  VirtualDisplay(int pid, std::string name, std::optional<std::string> previousDisplay);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  int pid_;
  std::string name_;
  std::optional<std::string> previous_;
};

struct ProbedWindow {
  unsigned long id = 0;
  OverlayRect rect;  // on the screen
  bool mapped = false;
  bool overrideRedirect = false;
  bool acceptsFocus = true;  // the input hint
  std::vector<std::string> netWmState;
  std::optional<std::uint32_t> opacity;
};

// A window below another than the root, as a tray embeds an icon.
struct EmbeddedWindow {
  unsigned long id = 0, parent = 0;
  OverlayRect screen;  // its place on the screen
  OverlayRect parentRect;  // the parent's, on the screen
  bool mapped = false;
};

class DesktopProbe {
 public:
  struct Impl;
  [[nodiscard]] static Result<std::unique_ptr<DesktopProbe>> open();
  explicit DesktopProbe(std::unique_ptr<Impl> impl);
  ~DesktopProbe();

  // The top-level window with this title.
  [[nodiscard]] std::optional<ProbedWindow> find(const std::string& title);
  // The window's pixels as 0xRRGGBB, row by row (it must be mapped).
  [[nodiscard]] Result<std::vector<std::uint32_t>> capture(unsigned long id, int width, int height);
  // Left-button press, moves and release as the window would get them, at
  // client points (screen points follow from the window's position).
  void press(unsigned long id, int x, int y, int button = 1);
  void drag(unsigned long id, int fromX, int fromY, int toX, int toY);
  void release(unsigned long id, int x, int y, int button = 1);
  // The window that has the keyboard focus (0 for none or the pointer root).
  [[nodiscard]] unsigned long focusedWindow();
  // Desktop settings the overlay reads.
  void setDesktopDPI(int dpi);
  void setWorkArea(const OverlayRect& r);
  // Publishes a window manager's check window, as a running window manager
  // does, so new overlays ask to be managed instead of placing themselves.
  void announceWindowManager();
  // Removes all three again, as on a bare X server.
  void resetDesktop();
  // Waits until the server has handled every request of this connection.
  void sync();
  // The window with this title anywhere below the top level.
  [[nodiscard]] std::optional<EmbeddedWindow> findEmbedded(const std::string& title);
  // The deepest mapped window at a point of the screen: where a click there lands.
  [[nodiscard]] unsigned long windowAt(int x, int y);
  // The owner of the screen's system tray selection, 0 while no tray runs.
  [[nodiscard]] unsigned long systemTrayOwner();
  // Maps a plain window of this probe's at `r`, on top of the others; a
  // popup (override-redirect) one stands for a menu. It lives as long as the probe.
  unsigned long openWindow(const OverlayRect& r, bool popup);
  // The top-level windows from the bottom of the stack to its top.
  [[nodiscard]] std::vector<unsigned long> stackingOrder();

 private:
  std::unique_ptr<Impl> impl_;
};

// A window manager's presence without its work: on a connection of its own
// it owns the screen's manager selection and publishes its check window, as
// a running manager does. Its end (quit or destruction) closes that
// connection without tidying the root, as a manager that dies does.
class WindowManagerStandIn {
 public:
  struct Impl;
  [[nodiscard]] static Result<std::unique_ptr<WindowManagerStandIn>> start();
  explicit WindowManagerStandIn(std::unique_ptr<Impl> impl);
  ~WindowManagerStandIn();
  void quit();

 private:
  std::unique_ptr<Impl> impl_;
};

// A system tray of our own: owns the screen's tray selection, announces it
// as a starting tray does, and records the dock requests and balloon
// messages that icons send it. It embeds nothing.
class SystemTrayOwner {
 public:
  struct Impl;
  struct Balloon {
    unsigned long icon = 0;
    long timeoutMs = 0;
    long id = 0;
    std::string text;  // the message's bytes
  };
  [[nodiscard]] static Result<std::unique_ptr<SystemTrayOwner>> claim();
  explicit SystemTrayOwner(std::unique_ptr<Impl> impl);
  ~SystemTrayOwner();
  // The icon window of the next dock request, or none within `timeoutMs`.
  [[nodiscard]] std::optional<unsigned long> waitDock(int timeoutMs);
  // The next complete balloon, or none within `timeoutMs`.
  [[nodiscard]] std::optional<Balloon> waitBalloon(int timeoutMs);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vt::platform
