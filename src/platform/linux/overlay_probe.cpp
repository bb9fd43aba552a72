/*
 * Starts a private X server, inspects and drives windows through Xlib, and plays the window
 * manager and system tray that such a bare server lacks. A VirtualDisplay has to start before the
 * others connect, because it sets DISPLAY, which XOpenDisplay(nullptr) reads. DesktopProbe,
 * WindowManagerStandIn and SystemTrayOwner each hold their own connection, and closing it makes
 * the server drop their windows and selections. Tray messages are read only while a wait call
 * runs, which files them in queues for that call or a later one.
 */
#include "platform/overlay_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"

extern char** environ;

namespace vt::platform {

namespace {

// Splits PATH at colons: "/usr/bin::/bin" gives "/usr/bin", an empty entry, which is skipped, and
// "/bin". With PATH unset nothing is found.
bool onPath(const std::string& program) {
  const auto path = getEnv("PATH");
  if (!path) return false;
  std::string_view rest = *path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

// ---- virtual display ------------------------------------------------------------

Result<std::unique_ptr<VirtualDisplay>> VirtualDisplay::start(int width, int height) {
  if (!onPath("Xvfb")) {
    return fail(Error("Xvfb 未安装", std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error("pipe", std::error_code(errno, std::generic_category())));

  // Xvfb picks a free display number and writes it to the pipe once it listens.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipe ends are close-on-exec; the copy made here on descriptor 3 is not, so it is the end
  // the child keeps, and -displayfd below names it.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  // The parent's write end is closed along with this. If it stayed open, a server that died early
  // would not give end of file, and the read loop would sit out the full ten seconds.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return fail(Error("无法启动 Xvfb", std::error_code(rc, std::generic_category())));
  }

  std::string number;
  // One deadline for the whole loop, so a number arriving in pieces does not get ten new seconds
  // per piece.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The newline marks the end: "1" and then "2\n" make display 12, not 1.
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty()) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return fail("Xvfb 未能启动");
  }
  const std::string name = ":" + number;
  auto previous = getEnv("DISPLAY");
  setEnv("DISPLAY", name);
  return std::make_unique<VirtualDisplay>(pid, name, std::move(previous));
}

VirtualDisplay::VirtualDisplay(int pid, std::string name, std::optional<std::string> previousDisplay)
    : pid_(pid), name_(std::move(name)), previous_(std::move(previousDisplay)) {}

// Waits for the server to exit, which also reaps the child, before DISPLAY goes back to its former
// value or is unset if it had none.
VirtualDisplay::~VirtualDisplay() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  if (previous_) {
    setEnv("DISPLAY", *previous_);
  } else {
    unsetEnv("DISPLAY");
  }
}

// ---- probe -------------------------------------------------------------------------

struct DesktopProbe::Impl {
  Display* dpy = nullptr;
  // Made by the first announceWindowManager and used again by later ones; the server destroys it
  // when the connection closes.
  Window wmCheck = 0;
  ~Impl() {
    if (dpy) XCloseDisplay(dpy);
  }
  Atom atom(const char* name) const { return XInternAtom(dpy, name, False); }

