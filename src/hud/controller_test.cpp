#include "hud/controller.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hud/cairo_canvas.h"
#include "hud/geometry.h"
#include "hud/samples/sample_states.h"
#include "platform/env.h"
#include "platform/overlay_probe.h"

namespace vt::hud {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;

constexpr int kScreenW = 1280;
constexpr int kScreenH = 800;

template <class F>
bool eventually(F f, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

HUDState sample(const std::string& name) {
  for (auto& s : samples::all()) {
    if (s.name == name) return s.state;
  }
  ADD_FAILURE() << "no sample " << name;
  return {};
}

// ---- without a desktop -------------------------------------------------------

class HudHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::getEnv("DISPLAY");
    platform::unsetEnv("DISPLAY");
  }
  void TearDown() override {
    if (saved_) platform::setEnv("DISPLAY", *saved_);
  }
  std::optional<std::string> saved_;
};

TEST_F(HudHeadless, NeverStartedOnlyKeepsFields) {
  Controller hud;
  EXPECT_FALSE(hud.IsVisible());
  EXPECT_EQ(hud.DPI(), 96);
  hud.Update(sample("solo"));
  EXPECT_EQ(hud.State().SoloRows.size(), 5u);
  hud.Show();
  EXPECT_TRUE(hud.IsVisible());
  EXPECT_FALSE(hud.Toggle());
  EXPECT_TRUE(hud.Toggle());
  hud.Hide();
  EXPECT_FALSE(hud.IsVisible());
  const auto t0 = std::chrono::steady_clock::now();
  hud.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);  // returns at once, no 1 s wait
}

TEST_F(HudHeadless, StartWithoutADesktopLeavesTheNoOpController) {
  Controller hud;
  hud.Start(true);
  EXPECT_FALSE(hud.HasWindow());
  EXPECT_TRUE(hud.IsVisible());
  hud.Start(false);  // a second start changes nothing
  EXPECT_TRUE(hud.IsVisible());
  hud.Update(sample("live"));
  hud.Hide();
  EXPECT_FALSE(hud.IsVisible());
  const auto t0 = std::chrono::steady_clock::now();
  hud.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
}

// ---- on a private virtual desktop -------------------------------------------------

class HudWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto d = platform::VirtualDisplay::start(kScreenW, kScreenH);
    if (!d) {
      skipReason_ = new std::string(d.error().fullText());
      return;
    }
    display_ = d->release();
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    if (display_ == nullptr) GTEST_SKIP() << "no virtual desktop: " << (skipReason_ ? *skipReason_ : "");
    auto p = platform::DesktopProbe::open();
    ASSERT_TRUE(p) << p.error().fullText();
    probe_ = std::move(*p);
    probe_->resetDesktop();
  }

  std::optional<platform::ProbedWindow> window() {
    probe_->sync();
    return probe_->find(kWindowTitle);
  }
  bool mapped() {
    auto w = window();
    return w && w->mapped;
  }
  // Whether window a stands above window b among the top-level windows.
  bool above(unsigned long a, unsigned long b) {
    const auto order = probe_->stackingOrder();
    const auto ia = std::find(order.begin(), order.end(), a), ib = std::find(order.begin(), order.end(), b);
    return ia != order.end() && ib != order.end() && ia > ib;
  }

  // The window's pixels resemble the frame Cairo paints for `st`: the same
  // painter drew both, so only the odd anti-aliased pixel may differ.
  ::testing::AssertionResult looksLike(const HUDState& st, int dpi) {
    auto w = window();
    if (!w) return ::testing::AssertionFailure() << "no window";
    auto want = renderHUD(w->rect.width, w->rect.height, dpi, st);
    if (!want) return ::testing::AssertionFailure() << want.error().fullText();
    auto got = probe_->capture(w->id, w->rect.width, w->rect.height);
    if (!got) return ::testing::AssertionFailure() << got.error().fullText();
    lastShot_ = Image{w->rect.width, w->rect.height, *got};
    std::size_t far = 0;
    for (std::size_t i = 0; i < got->size(); ++i) {
      const std::uint32_t a = (*got)[i], b = want->pixels[i];
      int d = 0;
      for (int shift : {0, 8, 16}) d = std::max(d, std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)));
      far += d > 48;
    }
    if (far * 100 > got->size()) return ::testing::AssertionFailure() << far << " of " << got->size() << " pixels differ";
    return ::testing::AssertionSuccess();
  }

  static inline platform::VirtualDisplay* display_ = nullptr;
  static inline std::string* skipReason_ = nullptr;
  std::unique_ptr<platform::DesktopProbe> probe_;
  Image lastShot_;
};

