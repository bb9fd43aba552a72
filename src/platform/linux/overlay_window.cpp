// The overlay window on Xlib. Only the window thread touches the Display;
// the mailbox wakes it through an eventfd polled beside the X connection.

#include "platform/overlay_window.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <cairo-xlib.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

namespace vt::platform {

// ---- mailbox ---------------------------------------------------------------

struct OverlayMailbox::State {
  std::mutex mu;
  std::deque<int> queue;
  int fd = -1;
  bool closed = false;

  State() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~State() {
    if (fd >= 0) ::close(fd);
  }

  std::deque<int> take() {
    std::lock_guard lock(mu);
    std::uint64_t n = 0;
    if (fd >= 0) {
      [[maybe_unused]] ssize_t r = ::read(fd, &n, sizeof n);
    }
    return std::exchange(queue, {});
  }

  void close() {
    std::lock_guard lock(mu);
    closed = true;
    queue.clear();
  }
};

OverlayMailbox::OverlayMailbox(std::shared_ptr<State> state) : state_(std::move(state)) {}

void OverlayMailbox::post(int message) {
  std::lock_guard lock(state_->mu);
  if (state_->closed || state_->fd < 0) return;
  state_->queue.push_back(message);
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t r = ::write(state_->fd, &one, sizeof one);
}

// ---- X errors ----------------------------------------------------------------

namespace {

// Xlib's default handlers end the process; a HUD must never take the program
// down with it. Protocol errors (a window that vanished) are ignored; a lost
// connection marks the display dead so the loop ends.
int ignoreXError(Display*, XErrorEvent*) { return 0; }
// Xlib's own handler exits; ours returns, so the display's exit handler runs instead.
int lostConnection(Display*) { return 0; }

std::atomic<bool> gHandlersInstalled{false};

void installErrorHandlers() {
  if (!gHandlersInstalled.exchange(true)) {
    XSetErrorHandler(ignoreXError);
    XSetIOErrorHandler(lostConnection);
  }
}

struct Atoms {
  Atom netWmState, above, skipTaskbar, skipPager, netWmName, utf8String, windowType, typeUtility, opacity,
      motifHints, userTime, protocols, deleteWindow, workArea, currentDesktop, wmCheck, resourceManager;

  explicit Atoms(Display* d) {
    auto a = [d](const char* name) { return XInternAtom(d, name, False); };
    netWmState = a("_NET_WM_STATE");
    above = a("_NET_WM_STATE_ABOVE");
    skipTaskbar = a("_NET_WM_STATE_SKIP_TASKBAR");
    skipPager = a("_NET_WM_STATE_SKIP_PAGER");
    netWmName = a("_NET_WM_NAME");
    utf8String = a("UTF8_STRING");
    windowType = a("_NET_WM_WINDOW_TYPE");
    typeUtility = a("_NET_WM_WINDOW_TYPE_UTILITY");
    opacity = a("_NET_WM_WINDOW_OPACITY");
    motifHints = a("_MOTIF_WM_HINTS");
    userTime = a("_NET_WM_USER_TIME");
    protocols = a("WM_PROTOCOLS");
    deleteWindow = a("WM_DELETE_WINDOW");
    workArea = a("_NET_WORKAREA");
    currentDesktop = a("_NET_CURRENT_DESKTOP");
    wmCheck = a("_NET_SUPPORTING_WM_CHECK");
    resourceManager = a("RESOURCE_MANAGER");
  }
};

// A window property as bytes (format 8) or longs (format 32, as Xlib hands them).
struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;
  std::vector<long> longs;
};

std::optional<Property> readProperty(Display* d, Window w, Atom name, Atom type) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, name, 0, 1 << 20, False, type, &actualType, &actualFormat, &count, &after,
                         &data) != Success ||
      actualType == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  Property p;
  p.type = actualType;
  p.format = actualFormat;
  if (actualFormat == 8) {
    p.bytes.assign(data, data + count);
  } else if (actualFormat == 32) {
    const long* l = reinterpret_cast<const long*>(data);
    p.longs.assign(l, l + count);
  }
  XFree(data);
  return p;
}

