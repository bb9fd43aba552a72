#include "engine/hub.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "platform/localtime.h"

namespace vt::engine {

void to_json(Json& j, const LogEntry& v) {
  j = Json::object();
  j["time"] = v.Time;
  j["level"] = v.Level;
  j["message"] = v.Message;
}

std::string localClockText(TimePoint t) {
  const auto tm = platform::toLocal(t);
  return fmt::format("{:02}:{:02}:{:02}", tm.hour, tm.minute, tm.second);
}

ChangeHub::Subscription ChangeHub::subscribe(std::function<void()> onRaise) {
  auto sig = std::make_shared<Signal>(std::move(onRaise));
  {
    std::lock_guard lock(mu_);
    subs_.push_back(sig);
  }
  std::weak_ptr<Signal> weak = sig;
  auto unsubscribe = [this, weak] {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard lock(mu_);
    std::erase(subs_, s);
  };
  return Subscription{std::move(sig), std::move(unsubscribe)};
}

std::size_t ChangeHub::subscribers() const {
  std::lock_guard lock(mu_);
  return subs_.size();
}

void ChangeHub::notify() {
  // Raised before the wake-up: a woken page always reads this change or a newer one.
  seq_.fetch_add(1, std::memory_order_acq_rel);
  std::vector<std::shared_ptr<Signal>> subs;
  {
    std::lock_guard lock(mu_);
    subs = subs_;
  }
  // Raised outside the hub lock: a subscriber's on-raise hook may post to an
  // event loop, and the hub lock stays a leaf.
  for (const auto& s : subs) s->raise();
}

void ChangeHub::log(const std::string& level, const std::string& message) {
  const std::string at = localClockText(nowFrom(now_));
  {
    std::lock_guard lock(mu_);
    logs_.push_back(LogEntry{at, level, message});
    if (logs_.size() > kMaxLogEntries) logs_.erase(logs_.begin(), logs_.end() - kMaxLogEntries);
  }
  notify();
}

std::vector<LogEntry> ChangeHub::logs() const {
  std::lock_guard lock(mu_);
  return logs_;
}

}  // namespace vt::engine
