// A small always-on-top popup that never takes the keyboard focus, drawn
// with Cairo: the native HUD's window. Everything except OverlayMailbox is
// used by one thread only, the window's own; other threads reach it by
// posting messages to its mailbox.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <cairo.h>

#include "common/error.h"

namespace vt::platform {

struct OverlayRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const OverlayRect&) const = default;
};

// Where a press lands: on a control of the client area, or on the surface
// that drags the window.
enum class OverlayHit { Client, Caption };

// Messages to the window thread from any thread. Posting never blocks; once
// the window is gone posts are dropped.
class OverlayMailbox {
 public:
  struct State;
  explicit OverlayMailbox(std::shared_ptr<State> state);
  void post(int message);

 private:
  std::shared_ptr<State> state_;
};

class OverlayWindow;

// What the window thread hears, called from OverlayWindow::run.
class OverlayHandler {
 public:
  virtual ~OverlayHandler() = default;
  // Draws the whole client area into `cr`, an off-screen buffer copied to
  // the window in one step afterwards.
  virtual void paint(OverlayWindow& w, cairo_t* cr, int width, int height) = 0;
  virtual OverlayHit hitTest(OverlayWindow& w, int x, int y) = 0;
  // The left button went up over the client area after a press on a control.
  virtual void buttonUp(OverlayWindow& w, int x, int y) = 0;
  // The desktop's dpi changed; the handler decides whether to follow.
  virtual void dpiChanged(OverlayWindow& w, int dpi) = 0;
  // The window manager asks the window to close.
  virtual void closeRequested(OverlayWindow& w) = 0;
  virtual void message(OverlayWindow& w, int message) = 0;
};

struct OverlaySpec {
  std::string className;
  std::string title;
  OverlayRect rect;
};

class OverlayWindow {
 public:
  struct Impl;
  explicit OverlayWindow(std::unique_ptr<Impl> impl);
  ~OverlayWindow();
  OverlayWindow(const OverlayWindow&) = delete;
  OverlayWindow& operator=(const OverlayWindow&) = delete;

  [[nodiscard]] std::shared_ptr<OverlayMailbox> mailbox() const;
  // Whole-window opacity, 255 opaque (shown where the desktop composites).
  void setOpacity(std::uint8_t alpha);
  // Shows the window on top of the others without activating it.
  void show();
  void hide();
  // Puts the window back on top of the others.
  void raise();
  // Asks for a paint of the whole client area.
  void invalidate();
  // Resizes the window, and moves it when `move` is set.
  void place(const OverlayRect& r, bool move);
  // Size of the client area, position on the screen.
  [[nodiscard]] OverlayRect rect() const;
  // Destroys the window; run() returns afterwards.
  void destroy();
  // Dispatches events and messages until the window is destroyed or the desktop goes away.
  void run(OverlayHandler& handler);

 private:
  std::unique_ptr<Impl> impl_;
};

// A connection to the desktop, used by the window thread only.
class OverlayDisplay {
 public:
  struct Impl;
  // Fails when there is no graphical desktop to connect to.
  [[nodiscard]] static Result<std::unique_ptr<OverlayDisplay>> open();
  explicit OverlayDisplay(std::unique_ptr<Impl> impl);
  ~OverlayDisplay();
  OverlayDisplay(const OverlayDisplay&) = delete;
  OverlayDisplay& operator=(const OverlayDisplay&) = delete;

  // The desktop's dpi setting, when it has one.
  [[nodiscard]] std::optional<int> systemDPI() const;
  // The primary work area (the screen less panels), when the desktop publishes one.
  [[nodiscard]] std::optional<OverlayRect> workArea() const;
  [[nodiscard]] int screenWidth() const;
  [[nodiscard]] int screenHeight() const;
  // Creates the window hidden. The display must outlive it.
  [[nodiscard]] Result<std::unique_ptr<OverlayWindow>> createWindow(const OverlaySpec& spec);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vt::platform
