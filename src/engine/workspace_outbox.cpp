// The engine's side of the room pushes (room_pushes.h): which workspace is
// open and where its outbox lives.

#include "engine/engine.h"
#include "engine/binding.h"
#include "platform/atomic_file.h"

namespace vt::engine {

std::string Engine::activeWorkspaceLocked() const {
  return activeAccountID.empty() ? std::string(kManualWorkspace) : activeAccountID;
}

void Engine::openOutboxLocked(const std::string& workspace) {
  roomPushes->open(workspace, platform::joinPath(accountDirPath(dataDir, workspace), kOutboxFileName));
}

}  // namespace vt::engine
