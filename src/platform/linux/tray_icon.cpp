// The tray icon on Xlib. Only the icon thread touches the Display; the
// mailbox wakes it through an eventfd polled beside the X connection.

#include "platform/tray_icon.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace vt::platform {

// ---- mailbox ---------------------------------------------------------------

namespace {

// Either a message to show or, with close set, the order to end run(); the other fields are then
// unused.
struct Request {
  bool close = false;
  std::string title, text;
  std::chrono::milliseconds timeout{0};
};

constexpr long kDockRequest = 0;    // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kBeginMessage = 1;   // SYSTEM_TRAY_BEGIN_MESSAGE
constexpr int kIconSize = 24;
constexpr int kMenuWidth = 300, kMenuRow = 30, kMenuSeparator = 9, kMenuPad = 4;

}  // namespace

// The queue between any thread and the icon thread. It is held by shared_ptr, so a mailbox may
// outlive its icon; after shut() its requests are dropped.
struct TrayMailbox::State {
  std::mutex mu;
  std::deque<Request> queue;
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  bool closed = false;

  ~State() {
    if (fd >= 0) ::close(fd);
  }

  void push(Request r) {
    std::lock_guard lock(mu);
    if (closed || fd < 0) return;
    // The request is queued before the eventfd is written, both under the lock, so a wake-up
    // always finds its request.
    queue.push_back(std::move(r));
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  }

  std::deque<Request> take() {
    std::lock_guard lock(mu);
    std::uint64_t n = 0;
    if (fd >= 0) {
      // One read resets the counter however many requests raised it, which is enough because the
      // whole queue is taken at once.
      [[maybe_unused]] ssize_t r = ::read(fd, &n, sizeof n);
    }
    return std::exchange(queue, {});
  }

  void shut() {
    std::lock_guard lock(mu);
    closed = true;
    queue.clear();
  }
};

TrayMailbox::TrayMailbox(std::shared_ptr<State> state) : state_(std::move(state)) {}

void TrayMailbox::showMessage(const std::string& title, const std::string& text, std::chrono::milliseconds timeout) {
  state_->push(Request{false, title, text, timeout});
}

void TrayMailbox::close() { state_->push(Request{true, {}, {}, {}}); }

// ---- layout --------------------------------------------------------------------

OverlayRect trayMenuItemRect(const std::vector<TrayMenuItem>& items, std::size_t index) {
  // Adds up the rows above index. For ids 5, 0, 7 the rows start at 4, 34 and 43 with heights 30,
  // 9 and 30. An index past the end gives the bottom edge, 73, with no height, and menuHeight adds
  // the padding to get 77.
  int y = kMenuPad;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const int h = items[i].id == 0 ? kMenuSeparator : kMenuRow;
    if (i == index) return {0, y, kMenuWidth, h};
    y += h;
  }
  return {0, y, kMenuWidth, 0};
}

namespace {

int menuHeight(const std::vector<TrayMenuItem>& items) {
  const OverlayRect end = trayMenuItemRect(items, items.size());
  return end.y + kMenuPad;
}

// Xlib's default handler ends the program; returning from this one lets it go on.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// Sets the name twice: XStoreName for old readers, and the UTF-8 property for names outside
// Latin-1.
void setName(Display* d, Window w, Atom netWmName, Atom utf8, const std::string& name) {
  XStoreName(d, w, name.c_str());
  XChangeProperty(d, w, netWmName, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(name.data()),
                  static_cast<int>(name.size()));
}

}  // namespace

// ---- icon ----------------------------------------------------------------------

struct TrayIcon::Impl {
  Display* dpy = nullptr;
  // Set when the X connection is lost. After that no drawing or window call may be made on dpy.
  bool dead = false;
  TrayIconSpec spec;
  Atom selection = None, manager = None, opcode = None, messageData = None, xembedInfo = None, netWmName = None,
       utf8 = None;
  // 0 while no tray is running; the icon then exists but is not docked.
  Window trayOwner = 0;
  Window icon = 0;
  // The size the tray last gave the icon, which may differ from the one asked for.
  int iconW = kIconSize, iconH = kIconSize;
  Window menu = 0;
  // Index into spec.menu of the highlighted row, or -1 for none.
  int hovered = -1;
  long nextMessageID = 1;
  // Until this moment a left click on the icon counts as a click on the message.
  std::chrono::steady_clock::time_point balloonUntil{};
  // Must stay declared before mailbox, whose initializer uses it.
  std::shared_ptr<TrayMailbox::State> mailState = std::make_shared<TrayMailbox::State>();
  std::shared_ptr<TrayMailbox> mailbox = std::make_shared<TrayMailbox>(mailState);