TEST_F(HudWindow, StartsHiddenAsAnUnfocusedTopmostToolWindow) {
  Controller hud;
  hud.Start(false);
  ASSERT_TRUE(hud.HasWindow());
  auto w = window();
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->mapped);
  EXPECT_EQ(w->rect, (platform::OverlayRect{kScreenW - 410 - 24, 72, 410, 258}));
  EXPECT_TRUE(w->overrideRedirect);  // no window manager runs here
  EXPECT_FALSE(w->acceptsFocus);
  EXPECT_THAT(w->netWmState, Contains("_NET_WM_STATE_ABOVE"));
  EXPECT_THAT(w->netWmState, Contains("_NET_WM_STATE_SKIP_TASKBAR"));
  // The alpha follows the window's creation on the HUD thread, after Start has returned.
  const std::optional<std::uint32_t> alpha(static_cast<std::uint32_t>(232ull * 0xFFFFFFFFull / 255));
  EXPECT_TRUE(eventually([&] { return window()->opacity == alpha; }));

  hud.Show();
  EXPECT_TRUE(eventually([&] { return mapped(); }));
  EXPECT_TRUE(eventually([&] { return looksLike(HUDState{}, 96); }));
  EXPECT_NE(probe_->focusedWindow(), w->id);  // shown without taking the focus
  hud.Hide();
  EXPECT_TRUE(eventually([&] { return !mapped(); }));
  EXPECT_FALSE(hud.IsVisible());
}

TEST_F(HudWindow, UnderAWindowManagerAsksToBeManaged) {
  probe_->announceWindowManager();
  Controller hud;
  hud.Start(true);
  ASSERT_TRUE(eventually([&] { return mapped(); }));
  EXPECT_FALSE(window()->overrideRedirect);
  EXPECT_FALSE(window()->acceptsFocus);
  hud.Hide();
  EXPECT_TRUE(eventually([&] { return !mapped(); }));
  hud.Show();
  EXPECT_TRUE(eventually([&] { return mapped(); }));
}

// Without a window manager only the HUD keeps itself on top: a window raised
// over it is covered again at once (and the HUD repainted), while a popup
// such as a menu may stay above it, as under a window manager.
TEST_F(HudWindow, StaysAboveOtherWindowsWithoutAWindowManager) {
  Controller hud;
  hud.Start(true);
  ASSERT_TRUE(eventually([&] { return mapped(); }));
  const auto hudWin = window()->id;
  const auto r = window()->rect;

  const auto other = probe_->openWindow({r.x - 60, r.y + 40, 300, 400}, false);
  EXPECT_TRUE(eventually([&] { return above(hudWin, other); }, 2s));
  EXPECT_TRUE(eventually([&] { return bool(looksLike(HUDState{}, 96)); }, 2s)) << looksLike(HUDState{}, 96).message();

  const auto menu = probe_->openWindow({r.x + 20, r.y + 20, 160, 120}, true);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(above(menu, hudWin));
  EXPECT_TRUE(above(hudWin, other));
}

