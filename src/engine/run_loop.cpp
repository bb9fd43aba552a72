// The run loop: the long-running tasks, discovery of the game client, one
// connected session at a time (REST client, event stream, phase tick) and
// the reset of everything that belonged to a client that went away.

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "damage/engine.h"
#include "engine/engine.h"
#include "engine/session_internal.h"
#include "lcu/discovery.h"
#include "lcu/rest.h"
#include "lcu/ws.h"
#include "updater/swap.h"

namespace vt::engine {

using namespace std::chrono_literals;
using session::LinkedScope;

namespace {

constexpr auto kSessionRequestLimit = 4s;
constexpr auto kHydrationLimit = 6s;
constexpr auto kStartPhaseLimit = 3s;
constexpr auto kStartLobbyLimit = 3s;
constexpr auto kUpdateCheckLimit = 25s;
constexpr auto kLiveWithdrawLimit = 3s;
constexpr auto kEventTaskJoinLimit = 10s;

}  // namespace

void Engine::Run(const Ctx& ctx) {
  // 1. Leftovers of an earlier update beside the executable.
  {
    std::unique_lock lock(mu);
    if (!leftoverCleanup.joinable()) {
      leftoverCleanup = updater::CleanupOldBinariesAsync(updater::ResolveExecutablePath(), dataDir);
    }
  }
  // 2. The update loop.
  if (!disableAutoUpdate) {
    tasks.spawn("update-loop", [this, ctx](std::stop_token stop) {
      LinkedScope scope(ctx, std::move(stop));
      runUpdateLoop(scope.ctx);
    });
  }
  // 3. The room check of the manual workspace.
  if (const RoomTarget bound = roomLink->target(); !bound.room.empty()) {
    tasks.spawn("verify-manual-room",
                [this, bound](std::stop_token) { verifyBoundRoomForAccount(kManualWorkspace, bound); });
  }
  // 4. The live telemetry loop.
  tasks.spawn("live-client", [this, ctx](std::stop_token stop) {
    LinkedScope scope(ctx, std::move(stop));
    runLiveClientLoop(scope.ctx);
  });

  // 5. Discovery and one session at a time.
  while (!ctx.done()) {
    DiscoverOptions opts = discoverOpts;
    if (!opts.ProbeFn) opts.ProbeFn = lcu::credentialProbe(lcuTrust);
    lcu::DiscoveryResult found = lcu::Discover(opts);

    std::string previous;
    {
      std::unique_lock lock(mu);
      previous = lcuStatus;
      lcuStatus = found.Status;
      isElevated = found.Elevated;
      processFound = found.ProcessFound;
      processPID = static_cast<int>(found.PID);
      lcuPort = found.Creds ? found.Creds->Port : 0;
      lcuSource = found.Creds ? found.Creds->Source : "";
    }

    if (found.Status == lcu::kStatusConnected && found.Creds) {
      addLog("ok", fmt::format("已连接到本机 LOL 客户端 (127.0.0.1:{}, 来源: {})", found.Creds->Port,
                               found.Creds->Source));
      runConnectedLCUSession(ctx, *found.Creds);
      if (!ctx.sleepFor(timings.afterSessionDelay)) return;
      continue;
    }
    const bool elevation = found.Status == lcu::kStatusElevationRequired;
    if (found.Status != previous) {
      if (elevation) {
        addLog("warn", "检测到英雄联盟以管理员权限运行（常见于 WeGame 启动），请点击「以管理员身份重启助手」读取参数");
      } else if (previous == lcu::kStatusConnected) {
        addLog("warn", "英雄联盟客户端已断开，等待重新连接...");
      }
      syncHUD();
    }
    if (!ctx.sleepFor(elevation ? timings.discoverElevatedInterval : timings.discoverInterval)) return;
  }
}

void Engine::runUpdateLoop(const Ctx& ctx) {
  if (!ctx.sleepFor(timings.updateFirstDelay)) return;
  auto check = [&] {
    if (upd->Snapshot().AutoCheck) upd->CheckNow(updateRequestContext(Ctx::child(ctx, kUpdateCheckLimit)));
    upd->TryAutoInstallIfIdle();
  };
  check();
  using Steady = std::chrono::steady_clock;
  auto nextCheck = Steady::now() + timings.updateCheckInterval;
  auto nextInstall = Steady::now() + timings.updateInstallInterval;
  while (!ctx.done()) {
    const auto next = std::min(nextCheck, nextInstall);
    if (!ctx.sleepFor(next - Steady::now()) && ctx.done()) return;
    const auto at = Steady::now();
    if (at >= nextCheck) {
      check();
      nextCheck = at + timings.updateCheckInterval;
    } else if (at >= nextInstall) {
      upd->TryAutoInstallIfIdle();
      nextInstall = at + timings.updateInstallInterval;
    }
  }
}

LCUClientPtr Engine::currentLCUClient() const {
  std::shared_lock lock(mu);
  return lcuClient;
}

void Engine::runConnectedLCUSession(const Ctx& ctx, const lcu::Credentials& creds) {
  // 1.-2. This client's REST client; its dictionaries and history load anew.
  auto client = std::make_shared<const lcu::Client>(creds, kSessionRequestLimit, lcuTrust);
  {
    std::unique_lock lock(mu);
    lcuClient = client;
    summonerProfileCache.clear();
    championsHydrated = false;
    itemsHydrated = false;
    seenSeeded = false;
  }

  // 3. Hydration. A client that is still showing a finished game must not
  // have that game marked seen before it is delivered: its id is read
  // first, so the seeding leaves it out and marks every older game seen.
  // Without an id the seeding waits until the client is back between games.
  {
    const Ctx limit = Ctx::child(ctx, kHydrationLimit);
    lcu::Value phaseNow;
    const bool phaseRead = client->GetJSON(session::within(limit, kStartPhaseLimit),
                                           "/lol-gameflow/v1/gameflow-phase", phaseNow)
                               .has_value();
    const bool postGame = phaseNow.isString() && isPostGamePhase(phaseNow.text());
    ensureSummonerHydrated(limit, client, phaseRead && !postGame);
    if (phaseRead && postGame) {
      captureActiveGameID(limit, client);
      if (!games.activeGameID().empty()) hydrateDictionariesAndHistory(limit, client, /*seed=*/true, /*force=*/false);
    }
  }

  // 4. The first phase query.
  std::string prevPhase;
  if (handlePhaseQuery(ctx, client, prevPhase)) {
    endLCUSession(client, !ctx.stopped());
    return;
  }

  // 5. A client already queueing or playing: its lobby and seats now.
  if (prevPhase.empty() || session::isOneOf(prevPhase, {"Matchmaking", "ReadyCheck", "ChampSelect", "GameStart",
                                                        "InProgress", "Reconnect"})) {
    pollLobby(Ctx::child(ctx, kStartLobbyLimit), client);
    if (!prevPhase.empty()) crew.latchLobbyForMatch(true);
    applyCurrentFloorsToDamage();
  }

  // 6. The event stream, in a scope of its own.
  auto queue = std::make_shared<lcu::WSEventQueue>(lcu::kWSQueueSize);
  const Ctx streamScope = Ctx::child(ctx);
  auto streamDone = std::make_shared<OneShot>();
  const bool streaming = tasks.spawn("lcu-events", [this, streamScope, creds, queue, streamDone](std::stop_token stop) {
    LinkedScope scope(streamScope, std::move(stop));
    runLCUEventStream(scope.ctx, creds, *queue);
    streamDone->fire();
  });

  // 7.-8. Events as they come, the phase query on every tick.
  using Steady = std::chrono::steady_clock;
  auto nextTick = Steady::now() + timings.phaseTick;
  while (!ctx.stopped()) {
    // A due tick goes first: a burst of events must not hold off the phase
    // query, which is also what notices a dead client.
    if (Steady::now() < nextTick) {
      if (auto ev = queue->popUntil(ctx.token(), nextTick)) {
        handleWSEvent(ctx, client, prevPhase, *ev);
        continue;
      }
    }
    if (ctx.stopped()) break;
    const auto at = Steady::now();
    if (at < nextTick) continue;
    nextTick += timings.phaseTick;
    if (nextTick <= at) nextTick = at + timings.phaseTick;  // a slow poll skips the ticks it missed
    if (handlePhaseQuery(ctx, client, prevPhase)) break;
  }

  // 9. End of session: the ticker is gone with the loop; the stream next.
  streamScope.cancel();
  if (streaming) (void)streamDone->waitUntil({}, Steady::now() + kEventTaskJoinLimit);
  endLCUSession(client, !ctx.stopped());
}

void Engine::endLCUSession(const LCUClientPtr& client, bool withdrawLive) {
  // A stop of the whole program leaves the room's live view to the room.
  if (withdrawLive) clearCloudLiveTelemetry(Ctx::fresh(kLiveWithdrawLimit));
  if (client) client->CloseIdleConnections();
  resetLCUSessionState();
  syncHUD();
}

void Engine::runLCUEventStream(const Ctx& scope, const lcu::Credentials& creds, lcu::WSEventQueue& queue) {
  auto setConnected = [this](bool on) {
    std::unique_lock lock(mu);
    wsConnected = on;
  };
  while (!scope.done()) {
    auto ws = lcu::DialWS(session::netCtx(scope), creds, lcuTrust);
    if (!ws) {
      setConnected(false);
      if (!scope.sleepFor(timings.wsRedialDelay)) return;
      continue;
    }
    setConnected(true);
    addLog("info", "LCU WebSocket 实时事件流已订阅（大厅成员 + 选人楼层 + 赛后结算零延迟同步）");
    (void)(*ws)->Listen(scope.token(), queue);
    (void)(*ws)->Close();
    setConnected(false);
    if (!scope.sleepFor(timings.wsReconnectDelay)) return;
  }
}

void Engine::resetLCUSessionState() {
  auto account = workspaces->lockSwitch();

  // 1. Everything of the session, in one write.
  bool wasConnected = false;
  std::optional<Ctx> cancelPush;
  {
    std::unique_lock lock(mu);
    wasConnected = lcuStatus == lcu::kStatusConnected;

    lcuClient.reset();
    lcuStatus = std::string(lcu::kStatusClientNotRunning);
    lcuPort = 0;
    lcuSource.clear();
    wsConnected = false;
    localPUUID.clear();
    localSummonerID = 0;
    localGameName.clear();
    localTagLine.clear();
    localProfileIconID = 0;
    localLevel = 0;
    lastSummonerCheck = TimePoint{};
    lobbySkipLabel.clear();
    sessionSkipLabel.clear();
    sessionModeKnown = false;
    sessionModeGID.clear();
    sessionFetchTried.clear();
    summonerProfileCache.clear();
    floors.reset();
    phase = "None";
    lastChampSelectSig.clear();
    liveTelemetry.reset();
    delivered.forget();
    games.forgetGames();
    championsHydrated = false;
    itemsHydrated = false;
    seenSeeded = false;
    ++liveTelemetrySeq;  // pending live pushes and withdrawals are dropped
    cancelPush = takeChampPushLocked();
  }
  // 2. The pending champion-select push, outside mu.
  if (cancelPush) cancelPush->cancel();
  // The session's post-game tasks end with it and never deliver later.
  endPostGameSession();

  // 3. The crew evidence and the live lobby.
  crew.resetCrewState();
  auto dmg = DamageShared();
  (void)dmg->ClearLiveLobby();

  // 4. An account with rounds tonight stays as a read-only checkout.
  if (clientSessionEndedLocked()) return;
  // 5.
  if (wasConnected) addLog("warn", "英雄联盟客户端已断开，等待重新连接...");
}

}  // namespace vt::engine