  ~Impl() {
    // Comes first so that no sender can queue a request for an icon that is going away.
    mailState->shut();
    if (dpy) {
      if (!dead) {
        closeMenu();
        if (icon) XDestroyWindow(dpy, icon);
        XFlush(dpy);
      }
      XCloseDisplay(dpy);
    }
  }

  Window findOwner() {
    Window w = XGetSelectionOwner(dpy, selection);
    // Asks for the tray window's DestroyNotify, by which dispatch learns that the tray has gone.
    if (w != 0) XSelectInput(dpy, w, StructureNotifyMask);
    return w;
  }

  // Makes the window and its properties but does not map or dock it. It also runs again when a
  // dying tray has destroyed the icon, so it must set up everything from spec.
  bool createIcon() {
    XSetWindowAttributes attrs{};
    attrs.background_pixel = 0;
    attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    icon = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, kIconSize, kIconSize, 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWBackPixel | CWEventMask, &attrs);
    if (icon == 0) return false;
    setName(dpy, icon, netWmName, utf8, spec.tooltip.empty() ? spec.title : spec.tooltip);
    std::string res = "vantorell", cls = spec.title;
    XClassHint hint{res.data(), cls.data()};
    XSetClassHint(dpy, icon, &hint);
    // Xlib takes format 32 data as an array of long, even where long has 64 bits.
    const long info[2] = {0 /* XEmbed version */, 1 /* XEMBED_MAPPED */};
    XChangeProperty(dpy, icon, xembedInfo, xembedInfo, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(info), 2);
    // Trays size an embedded icon from its hints; without them a GTK tray
    // gives it a single pixel of width. Whatever size the tray then gives,
    // the icon paints itself to fit.
    XSizeHints size{};
    size.flags = PSize | PMinSize | PBaseSize;
    size.width = size.min_width = size.base_width = kIconSize;
    size.height = size.min_height = size.base_height = kIconSize;
    XSetWMNormalHints(dpy, icon, &size);
    // A new window starts at the default size, whatever the last tray had given the old one.
    iconW = iconH = kIconSize;
    return true;
  }

  // Sends one tray opcode message. A dock request names the tray's window as its subject, while a
  // balloon message names the icon.
  void sendToTray(long op, long a, long b, long c) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = op == kDockRequest ? trayOwner : icon;
    ev.xclient.message_type = opcode;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = op;
    ev.xclient.data.l[2] = a;
    ev.xclient.data.l[3] = b;
    ev.xclient.data.l[4] = c;
    XSendEvent(dpy, trayOwner, False, NoEventMask, &ev);
  }

  void dock() {
    // Does nothing without a tray; the tray's later announcement brings dispatch back here.
    if (trayOwner != 0 && icon != 0) sendToTray(kDockRequest, static_cast<long>(icon), 0, 0);
    XFlush(dpy);
  }

  // Announces the length first, then sends the text in pieces of 20 bytes, the most one client
  // message holds. A title of 10 bytes and a text of 34 make 45 with the newline, sent as 20, 20
  // and 5. Without a tray the message is dropped, not kept for later.
  void showMessage(const Request& r) {
    if (trayOwner == 0 || icon == 0) return;
    std::string bytes = r.title;
    // The newline is added only between two parts, so a text without a title does not begin with
    // an empty line.
    if (!r.text.empty()) bytes += (bytes.empty() ? "" : "\n") + r.text;
    const long id = nextMessageID++;
    sendToTray(kBeginMessage, static_cast<long>(r.timeout.count()), static_cast<long>(bytes.size()), id);
    for (std::size_t off = 0; off < bytes.size(); off += 20) {
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = icon;
      ev.xclient.message_type = messageData;
      ev.xclient.format = 8;
      std::memcpy(ev.xclient.data.b, bytes.data() + off, std::min<std::size_t>(20, bytes.size() - off));
      XSendEvent(dpy, trayOwner, False, NoEventMask, &ev);
    }
    XFlush(dpy);
    balloonUntil = std::chrono::steady_clock::now() + r.timeout;
  }

  void paintIcon() {
    cairo_surface_t* s = cairo_xlib_surface_create(dpy, icon, DefaultVisual(dpy, DefaultScreen(dpy)), iconW, iconH);
    cairo_t* cr = cairo_create(s);
    const double size = std::min(iconW, iconH);
    // Centres a square drawing in whatever shape the tray gives: in a window of 40 by 24, size is
    // 24, x0 is 8 and y0 is 0.
    const double x0 = (iconW - size) / 2, y0 = (iconH - size) / 2;
    cairo_set_source_rgb(cr, 0.09, 0.10, 0.13);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.86, 0.68, 0.30);
    cairo_arc(cr, x0 + size / 2, y0 + size / 2, size * 0.45, 0, 6.2832);
    cairo_fill(cr);
    // A "V" drawn as two strokes keeps the icon free of font lookups.
    cairo_set_source_rgb(cr, 0.09, 0.10, 0.13);
    cairo_set_line_width(cr, std::max(2.0, size * 0.12));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, x0 + size * 0.30, y0 + size * 0.30);
    cairo_line_to(cr, x0 + size * 0.50, y0 + size * 0.72);
    cairo_line_to(cr, x0 + size * 0.70, y0 + size * 0.30);
    cairo_stroke(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }

  // ---- menu ----

  void openMenu() {
    // A second right click replaces the menu, so the old window and its grabs must go first.
    closeMenu();
    Window root = 0, child = 0;
    int px = 0, py = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &px, &py, &wx, &wy, &mask);
    const int h = menuHeight(spec.menu);
    const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
    // Keeps the right edge on the screen: on 1920 pixels a pointer at 1800 puts the menu at 1620.
    // The inner max keeps the upper bound from falling below 0 on a screen narrower than the menu,
    // which clamp does not allow.
    const int x = std::clamp(px, 0, std::max(0, sw - kMenuWidth));
    // Opens upward when there is no room below, as with a tray at the bottom: with a height of 77
    // on 1080 pixels, a pointer at 1060 gives 983.
    const int y = py + h > sh ? std::max(0, py - h) : py;
    XSetWindowAttributes attrs{};
    // Keeps the window manager from moving, framing or focusing the menu.
    attrs.override_redirect = True;
    attrs.background_pixel = 0;
    attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                       LeaveWindowMask;
    menu = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, kMenuWidth, static_cast<unsigned>(h), 0, CopyFromParent,
                         InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
    if (menu == 0) return;
    setName(dpy, menu, netWmName, utf8, spec.menuTitle);
    hovered = -1;
    XMapRaised(dpy, menu);
    // Clicks anywhere else land here too, so the menu closes like a real one.
    XGrabPointer(dpy, menu, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                 GrabModeAsync, None, None, CurrentTime);
    XGrabKeyboard(dpy, menu, True, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(dpy, False);
  }

  void closeMenu() {
    // Callers need not check whether a menu is open; the destructor and openMenu call this either
    // way.
    if (menu == 0) return;
    // The grabs are released here and flushed below, so the desktop gets its pointer and keyboard
    // back at once.
    XUngrabPointer(dpy, CurrentTime);
    XUngrabKeyboard(dpy, CurrentTime);
    XDestroyWindow(dpy, menu);
    XFlush(dpy);
    menu = 0;
  }

  // Gives the index of a selectable item. Separators, the padding and points outside give -1, the
  // same value hovered uses for none.
  int itemAt(int x, int y) const {
    if (x < 0 || x >= kMenuWidth) return -1;
    for (std::size_t i = 0; i < spec.menu.size(); ++i) {
      const OverlayRect r = trayMenuItemRect(spec.menu, i);
      if (y >= r.y && y < r.y + r.height) return spec.menu[i].id == 0 ? -1 : static_cast<int>(i);
    }
    return -1;
  }

  // Draws the whole menu each time, background first, so a highlight that has moved on is wiped
  // without any record of where it was.
  void paintMenu() {
    const int h = menuHeight(spec.menu);
    cairo_surface_t* s = cairo_xlib_surface_create(dpy, menu, DefaultVisual(dpy, DefaultScreen(dpy)), kMenuWidth, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.12, 0.13, 0.16);
    cairo_paint(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK SC, sans-serif 10");
    pango_layout_set_font_description(layout, font);
    for (std::size_t i = 0; i < spec.menu.size(); ++i) {
      const OverlayRect r = trayMenuItemRect(spec.menu, i);
      if (spec.menu[i].id == 0) {
        cairo_set_source_rgb(cr, 0.30, 0.32, 0.36);
        cairo_rectangle(cr, 8, r.y + r.height / 2.0, kMenuWidth - 16, 1);
        cairo_fill(cr);
        continue;
      }
      if (static_cast<int>(i) == hovered) {
        cairo_set_source_rgb(cr, 0.22, 0.30, 0.45);
        cairo_rectangle(cr, 2, r.y, kMenuWidth - 4, r.height);
        cairo_fill(cr);
      }
      pango_layout_set_text(layout, spec.menu[i].text.c_str(), -1);
      int tw = 0, th = 0;
      pango_layout_get_pixel_size(layout, &tw, &th);
      cairo_set_source_rgb(cr, 0.92, 0.92, 0.94);
      // Centres the text in its row by its measured height, which depends on the font found.
      cairo_move_to(cr, 14, r.y + (r.height - th) / 2.0);
      pango_cairo_show_layout(cr, layout);
    }
    cairo_set_source_rgb(cr, 0.34, 0.36, 0.42);
    cairo_set_line_width(cr, 1);
    // The half-pixel offset puts a line of width 1 exactly on one row of pixels instead of
    // blurring it over two.
    cairo_rectangle(cr, 0.5, 0.5, kMenuWidth - 1, h - 1);
    cairo_stroke(cr);
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }

  // ---- events ----

  void dispatch(TrayIconHandler& h, XEvent& ev) {
    switch (ev.type) {
      case Expose:
        // count tells how many Expose events still follow for the window; painting on the last one
        // avoids repeated full draws.
        if (ev.xexpose.count != 0) break;
        if (ev.xexpose.window == icon) paintIcon();
        if (menu != 0 && ev.xexpose.window == menu) paintMenu();
        break;
      case ConfigureNotify:
        if (ev.xconfigure.window == icon && (ev.xconfigure.width != iconW || ev.xconfigure.height != iconH)) {
          iconW = std::max(1, ev.xconfigure.width);
          iconH = std::max(1, ev.xconfigure.height);
          paintIcon();  // a smaller window sends no Expose, yet the drawing must move to its new centre
        }
        break;
      case DestroyNotify:
        if (ev.xdestroywindow.window == trayOwner) {
          trayOwner = 0;  // wait for the next tray's announcement
        } else if (ev.xdestroywindow.window == icon) {
          // A tray that dies takes its embedded windows along.
          icon = 0;
          if (createIcon()) {
            // The tray may already have a successor whose announcement was missed, so the owner is
            // looked up again. If there is none, dock does nothing until one appears.
            trayOwner = findOwner();
            dock();
          }
        }
        break;
      case ClientMessage:
        // A MANAGER message can concern any selection, so the second field must name our tray
        // selection; the third is the new owner's window.
        if (ev.xclient.message_type == manager && static_cast<Atom>(ev.xclient.data.l[1]) == selection) {
          trayOwner = static_cast<Window>(ev.xclient.data.l[2]);
          XSelectInput(dpy, trayOwner, StructureNotifyMask);
          dock();
        }
        break;
      case ButtonPress:
        // The grab reports presses outside our windows relative to the menu, so a coordinate
        // beyond its edges means a click elsewhere.
        if (menu != 0 && ev.xbutton.window == menu &&
            (ev.xbutton.x < 0 || ev.xbutton.y < 0 || ev.xbutton.x >= kMenuWidth ||
             ev.xbutton.y >= menuHeight(spec.menu))) {
          closeMenu();
        }
        break;
      case ButtonRelease:
        if (menu != 0 && ev.xbutton.window == menu) {
          const int i = itemAt(ev.xbutton.x, ev.xbutton.y);
          // A release on a separator or on the padding leaves the menu open.
          if (i >= 0) {
            const int id = spec.menu[static_cast<std::size_t>(i)].id;
            // Closing first releases the grabs before the handler runs; a slow handler would
            // otherwise leave the desktop unable to take input.
            closeMenu();
            h.menuChosen(id);
          }
        } else if (ev.xbutton.window == icon) {
          if (ev.xbutton.button == Button1) {
            if (std::chrono::steady_clock::now() < balloonUntil) {
              // A message takes one click; the next one counts as a plain click on the icon even
              // within the timeout.
              balloonUntil = {};
              h.messageClicked();
            } else {
              h.clicked();
            }
          } else if (ev.xbutton.button == Button3) {
            openMenu();
          }
        }
        break;
      case MotionNotify:
        if (menu != 0 && ev.xmotion.window == menu) {
          const int i = itemAt(ev.xmotion.x, ev.xmotion.y);
          // Motion events come in large numbers, so the menu is redrawn only when the highlighted
          // row changes.
          if (i != hovered) {
            hovered = i;
            paintMenu();
          }
        }
        break;
      case KeyPress:
        if (menu != 0 && XLookupKeysym(&ev.xkey, 0) == XK_Escape) closeMenu();
        break;
      default:
        break;
    }
  }
};

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIcon::~TrayIcon() = default;

