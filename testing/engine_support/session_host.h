// The root's side of a client session built alone in a test: the steps the
// session asks of the root are recorded, and a summoner is applied as the
// root does for one account (new when its PUUID is not the one the session
// holds), with no workspace behind it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/seams.h"
#include "engine/session/client_session.h"

namespace vt::engine::testing {

class RecordingSessionHost final : public ClientSession::Host {
 public:
  // The session the applied summoner is written to (set before any step).
  void attach(ClientSession& session) { session_ = &session; }

  std::pair<bool, bool> applySummoner(const Ctx&, const LocalIdentity& summoner) override {
    {
      std::lock_guard lock(mu_);
      applied_.push_back(summoner);
    }
    if (!session_) return {false, false};
    const LocalIdentity before = session_->local();
    const bool isNew = before.puuid.empty() || before.puuid != summoner.puuid;
    session_->updateLocal([&](LocalIdentity& me) { me = summoner; });
    return {false, isNew};
  }
  // The root's end of a session resets this part too.
  void resetLCUSessionState() override {
    ++resets;
    if (session_) (void)session_->reset();
  }
  bool startPostGameRetrieval(const LCUClientPtr&) override {
    ++retrievals;
    return true;
  }
  void onEndOfGameEvent(lcu::Value) override { ++endOfGameBlocks; }
  [[nodiscard]] bool canBootstrapRosterFromFloors() const override { return bootstrap; }
  void showChampSelect(const Ctx&, const lcu::FloorSnapshotPtr& seats) override {
    std::lock_guard lock(mu_);
    shown_.push_back(seats);
  }
  void clearLive(const Ctx&) override { ++liveCleared; }
  [[nodiscard]] bool liveShown() const override { return shown; }
  void seatsGone() override { ++seatsWent; }
  void warmHistory(const LCUClientPtr&, const std::vector<std::string>& gameIDs) override {
    std::lock_guard lock(mu_);
    warmed_.push_back(gameIDs);
  }

  [[nodiscard]] std::vector<LocalIdentity> applied() const {
    std::lock_guard lock(mu_);
    return applied_;
  }
  [[nodiscard]] std::vector<lcu::FloorSnapshotPtr> champSelects() const {
    std::lock_guard lock(mu_);
    return shown_;
  }
  [[nodiscard]] std::vector<std::vector<std::string>> warmed() const {
    std::lock_guard lock(mu_);
    return warmed_;
  }

  std::atomic<int> resets{0};
  std::atomic<int> retrievals{0};
  std::atomic<int> endOfGameBlocks{0};
  std::atomic<int> liveCleared{0};
  std::atomic<int> seatsWent{0};
  std::atomic<bool> bootstrap{true};  // the root's default: solo games are recorded
  std::atomic<bool> shown{false};

 private:
  ClientSession* session_ = nullptr;
  mutable std::mutex mu_;
  std::vector<LocalIdentity> applied_;
  std::vector<lcu::FloorSnapshotPtr> shown_;
  std::vector<std::vector<std::string>> warmed_;
};

}  // namespace vt::engine::testing