  // x and y are relative to w. A sent event is delivered with the fields as given, so the root
  // position has to be worked out here; the server does not add it.
  void sendButton(Window w, int type, int x, int y, int button) {
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
    XEvent ev{};
    ev.xbutton.type = type;
    ev.xbutton.display = dpy;
    ev.xbutton.window = w;
    ev.xbutton.root = DefaultRootWindow(dpy);
    ev.xbutton.x = x;
    ev.xbutton.y = y;
    ev.xbutton.x_root = rx;
    ev.xbutton.y_root = ry;
    ev.xbutton.button = static_cast<unsigned>(button);
    ev.xbutton.same_screen = True;
    // The mask picks the receivers: clients that selected this event type on w. False keeps it
    // from going up to parent windows.
    XSendEvent(dpy, w, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
    XFlush(dpy);
  }
};

Result<std::unique_ptr<DesktopProbe>> DesktopProbe::open() {
  auto impl = std::make_unique<Impl>();
  impl->dpy = XOpenDisplay(nullptr);
  if (impl->dpy == nullptr) return fail("无法连接图形桌面");
  return std::make_unique<DesktopProbe>(std::move(impl));
}

DesktopProbe::DesktopProbe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DesktopProbe::~DesktopProbe() = default;

// Looks only at the root's direct children, from the bottom of the stack up, and returns the first
// whose WM_NAME equals title; findEmbedded covers deeper levels.
std::optional<ProbedWindow> DesktopProbe::find(const std::string& title) {
  Display* d = impl_->dpy;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return std::nullopt;
  std::optional<ProbedWindow> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (!XFetchName(d, children[i], &name) || name == nullptr) continue;
    const bool match = title == name;
    XFree(name);
    if (!match) continue;
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, children[i], &attrs)) continue;
    ProbedWindow w;
    w.id = children[i];
    w.rect = {attrs.x, attrs.y, attrs.width, attrs.height};
    w.mapped = attrs.map_state == IsViewable;
    w.overrideRedirect = attrs.override_redirect;
    if (XWMHints* hints = XGetWMHints(d, children[i])) {
      // Without the InputHint flag the input field has no meaning, so acceptsFocus keeps its
      // default.
      if (hints->flags & InputHint) w.acceptsFocus = hints->input;
      XFree(hints);
    }
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // The length 64 counts 32-bit units, so up to 64 states are read. A missing property still
    // returns Success, with type None and no data, hence the test of data.
    if (XGetWindowProperty(d, children[i], impl_->atom("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format, &n,
                           &after, &data) == Success && data) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long k = 0; k < n; ++k) {
        if (char* an = XGetAtomName(d, atoms[k])) {
          w.netWmState.emplace_back(an);
          XFree(an);
        }
      }
    }
    if (data) XFree(data);
    data = nullptr;
    if (XGetWindowProperty(d, children[i], impl_->atom("_NET_WM_WINDOW_OPACITY"), 0, 1, False, XA_CARDINAL, &type,
                           &format, &n, &after, &data) == Success && data && n == 1) {
      // Xlib hands out format 32 items as longs, 8 bytes each on 64-bit Linux, so the value is
      // read as a long and then narrowed.
      w.opacity = static_cast<std::uint32_t>(*reinterpret_cast<const unsigned long*>(data));
    }
    if (data) XFree(data);
    found = w;
  }
  if (children) XFree(children);
  return found;
}

// The window has to be viewable and the area inside it and on the screen, or the server refuses
// with BadMatch. The result is stored row by row: with width 4, pixel (1, 2) is at 2 * 4 + 1 = 9.
// The mask keeps the low 24 bits.
Result<std::vector<std::uint32_t>> DesktopProbe::capture(unsigned long id, int width, int height) {
  XImage* img = XGetImage(impl_->dpy, id, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                          ZPixmap);
  if (img == nullptr) return fail("无法读取窗口内容");
  std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      out[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint32_t>(XGetPixel(img, x, y) & 0xFFFFFF);
    }
  }
  XDestroyImage(img);
  return out;
}

void DesktopProbe::press(unsigned long id, int x, int y, int button) {
  impl_->sendButton(id, ButtonPress, x, y, button);
}
void DesktopProbe::release(unsigned long id, int x, int y, int button) {
  impl_->sendButton(id, ButtonRelease, x, y, button);
}

// Sends a single motion event without press or release; put it between press() and release() for a
// full drag. The root position is that of the start point plus the distance: with a borderless
// window at (100, 50), going from (10, 10) to (30, 15) gives (110 + 20, 60 + 5) = (130, 65).
void DesktopProbe::drag(unsigned long id, int fromX, int fromY, int toX, int toY) {
  Display* d = impl_->dpy;
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(d, id, DefaultRootWindow(d), fromX, fromY, &rx, &ry, &child);
  XEvent ev{};
  ev.xmotion.type = MotionNotify;
  ev.xmotion.display = d;
  ev.xmotion.window = id;
  ev.xmotion.root = DefaultRootWindow(d);
  ev.xmotion.x = toX;
  ev.xmotion.y = toY;
  ev.xmotion.x_root = rx + (toX - fromX);
  ev.xmotion.y_root = ry + (toY - fromY);
  ev.xmotion.state = Button1Mask;
  ev.xmotion.same_screen = True;
  XSendEvent(d, id, False, Button1MotionMask, &ev);
  XFlush(d);
}

