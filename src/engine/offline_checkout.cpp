// The offline checkout: when the game client closes while the account has
// rounds tonight, its night stays on screen read-only until the account
// logs in again, another one does, or the user leaves or archives it.

#include <mutex>
#include <shared_mutex>

#include "damage/engine.h"
#include "engine/engine.h"

namespace vt::engine {

// Keeps a closed client's account on screen as a locked night and provides two ways out of it,
// with or without archiving. The end of the session moves accountMode from account to offline
// checkout and makes the damage engine read-only; both exits lead to the manual workspace. The
// steps that change the mode hold accountMu from start to end and take mu only briefly inside it.
bool Engine::IsOfflineCheckoutReadOnly() const {
  std::shared_lock lock(mu);
  return accountMode == kModeOfflineCheckout;
}

void Engine::ClientSessionEnded() {
  std::lock_guard account(accountMu);
  (void)clientSessionEndedLocked();
}

// The caller holds accountMu. True means the checkout began. False covers a mode other than
// account, which is left alone, and an account with no id, demo data or no rounds, which goes to
// the manual workspace.
bool Engine::clientSessionEndedLocked() {
  std::string mode, id, name;
  {
    std::shared_lock lock(mu);
    mode = accountMode;
    id = activeAccountID;
    name = accountName;
  }
  if (mode != kModeAccount || id.empty() || id == kManualWorkspace) {
    if (mode == kModeAccount) switchToManualWorkspaceLocked();
    return false;
  }
  const auto snap = damage->SharedSnapshot();
  if (snap->IsDemo || snap->History.empty()) {
    switchToManualWorkspaceLocked();
    return false;
  }
  {
    std::unique_lock lock(mu);
    accountMode = kModeOfflineCheckout;
    cloudStatus = "unbound";
    cloudError.clear();
    telemetryPausedReason.clear();
    live->roomGone();
  }
  damage->SetReadOnly(true);
  addLog("info", "客户端已关闭：保留「" + (name.empty() ? id : name) + "」今晚 " +
                     std::to_string(snap->History.size()) + " 局只读离线清分视图，重新登录新号后将自动切换");
  return true;
}

bool Engine::ExitOfflineCheckout() {
  std::lock_guard account(accountMu);
  std::string name;
  {
    std::shared_lock lock(mu);
    if (accountMode != kModeOfflineCheckout) return false;
    name = accountName;
  }
  switchToManualWorkspaceLocked();
  addLog("info", name.empty() ? "已退出离线清分视图，切换至离线手动工作区"
                              : "已退出「" + name + "」的离线清分视图，切换至离线手动工作区");
  return true;
}

Status Engine::CompleteOfflineCheckoutArchive() {
  std::lock_guard account(accountMu);
  std::string name;
  {
    std::shared_lock lock(mu);
    if (accountMode != kModeOfflineCheckout) return fail("当前不在离线清分模式");
    name = accountName;
  }
  // Read-only is lifted for the archive and put back if that fails, so the lock still matches the
  // mode, which stays offline checkout.
  damage->SetReadOnly(false);
  if (auto archived = damage->ResetTonight(); !archived) {
    damage->SetReadOnly(true);
    return std::unexpected(archived.error());
  }
  ClearLastIngestForGame("");
  switchToManualWorkspaceLocked();
  addLog("ok", name.empty() ? "已完成离线清分归档并切换至离线手动工作区"
                            : "已将「" + name + "」今晚数据归档至其专属历史，并切换至离线手动工作区");
  return {};
}

}  // namespace vt::engine