// A popup that already covers a corner of the HUD leaves it partly
// obscured; a window raised over another part changes nothing in that
// state, yet it is covered again all the same.
TEST_F(HudWindow, StaysAboveAWindowRaisedWhileAPopupCoversPartOfIt) {
  Controller hud;
  hud.Start(true);
  ASSERT_TRUE(eventually([&] { return mapped(); }));
  const auto hudWin = window()->id;
  const auto r = window()->rect;
  (void)probe_->openWindow({r.x + r.width - 40, r.y - 20, 120, 60}, true);
  std::this_thread::sleep_for(200ms);
  const auto other = probe_->openWindow({r.x - 60, r.y + r.height - 40, 200, 200}, false);
  EXPECT_TRUE(eventually([&] { return above(hudWin, other); }, 2s));
}

// Under a window manager the stacking is the manager's; one that quits
// leaves the HUD to keep itself on top, as when it started without one, and
// one that starts again takes that over once more.
TEST_F(HudWindow, KeepsItselfAboveOnceTheWindowManagerQuits) {
  auto wm = platform::WindowManagerStandIn::start();
  ASSERT_TRUE(wm) << wm.error().fullText();
  Controller hud;
  hud.Start(true);
  ASSERT_TRUE(eventually([&] { return mapped(); }));
  EXPECT_FALSE(window()->overrideRedirect);
  const auto hudWin = window()->id;
  const auto r = window()->rect;

  const auto before = probe_->openWindow({r.x - 60, r.y + 40, 300, 400}, false);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(above(before, hudWin)) << "the HUD fought a running window manager";

  (*wm)->quit();
  EXPECT_TRUE(eventually([&] { return above(hudWin, before); }, 2s)) << "a window left over the HUD at the quit";
  const auto after = probe_->openWindow({r.x + 40, r.y - 30, 200, 200}, false);
  EXPECT_TRUE(eventually([&] { return above(hudWin, after); }, 2s)) << "a window raised over the HUD after the quit";

  auto again = platform::WindowManagerStandIn::start();
  ASSERT_TRUE(again) << again.error().fullText();
  probe_->sync();
  std::this_thread::sleep_for(200ms);
  const auto later = probe_->openWindow({r.x + 20, r.y + 20, 200, 200}, false);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(above(later, hudWin)) << "the HUD fought the window manager that started again";
}

TEST_F(HudWindow, StartTwiceKeepsTheFirstVisibility) {
  Controller hud;
  hud.Start(true);
  EXPECT_TRUE(eventually([&] { return mapped(); }));
  const auto t0 = std::chrono::steady_clock::now();
  hud.Start(false);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms);
  EXPECT_TRUE(hud.IsVisible());
  EXPECT_TRUE(mapped());
}

TEST_F(HudWindow, UpdateRepaintsTheVisibleWindow) {
  Controller hud;
  hud.Start(true);
  for (const char* name : {"live", "solo", "lastgame10"}) {
    SCOPED_TRACE(name);
    const HUDState st = sample(name);
    hud.Update(st);
    EXPECT_TRUE(eventually([&] { return bool(looksLike(st, 96)); })) << looksLike(st, 96).message();
    EXPECT_FALSE(looksLike(sample("idle"), 96));
    // Kept beside the painted frames for a look by eye.
    std::filesystem::create_directories("hud_png");
    EXPECT_TRUE(writeImagePNG("hud_png/window-" + std::string(name) + ".png", lastShot_));
  }
}

TEST_F(HudWindow, UpdateWhileHiddenPaintsTheNewestStateOnShow) {
  Controller hud;
  hud.Start(false);
  hud.Update(sample("live"));
  hud.Update(sample("remake"));
  EXPECT_FALSE(mapped());
  EXPECT_EQ(hud.State().LastIngest->MatchOutcome, "remake");
  hud.Show();
  EXPECT_TRUE(eventually([&] { return bool(looksLike(sample("remake"), 96)); }));
}

TEST_F(HudWindow, DraggingMovesTheWindow) {
  Controller hud;
  hud.Start(true);
  ASSERT_TRUE(eventually([&] { return mapped(); }));
  const auto before = window()->rect;
  probe_->press(window()->id, 100, 150);
  probe_->drag(window()->id, 100, 150, 40, 190);
  probe_->release(window()->id, 40, 190);
  EXPECT_TRUE(eventually([&] {
    auto r = window()->rect;
    return r.x == before.x - 60 && r.y == before.y + 40;
  }));
  EXPECT_TRUE(hud.IsVisible());  // a drag is no click
}

