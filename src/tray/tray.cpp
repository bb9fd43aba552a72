/*
 * Runs a tray icon on a thread of its own and turns clicks and menu choices into callbacks. Start
 * waits until the icon is open or has failed, then returns the tray. Other threads reach the icon
 * through a mailbox guarded by a mutex; a null mailbox means there is no icon. Each callback runs
 * on a separate thread, so a slow one does not hold up the icon. Close asks the icon to end, and
 * the destructor then joins the callbacks still running.
 */
#include "tray/tray.h"

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "common/one_shot.h"
#include "common/text.h"
#include "platform/tray_icon.h"

namespace vt::tray {

// Cuts text to fit a buffer of the given UTF-16 units, one of them kept for the terminator.
// Characters from U+10000 up need two units and are not split: with 4 units, "ab" and an emoji
// would need 4 of the 3 usable, so "ab" remains.
std::string copyUTF16Bounded(std::size_t units, std::string_view text) {
  // units - 1 below would wrap around for 0.
  if (units == 0) return {};
  text = text.substr(0, text.find('\0'));
  std::string out;
  std::size_t used = 0;
  for (auto [rune, offset, width] : text::runes(text)) {
    const std::size_t need = rune >= 0x10000 ? 2 : 1;
    if (used + need > units - 1) break;
    used += need;
    text::appendRune(out, rune);
  }
  return out;
}

struct Tray::Shared {
  Callbacks cb;
  std::mutex mu;  // guards mailbox
  std::shared_ptr<platform::TrayMailbox> mailbox;
  // ready fires once the mailbox is set or opening failed; done fires when the icon is gone.
  OneShot ready, done;

  // Callback tasks; finished ones are joined when the next one starts.
  std::mutex tasksMu;
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::list<Task> tasks;

  void spawn(const std::function<void()>& fn) {
    if (!fn) return;
    std::lock_guard lock(tasksMu);
    for (auto it = tasks.begin(); it != tasks.end();) {
      // Erasing a task joins its thread, which is brief because the flag is set as the thread's
      // last step.
      it = *it->finished ? tasks.erase(it) : std::next(it);
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    tasks.push_back(Task{std::jthread([fn, finished] {
                           fn();
                           *finished = true;
                         }),
                         finished});
  }

  void joinTasks() {
    std::list<Task> all;
    {
      std::lock_guard lock(tasksMu);
      // The list is taken out under the lock and joined outside it, when all is destroyed, so a
      // long callback does not hold tasksMu.
      all.swap(tasks);
    }
    for (auto& t : all) {
      // A callback that drops the last reference to the tray cannot join itself.
      if (t.thread.get_id() == std::this_thread::get_id()) t.thread.detach();
    }
  }
};

namespace {

class Handler : public platform::TrayIconHandler {
 public:
  explicit Handler(Tray::Shared& s) : s_(s) {}
  void clicked() override { s_.spawn(s_.cb.OnOpenUI); }
  // Without a balloon callback, a click on the message opens the panel.
  void messageClicked() override { s_.spawn(s_.cb.OnBalloonClick ? s_.cb.OnBalloonClick : s_.cb.OnOpenUI); }
  void menuChosen(int id) override {
    switch (id) {
      case kMenuOpenUI: s_.spawn(s_.cb.OnOpenUI); break;
      case kMenuToggleHUD: s_.spawn(s_.cb.OnToggleHUD); break;
      case kMenuQuit: s_.spawn(s_.cb.OnQuit); break;
      case kMenuCheckUpdate: s_.spawn(s_.cb.OnCheckUpdate); break;
      default: break;
    }
  }

 private:
  Tray::Shared& s_;
};

platform::TrayIconSpec iconSpec() {
  return {std::string(kTrayTitle), std::string(kTrayTip), std::string(kMenuTitle),
          {{kMenuOpenUI, "打开控制台"},
           {kMenuToggleHUD, "开启 / 隐藏 置顶悬浮窗 (HUD)"},
           {kMenuCheckUpdate, "检查更新"},
           {0, ""},
           {kMenuQuit, "退出Vantorell"}}};
}

}  // namespace

std::shared_ptr<Tray> Tray::Start(Callbacks cb) {
  auto shared = std::make_shared<Shared>();
  shared->cb = std::move(cb);
  // The thread keeps the shared state alive, so a tray dropped while its
  // thread still winds down leaves nothing dangling.
  std::thread([shared] {
    auto icon = platform::TrayIcon::open(iconSpec());
    if (!icon) {
      // Both are fired on failure too, so Start does not sit out its five seconds.
      shared->ready.fire();
      shared->done.fire();
      return;
    }
    {
      std::lock_guard lock(shared->mu);
      shared->mailbox = (*icon)->mailbox();
    }
    shared->ready.fire();
    Handler handler(*shared);
    (*icon)->run(handler);
    // The icon is destroyed before done fires, so a Close that sees the signal returns with it
    // gone.
    icon->reset();
    shared->done.fire();
  }).detach();
  shared->ready.waitFor(std::chrono::seconds(5));
  return std::make_shared<Tray>(shared);
}

Tray::Tray(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Tray::~Tray() {
  // Closing comes first, so the icon is told to stop before the callbacks are joined.
  Close();
  shared_->joinTasks();
}

bool Tray::HasWindow() const {
  std::lock_guard lock(shared_->mu);
  return shared_->mailbox != nullptr;
}

void Tray::ShowBalloon(const std::string& title, const std::string& text) {
  std::shared_ptr<platform::TrayMailbox> box;
  {
    std::lock_guard lock(shared_->mu);
    // The copied pointer keeps the mailbox alive outside the lock, even if Close runs meanwhile.
    box = shared_->mailbox;
  }
  if (!box) return;
  box->showMessage(copyUTF16Bounded(kBalloonTitleUnits, title), copyUTF16Bounded(kBalloonTextUnits, text),
                   std::chrono::milliseconds(kBalloonTimeoutMs));
}

void Tray::Close() {
  std::shared_ptr<platform::TrayMailbox> box;
  {
    std::lock_guard lock(shared_->mu);
    // Taking the pointer out makes a second Close return at once and HasWindow report false.
    box = std::exchange(shared_->mailbox, nullptr);
  }
  if (!box) return;
  box->close();
  // The wait is bounded, so an icon thread slow to end delays the caller by a second at most.
  shared_->done.waitFor(std::chrono::seconds(1));
}

}  // namespace vt::tray
