#pragma once

// A cancellation scope: a stop token and a deadline. Work that takes a Ctx
// ends when either the token is stopped or the deadline has passed.
//
//   Ctx::background()          never stops (the process scope's root)
//   Ctx::withStop(token)       follows an existing stop token, no deadline
//   Ctx::child(parent, 4s)     stops with the parent, or 4 s from now
//   Ctx::fresh(8s)             its own limit, detached from every stop signal
//
// A deadline is passive: waits pass deadline() to wait_until, and done()
// checks it. cancel() stops this scope and its children, never its parent.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace vt {

class Ctx {
 public:
  using SteadyClock = std::chrono::steady_clock;
  using Deadline = SteadyClock::time_point;

  [[nodiscard]] static Ctx background() { return Ctx(std::make_shared<State>(Deadline::max())); }

  [[nodiscard]] static Ctx withStop(std::stop_token parent) {
    auto st = std::make_shared<State>(Deadline::max());
    st->link(std::move(parent));
    return Ctx(std::move(st));
  }

  [[nodiscard]] static Ctx child(const Ctx& parent, SteadyClock::duration timeout) {
    auto st = std::make_shared<State>(std::min(parent.deadline(), deadlineIn(timeout)));
    st->link(parent.token());
    return Ctx(std::move(st));
  }

  // A child without a limit of its own: cancelling it leaves the parent running.
  [[nodiscard]] static Ctx child(const Ctx& parent) {
    auto st = std::make_shared<State>(parent.deadline());
    st->link(parent.token());
    return Ctx(std::move(st));
  }

  [[nodiscard]] static Ctx fresh(SteadyClock::duration timeout) {
    return Ctx(std::make_shared<State>(deadlineIn(timeout)));
  }

  [[nodiscard]] std::stop_token token() const { return state_->source.get_token(); }
  [[nodiscard]] Deadline deadline() const { return state_->deadline; }
  [[nodiscard]] bool stopped() const { return state_->source.stop_requested(); }
  [[nodiscard]] bool expired() const { return SteadyClock::now() >= state_->deadline; }
  [[nodiscard]] bool done() const { return stopped() || expired(); }
  void cancel() const { state_->source.request_stop(); }

  // Time left before the deadline (zero once passed; max() without one).
  [[nodiscard]] SteadyClock::duration remaining() const {
    if (state_->deadline == Deadline::max()) return SteadyClock::duration::max();
    auto left = state_->deadline - SteadyClock::now();
    return left < SteadyClock::duration::zero() ? SteadyClock::duration::zero() : left;
  }

  // Sleeps for `d`, or less when the scope ends first; true when the full
  // time passed with the scope still alive.
  bool sleepFor(SteadyClock::duration d) const {
    const auto until = std::min(deadlineIn(d), state_->deadline);
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_until(lock, token(), until, [] { return false; });
    return !done() && SteadyClock::now() >= until;
  }

 private:
  struct State {
    explicit State(Deadline d) : deadline(d) {}
    void link(std::stop_token parent) {
      if (parent.stop_requested()) {
        source.request_stop();
        return;
      }
      onParentStop.emplace(std::move(parent), [this] { source.request_stop(); });
    }
    std::stop_source source;
    Deadline deadline;
    // Declared last so it is destroyed (unregistered) before `source`.
    std::optional<std::stop_callback<std::function<void()>>> onParentStop;
  };

  static Deadline deadlineIn(SteadyClock::duration d) {
    const auto now = SteadyClock::now();
    return d >= Deadline::max() - now ? Deadline::max() : now + d;
  }

  explicit Ctx(std::shared_ptr<State> st) : state_(std::move(st)) {}
  std::shared_ptr<State> state_;
};

}  // namespace vt
