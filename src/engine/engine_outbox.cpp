// The root's side of the room pushes (room_pushes.h): where the open
// workspace's outbox lives, the other workspaces' outboxes with the rooms
// their binding files name, and what an acknowledged game changes.

#include "common/game_id.h"
#include "engine/engine.h"
#include "engine/room/binding.h"
#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/process.h"

namespace vt::engine {

void Engine::openOutboxLocked(const std::string& workspace) {
  roomPushes->open(workspace, platform::joinPath(accountDirPath(dataDir, workspace), kOutboxFileName));
  // Games a kill or a failed save left before their round was on disk: the
  // night just loaded decides each before anything is sent.
  (void)roomPushes->settlePending(workspace, [this](const OutboxEntry& entry) { return post->settleHeld(entry); });
}

void Engine::gameAcknowledged(const std::string& gameID, bool duplicate) {
  if (const auto id = GameId::parse(gameID)) games.markSeen(*id);
  delivered.acknowledged(gameID, duplicate);
}

RoomPushes::Held Engine::settleHeldGame(const std::string& workspace, const OutboxEntry& entry) {
  auto account = workspaces->lockSwitch();
  if (workspaces->active() != workspace) return {};
  return post->settleHeld(entry);
}

std::vector<std::pair<std::string, std::string>> Engine::workspaceOutboxes() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (dataDir.empty()) return out;
  auto folders = platform::listDir(dataPath(dataDir, "accounts"));
  if (!folders) return out;
  for (const auto& f : *folders) {
    if (!f.isDir) continue;
    std::string path = platform::joinPath(accountDirPath(dataDir, f.name), kOutboxFileName);
    if (platform::exists(path)) out.emplace_back(f.name, std::move(path));
  }
  return out;
}

std::optional<RoomTarget> Engine::boundRoomOf(const std::string& workspace) {
  const auto b = roomLink->readBinding(workspace);
  if (!b || b->RoomCode.empty()) return std::nullopt;
  // A binding without a server keeps the settings' one.
  return RoomTarget{b->ServerURL.empty() ? roomLink->target().server : b->ServerURL, b->RoomCode, b->Pin};
}

}  // namespace vt::engine
