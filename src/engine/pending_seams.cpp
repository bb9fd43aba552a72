// Stand-ins for the engine areas that are built beside the game-client
// session: workspaces, live telemetry and champion-select capture. Each block keeps its call sites working
// with the least behaviour they need and is replaced whole by its area.

#include <mutex>
#include <shared_mutex>

#include "engine/engine.h"
#include "engine/session_internal.h"
#include "lcu/floors.h"

namespace vt::engine {

// ---- workspaces: the logged-in summoner and the bound room ----------------

bool Engine::applyCurrentSummoner(const std::string& puuid, std::int64_t summonerID, const std::string& name,
                                  const std::string& tagLine, std::int64_t iconID, std::int64_t level) {
  std::unique_lock lock(mu);
  const bool changed = puuid != localPUUID || summonerID != localSummonerID;
  localPUUID = puuid;
  localSummonerID = summonerID;
  localGameName = name;
  localTagLine = tagLine;
  localProfileIconID = iconID;
  localLevel = level;
  lastSummonerCheck = now();
  return changed;
}

void Engine::verifyCurrentSummoner(const Ctx& ctx, const LCUClientPtr& client, bool seed) {
  if (!client) return;
  {
    std::unique_lock lock(mu);
    lastSummonerCheck = now();
  }
  lcu::Value cur;
  bool changed = false;
  if (client->GetJSON(session::netCtx(ctx), "/lol-summoner/v1/current-summoner", cur) && cur.isObject()) {
    const session::CurrentSummoner s = session::readCurrentSummoner(cur);
    if (!s.puuid.empty() || s.summonerID != 0) {
      changed = applyCurrentSummoner(s.puuid, s.summonerID, s.name, s.tagLine, s.iconID, s.level);
    }
  }
  hydrateDictionariesAndHistory(ctx, client, seed, changed);
}

void Engine::verifyBoundRoomForAccount(const std::string& accountID, const std::string& server,
                                       const std::string& roomCode, const std::string& pin) {
  (void)accountID;
  (void)server;
  (void)roomCode;
  (void)pin;
}

// The caller holds accountMu.
void Engine::switchToManualWorkspaceLocked() {
  std::unique_lock lock(mu);
  accountMode = "manual";
  activeAccountID = "_manual";
  accountPUUID.clear();
  accountName.clear();
  accountTagLine.clear();
}


}  // namespace vt::engine
