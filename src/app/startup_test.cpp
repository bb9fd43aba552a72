// The start-up's wiring of the desktop parts, with fakes in their place.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/files.h"

namespace vt::app {
namespace {

using namespace std::chrono_literals;

// Every call of the fakes, in order.
struct Journal {
  // The program runs on a thread of its own in most tests, so the lock covers both its writes and
  // the test's reads.
  std::mutex mu;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  }
  // Returns a copy, so callers can walk the events while the program keeps adding more.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return events;
  }
  // The first event that starts with `prefix`, waiting for it a while.
  std::string await(const std::string& prefix) {
    // Polls 1000 times with 5 ms between, so it gives up after about five seconds and returns an
    // empty string. Each round searches from the first event, so one recorded before the call
    // counts too.
    for (int i = 0; i < 1000; ++i) {
      for (const auto& e : snapshot()) {
        if (e.starts_with(prefix)) return e;
      }
      std::this_thread::sleep_for(5ms);
    }
    return {};
  }
};

// `takes` picks the branch under test: true ends the start at the handoff, false lets the program
// start up itself. The journal is held by reference and must outlive the fake.
struct FakeHandoff : InstanceHandoff {
  explicit FakeHandoff(Journal& j, bool takes) : j(j), takes(takes) {}
  bool tryHandoffToRunningInstance(const HandoffRequest& r) override {
    // Room and query are each set off by one blank, so an empty room leaves two blanks in a row,
    // as in "handoff  ?theme=light hud".
    j.add("handoff " + r.room + " " + r.uiQuery + (r.showHud ? " hud" : ""));
    return takes;
  }
  void writeRuntimeMeta(int port, bool demo) override {
    j.add("runtime.write " + std::to_string(port) + (demo ? " demo" : ""));
  }
  void removeRuntimeMetaIfOwned() override { j.add("runtime.remove"); }
  Journal& j;
  bool takes;
};

struct FakeProtocol : ProtocolRegistrar {
  explicit FakeProtocol(Journal& j) : j(j) {}
  Status registerVantorellProtocol() override {
    j.add("protocol.register");
    return {};
  }
  Journal& j;
};

struct FakeWindow : AppWindow {
  explicit FakeWindow(Journal& j) : j(j) {}
  void openAppWindow(const std::string& url) override { j.add("window " + url); }
  Journal& j;
};

struct FakeTray : Tray {
  explicit FakeTray(Journal& j) : j(j) {}
  void showBalloon(const std::string& title, const std::string&) override {
    j.add("balloon " + title);
  }
  void close() override { j.add("tray.close"); }
  Journal& j;
};

struct FakeTrayFactory : TrayFactory {
  explicit FakeTrayFactory(Journal& j) : j(j) {}
  std::shared_ptr<Tray> start(TrayCallbacks cb) override {
    {
      std::lock_guard lock(mu);
      // The callbacks are stored before "tray.start" is recorded. A test that has seen the event
      // can therefore rely on get() returning them.
      callbacks = std::move(cb);
    }
    j.add("tray.start");
    return std::make_shared<FakeTray>(j);
  }
  // Hands out a copy, so a callback runs without `mu` held.
  TrayCallbacks get() {
    std::lock_guard lock(mu);
    return callbacks;
  }
  Journal& j;
  std::mutex mu;
  TrayCallbacks callbacks;
};

struct FakeHUD : HUDHost {
  explicit FakeHUD(Journal& j) : j(j) {}
  std::shared_ptr<engine::HUDController> controller() override { return ctrl; }
  void start(bool visible) override { j.add(visible ? "hud.start shown" : "hud.start hidden"); }
  void close() override { j.add("hud.close"); }
  Journal& j;
  std::shared_ptr<engine::HUDController> ctrl = std::make_shared<engine::IdleHUDController>();
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = platform::makeTempDir("vt_startup_");
    ASSERT_TRUE(d);
    dir_ = *d;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Starts from the real desktop shell and swaps in a fake for each part that would touch the
  // desktop. `tray_` keeps the factory reachable, since the test quits through its callbacks.
  Shell shell(bool handoffTakes) {
    Shell s = desktopShell();
    s.handoff = std::make_shared<FakeHandoff>(journal_, handoffTakes);
    s.protocol = std::make_shared<FakeProtocol>(journal_);
    s.window = std::make_shared<FakeWindow>(journal_);
    tray_ = std::make_shared<FakeTrayFactory>(journal_);
    s.tray = tray_;
    s.makeHUD = [this] { return std::make_shared<FakeHUD>(journal_); };
    return s;
  }

