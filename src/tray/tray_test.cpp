/*
 * Drives the tray icon end to end on a virtual display. A desktop test claims the system tray,
 * starts a Tray, waits for its window to dock, then presses buttons on that window and reads
 * balloons back from the tray owner. Callbacks arrive on other threads, so results are awaited
 * with a time limit and collected in Calls or atomics. Window ids tie the steps together: the id
 * that docked is the one clicked and looked up again. The last two tests replace the claimed tray
 * with a trayer process, and the desktop tests skip where the display or trayer cannot be had.
 */
#include "tray/tray.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/overlay_probe.h"
#include "platform/programs.h"
#include "platform/tray_icon.h"

namespace vt::tray {
namespace {

using namespace std::chrono_literals;

TEST(CopyUTF16Bounded, CutsToTheFieldWithoutSplittingAPair) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  struct Case {
    std::size_t units;
    std::string in, want;
  };
  // The rows with 61 and 62 letters sit on either side of the limit. A field of 64 holds 63 units,
  // so 61 + 2 just fits and only the "b" is dropped, while 62 + 2 is one too many and the pair
  // goes as a whole.
  const Case cases[] = {
      {64, std::string(80, 't'), std::string(63, 't')},
      {256, std::string(300, 'x'), std::string(255, 'x')},
      {64, std::string(63, 't'), std::string(63, 't')},
      {64, std::string(62, 'a') + emoji, std::string(62, 'a')},  // the pair would need units 63 and 64
      {64, std::string(61, 'a') + emoji + "b", std::string(61, 'a') + emoji},
      {4, "更新可用了", "更新可"},  // one unit each
      {64, std::string("ab\0cd", 5), "ab"},
      {1, "abc", ""},
      {0, "abc", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(copyUTF16Bounded(c.units, c.in), c.want) << c.in;
}

TEST(TrayWithoutDesktop, IsAWindowlessNoOp) {
  // Declared before the tray, so the changed environment lasts until the tray has been destroyed.
  platform::ScopedEnv noDisplay("DISPLAY", std::nullopt);
  auto tray = Tray::Start({.OnOpenUI = [] {}});
  EXPECT_FALSE(tray->HasWindow());
  tray->ShowBalloon("t", "x");
  const auto t0 = std::chrono::steady_clock::now();
  tray->Close();
  // Close() may wait up to 1 s for its thread; the much tighter bound shows that nothing is waited
  // for here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
}

// Counts callback runs and the threads they ran on.
struct Calls {
  // Guards runs, which callbacks fill from their own threads while the test reads it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::thread::id>> runs;

  // The returned function keeps a pointer to this object, so a test declares its Calls before the
  // Tray that holds the function.
  std::function<void()> record(std::string name) {
    return [this, name] {
      {
        std::lock_guard lock(mu);
        runs.emplace_back(name, std::this_thread::get_id());
      }
      // Notified after the lock is released, so the woken test can take mu at once.
      cv.notify_all();
    };
  }
  // `n` counts runs since the start, not since the last call: after one click a test waits for 1,
  // after the next for 2. False after 3 s without enough runs.
  bool waitFor(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 3s, [&] { return runs.size() >= n; });
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (auto& r : runs) out.push_back(r.first);
    return out;
  }
};

class TrayOnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = platform::VirtualDisplay::start(1280, 800);
    if (!display) GTEST_SKIP() << display.error().message;
    display_ = std::move(*display);
    auto probe = platform::DesktopProbe::open();
    ASSERT_TRUE(probe.has_value());
    probe_ = std::move(*probe);
  }
  // Gives null, with a failure recorded, when the tray cannot be claimed. That failure does not
  // end the test, so callers assert on the pointer before using it.
  std::unique_ptr<platform::SystemTrayOwner> claimTray() {
    auto owner = platform::SystemTrayOwner::claim();
    EXPECT_TRUE(owner.has_value());
    return owner ? std::move(*owner) : nullptr;
  }
  // Button 1 is the left and 3 the right one, as X numbers them. The point (5, 5) is counted from
  // the corner of window `w`.
  void click(unsigned long w, int button) {
    probe_->press(w, 5, 5, button);
    probe_->release(w, 5, 5, button);
  }
  // Looks up to 300 times, 10 ms apart, so about 3 s. With `present` false it returns empty as
  // soon as the window is gone. On a time-out the last look is returned as it is, so callers check
  // has_value() for either outcome.
  std::optional<platform::ProbedWindow> waitWindow(const std::string& title, bool present) {
    for (int i = 0; i < 300; ++i) {
      auto w = probe_->find(title);
      // A window that exists but is not mapped yet does not count as present; the loop goes on
      // until it shows.
      if (w.has_value() == present && (!w || w->mapped)) return w;
      std::this_thread::sleep_for(10ms);
    }
    return probe_->find(title);
  }