unsigned long DesktopProbe::focusedWindow() {
  Window w = 0;
  int revert = 0;
  XGetInputFocus(impl_->dpy, &w, &revert);
  // PointerRoot means that focus follows the pointer, so no single window has it; None is already
  // 0.
  return w == PointerRoot ? 0 : w;
}

// Replaces the whole resource string, so other entries in it do not remain. For 144 the text is
// "Xft.dpi:", a tab, "144" and a newline. XSync returns once the server has processed the change,
// so other clients can then read it.
void DesktopProbe::setDesktopDPI(int dpi) {
  const std::string db = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
  XChangeProperty(impl_->dpy, DefaultRootWindow(impl_->dpy), impl_->atom("RESOURCE_MANAGER"), XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(db.data()), static_cast<int>(db.size()));
  XSync(impl_->dpy, False);
}

void DesktopProbe::setWorkArea(const OverlayRect& r) {
  // Xlib takes format 32 data as an array of long, whatever the width of long; an array of 32-bit
  // ints would be misread on 64-bit.
  const long v[4] = {r.x, r.y, r.width, r.height};
  XChangeProperty(impl_->dpy, DefaultRootWindow(impl_->dpy), impl_->atom("_NET_WORKAREA"), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(v), 4);
  XSync(impl_->dpy, False);
}

// By the EWMH convention a window manager is present if the root names a check window and that
// window carries the same property naming itself; hence the two writes.
void DesktopProbe::announceWindowManager() {
  Display* d = impl_->dpy;
  if (impl_->wmCheck == 0) impl_->wmCheck = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  const long id = static_cast<long>(impl_->wmCheck);
  const Atom check = impl_->atom("_NET_SUPPORTING_WM_CHECK");
  XChangeProperty(d, impl_->wmCheck, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
  XChangeProperty(d, DefaultRootWindow(d), check, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&id), 1);
  XSync(d, False);
}

// Takes back the properties set by announceWindowManager, setDesktopDPI and setWorkArea. The check
// window itself stays for the next announcement.
void DesktopProbe::resetDesktop() {
  XDeleteProperty(impl_->dpy, DefaultRootWindow(impl_->dpy), impl_->atom("_NET_SUPPORTING_WM_CHECK"));
  XDeleteProperty(impl_->dpy, DefaultRootWindow(impl_->dpy), impl_->atom("RESOURCE_MANAGER"));
  XDeleteProperty(impl_->dpy, DefaultRootWindow(impl_->dpy), impl_->atom("_NET_WORKAREA"));
  XSync(impl_->dpy, False);
}

void DesktopProbe::sync() { XSync(impl_->dpy, False); }

