// The root's side of the room pushes (room_pushes.h): where the open
// workspace's outbox lives.

#include "engine/engine.h"
#include "engine/binding.h"
#include "platform/atomic_file.h"

namespace vt::engine {

void Engine::openOutboxLocked(const std::string& workspace) {
  roomPushes->open(workspace, platform::joinPath(accountDirPath(dataDir, workspace), kOutboxFileName));
  // Games a kill or a failed save left before their round was on disk: the
  // night just loaded decides each before anything is sent.
  (void)roomPushes->settlePending(workspace, [this](const OutboxEntry& entry) { return post->settleHeld(entry); });
}

RoomPushes::Held Engine::settleHeldGame(const std::string& workspace, const OutboxEntry& entry) {
  auto account = workspaces->lockSwitch();
  if (workspaces->active() != workspace) return {};
  return post->settleHeld(entry);
}

}  // namespace vt::engine
