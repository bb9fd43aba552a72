// The client session's parts, built here once, and what the root does for
// them: the steps of the client session and the live telemetry that reach
// beyond their own parts.

#include <mutex>
#include <shared_mutex>

#include "cloud/room_client.h"
#include "damage/engine.h"
#include "engine/engine.h"
#include "engine/live/hud_sync.h"
#include "engine/live/live_internal.h"
#include "engine/postgame/coplay_warmup.h"
#include "platform/process.h"
#include "protocol/room.h"

namespace vt::engine {

void Engine::wireSessionParts(const EngineOptions& opts) {
  // The root is the host of both (its bases are private: converted here).
  ClientSession::Host& sessionHost = *this;
  LiveTelemetry::Host& liveHost = *this;
  clientSession = std::make_unique<ClientSession>(
      services, *workspaces, crew, games, sessionHost,
      ClientSession::Options{
          .discover = opts.DiscoverOpts,
          .trust = opts.LCUTrust,
          .elevated = opts.DiscoverOpts.IsElevatedFn ? opts.DiscoverOpts.IsElevatedFn()
                                                     : platform::isCurrentProcessElevated(),
          .intervals = timings.session,
      });

  coplay = std::make_unique<CoplayWarmup>(services, crew, *clientSession, timings.coplay);

  std::shared_ptr<const liveclient::Client> liveData = opts.LiveClient;
  if (!liveData) {
    if (auto made = liveclient::NewClient("")) liveData = std::make_shared<const liveclient::Client>(*made);
  }
  live = std::make_unique<LiveTelemetry>(
      services, *clientSession, *workspaces, crew, games, liveHost,
      LiveTelemetry::Options{
          .push = opts.PushLiveTelemetry ? opts.PushLiveTelemetry : defaultLivePush(cloudClient),
          .client = std::move(liveData),
          .timings = timings.live,
      });

  hud = std::make_unique<HudSync>(services, *workspaces, *clientSession, crew, delivered, *live, *roomPushes, opts.HUD);
}

std::pair<bool, bool> Engine::applySummoner(const Ctx& ctx, const LocalIdentity& s) {
  return applyCurrentSummoner(ctx, s.puuid, s.summonerID, s.name, s.tagLine, s.iconID, s.level);
}

void Engine::showChampSelect(const Ctx& ctx, const lcu::FloorSnapshotPtr& seats) { live->showChampSelect(ctx, seats); }

void Engine::clearLive(const Ctx& ctx) { live->clear(ctx); }

bool Engine::liveShown() const { return live->hasActive(); }

void Engine::seatsGone() { live->seatsGone(); }

void Engine::warmHistory(const LCUClientPtr& client, const std::vector<std::string>& gameIDs) {
  coplay->warm(Ctx::background(), client, gameIDs, std::chrono::milliseconds(0), /*replaceOrder=*/false);
}

LiveRoomTarget Engine::liveRoom() const { return roomLink->liveTarget(); }

bool Engine::pauseLiveTelemetry(const std::string& reason, bool roomError) {
  return !roomLink->pauseTelemetry(reason, roomError);  // true: paused already
}

bool Engine::autoRecordSolo() const { return settings->autoRecordSolo(); }

void Engine::syncHUD() { hud->sync(); }

std::string Engine::Phase() const { return clientSession->phase(); }

lcu::FloorSnapshotPtr Engine::Floors() const { return clientSession->floors(); }

std::string Engine::getLastActiveGameID() const { return games.activeGameID(); }

std::string Engine::getFreshExpectedGameID() const { return games.freshExpected(); }

void Engine::resetLCUSessionState() {
  auto account = workspaces->lockSwitch();
  noteGamesNotTaken();

  // 1. Everything of the session, part by part; pending live pushes and
  // withdrawals are dropped.
  const bool wasConnected = clientSession->reset();
  live->forget();
  const std::optional<Ctx> cancelPush = live->takeChampPush();
  delivered.forget();
  games.forgetGames();
  // 2. The pending champion-select push, once no part lock is held.
  if (cancelPush) cancelPush->cancel();
  // The session's post-game tasks end with it and never deliver later.
  endPostGameSession();

  // 3. The crew evidence and the live lobby.
  crew.resetCrewState();
  (void)DamageShared()->ClearLiveLobby();

  // 4. An account with rounds tonight stays as a read-only checkout.
  if (clientSessionEndedLocked()) return;
  // 5.
  if (wasConnected) addLog("warn", "英雄联盟客户端已断开，等待重新连接...");
}

}  // namespace vt::engine
