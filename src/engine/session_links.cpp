// The wiring of the client session's parts: each gets what it needs of the
// rest of the engine as functions, built here once. The functions marked
// "wiring to other parts" in engine.h read state this area does not own.

#include <mutex>
#include <shared_mutex>

#include "cloud/room_client.h"
#include "damage/engine.h"
#include "damage/night/night.h"
#include "engine/coplay_warmup.h"
#include "engine/engine.h"
#include "engine/hud_sync.h"
#include "engine/live_internal.h"
#include "platform/process.h"
#include "protocol/room.h"

namespace vt::engine {

// Builds the session, the warm-up, the live part and the HUD sync, in that order. The lambdas
// capture `this` and look the members up when they are called, which is why the session's
// functions can name `live` and `coplay` before either is built. None of those may run until this
// method has built what it uses.
void Engine::wireSessionParts(const EngineOptions& opts) {
  // Shared by the session, the warm-up and the live part. The result of `tasks.spawn` is handed
  // back, so the part that asked gets the answer and not the engine.
  auto spawn = [this](std::string name, std::function<void(std::stop_token)> fn) {
    return tasks.spawn(std::move(name), std::move(fn));
  };
  auto log = [this](const std::string& level, const std::string& message) { addLog(level, message); };

  // Elevation is asked once, while the options are built: from the supplied function if there is
  // one, else from the platform. A negative-profile lifetime of zero or less becomes 10 seconds,
  // so 0 ms gives 10 s while 500 ms stays 500 ms.
  clientSession = std::make_unique<ClientSession>(
      ClientSession::Wiring{
          .log = log,
          .changed = [this] { notifyUI(); },
          .syncHUD = [this] { syncHUD(); },
          .spawn = spawn,
          .now = nowFn,
          .damage = [this] { return DamageShared(); },
          .crew = &crew,
          .applySummoner =
              [this](const Ctx& ctx, const LocalIdentity& s) {
                // Unpacks the identity into positional arguments. `iconID` and `level` have the
                // same type, so swapping them would still compile.
                return applyCurrentSummoner(ctx, s.puuid, s.summonerID, s.name, s.tagLine, s.iconID, s.level);
              },
          .ended = [this] { resetLCUSessionState(); },
          .activeGameID = [this] { return games.activeGameID(); },
          // The history's games, but one the workspace did not take tonight.
          .markSeen =
              [this](const GameId& id) {
                // The workspace and the night's date are worked out at each call, so a session
                // that runs past a change of either uses the current ones.
                games.markSeenFromHistory(workspaces->active(), id, damage::GameNightDate(now()));
              },
          .noteSessionGame = [this](const GameId& id) { games.noteActive(id, /*queried=*/true); },
          .sessionGameFresh = [this] { return games.queriedFresh(); },
          .newMatch = [this] { games.newMatch(); },
          .setSettled = [this](bool settled) { games.setSettled(settled); },
          .startRetrieval = [this](const LCUClientPtr& client) { (void)startPostGameRetrieval(client); },
          .endOfGame = [this](lcu::Value block) { onEndOfGameEvent(std::move(block)); },
          .canBootstrapRoster = [this] { return canBootstrapRosterFromFloors(); },
          .champSelectSeats = [this](const Ctx& ctx, const lcu::FloorSnapshotPtr& seats) {
            live->showChampSelect(ctx, seats);
          },
          .clearLive = [this](const Ctx& ctx) { live->clear(ctx); },
          .liveShown = [this] { return live->hasActive(); },
          .seatsGone = [this] { live->seatsGone(); },
          .warmHistory =
              [this](const LCUClientPtr& client, const std::vector<std::string>& ids) {
                // The callback's signature carries no context, so a background one is passed in
                // place of a caller's.
                coplay->warm(Ctx::background(), client, ids, std::chrono::milliseconds(0), /*replaceOrder=*/false);
              },
      },
      ClientSession::Options{
          .discover = opts.DiscoverOpts,
          .trust = opts.LCUTrust,
          .elevated = opts.DiscoverOpts.IsElevatedFn ? opts.DiscoverOpts.IsElevatedFn()
                                                     : platform::isCurrentProcessElevated(),
          .intervals = timings.session,
          .negativeProfileTTL = timings.negCacheTTL > std::chrono::milliseconds::zero() ? timings.negCacheTTL
                                                                                       : std::chrono::seconds(10),
      });

  // The local summoner is asked of the session at each call rather than stored, so the warm-up
  // follows a change of account without being wired again.
  coplay = std::make_unique<CoplayWarmup>(CoplayWarmup::Wiring{
      .crew = &crew,
      .local = [this] { return clientSession->local(); },
      .spawn = spawn,
      .changed = [this] { notifyUI(); },
      .now = nowFn,
      .pace = timings.coplayTailDelay,
      .budget = timings.coplayWarmBudget,
  });

  // A client from the options wins. Otherwise one is made here, and if that fails `liveData` stays
  // null and is passed on as null.
  std::shared_ptr<const liveclient::Client> liveData = opts.LiveClient;
  if (!liveData) {
    if (auto made = liveclient::NewClient("")) liveData = std::make_shared<const liveclient::Client>(*made);
  }
  // Without a push function in the options, the default one over `cloudClient` is used. `liveData`
  // is moved into the options, so it must not be used after this statement.
  live = std::make_unique<LiveTelemetry>(
      LiveTelemetry::Wiring{
          .log = log,
          .syncHUD = [this] { syncHUD(); },
          .spawn = spawn,
          .now = nowFn,
          .damage = [this] { return DamageShared(); },
          .crew = &crew,
          .room = [this] { return roomLink->liveTarget(); },
          .pause =
              [this](const std::string& reason, bool roomError) {
                return !roomLink->pauseTelemetry(reason, roomError);  // true: paused already
              },
          .autoRecordSolo = [this] { return settings->autoRecordSolo(); },
          .session =
              [this] {
                // All four fields come from one view, so they belong to the same reading. Separate
                // getters could straddle a change and pair a new phase with old floors.
                const ClientSession::View v = clientSession->view();
                return LiveTelemetry::SessionView{v.phase, v.connected, v.floors, v.local};
              },
          .itemPrices = [this] { return clientSession->itemPrices(); },
          .liveDataSeen = [this] { clientSession->liveDataSeen(); },
          .liveDataGone = [this] { return clientSession->liveDataGone(); },
          .skipLabelFor =
              [this](const liveclient::AllGameData& data) {
                // The label rests on two sources: the verdict on the live data passed in, and the
                // client's phase at the time of the call.
                return clientSession->modes().liveLabelFor(liveGameVerdict(data),
                                                           parseGamePhase(clientSession->phase()));
              },
          .noteSkipped = [this](const std::string& label) { return clientSession->modes().noteLive(label); },
          .clearSkipped = [this] { return clientSession->modes().clearLive(); },
          .activeGameID = [this] { return games.activeGameID(); },
          .freshGameID = [this] { return games.freshExpected(); },
      },
      LiveTelemetry::Options{
          .push = opts.PushLiveTelemetry ? opts.PushLiveTelemetry : defaultLivePush(cloudClient),
          .client = std::move(liveData),
          .pollInterval = timings.livePollInterval,
          .fetchTimeout = timings.liveFetchTimeout,
          .pushTimeout = timings.livePushTimeout,
      });

  hud = std::make_unique<HudSync>(
      HudSync::Wiring{
          .damage = [this] { return DamageShared(); },
          .livePaused = [this] { return getCrewStatusFlags().LiveCloudPaused; },
          .lastIngest = [this] { return delivered.record(); },
          .live = [this] { return live->shown(); },
          .roomCode = [this] { return roomLink->target().room; },
          .offlineCheckout = [this] { return IsOfflineCheckoutReadOnly(); },
          .session =
              [this] {
                // The game label is worked out from the phase in this same view, not from a second
                // read, so the label and the phase handed to the HUD agree.
                const ClientSession::View v = clientSession->view();
                return HudSync::SessionView{v.status, v.port, v.phase,
                                            clientSession->modes().gameLabel(parseGamePhase(v.phase))};
              },
          .changed = [this] { notifyUI(); },
      },
      opts.HUD);
}

// `hud` is set last in `wireSessionParts`, so nothing may ask for a sync before that method has
// finished.
void Engine::syncHUD() { hud->sync(); }

std::string Engine::Phase() const { return clientSession->phase(); }

lcu::FloorSnapshotPtr Engine::Floors() const { return clientSession->floors(); }

// Reads the same source that the session and the live part are given as `activeGameID`, so all of
// them agree on the game.
std::string Engine::getLastActiveGameID() const { return games.activeGameID(); }

std::string Engine::getFreshExpectedGameID() const { return games.freshExpected(); }

// Called by the session through its `ended` function. The disconnect warning needs two things:
// `clientSessionEndedLocked` returned false, and the session was connected before the reset.
// Resetting one that was not connected logs no such line.
void Engine::resetLCUSessionState() {
  // Held to the end of the method, so the session's state is cleared and the account settled under
  // one lock; `clientSessionEndedLocked` below relies on it.
  auto account = workspaces->lockSwitch();
  // Has to come before `games.forgetGames()`, while the session's games are still there to be
  // noted.
  noteGamesNotTaken();

  // 1. Everything of the session, part by part; pending live pushes and
  // withdrawals are dropped.
  const bool wasConnected = clientSession->reset();
  live->forget();
  // Only taken out here and cancelled further down, after the other parts have forgotten their
  // state. Empty when there is no push to cancel.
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