// The dpi in the desktop's resource database ("Xft.dpi: 144"), read from the
// root window every time so a change made after we connected is seen.
std::optional<int> readResourceDPI(Display* d, const Atoms& atoms) {
  auto p = readProperty(d, DefaultRootWindow(d), atoms.resourceManager, XA_STRING);
  if (!p || p->format != 8) return std::nullopt;
  std::string_view db(reinterpret_cast<const char*>(p->bytes.data()), p->bytes.size());
  while (!db.empty()) {
    std::size_t end = db.find('\n');
    std::string_view line = db.substr(0, end);
    db = end == std::string_view::npos ? std::string_view() : db.substr(end + 1);
    constexpr std::string_view key = "Xft.dpi:";
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    double v = 0;
    auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
    if (ec != std::errc() || !std::isfinite(v) || v <= 0 || v > 100000) return std::nullopt;
    return static_cast<int>(std::lround(v));
  }
  return std::nullopt;
}

// A window manager publishes a check window that names itself; the root
// names it as long as the manager runs.
Window namedCheckWindow(Display* d, const Atoms& atoms) {
  auto p = readProperty(d, DefaultRootWindow(d), atoms.wmCheck, XA_WINDOW);
  if (!p || p->longs.empty()) return 0;
  return static_cast<Window>(p->longs[0]);
}

bool namesItself(Display* d, const Atoms& atoms, Window check) {
  if (check == 0) return false;
  auto self = readProperty(d, check, atoms.wmCheck, XA_WINDOW);
  return self && !self->longs.empty() && static_cast<Window>(self->longs[0]) == check;
}

void sendNetWmState(Display* d, const Atoms& atoms, Window w, bool add, Atom a1, Atom a2) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atoms.netWmState;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = add ? 1 : 0;
  ev.xclient.data.l[1] = static_cast<long>(a1);
  ev.xclient.data.l[2] = static_cast<long>(a2);
  ev.xclient.data.l[3] = 1;  // from a normal application
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

}  // namespace

// ---- display -------------------------------------------------------------------

struct OverlayDisplay::Impl {
  Display* dpy = nullptr;
  std::unique_ptr<Atoms> atoms;
  bool dead = false;  // the connection broke; Xlib calls are no-ops from then on
  ~Impl() {
    if (dpy) XCloseDisplay(dpy);
  }
};

OverlayDisplay::OverlayDisplay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OverlayDisplay::~OverlayDisplay() = default;

Result<std::unique_ptr<OverlayDisplay>> OverlayDisplay::open() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return fail("没有图形桌面 (DISPLAY 未设置)");
  installErrorHandlers();
  auto impl = std::make_unique<Impl>();
  impl->dpy = XOpenDisplay(nullptr);
  if (impl->dpy == nullptr) return fail(std::string("无法连接图形桌面 ") + name);
  impl->atoms = std::make_unique<Atoms>(impl->dpy);
  XSetIOErrorExitHandler(
      impl->dpy, [](Display*, void* data) { static_cast<Impl*>(data)->dead = true; }, impl.get());
  return std::make_unique<OverlayDisplay>(std::move(impl));
}

std::optional<int> OverlayDisplay::systemDPI() const { return readResourceDPI(impl_->dpy, *impl_->atoms); }

std::optional<OverlayRect> OverlayDisplay::workArea() const {
  Display* d = impl_->dpy;
  auto p = readProperty(d, DefaultRootWindow(d), impl_->atoms->workArea, XA_CARDINAL);
  if (!p || p->longs.size() < 4) return std::nullopt;
  std::size_t desktop = 0;
  if (auto cur = readProperty(d, DefaultRootWindow(d), impl_->atoms->currentDesktop, XA_CARDINAL);
      cur && !cur->longs.empty() && cur->longs[0] >= 0) {
    desktop = static_cast<std::size_t>(cur->longs[0]);
  }
  if ((desktop + 1) * 4 > p->longs.size()) desktop = 0;
  const long* r = p->longs.data() + desktop * 4;
  return OverlayRect{static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[2]), static_cast<int>(r[3])};
}