  // Members are destroyed in reverse order, so the probe goes before the display.
  std::unique_ptr<platform::VirtualDisplay> display_;
  std::unique_ptr<platform::DesktopProbe> probe_;
};

// Like the taskbar that starts after the program on Windows: the icon waits
// and docks as soon as a tray announces itself.
TEST_F(TrayOnDesktop, WithoutATrayTheIconDocksWhenOneStarts) {
  auto tray = Tray::Start({});
  EXPECT_TRUE(tray->HasWindow());
  const auto waiting = probe_->find(std::string(kTrayTip));
  ASSERT_TRUE(waiting.has_value());
  EXPECT_FALSE(waiting->mapped);  // nothing shows on the bare screen meanwhile
  tray->ShowBalloon("t", "before any tray");

  auto owner = claimTray();
  ASSERT_TRUE(owner);
  const auto icon = owner->waitDock(3000);
  ASSERT_TRUE(icon.has_value());
  // The window made while waiting is the very one that docks; no second one takes its place.
  EXPECT_EQ(*icon, waiting->id);
  EXPECT_FALSE(owner->waitBalloon(100).has_value());  // the early balloon went nowhere
  tray->ShowBalloon("t", "docked");
  const auto b = owner->waitBalloon(3000);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->text, "t\ndocked");
}

TEST_F(TrayOnDesktop, DocksAndServesClicksAndTheMenuOnFreshTasks) {
  auto owner = claimTray();
  ASSERT_TRUE(owner);
  Calls calls;
  auto tray = Tray::Start({.OnOpenUI = calls.record("open"),
                           .OnToggleHUD = calls.record("hud"),
                           .OnCheckUpdate = calls.record("update"),
                           .OnQuit = calls.record("quit")});
  ASSERT_TRUE(tray->HasWindow());
  const auto icon = owner->waitDock(3000);
  ASSERT_TRUE(icon.has_value());
  const auto named = probe_->find(std::string(kTrayTip));
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->id, *icon);

  click(*icon, 1);
  // Waiting here, before the menu is used, fixes "open" as the first recorded name.
  ASSERT_TRUE(calls.waitFor(1));

  // Lists the entries in the order the menu is expected to show them, id 0 being the separator.
  // `expected` runs parallel to it, with nullptr where no callback may run.
  const std::vector<platform::TrayMenuItem> menu = {
      {kMenuOpenUI, ""}, {kMenuToggleHUD, ""}, {kMenuCheckUpdate, ""}, {0, ""}, {kMenuQuit, ""}};
  const char* expected[] = {"open", "hud", "update", nullptr, "quit"};
  // Starts at 1 for the left click above and grows by one per entry that has a callback, ending at
  // 5.
  std::size_t want = 1;
  for (std::size_t i = 0; i < menu.size(); ++i) {
    click(*icon, 3);
    const auto shown = waitWindow(std::string(kMenuTitle), true);
    ASSERT_TRUE(shown.has_value()) << i;
    const auto r = platform::trayMenuItemRect(menu, i);
    // Presses 20 pixels in from the left edge of the entry, at half its height.
    probe_->press(shown->id, r.x + 20, r.y + r.height / 2);
    probe_->release(shown->id, r.x + 20, r.y + r.height / 2);
    if (expected[i] == nullptr) {
      // The separator chooses nothing; a press outside closes the menu.
      probe_->press(shown->id, -5, -5);
      EXPECT_FALSE(waitWindow(std::string(kMenuTitle), false).has_value());
      continue;
    }
    ++want;
    ASSERT_TRUE(calls.waitFor(want)) << i;
    EXPECT_FALSE(waitWindow(std::string(kMenuTitle), false).has_value());
  }
  // Exactly five names: the left click and four entries. A run caused by the separator would show
  // up here as an extra one.
  EXPECT_EQ(calls.names(), (std::vector<std::string>{"open", "open", "hud", "update", "quit"}));
  std::lock_guard lock(calls.mu);
  for (const auto& run : calls.runs) EXPECT_NE(run.second, std::this_thread::get_id());
}

