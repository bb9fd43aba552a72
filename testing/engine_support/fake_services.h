// The engine's services for a part built alone in a test: the log kept in
// memory, a clock the test sets, the change and HUD notices counted apart
// (the real HUD redraw also announces a change), and tasks run on the fake's
// own group. A fixture whose part spawns tasks calls stopTasks() before the
// part goes, as the engine joins its tasks before its parts.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/tasks.h"
#include "engine/seams.h"

namespace vt::engine::testing {

class FakeServices final : public Services {
 public:
  struct Line {
    std::string level;
    std::string message;
  };

  FakeServices() = default;
  explicit FakeServices(NowFn clock) : clock_(std::move(clock)) {}
  ~FakeServices() { tasks_.stopAndJoin(); }

  void log(const std::string& level, const std::string& message) override {
    std::lock_guard lock(mu_);
    lines_.push_back({level, message});
  }
  [[nodiscard]] TimePoint now() const override { return nowFrom(clock_); }
  void changed() override { ++changes; }
  void redrawHUD() override { ++redraws; }
  bool spawn(std::string name, std::function<void(std::stop_token)> fn) override {
    return tasks_.spawn(std::move(name), std::move(fn));
  }

  [[nodiscard]] std::vector<Line> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Whether a line of `level` (any, when empty) holds `part`.
  [[nodiscard]] bool logged(const std::string& part, const std::string& level = {}) const {
    return countIf([&](const Line& l) {
             return (level.empty() || l.level == level) && l.message.find(part) != std::string::npos;
           }) > 0;
  }
  // The lines that are `message`, that hold `part`, or whether one starts with `prefix`.
  [[nodiscard]] int count(const std::string& message) const {
    return countIf([&](const Line& l) { return l.message == message; });
  }
  [[nodiscard]] int countContaining(std::string_view part) const {
    return countIf([&](const Line& l) { return l.message.find(part) != std::string::npos; });
  }
  [[nodiscard]] bool loggedPrefix(const std::string& prefix) const {
    return countIf([&](const Line& l) { return l.message.starts_with(prefix); }) > 0;
  }
  void stopTasks() { tasks_.stopAndJoin(); }

  std::atomic<int> changes{0};
  std::atomic<int> redraws{0};

 private:
  template <class Pred>
  [[nodiscard]] int countIf(Pred pred) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const Line& l : lines_) n += pred(l) ? 1 : 0;
    return n;
  }
  NowFn clock_;
  mutable std::mutex mu_;
  std::vector<Line> lines_;
  TaskGroup tasks_;  // last: joined before the rest goes
};

}  // namespace vt::engine::testing
