// The UI change hub: every announcement raises the status sequence number,
// then wakes each subscriber's one-slot signal without ever blocking.

#include <algorithm>
#include <mutex>

#include "engine/engine.h"

namespace vt::engine {

Engine::Subscription Engine::SubscribeUI(std::function<void()> onRaise) {
  auto sig = std::make_shared<Signal>(std::move(onRaise));
  {
    std::lock_guard lock(uiMu);
    uiSubs.push_back(sig);
  }
  std::weak_ptr<Signal> weak = sig;
  // The hub outlives every stream; the engine is held by whoever serves them.
  auto unsubscribe = [this, weak] {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard lock(uiMu);
    std::erase(uiSubs, s);
  };
  return Subscription{std::move(sig), std::move(unsubscribe)};
}

std::size_t Engine::UISubscriberCount() const {
  std::lock_guard lock(uiMu);
  return uiSubs.size();
}

bool Engine::HasActiveUI() const { return UISubscriberCount() > 0; }

void Engine::notifyUI() {
  // Raised before the wake-up: a woken page always reads this change or a newer one.
  statusSeq.fetch_add(1, std::memory_order_acq_rel);
  std::vector<std::shared_ptr<Signal>> subs;
  {
    std::lock_guard lock(uiMu);
    subs = uiSubs;
  }
  // Raised outside the hub lock: a subscriber's on-raise hook may post to an
  // event loop, and the hub lock stays a leaf.
  for (const auto& s : subs) s->raise();
}

}  // namespace vt::engine