namespace {

// Depth-first below `w`, the top level itself left out.
std::optional<EmbeddedWindow> findBelow(Display* d, Window w, const std::string& title, bool topLevel) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<EmbeddedWindow> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    // Direct children of the root are top-level windows: their titles are not compared, but the
    // search still goes into them.
    if (!topLevel && XFetchName(d, children[i], &name) && name != nullptr) {
      const bool match = title == name;
      XFree(name);
      XWindowAttributes attrs{}, parentAttrs{};
      int x = 0, y = 0, px = 0, py = 0;
      Window child = 0;
      // Both rectangles end up in root coordinates, so they can be compared directly; attrs.x
      // would be relative to the parent.
      if (match && XGetWindowAttributes(d, children[i], &attrs) && XGetWindowAttributes(d, w, &parentAttrs) &&
          XTranslateCoordinates(d, children[i], root, 0, 0, &x, &y, &child) &&
          XTranslateCoordinates(d, w, root, 0, 0, &px, &py, &child)) {
        found = EmbeddedWindow{children[i], w, {x, y, attrs.width, attrs.height},
                               {px, py, parentAttrs.width, parentAttrs.height}, attrs.map_state == IsViewable};
        break;
      }
    }
    // Goes one level down when this child did not match; the break above keeps a match from being
    // overwritten here.
    found = findBelow(d, children[i], title, false);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

std::optional<EmbeddedWindow> DesktopProbe::findEmbedded(const std::string& title) {
  return findBelow(impl_->dpy, DefaultRootWindow(impl_->dpy), title, true);
}

// Walks down from the root to the deepest mapped window under the point; 0 means that only the
// root is there. Root point (150, 80) becomes (50, 30) in a borderless window at (100, 50), and
// (10, 10) in its child at (40, 20).
unsigned long DesktopProbe::windowAt(int x, int y) {
  Display* d = impl_->dpy;
  Window w = DefaultRootWindow(d), hit = 0;
  int cx = x, cy = y;
  for (;;) {
    Window child = 0;
    int nx = 0, ny = 0;
    // Source and destination are the same window, so the coordinates do not change; the call is
    // made for child, the mapped child that holds the point.
    if (!XTranslateCoordinates(d, w, w, cx, cy, &nx, &ny, &child)) return hit;
    if (child == 0) return hit;
    int tx = 0, ty = 0;
    Window ignored = 0;
    XTranslateCoordinates(d, w, child, cx, cy, &tx, &ty, &ignored);
    hit = child;
    w = child;
    cx = tx;
    cy = ty;
  }
}

// Gives 0 when no client holds the tray selection of the default screen.
unsigned long DesktopProbe::systemTrayOwner() {
  Display* d = impl_->dpy;
  return XGetSelectionOwner(d, impl_->atom(("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d))).c_str()));
}

unsigned long DesktopProbe::openWindow(const OverlayRect& r, bool popup) {
  Display* d = impl_->dpy;
  XSetWindowAttributes attrs{};
  // A window manager leaves override-redirect windows alone, so a popup keeps its exact place and
  // gets no frame.
  attrs.override_redirect = popup ? True : False;
  attrs.background_pixel = popup ? 0x3366CC : 0xEEEEEE;
  const Window w = XCreateWindow(d, DefaultRootWindow(d), r.x, r.y, static_cast<unsigned>(r.width),
                                 static_cast<unsigned>(r.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(d, w);
  XSync(d, False);
  return w;
}

// XQueryTree lists children from bottom to top, so the last entry is the topmost window. Unmapped
// ones are included, and a failed query gives an empty list.
std::vector<unsigned long> DesktopProbe::stackingOrder() {
  Display* d = impl_->dpy;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<unsigned long> out;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) out.assign(children, children + count);
  if (children) XFree(children);
  return out;
}

// ---- system tray owner -------------------------------------------------------------

struct WindowManagerStandIn::Impl {
  Display* dpy = nullptr;
  ~Impl() { close(); }
  // Clearing dpy lets quit() be followed by the destructor without a second close.
  void close() {
    if (dpy) XCloseDisplay(dpy);  // the server destroys the check window and frees the selection
    dpy = nullptr;
  }
};

Result<std::unique_ptr<WindowManagerStandIn>> WindowManagerStandIn::start() {
  auto impl = std::make_unique<Impl>();
  impl->dpy = XOpenDisplay(nullptr);
  if (impl->dpy == nullptr) return fail("无法连接图形桌面");
  Display* d = impl->dpy;
  const Window check = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  const Atom selection = XInternAtom(d, ("WM_S" + std::to_string(DefaultScreen(d))).c_str(), False);
  XSetSelectionOwner(d, selection, check, CurrentTime);
  // XSetSelectionOwner gets no answer; asking for the owner shows whether it took effect. On
  // failure, impl closes the connection on the way out.
  if (XGetSelectionOwner(d, selection) != check) return fail("无法取得窗口管理器的选择");
  const Atom name = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  const long id = static_cast<long>(check);
  XChangeProperty(d, check, name, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
  XChangeProperty(d, DefaultRootWindow(d), name, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&id), 1);
  XSync(d, False);
  return std::make_unique<WindowManagerStandIn>(std::move(impl));
}

WindowManagerStandIn::WindowManagerStandIn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WindowManagerStandIn::~WindowManagerStandIn() = default;
void WindowManagerStandIn::quit() { impl_->close(); }

struct SystemTrayOwner::Impl {
  Display* dpy = nullptr;
  Window win = 0;
  Atom opcode = None, messageData = None;
  // Filled by handle() and emptied from the front by the wait calls, so what arrives early or out
  // of turn is kept.
  std::deque<unsigned long> docks;
  std::deque<Balloon> balloons;
  // Balloons whose data is still arriving, by icon window.
  std::vector<std::pair<Balloon, long>> pending;  // with the bytes still missing
  ~Impl() {
    if (dpy) XCloseDisplay(dpy);  // destroying the window gives the selection up
  }

  void handle(const XEvent& ev) {
    if (ev.type != ClientMessage) return;
    if (ev.xclient.message_type == opcode && ev.xclient.format == 32) {
      // l[1] is the opcode: 0 asks to dock the window in l[2], 1 opens a balloon with timeout
      // l[2], text length in bytes l[3] and id l[4]. An empty text has no data messages to follow,
      // so that balloon is complete at once.
      if (ev.xclient.data.l[1] == 0) {
        docks.push_back(static_cast<unsigned long>(ev.xclient.data.l[2]));
      } else if (ev.xclient.data.l[1] == 1) {
        Balloon b;
        b.icon = ev.xclient.window;
        b.timeoutMs = ev.xclient.data.l[2];
        b.id = ev.xclient.data.l[4];
        if (ev.xclient.data.l[3] <= 0) {
          balloons.push_back(b);
        } else {
          pending.emplace_back(b, ev.xclient.data.l[3]);
        }
      }
    } else if (ev.xclient.message_type == messageData && ev.xclient.format == 8) {
      for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->first.icon != ev.xclient.window) continue;
        // A format 8 message holds 20 bytes: 45 bytes of text come as 20, 20 and 5, and the rest
        // of the last message is not text.
        const long n = std::min<long>(20, it->second);
        it->first.text.append(ev.xclient.data.b, static_cast<std::size_t>(n));
        it->second -= n;
        if (it->second == 0) {
          balloons.push_back(it->first);
          // This invalidates the iterator; the break that follows keeps the loop from using it.
          pending.erase(it);
        }
        break;
      }
    }
  }

  // Handles events until `ready` holds or the time is up.
  template <class Pred>
  bool pump(int timeoutMs, Pred ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ready()) {
      // XPending comes before poll because Xlib may already have read events off the socket, and
      // poll would not report those. Stopping at ready leaves later events queued for the next
      // wait.
      while (XPending(dpy) > 0 && !ready()) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        handle(ev);
      }
      if (ready()) break;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      // Checked after the queue was drained, so a timeout of 0 still takes what has already
      // arrived.
      if (left <= 0) return false;
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    }
    return true;
  }
};

Result<std::unique_ptr<SystemTrayOwner>> SystemTrayOwner::claim() {
  auto impl = std::make_unique<Impl>();
  impl->dpy = XOpenDisplay(nullptr);
  if (impl->dpy == nullptr) return fail("无法连接图形桌面");
  Display* d = impl->dpy;
  impl->opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  impl->messageData = XInternAtom(d, "_NET_SYSTEM_TRAY_MESSAGE_DATA", False);
  const Atom selection = XInternAtom(d, ("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d))).c_str(), False);
  impl->win = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, selection, impl->win, CurrentTime);
  if (XGetSelectionOwner(d, selection) != impl->win) return fail("无法取得系统托盘的选择");
  // Tells clients that a tray now exists, so icons that started earlier can dock. It is sent only
  // once the selection is confirmed, since receivers go by its owner.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = DefaultRootWindow(d);
  ev.xclient.message_type = XInternAtom(d, "MANAGER", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = CurrentTime;
  ev.xclient.data.l[1] = static_cast<long>(selection);
  ev.xclient.data.l[2] = static_cast<long>(impl->win);
  XSendEvent(d, DefaultRootWindow(d), False, StructureNotifyMask, &ev);
  XSync(d, False);
  return std::make_unique<SystemTrayOwner>(std::move(impl));
}

SystemTrayOwner::SystemTrayOwner(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SystemTrayOwner::~SystemTrayOwner() = default;

std::optional<unsigned long> SystemTrayOwner::waitDock(int timeoutMs) {
  // A dock request queued during an earlier waitBalloon is returned at once.
  if (!impl_->pump(timeoutMs, [&] { return !impl_->docks.empty(); })) return std::nullopt;
  const unsigned long w = impl_->docks.front();
  impl_->docks.pop_front();
  return w;
}

std::optional<SystemTrayOwner::Balloon> SystemTrayOwner::waitBalloon(int timeoutMs) {
  if (!impl_->pump(timeoutMs, [&] { return !impl_->balloons.empty(); })) return std::nullopt;
  Balloon b = impl_->balloons.front();
  impl_->balloons.pop_front();
  return b;
}

}  // namespace vt::platform
