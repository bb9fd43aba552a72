// The client session's loops: discovery of the game client, one
// connected session at a time (REST client, event stream, phase tick) and
// the end of everything that belonged to a client that went away.

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "common/text.h"
#include "damage/engine.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/game_record.h"
#include "engine/session/client_limits.h"
#include "engine/session/client_session.h"
#include "engine/session/session_internal.h"
#include "engine/status.h"
#include "lcu/discovery.h"
#include "lcu/rest.h"
#include "lcu/ws.h"

namespace vt::engine {

using namespace std::chrono_literals;
using session::LinkedScope;

namespace {

constexpr auto kLiveWithdrawLimit = 3s;
constexpr auto kEventTaskJoinLimit = 10s;

}  // namespace

// ---- the client session's loops ------------------------------------------------

ClientSession::ClientSession(Services& services, NightAccess& night, CrewEvidence& crew, GameRecord& games, Host& host,
                             Options o)
    : services_(services), night_(night), crew_(crew), games_(games), host_(host), o_(std::move(o)) {
  elevated_ = o_.elevated;
}

void ClientSession::run(const Ctx& ctx) {
  while (!ctx.done()) {
    lcu::DiscoverOptions opts = o_.discover;
    if (!opts.ProbeFn) opts.ProbeFn = lcu::credentialProbe(o_.trust);
    lcu::DiscoveryResult found = lcu::Discover(opts);
    const std::string previous = noteDiscovery(found);

    if (found.Status == lcu::kStatusConnected && found.Creds) {
      services_.log("ok", fmt::format("已连接到本机 LOL 客户端 (127.0.0.1:{}, 来源: {})", found.Creds->Port,
                               found.Creds->Source));
      runConnected(ctx, *found.Creds);
      if (!ctx.sleepFor(o_.intervals.afterSessionDelay)) return;
      continue;
    }
    const bool elevation = found.Status == lcu::kStatusElevationRequired;
    if (found.Status != previous) {
      if (elevation) {
        services_.log("warn", "检测到英雄联盟以管理员权限运行（常见于 WeGame 启动），请点击「以管理员身份重启助手」读取参数");
      } else if (previous == lcu::kStatusConnected) {
        services_.log("warn", "英雄联盟客户端已断开，等待重新连接...");
      }
      services_.redrawHUD();
    }
    if (!ctx.sleepFor(elevation ? o_.intervals.discoverElevatedInterval : o_.intervals.discoverInterval)) return;
  }
}

void ClientSession::runConnected(const Ctx& ctx, const lcu::Credentials& creds) {
  // 1.-2. This client's REST client; its dictionaries and history load anew.
  auto client = std::make_shared<const lcu::Client>(creds, kSessionRequestLimit, o_.trust);
  attach(client);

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
      if (!games_.activeGameID().empty()) hydrate(limit, client, /*seed=*/true, /*force=*/false);
    }
  }

  // 4. The first phase query.
  std::string prevPhase;
  if (pollPhase(ctx, client, prevPhase)) {
    end(client, !ctx.stopped());
    return;
  }

  // 5. A client already queueing or playing: its lobby and seats now.
  if (prevPhase.empty() || session::isOneOf(prevPhase, {"Matchmaking", "ReadyCheck", "ChampSelect", "GameStart",
                                                        "InProgress", "Reconnect"})) {
    pollLobby(Ctx::child(ctx, kStartLobbyLimit), client);
    if (!prevPhase.empty()) crew_.latchLobbyForMatch(true);
    applyFloorsToDamage();
  }

  // 6. The event stream, in a scope of its own.
  auto queue = std::make_shared<lcu::WSEventQueue>(lcu::kWSQueueSize);
  const Ctx streamScope = Ctx::child(ctx);
  auto streamDone = std::make_shared<OneShot>();
  const bool streaming = services_.spawn("lcu-events", [this, streamScope, creds, queue, streamDone](std::stop_token stop) {
    LinkedScope scope(streamScope, std::move(stop));
    runEventStream(scope.ctx, creds, *queue);
    streamDone->fire();
  });

  // 7.-8. Events as they come, the phase query on every tick.
  using Steady = std::chrono::steady_clock;
  auto nextTick = Steady::now() + o_.intervals.phaseTick;
  while (!ctx.stopped()) {
    // A due tick goes first: a burst of events must not hold off the phase
    // query, which is also what notices a dead client.
    if (Steady::now() < nextTick) {
      if (auto ev = queue->popUntil(ctx.token(), nextTick)) {
        handleEvent(ctx, client, prevPhase, *ev);
        continue;
      }
    }
    if (ctx.stopped()) break;
    const auto at = Steady::now();
    if (at < nextTick) continue;
    nextTick += o_.intervals.phaseTick;
    if (nextTick <= at) nextTick = at + o_.intervals.phaseTick;  // a slow poll skips the ticks it missed
    if (pollPhase(ctx, client, prevPhase)) break;
  }

  // 9. End of session: the ticker is gone with the loop; the stream next.
  streamScope.cancel();
  if (streaming) (void)streamDone->waitUntil({}, Steady::now() + kEventTaskJoinLimit);
  end(client, !ctx.stopped());
}

