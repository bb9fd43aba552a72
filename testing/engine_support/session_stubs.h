// The client session's reads and the night for a part built alone in a
// test: the session's view is what the test sets, its mode labels are a real
// ModeGate, and the night is one damage engine the test makes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "engine/seams.h"
#include "engine/session/mode_gate.h"

namespace vt::engine::testing {

class StubSession final : public SessionReads {
 public:
  StubSession() = default;
  explicit StubSession(SessionView v) : view_(std::move(v)) {}

  void setView(SessionView v) {
    std::lock_guard lock(mu_);
    view_ = std::move(v);
  }

  [[nodiscard]] SessionView view() const override {
    std::lock_guard lock(mu_);
    return view_;
  }
  // The connected session's REST client; none: no client runs.
  void setClient(LCUClientPtr c) {
    std::lock_guard lock(mu_);
    client_ = std::move(c);
  }

  [[nodiscard]] LCUClientPtr client() const override {
    std::lock_guard lock(mu_);
    return client_;
  }
  [[nodiscard]] LocalIdentity local() const override { return view().local; }
  [[nodiscard]] std::string phase() const override { return view().phase; }
  [[nodiscard]] lcu::FloorSnapshotPtr floors() const override { return view().floors; }
  [[nodiscard]] std::shared_ptr<const lcu::ChampionLookup> champions() const override { return nullptr; }
  [[nodiscard]] std::shared_ptr<const lcu::ItemPriceLookup> itemPrices() const override { return nullptr; }
  [[nodiscard]] ModeGate& modes() override { return modes_; }
  void ensureSummonerHydrated(const Ctx&, const LCUClientPtr&, bool) override {}
  void liveDataSeen() override { ++seen; }
  std::string liveDataGone() override { return phase(); }

  std::atomic<int> seen{0};

 private:
  mutable std::mutex mu_;
  SessionView view_;
  LCUClientPtr client_;
  ModeGate modes_;
};

class StubNight final : public NightAccess {
 public:
  explicit StubNight(std::shared_ptr<damage::Engine> night) : damage_(std::move(night)) {}

  [[nodiscard]] const std::shared_ptr<damage::Engine>& damage() const override { return damage_; }
  [[nodiscard]] std::string active() const override { return "_manual"; }
  [[nodiscard]] bool offlineCheckout() const override { return offline; }
  void underAccountLock(const std::function<void()>& fn) override { fn(); }

  std::atomic<bool> offline{false};

 private:
  std::shared_ptr<damage::Engine> damage_;
};

}  // namespace vt::engine::testing
