// Stand-ins for the engine areas that are built beside the game-client
// session: live telemetry and champion-select capture. Each block keeps its call sites working
// with the least behaviour they need and is replaced whole by its area.

#include <mutex>
#include <shared_mutex>

#include "engine/engine.h"
#include "engine/session_internal.h"
#include "lcu/floors.h"

namespace vt::engine {

void Engine::setAccountWorkspaceForTesting(std::string accountID, std::string name) {
  std::unique_lock lock(mu);
  accountMode = "account";
  activeAccountID = std::move(accountID);
  accountName = std::move(name);
}


}  // namespace vt::engine