int OverlayDisplay::screenWidth() const { return DisplayWidth(impl_->dpy, DefaultScreen(impl_->dpy)); }
int OverlayDisplay::screenHeight() const { return DisplayHeight(impl_->dpy, DefaultScreen(impl_->dpy)); }

// ---- window ----------------------------------------------------------------------

struct OverlayWindow::Impl {
  Display* dpy = nullptr;
  const bool* dead = nullptr;
  const Atoms* atoms = nullptr;
  Window win = 0;
  // Made override-redirect because no window manager ran at its creation;
  // such a window stays unmanaged whatever manager starts later.
  bool overrideRedirect = false;
  bool managed = false;       // a window manager runs and keeps this window on top
  Window watchedCheck = 0;    // the running manager's check window, watched for its end
  cairo_surface_t* surface = nullptr;
  std::shared_ptr<OverlayMailbox::State> mailState = std::make_shared<OverlayMailbox::State>();
  std::shared_ptr<OverlayMailbox> mailbox = std::make_shared<OverlayMailbox>(mailState);
  OverlayRect rect;
  bool shown = false;
  bool dirty = true;
  bool destroyed = false;
  std::optional<int> lastDPI;
  // Dragging by hand: where the press was, on the screen and of the window.
  bool dragging = false;
  bool pressedOnControl = false;
  int dragRootX = 0, dragRootY = 0, dragWinX = 0, dragWinY = 0;

  ~Impl() { destroyNow(); }

  void destroyNow() {
    if (destroyed) return;
    destroyed = true;
    mailState->close();
    if (surface) cairo_surface_destroy(surface);
    surface = nullptr;
    if (win) XDestroyWindow(dpy, win);
    XFlush(dpy);
    win = 0;
  }

  void paint(OverlayWindow& self, OverlayHandler& h) {
    dirty = false;
    if (!shown || rect.width <= 0 || rect.height <= 0 || surface == nullptr) return;
    cairo_surface_t* buffer = cairo_surface_create_similar(surface, CAIRO_CONTENT_COLOR, rect.width, rect.height);
    if (cairo_surface_status(buffer) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(buffer);
      return;  // the next paint tries again
    }
    cairo_t* cr = cairo_create(buffer);
    h.paint(self, cr, rect.width, rect.height);
    cairo_destroy(cr);
    cairo_t* out = cairo_create(surface);
    cairo_set_operator(out, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(out, buffer, 0, 0);
    cairo_paint(out);
    cairo_destroy(out);
    cairo_surface_destroy(buffer);
    cairo_surface_flush(surface);
  }

  // Whether a mapped top-level window that is not override-redirect lies
  // above this one and overlaps it.
  bool coveredByOrdinaryWindow() {
    XWindowAttributes self{};
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XGetWindowAttributes(dpy, win, &self) ||
        !XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
      return false;
    }
    bool covered = false, above = false;
    for (unsigned i = 0; i < count && !covered; ++i) {  // bottom to top
      if (children[i] == win) {
        above = true;
        continue;
      }
      XWindowAttributes a{};
      if (!above || !XGetWindowAttributes(dpy, children[i], &a)) continue;
      covered = a.map_state == IsViewable && !a.override_redirect && a.x < self.x + self.width &&
                self.x < a.x + a.width + 2 * a.border_width && a.y < self.y + self.height &&
                self.y < a.y + a.height + 2 * a.border_width;
    }
    if (children) XFree(children);
    return covered;
  }