// Callbacks run on fresh tasks: one still running never holds back the next.
TEST_F(TrayOnDesktop, SlowCallbackNeverBlocksTheIcon) {
  auto owner = claimTray();
  ASSERT_TRUE(owner);
  std::atomic<bool> release{false};
  std::atomic<int> opened{0};
  auto tray = Tray::Start({.OnOpenUI = [&] {
    ++opened;
    while (!release) std::this_thread::sleep_for(5ms);
  }});
  const auto icon = owner->waitDock(3000);
  ASSERT_TRUE(icon.has_value());
  click(*icon, 1);
  click(*icon, 1);
  for (int i = 0; i < 300 && opened < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(opened, 2);  // two clicks run the callback twice at once
  // Set before the tray goes, because both callbacks loop on this local variable until it turns
  // true.
  release = true;
  tray.reset();
}

TEST_F(TrayOnDesktop, BalloonsAreCutAndAClickOnOneIsReported) {
  auto owner = claimTray();
  ASSERT_TRUE(owner);
  Calls calls;
  auto tray = Tray::Start({.OnOpenUI = calls.record("open"), .OnBalloonClick = calls.record("balloon")});
  const auto icon = owner->waitDock(3000);
  ASSERT_TRUE(icon.has_value());

  tray->ShowBalloon(std::string(80, 'T'), std::string(300, 'x'));
  const auto b = owner->waitBalloon(3000);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->icon, *icon);
  EXPECT_EQ(b->timeoutMs, kBalloonTimeoutMs);
  // 80 and 300 letters went in; title and text are cut separately to 63 and 255, then joined by a
  // line break.
  EXPECT_EQ(b->text, std::string(63, 'T') + "\n" + std::string(255, 'x'));

  tray->ShowBalloon("Vantorell新版本 v2.6.0 已发布", "点击此通知打开控制台，一键自动更新并重启。");
  const auto zh = owner->waitBalloon(3000);
  ASSERT_TRUE(zh.has_value());
  EXPECT_EQ(zh->text, "Vantorell新版本 v2.6.0 已发布\n点击此通知打开控制台，一键自动更新并重启。");
  // A new balloon gets an id of its own, so the two cannot be mistaken for one another.
  EXPECT_NE(zh->id, b->id);

  click(*icon, 1);  // while the balloon shows
  ASSERT_TRUE(calls.waitFor(1));
  click(*icon, 1);  // the balloon was answered: a plain click again
  ASSERT_TRUE(calls.waitFor(2));
  EXPECT_EQ(calls.names(), (std::vector<std::string>{"balloon", "open"}));
}

TEST_F(TrayOnDesktop, BalloonClickWithoutItsCallbackOpensThePanel) {
  auto owner = claimTray();
  ASSERT_TRUE(owner);
  Calls calls;
  auto tray = Tray::Start({.OnOpenUI = calls.record("open")});
  const auto icon = owner->waitDock(3000);
  ASSERT_TRUE(icon.has_value());
  tray->ShowBalloon("检查更新失败", "请检查网络连接后重试。");
  // The click must come after the balloon has arrived, or it would be a plain click and prove
  // nothing about the fallback.
  ASSERT_TRUE(owner->waitBalloon(3000).has_value());
  click(*icon, 1);
  ASSERT_TRUE(calls.waitFor(1));
  EXPECT_EQ(calls.names(), std::vector<std::string>{"open"});
}

