#pragma once

// The program's notification-area icon: a left click opens the control
// panel, a right click opens the menu, and balloons tell of updates. The
// icon lives on a thread of its own; every callback runs on a fresh task so
// a slow one never blocks the icon.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vt::tray {

// Each may be empty.
struct Callbacks {
  std::function<void()> OnOpenUI;        // left click, menu item 1001, balloon click without OnBalloonClick
  std::function<void()> OnBalloonClick;  // click on a balloon
  std::function<void()> OnToggleHUD;     // menu item 1002
  std::function<void()> OnCheckUpdate;   // menu item 1004
  std::function<void()> OnQuit;          // menu item 1003
};

inline constexpr int kMenuOpenUI = 1001;
inline constexpr int kMenuToggleHUD = 1002;
inline constexpr int kMenuQuit = 1003;
inline constexpr int kMenuCheckUpdate = 1004;

inline constexpr std::string_view kTrayTitle = "Vantorell";
inline constexpr std::string_view kTrayTip = "Vantorell (左键打开 · 右键菜单)";
inline constexpr std::string_view kMenuTitle = "Vantorell 菜单";

// Balloon fields in UTF-16 units, the terminator included.
inline constexpr std::size_t kBalloonTitleUnits = 64;
inline constexpr std::size_t kBalloonTextUnits = 256;
inline constexpr int kBalloonTimeoutMs = 10000;

// `text` up to its first NUL, cut to fit a field of `units` UTF-16 units
// with its terminator (at most units - 1 units of text). A character that
// needs a surrogate pair is dropped whole rather than split.
[[nodiscard]] std::string copyUTF16Bounded(std::size_t units, std::string_view text);

class Tray {
 public:
  struct Shared;
  // Shows the icon and waits until its window exists or was given up.
  // Without a desktop the tray has no window and does nothing; without a
  // system tray the icon appears when one starts.
  [[nodiscard]] static std::shared_ptr<Tray> Start(Callbacks cb);
  explicit Tray(std::shared_ptr<Shared> shared);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Whether the icon has a window (docked in a system tray or waiting for one).
  [[nodiscard]] bool HasWindow() const;
  // A balloon with `title` (63 units at most) and `text` (255 at most).
  void ShowBalloon(const std::string& title, const std::string& text);
  // Takes the icon down, waiting at most 1 s for its thread.
  void Close();

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vt::tray