  // Without a window manager nothing keeps the window on top: another
  // program's window raised over it stays there until the next repaint.
  // Menus and tooltips (override-redirect like this one) may cover it, as
  // they do under a window manager; two such windows never fight. A change
  // of visibility alone misses a window raised while a popup already covers
  // part of this one (partly obscured before and after), so the restacking
  // of the other top-level windows is watched too.
  void keepAbove() {
    if (!managed && shown && coveredByOrdinaryWindow()) XRaiseWindow(dpy, win);
  }

  // Follows the window manager: one that quits leaves the window to keep
  // itself on top, as without a manager from the start; one that starts
  // takes it over again (unless it is override-redirect). The check window
  // is watched for its destruction, which a manager's end brings even when
  // it dies without tidying the root's property.
  void followWindowManager() {
    Window check = namedCheckWindow(dpy, *atoms);
    if (check != watchedCheck && check != 0) XSelectInput(dpy, check, StructureNotifyMask);
    // Checked after the selection, so an end from here on is heard.
    if (!namesItself(dpy, *atoms, check)) check = 0;
    watchedCheck = check;
    const bool nowManaged = !overrideRedirect && check != 0;
    if (nowManaged == managed) return;
    managed = nowManaged;
    // Without a manager the other windows' stacking is watched.
    XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask | (managed ? 0 : SubstructureNotifyMask));
    if (managed) {
      if (shown) sendNetWmState(dpy, *atoms, win, true, atoms->above, atoms->skipTaskbar);
    } else {
      keepAbove();
    }
  }

  void dispatch(OverlayWindow& self, OverlayHandler& h, XEvent& ev) {
    switch (ev.type) {
      case Expose:
        dirty = true;
        break;
      case MapNotify:
        // Another top-level window shown, possibly over this one.
        if (ev.xmap.event == DefaultRootWindow(dpy) && ev.xmap.window != win) keepAbove();
        break;
      case ConfigureNotify:
        // Another top-level window moved, resized or raised.
        if (ev.xconfigure.event == DefaultRootWindow(dpy) && ev.xconfigure.window != win) {
          keepAbove();
          break;
        }
        if (ev.xconfigure.window == win && (ev.xconfigure.width != rect.width || ev.xconfigure.height != rect.height)) {
          rect.width = ev.xconfigure.width;
          rect.height = ev.xconfigure.height;
          cairo_xlib_surface_set_size(surface, rect.width, rect.height);
          dirty = true;
        }
        break;
      case ButtonPress:
        if (ev.xbutton.button != Button1) break;
        if (h.hitTest(self, ev.xbutton.x, ev.xbutton.y) == OverlayHit::Caption) {
          int wx = 0, wy = 0;
          Window child = 0;
          XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &wx, &wy, &child);
          dragging = true;
          dragRootX = ev.xbutton.x_root;
          dragRootY = ev.xbutton.y_root;
          dragWinX = wx;
          dragWinY = wy;
        } else {
          pressedOnControl = true;
        }
        break;
      case MotionNotify:
        if (dragging) {
          // Only the newest position matters.
          while (XCheckTypedWindowEvent(dpy, win, MotionNotify, &ev)) {
          }
          rect.x = dragWinX + ev.xmotion.x_root - dragRootX;
          rect.y = dragWinY + ev.xmotion.y_root - dragRootY;
          XMoveWindow(dpy, win, rect.x, rect.y);
        }
        break;
      case ButtonRelease:
        if (ev.xbutton.button != Button1) break;
        if (dragging) {
          dragging = false;
        } else if (pressedOnControl) {
          pressedOnControl = false;
          h.buttonUp(self, ev.xbutton.x, ev.xbutton.y);
        }
        break;
      case DestroyNotify:
        if (watchedCheck != 0 && ev.xdestroywindow.window == watchedCheck) followWindowManager();
        break;
      case VisibilityNotify:
        if (ev.xvisibility.window == win && ev.xvisibility.state != VisibilityUnobscured) keepAbove();
        break;
      case PropertyNotify:
        if (ev.xproperty.window == DefaultRootWindow(dpy) && ev.xproperty.atom == atoms->wmCheck) {
          followWindowManager();
        } else if (ev.xproperty.window == DefaultRootWindow(dpy) && ev.xproperty.atom == atoms->resourceManager) {
          const std::optional<int> dpi = readResourceDPI(dpy, *atoms);
          if (dpi && dpi != lastDPI) {
            lastDPI = dpi;
            h.dpiChanged(self, *dpi);
          }
        }
        break;
      case ClientMessage:
        if (ev.xclient.message_type == atoms->protocols &&
            static_cast<Atom>(ev.xclient.data.l[0]) == atoms->deleteWindow) {
          h.closeRequested(self);
        }
        break;
      default:
        break;
    }
  }
};