// Connects to the display and creates the icon even if no tray is running. Every early return
// destroys impl, which closes the display again.
Result<std::unique_ptr<TrayIcon>> TrayIcon::open(const TrayIconSpec& spec) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return fail("没有图形桌面 (DISPLAY 未设置)");
  auto impl = std::make_unique<Impl>();
  impl->spec = spec;
  impl->dpy = XOpenDisplay(nullptr);
  if (impl->dpy == nullptr) return fail(std::string("无法连接图形桌面 ") + name);
  Display* d = impl->dpy;
  // A vanished window must never take the program down; a lost connection ends run().
  XSetErrorHandler(ignoreXError);
  // The default action on a lost connection is to exit the program. The pointer handed over stays
  // valid when impl moves into the TrayIcon, because only its owner changes.
  XSetIOErrorExitHandler(
      d, [](Display*, void* data) { static_cast<Impl*>(data)->dead = true; }, impl.get());
  if (impl->mailState->fd < 0) return fail(Error("无法创建托盘唤醒句柄", std::error_code(errno, std::generic_category())));

  // Each screen has its own tray selection; screen 0 gives "_NET_SYSTEM_TRAY_S0".
  const std::string sel = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
  impl->selection = XInternAtom(d, sel.c_str(), False);
  impl->manager = XInternAtom(d, "MANAGER", False);
  impl->opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  impl->messageData = XInternAtom(d, "_NET_SYSTEM_TRAY_MESSAGE_DATA", False);
  impl->xembedInfo = XInternAtom(d, "_XEMBED_INFO", False);
  impl->netWmName = XInternAtom(d, "_NET_WM_NAME", False);
  impl->utf8 = XInternAtom(d, "UTF8_STRING", False);

  // A tray that starts later (or again) announces itself on the root window;
  // until then the icon waits undocked and unseen.
  XSelectInput(d, DefaultRootWindow(d), StructureNotifyMask);
  XGrabServer(d);  // the owner must not vanish between the look-up and the selection of its events
  impl->trayOwner = impl->findOwner();
  XUngrabServer(d);
  if (!impl->createIcon()) return fail("无法创建托盘图标窗口");
  impl->dock();
  XSync(d, False);
  return std::make_unique<TrayIcon>(std::move(impl));
}

