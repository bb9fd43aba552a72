// The account workspaces: which workspace is open (the manual one, a game
// account's, or an account's night kept read-only as an offline checkout),
// the account's identity as the status shows it, the one damage engine
// whose storage follows the open workspace, and the switch lock that keeps
// a switch, a session end and a delivery's settle apart. The switch itself
// is run by the root, which holds the switch lock from start to end; this
// part only keeps its record, under a leaf lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "common/lock_rank.h"
#include "engine/seams.h"
#include "engine/workspaces/workspace_state.h"

namespace vt::damage {
class Engine;
}

namespace vt::engine {

struct Snapshot;

// The open workspace as the status shows it.
struct WorkspaceAccount {
  std::string mode = kModeManual;
  std::string id = kManualWorkspace;
  std::string puuid;
  std::string name;
  std::string tagLine;
};

class Workspaces final : public NightAccess {
 public:
  explicit Workspaces(std::shared_ptr<damage::Engine> night) : damage_(std::move(night)) {}

  // Held across a whole switch, a session end and a delivery's settle.
  [[nodiscard]] std::unique_lock<RankedMutex> lockSwitch() { return std::unique_lock(switchMu_); }
  // The damage engine of the open workspace (one for the process).
  [[nodiscard]] const std::shared_ptr<damage::Engine>& damage() const override { return damage_; }
  void underAccountLock(const std::function<void()>& fn) override {
    auto account = lockSwitch();
    fn();
  }

  [[nodiscard]] WorkspaceAccount account() const;
  [[nodiscard]] std::string active() const override;
  [[nodiscard]] bool offlineCheckout() const override;
  void fillStatus(Snapshot& s) const;

  // The caller holds the switch lock for each of these.
  void enterAccount(const std::string& id, const std::string& puuid, const std::string& name,
                    const std::string& tagLine);
  // The offline checkout's account logged in again.
  void resumeAccount(const std::string& puuid, const std::string& name, const std::string& tagLine);
  void enterManual();
  void goOffline();
  // A newer name or tag of the logged-in account (blank keeps the old one).
  void renamed(const std::string& name, const std::string& tagLine);

 private:
  const std::shared_ptr<damage::Engine> damage_;
  RankedMutex switchMu_{LockRank::kAccount, "engine.accountMu"};
  mutable RankedMutex mu_{LockRank::kWorkspace, "engine.workspace"};
  WorkspaceAccount account_;
};

}  // namespace vt::engine