OverlayWindow::OverlayWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OverlayWindow::~OverlayWindow() = default;

Result<std::unique_ptr<OverlayWindow>> OverlayDisplay::createWindow(const OverlaySpec& spec) {
  Display* d = impl_->dpy;
  const Atoms& atoms = *impl_->atoms;
  auto w = std::make_unique<OverlayWindow::Impl>();
  w->dpy = d;
  w->dead = &impl_->dead;
  w->atoms = &atoms;
  w->managed = false;
  w->rect = spec.rect;
  w->lastDPI = readResourceDPI(d, atoms);
  if (w->mailState->fd < 0) return fail(Error("无法创建 HUD 唤醒句柄", std::error_code(errno, std::generic_category())));

  const int screen = DefaultScreen(d);
  XSetWindowAttributes attrs{};
  attrs.background_pixmap = None;  // never erased: every paint covers every pixel
  {
    const Window check = namedCheckWindow(d, atoms);
    w->overrideRedirect = !namesItself(d, atoms, check);
  }
  attrs.override_redirect = w->overrideRedirect ? True : False;
  attrs.event_mask =
      ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask | StructureNotifyMask | VisibilityChangeMask;
  w->win = XCreateWindow(d, DefaultRootWindow(d), spec.rect.x, spec.rect.y, static_cast<unsigned>(spec.rect.width),
                         static_cast<unsigned>(spec.rect.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWBackPixmap | CWOverrideRedirect | CWEventMask, &attrs);
  if (w->win == 0) return fail("无法创建 HUD 窗口");

  // Name, class, no focus on click or map, no decorations, a tool window kept on top.
  XStoreName(d, w->win, spec.title.c_str());
  XChangeProperty(d, w->win, atoms.netWmName, atoms.utf8String, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(spec.title.data()), static_cast<int>(spec.title.size()));
  std::string resName = spec.className, resClass = spec.className;
  XClassHint classHint{resName.data(), resClass.data()};
  XSetClassHint(d, w->win, &classHint);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = False;
  XSetWMHints(d, w->win, &hints);
  XSizeHints size{};
  size.flags = PPosition | PSize | USPosition;
  size.x = spec.rect.x;
  size.y = spec.rect.y;
  size.width = spec.rect.width;
  size.height = spec.rect.height;
  XSetWMNormalHints(d, w->win, &size);
  const long motif[5] = {2 /* decorations flag */, 0, 0 /* no decorations */, 0, 0};
  XChangeProperty(d, w->win, atoms.motifHints, atoms.motifHints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(motif), 5);
  const long type = static_cast<long>(atoms.typeUtility);
  XChangeProperty(d, w->win, atoms.windowType, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);
  const long state[3] = {static_cast<long>(atoms.above), static_cast<long>(atoms.skipTaskbar),
                         static_cast<long>(atoms.skipPager)};
  XChangeProperty(d, w->win, atoms.netWmState, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(state), 3);
  const long zeroTime = 0;
  XChangeProperty(d, w->win, atoms.userTime, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&zeroTime), 1);
  // The plain arrow, not whatever the root window shows.
  const Cursor arrow = XCreateFontCursor(d, XC_left_ptr);
  XDefineCursor(d, w->win, arrow);
  XFreeCursor(d, arrow);
  Atom protocols[1] = {atoms.deleteWindow};
  XSetWMProtocols(d, w->win, protocols, 1);
  // Desktop dpi changes and a window manager's start or end arrive as
  // changes of the root's properties; without a manager the other windows'
  // stacking is watched as well.
  XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask | SubstructureNotifyMask);
  w->followWindowManager();

  w->surface = cairo_xlib_surface_create(d, w->win, DefaultVisual(d, screen), spec.rect.width, spec.rect.height);
  if (cairo_surface_status(w->surface) != CAIRO_STATUS_SUCCESS) return fail("无法创建 HUD 绘图表面");
  // Once the caller hears of the window, every other client can see it.
  XSync(d, False);
  return std::make_unique<OverlayWindow>(std::move(w));
}