void ClientSession::end(const LCUClientPtr& client, bool withdrawLive) {
  // A stop of the whole program leaves the room's live view to the room.
  if (withdrawLive) host_.clearLive(Ctx::fresh(kLiveWithdrawLimit));
  if (client) client->CloseIdleConnections();
  host_.resetLCUSessionState();
  services_.redrawHUD();
}

void ClientSession::runEventStream(const Ctx& scope, const lcu::Credentials& creds, lcu::WSEventQueue& queue) {
  auto setConnected = [this](bool on) {
    std::lock_guard lock(mu_);
    streamUp_ = on;
  };
  while (!scope.done()) {
    auto ws = lcu::DialWS(session::netCtx(scope), creds, o_.trust);
    if (!ws) {
      setConnected(false);
      if (!scope.sleepFor(o_.intervals.wsRedialDelay)) return;
      continue;
    }
    setConnected(true);
    services_.log("info", "LCU WebSocket 实时事件流已订阅（大厅成员 + 选人楼层 + 赛后结算零延迟同步）");
    (void)(*ws)->Listen(scope.token(), queue);
    (void)(*ws)->Close();
    setConnected(false);
    if (!scope.sleepFor(o_.intervals.wsReconnectDelay)) return;
  }
}

// ---- the session's state ---------------------------------------------------------

ClientSession::View ClientSession::view() const {
  std::lock_guard lock(mu_);
  return View{status_, port_, phase_, status_ == lcu::kStatusConnected, floors_, local_};
}

LCUClientPtr ClientSession::client() const {
  std::lock_guard lock(mu_);
  return client_;
}

LocalIdentity ClientSession::local() const {
  std::lock_guard lock(mu_);
  return local_;
}

std::string ClientSession::phase() const {
  std::lock_guard lock(mu_);
  return phase_;
}

lcu::FloorSnapshotPtr ClientSession::floors() const {
  std::lock_guard lock(mu_);
  return floors_;
}

std::string ClientSession::noteDiscovery(const lcu::DiscoveryResult& found) {
  std::lock_guard lock(mu_);
  std::string previous = std::exchange(status_, found.Status);
  elevated_ = found.Elevated;
  processFound_ = found.ProcessFound;
  processPID_ = static_cast<int>(found.PID);
  port_ = found.Creds ? found.Creds->Port : 0;
  source_ = found.Creds ? found.Creds->Source : "";
  return previous;
}

void ClientSession::attach(LCUClientPtr client) {
  std::lock_guard lock(mu_);
  client_ = std::move(client);
  profiles_.clear();
  championsLoaded_ = false;
  itemsLoaded_ = false;
  historySeeded_ = false;
}

void ClientSession::updateLocal(const std::function<void(LocalIdentity&)>& edit) {
  std::lock_guard lock(mu_);
  edit(local_);
}

void ClientSession::summonerChecked() {
  std::lock_guard lock(mu_);
  summonerChecked_ = now();
}

void ClientSession::notePhase(std::string phase) {
  std::lock_guard lock(mu_);
  phase_ = std::move(phase);
}

void ClientSession::liveDataSeen() {
  std::lock_guard lock(mu_);
  if (!isPostGamePhase(phase_)) phase_ = "InProgress";
}

std::string ClientSession::liveDataGone() {
  std::lock_guard lock(mu_);
  std::string was = phase_;
  if (status_ != lcu::kStatusConnected && phase_ == "InProgress") phase_ = "None";
  return was;
}

void ClientSession::forgetSummoner() {
  {
    std::lock_guard lock(mu_);
    profiles_.clear();
    historySeeded_ = false;
    floors_.reset();
  }
  modes_.forget();
}

bool ClientSession::reset() {
  bool wasConnected = false;
  {
    std::lock_guard lock(mu_);
    wasConnected = status_ == lcu::kStatusConnected;
    client_.reset();
    status_ = std::string(lcu::kStatusClientNotRunning);
    port_ = 0;
    source_.clear();
    streamUp_ = false;
    local_ = LocalIdentity{};
    summonerChecked_ = TimePoint{};
    profiles_.clear();
    floors_.reset();
    phase_ = "None";
    championsLoaded_ = false;
    itemsLoaded_ = false;
    historySeeded_ = false;
  }
  modes_.forget();
  return wasConnected;
}

void ClientSession::fillStatus(Snapshot& s) const {
  {
    std::lock_guard lock(mu_);
    s.LcuStatus = status_;
    s.LcuPort = port_;
    s.LcuSource = source_;
    s.IsElevated = elevated_;
    s.ProcessFound = processFound_;
    s.ProcessPID = processPID_;
    s.Phase = phase_;
    s.WSConnected = streamUp_;
    if (floors_ && !floors_->Entries().empty()) s.Floors = Json(floors_->Entries());
    if (status_ == lcu::kStatusConnected && !text::isBlank(local_.name)) {
      s.Summoner = local_;
    }
  }
  s.ModeNotice = modes_.notice(parseGamePhase(s.Phase));
}

}  // namespace vt::engine