TEST_F(HudWindow, CloseBoxHidesAndTellsTheOwner) {
  Controller hud;
  std::atomic<int> hidden{0};
  hud.SetOnUserHide([&] { ++hidden; });
  hud.Start(true);
  ASSERT_TRUE(eventually([&] { return mapped(); }));
  const auto id = window()->id;

  // Pressed on the close box but let go outside it: nothing happens.
  probe_->press(id, 410 - 20, 15);
  probe_->release(id, 410 - 60, 15);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(hud.IsVisible());

  probe_->press(id, 410 - 20, 15);
  probe_->release(id, 410 - 20, 15);
  EXPECT_TRUE(eventually([&] { return !hud.IsVisible() && !mapped(); }));
  EXPECT_EQ(hidden.load(), 1);

  hud.Show();
  EXPECT_TRUE(eventually([&] { return mapped(); }));
}

TEST_F(HudWindow, FollowsTheDesktopDPIAndWorkArea) {
  probe_->setDesktopDPI(144);
  probe_->setWorkArea({0, 40, 700, 700});
  Controller hud;
  hud.Start(true);
  EXPECT_EQ(hud.DPI(), 144);
  // 615 x 387, 36 from the right edge and 108 below the top of the work area.
  EXPECT_EQ(window()->rect, (platform::OverlayRect{700 - 615 - 36, 40 + 108, 615, 387}));
  EXPECT_TRUE(eventually([&] { return bool(looksLike(HUDState{}, 144)); }));

  // Out-of-range changes are ignored; an accepted one resizes in place.
  probe_->setDesktopDPI(400);
  probe_->setDesktopDPI(72);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(hud.DPI(), 144);
  EXPECT_EQ(window()->rect.width, 615);
  probe_->setDesktopDPI(96);
  EXPECT_TRUE(eventually([&] { return window()->rect.width == 410 && window()->rect.height == 258; }));
  EXPECT_EQ(hud.DPI(), 96);
  EXPECT_EQ(window()->rect.x, 700 - 615 - 36);
  EXPECT_TRUE(eventually([&] { return bool(looksLike(HUDState{}, 96)); }));
}

TEST_F(HudWindow, NarrowWorkAreaShrinksTheWindow) {
  probe_->setDesktopDPI(96);
  probe_->setWorkArea({0, 0, 300, 800});
  Controller hud;
  hud.Start(false);
  EXPECT_EQ(window()->rect, (platform::OverlayRect{8, 72, 284, 258}));
}

TEST_F(HudWindow, CloseDestroysTheWindow) {
  Controller hud;
  hud.Start(true);
  ASSERT_TRUE(window());
  hud.Close();
  EXPECT_FALSE(window());
  const auto t0 = std::chrono::steady_clock::now();
  hud.Close();  // again: the window is gone, nothing to wait for
  hud.Show();
  hud.Update(sample("idle"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
}

}  // namespace
}  // namespace vt::hud

namespace vt::hud {
namespace {

TEST(HudDesktopGone, TheWindowThreadEndsAndTheControllerStaysUsable) {
  auto vd = platform::VirtualDisplay::start(kScreenW, kScreenH);
  if (!vd) GTEST_SKIP() << vd.error().fullText();
  Controller hud;
  hud.Start(true);
  ASSERT_TRUE(hud.HasWindow());
  hud.Update(sample("live"));
  vd->reset();  // the X server goes away under the HUD
  std::this_thread::sleep_for(100ms);
  hud.Update(sample("idle"));
  hud.Hide();
  hud.Show();
  const auto t0 = std::chrono::steady_clock::now();
  hud.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms);
  EXPECT_TRUE(hud.IsVisible());
}

}  // namespace
}  // namespace vt::hud