TEST_F(TrayOnDesktop, DocksAgainWhenTheTrayRestarts) {
  auto owner = claimTray();
  ASSERT_TRUE(owner);
  auto tray = Tray::Start({});
  const auto first = owner->waitDock(3000);
  ASSERT_TRUE(first.has_value());
  owner.reset();  // the tray goes away
  probe_->sync();
  auto next = claimTray();
  ASSERT_TRUE(next);
  const auto again = next->waitDock(3000);
  ASSERT_TRUE(again.has_value());
  // The icon survives the loss of its tray and docks with the same window again.
  EXPECT_EQ(*again, *first);
  tray->ShowBalloon("t", "after restart");
  const auto b = next->waitBalloon(3000);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->text, "t\nafter restart");

  const auto t0 = std::chrono::steady_clock::now();
  tray->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_FALSE(probe_->find(std::string(kTrayTip)).has_value());  // the icon window is gone
  tray->ShowBalloon("t", "after close");
  EXPECT_FALSE(next->waitBalloon(200).has_value());
}

// A real freedesktop tray from the desktop (trayer, a GTK panel) on a
// private display, started before or after the program.
class TrayInRealTray : public TrayOnDesktop {
 protected:
  void SetUp() override {
    TrayOnDesktop::SetUp();
    // A skip or fatal failure in the base SetUp() only returns from that function, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    trayer_ = platform::findInPath("trayer");
    if (!trayer_) GTEST_SKIP() << "trayer is not installed";
  }
  void startTray() {
    // 32 pixels high: the panel gives its icons a row of 30.
    auto p = platform::ChildProcess::start(*trayer_, {"--edge", "bottom", "--align", "right", "--height", "32"});
    ASSERT_TRUE(p) << p.error().message;
    host_ = std::move(*p);
    // Up to 5 s for the process to take over the tray; a failure below prints what it wrote to its
    // error stream.
    for (int i = 0; i < 500 && probe_->systemTrayOwner() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_NE(probe_->systemTrayOwner(), 0u) << host_->err();
  }
  // The icon docked, shown at the size the tray gave it (its socket's), and
  // big enough to see and hit; a right click on its middle opens the menu.
  void expectDockedAndClickable() {
    std::optional<platform::EmbeddedWindow> icon;
    for (int i = 0; i < 500; ++i) {
      icon = probe_->findEmbedded(std::string(kTrayTip));
      // Docking, mapping and resizing can be seen half done, so the loop ends only when they
      // agree. If they never do, the last state found is kept and the checks below tell which part
      // is wrong.
      if (icon && icon->mapped && icon->screen.width == icon->parentRect.width &&
          icon->screen.height == icon->parentRect.height && icon->screen.width > 1) {
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(icon.has_value()) << "the icon never docked";
    EXPECT_TRUE(icon->mapped);
    EXPECT_EQ(icon->screen, icon->parentRect);
    // Leaves some slack below the row of 30.
    EXPECT_GE(icon->screen.width, 24);
    EXPECT_GE(icon->screen.height, 24);

    const int mx = icon->screen.width / 2, my = icon->screen.height / 2;
    // The icon must be the window found at that screen point, so nothing covers it where a user
    // would click.
    EXPECT_EQ(probe_->windowAt(icon->screen.x + mx, icon->screen.y + my), icon->id);
    probe_->press(icon->id, mx, my, 3);
    probe_->release(icon->id, mx, my, 3);
    const auto menu = waitWindow(std::string(kMenuTitle), true);
    ASSERT_TRUE(menu.has_value());
    EXPECT_TRUE(menu->mapped);
    probe_->press(menu->id, -5, -5);  // a press elsewhere closes it
    EXPECT_FALSE(waitWindow(std::string(kMenuTitle), false).has_value());
  }

  std::optional<std::string> trayer_;
  // A member of the derived class, so it is destroyed before the probe and display of the base.
  std::unique_ptr<platform::ChildProcess> host_;
};

TEST_F(TrayInRealTray, DocksInATrayThatRunsAlready) {
  startTray();
  auto tray = Tray::Start({});
  expectDockedAndClickable();
}

TEST_F(TrayInRealTray, DocksInATrayThatStartsLater) {
  auto tray = Tray::Start({});
  ASSERT_TRUE(tray->HasWindow());  // its window exists, waiting for a tray
  startTray();
  expectDockedAndClickable();
}

}  // namespace
}  // namespace vt::tray
