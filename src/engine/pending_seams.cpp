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

// ---- live telemetry ----------------------------------------------------------

void Engine::runLiveClientLoop(const Ctx& ctx) { (void)ctx; }

void Engine::clearCloudLiveTelemetry(const Ctx& ctx) {
  (void)ctx;
  std::unique_lock lock(mu);
  liveTelemetry.reset();
  ++liveTelemetrySeq;
}

bool Engine::hasActiveLiveTelemetry() const {
  std::shared_lock lock(mu);
  return liveActive || liveTelemetry != nullptr;
}

// ---- champion-select capture ---------------------------------------------------

void Engine::captureChampSelect(const Ctx& ctx, const LCUClientPtr& client, const lcu::Value& session) {
  if (champSelectSkipped(ctx, client.get(), session)) return;
  lcu::FloorSnapshotPtr snap = lcu::ExtractChampSelectFloors(session, champions.get());
  if (!snap) return;
  {
    std::unique_lock lock(mu);
    floors = snap;
  }
  applyCurrentFloorsToDamage();
}

}  // namespace vt::engine