  // Port 0 lets the system choose a free port, and the data folder is the test's own, so runs
  // don't collide. Each test's extra flags come after these.
  std::vector<std::string> args(std::vector<std::string> extra) const {
    std::vector<std::string> a = {"-port", "0", "-data-dir", dir_, "-no-auto-update"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // Runs the program on a thread, waits for `ready`, quits from the tray.
  int runUntilReadyThenQuit(const std::vector<std::string>& a, const std::string& ready) {
    const Shell s = shell(false);
    int code = -1;
    // The thread uses `a`, `s` and `code` by reference; all three stay alive until the join below.
    std::jthread program([&] { code = runProgram(a, s); });
    EXPECT_NE(journal_.await(ready), "") << ready;
    // Waiting for the tray as well makes sure OnQuit has been handed over before it is called,
    // whatever `ready` was.
    EXPECT_NE(journal_.await("tray.start"), "");
    tray_->get().OnQuit();
    // `code` is written on the other thread, so it may be read only after the join.
    program.join();
    return code;
  }

  std::string dir_;
  Journal journal_;
  std::shared_ptr<FakeTrayFactory> tray_;
};

// The room " ab12 " reaches the handoff trimmed but with its case unchanged. A single event and no
// lock file show that the start ended there, before it took the data folder or registered
// anything.
TEST_F(StartupTest, ARunningInstanceTakesASecondStartOver) {
  const Shell s = shell(true);
  EXPECT_EQ(runProgram(args({"-room", " ab12 ", "-light", "-hud"}), s), 0);
  EXPECT_EQ(journal_.snapshot(), (std::vector<std::string>{"handoff ab12 ?theme=light hud"}));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/vantorell.lock"));
}

TEST_F(StartupTest, ADesktopStartOpensThePanelAndStopsInOrder) {
  EXPECT_EQ(runUntilReadyThenQuit(args({"-hud", "-light"}), "window "), 0);
  const auto events = journal_.snapshot();
  // Six events on the way up and three on the way down; the check keeps the indexing below within
  // bounds.
  ASSERT_GE(events.size(), 9u);
  EXPECT_EQ(events[0], "handoff  ?theme=light hud");
  EXPECT_EQ(events[1], "protocol.register");
  EXPECT_EQ(events[2], "hud.start shown");
  std::smatch m;
  // The whole event must match, so a trailing " demo" would fail. The captured port is the one the
  // system chose, and the window's address must carry the same one.
  static const std::regex written(R"(runtime\.write (\d+))");
  ASSERT_TRUE(std::regex_match(events[3], m, written)) << events[3];
  EXPECT_EQ(events[4], "tray.start");
  EXPECT_EQ(events[5], "window http://127.0.0.1:" + m[1].str() + "/?theme=light");
  // The way out: tray, runtime file, HUD.
  EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
            (std::vector<std::string>{"tray.close", "runtime.remove", "hud.close"}));
}

// No window is expected, so the tray's start serves as the ready sign. The journal is read after
// the program has ended, which also catches events that come late.
TEST_F(StartupTest, ARelaunchSkipsTheHandoffAndAQuietOneOpensNoWindow) {
  EXPECT_EQ(runUntilReadyThenQuit(args({"-relaunch", "-silent-relaunch"}), "tray.start"), 0);
  for (const auto& e : journal_.snapshot()) {
    EXPECT_FALSE(e.starts_with("handoff")) << e;
    EXPECT_FALSE(e.starts_with("window")) << e;
    EXPECT_FALSE(e.starts_with("balloon")) << e;  // nothing was just updated
  }
}

// An empty journal means more than no tray or window: the handoff was not asked, the scheme was
// not registered and no runtime file was written.
TEST_F(StartupTest, HeadlessStartsNoDesktopPart) {
  const Shell s = shell(false);
  int code = -1;
  std::jthread program([&] { code = runProgram(args({"-headless", "-demo"}), s); });
  // Headless has no tray to quit from; the operating system's stop request
  // does it, once the program is up (it takes its data folder first).
  for (int i = 0; i < 1000 && !std::filesystem::exists(dir_ + "/vantorell.lock"); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  // The lock file shows only that the data folder is taken. The pause gives the program time to
  // get ready for the signal, whose default action would end the whole test process.
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(::raise(SIGTERM), 0);
  program.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(journal_.snapshot(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vt::app
