// The live telemetry loop: polls the running game's live data, keeps the
// newest sample for the panel and the HUD, pushes it to the bound room when
// the crew gate lets it, and withdraws the room's copy when the game ends.
// Every new local state raises liveTelemetrySeq; a push or withdrawal goes
// out only while its sequence is still the newest, checked under livePushMu,
// which is held across the network call so neither can overtake the other.

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "common/mode.h"
#include "cloud/room_client.h"
#include "common/rfc3339.h"
#include "common/text.h"
#include "common/version.h"
#include "damage/engine.h"
#include "engine/engine.h"
#include "engine/live_internal.h"
#include "engine/room_call.h"
#include "liveclient/telemetry.h"
#include "protocol/room.h"

namespace vt::engine {
namespace {

constexpr std::chrono::milliseconds kDefaultLivePollInterval{2'000};

}  // namespace

bool isCancelledPush(const Error& err) {
  return err.code == net::makeErrorCode(net::NetErrc::kCancelled) ||
         err.code == net::makeErrorCode(net::NetErrc::kTimeout);
}

LivePushFn defaultLivePush(std::shared_ptr<cloud::Client> client) {
  return [client = std::move(client)](const Ctx& ctx, const std::string& server, const std::string& room, const std::string& pin,
                  const LiveTelemetryPayload& payload) {
    return client->PushLiveTelemetry(roomCall(ctx), server, room, pin, payload);
  };
}

LiveTelemetryPayload liveWithdrawalPayload() {
  LiveTelemetryPayload p;
  p.Active = false;
  p.Phase = "None";
  p.Source = "lcu";
  return p;
}

Engine::LivePushTarget Engine::livePushTargetLocked() const {
  const LiveRoomTarget t = roomLink->liveTarget();
  return {t.target.server, t.target.room, t.target.pin, t.allowed};
}

std::optional<Ctx> Engine::takeChampPushLocked() { return std::exchange(cancelChampPush, std::nullopt); }

Engine::InstalledLive Engine::installLiveTelemetry(std::shared_ptr<const LiveTelemetryPayload> telemetry,
                                                  bool fromLiveData) {
  InstalledLive out;
  std::optional<Ctx> pending;
  {
    std::unique_lock lock(mu);
    if (fromLiveData) {
      liveActive = true;
      // Live data proves a game runs, even while the client is away.
      if (!isPostGamePhase(phase)) phase = "InProgress";
    }
    liveTelemetry = std::move(telemetry);
    out.seq = ++liveTelemetrySeq;
    pending = takeChampPushLocked();
    out.roomHeld = cloudTelemetryActive;
  }
  if (pending) pending->cancel();
  out.cancelledPush = pending.has_value();
  return out;
}

std::uint64_t Engine::LiveTelemetrySeq() const {
  std::shared_lock lock(mu);
  return liveTelemetrySeq;
}

bool Engine::hasActiveLiveTelemetry() const {
  std::shared_lock lock(mu);
  return liveTelemetry != nullptr || cloudTelemetryActive;
}

void Engine::runLiveClientLoop(const Ctx& ctx) {
  const auto period = timings.livePollInterval > std::chrono::milliseconds::zero() ? timings.livePollInterval
                                                                                    : kDefaultLivePollInterval;
  LiveLoopState st;
  std::mutex waitMu;
  std::condition_variable_any cv;
  auto next = std::chrono::steady_clock::now() + period;
  for (;;) {
    {
      std::unique_lock lock(waitMu);
      cv.wait_until(lock, ctx.token(), std::min(next, ctx.deadline()), [] { return false; });
    }
    if (ctx.done()) return;
    next += period;
    // A loop that fell far behind (a suspended machine) starts afresh
    // rather than polling in a burst.
    if (const auto now = std::chrono::steady_clock::now(); next < now) next = now + period;
    liveLoopTick(ctx, st);
  }
}

void Engine::liveLoopTick(const Ctx& ctx, LiveLoopState& st) {
  if (!st.attached) {
    bool connected = false;
    std::string ph;
    {
      std::shared_lock lock(mu);
      connected = lcuStatus == "connected";
      ph = phase;
    }
    if (ph == "GameStart" || ph == "InProgress" || ph == "Reconnect") {
      st.idle = 0;
    } else {
      // Idle: every 3rd tick beside a running client, every 2nd without.
      ++st.idle;
      if (st.idle % (connected ? 3 : 2) != 0) return;
    }
  }

  Result<liveclient::AllGameData> sample = fail("no live data client");
  if (liveClient) sample = liveClient->FetchAllGameData(net::Ctx::within(timings.liveFetchTimeout, ctx.token()));
  if (ctx.done()) return;

  if (sample && !sample->allPlayers.empty()) {
    if (const std::string label = liveSkipLabelFor(*sample); !label.empty()) {
      if (noteSkippedLiveGame(label)) {
        addLog("info", fmt::format("当前对局是{}，不是大乱斗：不显示实时数据、不推送到网页，赛后也不计入", label));
      }
      st.jsonWarned = false;
      return;
    }
    if (!st.attached) {
      addLog("ok", fmt::format("已接入对局实时接口 (127.0.0.1:2999 · {})，开始实时同步 KDA/装备经济/五杀",
                               sample->gameData.gameMode));
      st.idle = 0;
    }
    applyLiveClientData(ctx, *sample);
    st.jsonWarned = false;
    st.attached = true;
    return;
  }

  clearSkippedLiveGame();
  // A broken answer is logged once, until an answer of another kind arrives.
  if (!sample && liveclient::isDecodeError(sample.error())) {
    if (!st.jsonWarned) {
      addLog("warn", fmt::format("对局实时接口 (2999) JSON 解析异常: {}", sample.error().message));
      st.jsonWarned = true;
    }
  } else if (!sample) {
    st.jsonWarned = false;
  }
  if (st.attached) {
    std::string was;
    {
      std::unique_lock lock(mu);
      liveActive = false;
      was = phase;
      if (lcuStatus != "connected" && phase == "InProgress") phase = "None";
    }
    addLog("info", was == "Reconnect" ? "对局实时接口 (127.0.0.1:2999) 暂断（客户端重连中），重回对局后自动恢复同步..."
                                      : "对局实时接口 (127.0.0.1:2999) 已结束，等待结算精准数据...");
    clearCloudLiveTelemetry(ctx);
    st.idle = 0;
    st.jsonWarned = false;
  }
  st.attached = false;
}

void Engine::applyLiveClientData(const Ctx& ctx, const liveclient::AllGameData& data) {
  lcu::FloorSnapshotPtr floorSnap;
  bool allTeams = false;
  std::string sender;
  std::shared_ptr<damage::Engine> dmg;
  {
    std::shared_lock lock(mu);
    floorSnap = floors;
    sender = localGameName;
    dmg = DamageShared();
  }
  allTeams = isMode(dmg->Mode(), MatchMode::kCustom10);
  const auto prices = ItemPrices().Snapshot();
  LiveTelemetryPayload built = liveclient::BuildTelemetry(&data, floorSnap.get(), allTeams, sender,
                                                          prices ? &*prices : nullptr, nowFn);
  // The gate compares game names; the room and the HUD show roster names.
  const std::vector<LiveTelemetryPlayer> gamePlayers = built.Players.value_or(std::vector<LiveTelemetryPlayer>{});
  dmg->ApplyAliasesToLiveTelemetry(built);
  auto shown = std::make_shared<const LiveTelemetryPayload>(std::move(built));

  const auto [seq, cancelled, roomHeld] = installLiveTelemetry(shown, /*fromLiveData=*/true);

  const auto [localOnly, reason] = shouldSuppressCloudLiveTelemetry(gamePlayers);

  LivePushTarget target;
  {
    std::shared_lock lock(mu);
    target = livePushTargetLocked();
  }
  bool logSolo = false;
  crew.withLockedMut([&](CrewRecord& rec) {
    rec.liveCloudPaused = localOnly;
    rec.livePauseReason = reason;
    if (localOnly && target.allowed) {
      // The only place where the crew lock is held while mu is read.
      const std::string key = fmt::format("{}:{}", getLastActiveGameID(), gamePlayers.size());
      if (key != rec.soloLiveLoggedKey) {
        rec.soloLiveLoggedKey = key;
        logSolo = true;
      }
    }
  });
  if (logSolo) addLog("info", "检测到当前为纯单排路人局：已暂停向云端房间推送局内状态（仅本机 HUD 显示）");
  syncHUD();

  if (!localOnly) {
    if (target.allowed) {
      std::lock_guard push(livePushMu);
      LivePushTarget latest;
      {
        std::shared_lock lock(mu);
        if (liveTelemetrySeq != seq) return;  // a newer state exists
        latest = livePushTargetLocked();
      }
      pushLiveLocked(ctx, latest, *shown);
    }
    return;
  }
  if (roomHeld || cancelled) retractCloudLiveTelemetryOnly(ctx, seq);
}

// Under livePushMu: one push of a state whose sequence the caller checked.
void Engine::pushLiveLocked(const Ctx& ctx, const LivePushTarget& target, const LiveTelemetryPayload& payload) {
  if (!target.allowed) return;
  const Ctx limited = Ctx::child(ctx, timings.livePushTimeout);
  const Status pushed = livePush(limited, target.server, target.room, target.pin, payload);
  if (!pushed) {
    handleTelemetryPushError(pushed.error());
    return;
  }
  std::unique_lock lock(mu);
  if (roomLink->target().room == target.room) cloudTelemetryActive = true;
}

void Engine::handleTelemetryPushError(const Error& err) {
  const auto http = cloud::asHTTPError(err);
  if (!http) return;
  const int code = http->StatusCode;
  if (code != 403 && code != 404 && code != 423 && code != 429) return;
  const std::string text = http->text();
  if (roomLink->pauseTelemetry(text, code == 403 || code == 404)) {
    addLog("warn", fmt::format("已暂停实时遥测推送（{}），请核对房间码/口令后重新绑定", text));
    syncHUD();
  }
}

void Engine::clearCloudLiveTelemetry(const Ctx& ctx) {
  std::optional<Ctx> cancelled;
  {
    std::unique_lock lock(mu);
    liveTelemetry.reset();
    ++liveTelemetrySeq;
    cancelled = takeChampPushLocked();
  }
  if (cancelled) cancelled->cancel();
  syncHUD();
  withdrawLive(ctx, 0);
}

void Engine::retractCloudLiveTelemetryOnly(const Ctx& ctx, std::uint64_t seq) { withdrawLive(ctx, seq); }

void Engine::withdrawLive(const Ctx& ctx, std::uint64_t seq) {
  std::lock_guard push(livePushMu);
  bool held = false;
  LivePushTarget target;
  {
    std::unique_lock lock(mu);
    if (seq != 0 && seq != liveTelemetrySeq) return;  // a newer state owns the room's copy
    held = std::exchange(cloudTelemetryActive, false);
    target = livePushTargetLocked();
  }
  if (!held || !target.allowed) return;
  const Ctx limited = Ctx::child(ctx, timings.livePushTimeout);
  // The room drops a stale view by itself; a failed withdrawal changes nothing here.
  (void)livePush(limited, target.server, target.room, target.pin, liveWithdrawalPayload());
}

bool Engine::cloudTelemetryActiveForTesting() const {
  std::shared_lock lock(mu);
  return cloudTelemetryActive;
}

void Engine::setGameStateForTesting(const GameStateForTesting& st) {
  // The room link and the settings take theirs through their own operations.
  if (st.serverURL || st.roomCode || st.pin) {
    const RoomTarget was = roomLink->target();
    const std::string room = st.roomCode.value_or(was.room);
    (void)roomLink->bind(st.serverURL.value_or(""), room, room.empty(), st.pin.value_or(""));
  }
  if (st.cloudStatus) {
    const auto [workspace, bound] = roomLink->current();
    if (*st.cloudStatus == "connected") {
      RoomSummary answer;
      answer.RoomCode = bound.room;
      answer.HasPin = !bound.pin.empty();
      (void)roomLink->checked(RoomLink::Check::kBind, workspace, bound.room, answer);
    } else {
      (void)roomLink->unbound(workspace);
    }
  }
  if (st.autoRecordSolo) (void)settings->setAutoRecordSolo(*st.autoRecordSolo);
  {
    std::unique_lock lock(mu);
    if (st.lcuStatus) lcuStatus = *st.lcuStatus;
    if (st.lcuPort) lcuPort = *st.lcuPort;
    if (st.phase) phase = *st.phase;
    if (st.localPUUID) localPUUID = *st.localPUUID;
    if (st.localGameName) localGameName = *st.localGameName;
    if (st.localTagLine) localTagLine = *st.localTagLine;
    if (st.liveSkipLabel) liveSkipLabel = *st.liveSkipLabel;
    if (st.sessionSkipLabel) sessionSkipLabel = *st.sessionSkipLabel;
  }
  notifyUI();
}

}  // namespace vt::engine
