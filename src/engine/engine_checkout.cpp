// The offline checkout: when the game client closes while the account has
// rounds tonight, its night stays on screen read-only until the account
// logs in again, another one does, or the user leaves or archives it.

#include <mutex>

#include "damage/engine.h"
#include "engine/engine.h"

namespace vt::engine {

void Engine::ClientSessionEnded() {
  auto account = workspaces->lockSwitch();
  (void)clientSessionEndedLocked();
}

bool Engine::clientSessionEndedLocked() {
  const WorkspaceAccount open = workspaces->account();
  if (open.mode != kModeAccount || open.id.empty() || open.id == kManualWorkspace) {
    if (open.mode == kModeAccount) switchToManualWorkspaceLocked();
    return false;
  }
  const auto& damage = DamageShared();
  const auto snap = damage->SharedSnapshot();
  if (snap->IsDemo || snap->History.empty()) {
    switchToManualWorkspaceLocked();
    return false;
  }
  // Read-only before the status says so.
  damage->SetReadOnly(true);
  workspaces->goOffline();
  roomLink->goOffline();
  forgetLiveInRoom();
  addLog("info", "客户端已关闭：保留「" + (open.name.empty() ? open.id : open.name) + "」今晚 " +
                     std::to_string(snap->History.size()) + " 局只读离线清分视图，重新登录新号后将自动切换");
  return true;
}

bool Engine::ExitOfflineCheckout() {
  auto account = workspaces->lockSwitch();
  const WorkspaceAccount open = workspaces->account();
  if (open.mode != kModeOfflineCheckout) return false;
  switchToManualWorkspaceLocked();
  addLog("info", open.name.empty() ? "已退出离线清分视图，切换至离线手动工作区"
                                   : "已退出「" + open.name + "」的离线清分视图，切换至离线手动工作区");
  return true;
}

Status Engine::CompleteOfflineCheckoutArchive() {
  auto account = workspaces->lockSwitch();
  const WorkspaceAccount open = workspaces->account();
  if (open.mode != kModeOfflineCheckout) return fail("当前不在离线清分模式");
  const auto& damage = DamageShared();
  damage->SetReadOnly(false);
  if (auto archived = damage->ResetTonight(); !archived) {
    damage->SetReadOnly(true);
    return std::unexpected(archived.error());
  }
  ClearLastIngestForGame("");
  switchToManualWorkspaceLocked();
  addLog("ok", open.name.empty() ? "已完成离线清分归档并切换至离线手动工作区"
                                 : "已将「" + open.name + "」今晚数据归档至其专属历史，并切换至离线手动工作区");
  return {};
}

}  // namespace vt::engine
