#pragma once

// A notification-area icon with a popup menu and balloon messages, over the
// freedesktop system tray protocol on X11 (the icon is a small window that
// the tray embeds). Everything except the mailbox is used by one thread
// only, the icon's own.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/overlay_window.h"

namespace vt::platform {

struct TrayMenuItem {
  int id = 0;  // 0: a separator
  std::string text;
};

struct TrayIconSpec {
  std::string title;      // the icon window's name
  std::string tooltip;    // the name trays show on hover
  std::string menuTitle;  // the popup menu window's name
  std::vector<TrayMenuItem> menu;
};

// What the icon thread hears, called from TrayIcon::run.
class TrayIconHandler {
 public:
  virtual ~TrayIconHandler() = default;
  virtual void clicked() = 0;  // left click on the icon
  virtual void menuChosen(int id) = 0;
  // The protocol reports no click on a balloon: a left click on the icon
  // while a balloon still shows stands for it.
  virtual void messageClicked() = 0;
};

// Requests to the icon thread from any thread; dropped once the icon is gone.
class TrayMailbox {
 public:
  struct State;
  explicit TrayMailbox(std::shared_ptr<State> state);
  void showMessage(const std::string& title, const std::string& text, std::chrono::milliseconds timeout);
  // Ends TrayIcon::run.
  void close();

 private:
  std::shared_ptr<State> state_;
};

class TrayIcon {
 public:
  struct Impl;
  // Connects to the desktop, creates the icon window and asks the tray to
  // dock it; without a system tray the icon docks once one starts. Fails
  // when there is no desktop.
  [[nodiscard]] static Result<std::unique_ptr<TrayIcon>> open(const TrayIconSpec& spec);
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  [[nodiscard]] std::shared_ptr<TrayMailbox> mailbox() const;
  // Serves clicks, the menu and balloons until the mailbox closes or the
  // desktop goes away; docks again whenever a system tray (re)starts.
  void run(TrayIconHandler& handler);

 private:
  std::unique_ptr<Impl> impl_;
};

// Where the menu's item `index` lies within the menu window.
[[nodiscard]] OverlayRect trayMenuItemRect(const std::vector<TrayMenuItem>& items, std::size_t index);

}  // namespace vt::platform
