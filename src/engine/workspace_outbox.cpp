// The root's side of the room pushes (room_pushes.h): where the open
// workspace's outbox lives.

#include "engine/engine.h"
#include "engine/binding.h"
#include "platform/atomic_file.h"

namespace vt::engine {

void Engine::openOutboxLocked(const std::string& workspace) {
  roomPushes->open(workspace, platform::joinPath(accountDirPath(dataDir, workspace), kOutboxFileName));
}

}  // namespace vt::engine