std::shared_ptr<TrayMailbox> TrayIcon::mailbox() const { return impl_->mailbox; }

// Handles X events and mailbox requests on the calling thread until a close request arrives or the
// connection is lost. Handler calls are made from here too, so a handler that blocks also stops
// the icon from repainting.
void TrayIcon::run(TrayIconHandler& handler) {
  Impl& t = *impl_;
  const int xfd = ConnectionNumber(t.dpy);
  bool closing = false;
  while (!closing && !t.dead) {
    // Empties Xlib's own queue, which may hold events that poll on the socket can no longer see.
    while (!t.dead && XPending(t.dpy) > 0) {
      XEvent ev;
      XNextEvent(t.dpy, &ev);
      t.dispatch(handler, ev);
    }
    for (const Request& r : t.mailState->take()) {
      if (r.close) {
        // Requests queued behind a close are dropped.
        closing = true;
        break;
      }
      if (!t.dead) t.showMessage(r);
    }
    if (closing || t.dead) break;
    XFlush(t.dpy);
    // Flushing may have read new events into Xlib's queue; sleeping now would leave them waiting
    // for unrelated traffic.
    if (XPending(t.dpy) > 0) continue;
    pollfd fds[2] = {{xfd, POLLIN, 0}, {t.mailState->fd, POLLIN, 0}};
    // Sleeps without a timeout: either the X socket or the mailbox's eventfd ends it. A signal
    // only leads to another round.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents & (POLLERR | POLLHUP)) break;
  }
  // From here on senders find the mailbox closed, so their requests do not pile up unread.
  t.mailState->shut();
}

}  // namespace vt::platform
