// The native HUD's thread-safe front. The engine hands it every new state;
// the entry point starts and closes it. The window lives on a thread of its
// own that makes every window call; other threads change fields under the
// lock and post a message to that thread.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "hud/state.h"

namespace vt::hud {

// Private messages to the window thread.
enum HUDMessage : int {
  kMsgRepaint = 0x8001,
  kMsgShow = 0x8002,
  kMsgHide = 0x8003,
  kMsgClose = 0x8004,
};

inline constexpr const char* kWindowClass = "VantorellHUDWindow";
inline constexpr const char* kWindowTitle = "Vantorell HUD";
inline constexpr int kWindowAlpha = 232;

class Controller {
 public:
  // dpi 96, not started, hidden. A controller that is never started keeps
  // taking Update, Show and Hide; they only change its fields.
  Controller();
  // Closes the window and joins its thread.
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Creates the window (shown when `visible`) and waits until that was tried.
  // Later calls do nothing. Without a desktop the controller stays windowless.
  void Start(bool visible);
  [[nodiscard]] bool IsVisible() const;
  void Show();
  void Hide();
  // Not one atomic step: two toggles at once may both show.
  bool Toggle();
  // Keeps a copy; repaints only a visible window. A hidden HUD paints the
  // newest state when shown.
  void Update(const HUDState& st);
  // Destroys the window and waits for its thread at most 1 s.
  void Close();

  // Called on the HUD thread after the user hid the HUD with its close box,
  // so the owner can announce that the HUD's visibility changed.
  void SetOnUserHide(std::function<void()> fn);

  // What the window paints next, and at what dpi.
  [[nodiscard]] HUDState State() const;
  [[nodiscard]] int DPI() const;
  // Whether a window exists.
  [[nodiscard]] bool HasWindow() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::jthread thread_;
};

}  // namespace vt::hud