std::shared_ptr<OverlayMailbox> OverlayWindow::mailbox() const { return impl_->mailbox; }

void OverlayWindow::setOpacity(std::uint8_t alpha) {
  if (impl_->destroyed) return;
  const long value = static_cast<long>(static_cast<std::uint64_t>(alpha) * 0xFFFFFFFFull / 255);
  XChangeProperty(impl_->dpy, impl_->win, impl_->atoms->opacity, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
}

void OverlayWindow::show() {
  if (impl_->destroyed) return;
  XMapRaised(impl_->dpy, impl_->win);
  if (impl_->managed) sendNetWmState(impl_->dpy, *impl_->atoms, impl_->win, true, impl_->atoms->above, impl_->atoms->skipTaskbar);
  impl_->shown = true;
  impl_->dirty = true;
}

void OverlayWindow::hide() {
  if (impl_->destroyed) return;
  impl_->dragging = false;
  impl_->pressedOnControl = false;
  if (impl_->managed) {
    XWithdrawWindow(impl_->dpy, impl_->win, DefaultScreen(impl_->dpy));
  } else {
    XUnmapWindow(impl_->dpy, impl_->win);
  }
  impl_->shown = false;
}

void OverlayWindow::raise() {
  if (!impl_->destroyed && impl_->shown) XRaiseWindow(impl_->dpy, impl_->win);
}

void OverlayWindow::invalidate() { impl_->dirty = true; }

void OverlayWindow::place(const OverlayRect& r, bool move) {
  if (impl_->destroyed || r.width <= 0 || r.height <= 0) return;
  if (move) {
    XMoveResizeWindow(impl_->dpy, impl_->win, r.x, r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
    impl_->rect.x = r.x;
    impl_->rect.y = r.y;
  } else {
    XResizeWindow(impl_->dpy, impl_->win, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
  }
  impl_->rect.width = r.width;
  impl_->rect.height = r.height;
  cairo_xlib_surface_set_size(impl_->surface, r.width, r.height);
  impl_->dirty = true;
}

OverlayRect OverlayWindow::rect() const { return impl_->rect; }

void OverlayWindow::destroy() { impl_->destroyNow(); }

void OverlayWindow::run(OverlayHandler& handler) {
  Impl& w = *impl_;
  const int xfd = ConnectionNumber(w.dpy);
  while (!w.destroyed && !*w.dead) {
    while (!w.destroyed && !*w.dead && XPending(w.dpy) > 0) {
      XEvent ev;
      XNextEvent(w.dpy, &ev);
      w.dispatch(*this, handler, ev);
    }
    for (int message : w.mailState->take()) {
      if (w.destroyed) break;
      handler.message(*this, message);
    }
    if (w.destroyed || *w.dead) break;
    if (w.dirty) w.paint(*this, handler);
    XFlush(w.dpy);
    if (XPending(w.dpy) > 0) continue;
    pollfd fds[2] = {{xfd, POLLIN, 0}, {w.mailState->fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents & (POLLERR | POLLHUP)) break;  // the desktop went away
  }
  w.destroyNow();
}

}  // namespace vt::platform
