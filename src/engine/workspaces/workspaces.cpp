// Account workspaces: each game account that logs in gets its own night,
// archive and bound room under accounts/<id>/; without one the manual
// workspace is used. The workspaces part keeps the record of the open one;
// the root runs the switch (engine_workspaces.cpp).

#include <mutex>

#include "engine/status.h"
#include "engine/workspaces/workspaces.h"

namespace vt::engine {

WorkspaceAccount Workspaces::account() const {
  std::lock_guard lock(mu_);
  return account_;
}

std::string Workspaces::active() const {
  std::lock_guard lock(mu_);
  return account_.id.empty() ? std::string(kManualWorkspace) : account_.id;
}

bool Workspaces::offlineCheckout() const {
  std::lock_guard lock(mu_);
  return account_.mode == kModeOfflineCheckout;
}

void Workspaces::fillStatus(Snapshot& s) const {
  std::lock_guard lock(mu_);
  s.Account.Mode = account_.mode.empty() ? kModeManual : account_.mode;
  s.Account.AccountID = account_.id.empty() ? kManualWorkspace : account_.id;
  s.Account.PUUID = account_.puuid;
  s.Account.Name = account_.name;
  s.Account.TagLine = account_.tagLine;
  s.Account.ReadOnly = s.Account.Mode == kModeOfflineCheckout;
}

void Workspaces::enterAccount(const std::string& id, const std::string& puuid, const std::string& name,
                              const std::string& tagLine) {
  std::lock_guard lock(mu_);
  account_ = {kModeAccount, id, puuid, name, tagLine};
}

void Workspaces::resumeAccount(const std::string& puuid, const std::string& name, const std::string& tagLine) {
  std::lock_guard lock(mu_);
  account_.mode = kModeAccount;
  account_.puuid = puuid;
  if (!name.empty()) account_.name = name;
  account_.tagLine = tagLine;
}

void Workspaces::enterManual() {
  std::lock_guard lock(mu_);
  account_ = WorkspaceAccount{};
}

void Workspaces::goOffline() {
  std::lock_guard lock(mu_);
  account_.mode = kModeOfflineCheckout;
}

void Workspaces::renamed(const std::string& name, const std::string& tagLine) {
  std::lock_guard lock(mu_);
  if (account_.mode != kModeAccount) return;
  if (!name.empty()) account_.name = name;
  if (!tagLine.empty()) account_.tagLine = tagLine;
}

}  // namespace vt::engine
