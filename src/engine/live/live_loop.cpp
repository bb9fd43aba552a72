// The live telemetry loop: polls the running game's live data, keeps the
// newest sample for the panel and the HUD, pushes it to the bound room when
// the crew gate lets it, and withdraws the room's copy when the game ends.

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "cloud/room_client.h"
#include "common/mode.h"
#include "damage/engine.h"
#include "engine/live/live_internal.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/game_record.h"
#include "engine/room/room_call.h"
#include "engine/session/mode_gate.h"
#include "engine/session/phase_machine.h"
#include "engine/status.h"
#include "lcu/lookups.h"
#include "liveclient/client.h"
#include "liveclient/telemetry.h"

namespace vt::engine {

// Counts two codes: a cancelled call and a call that ran out of time. An HTTP refusal is neither,
// so it gives false.
bool isCancelledPush(const Error& err) {
  return err.code == net::makeErrorCode(net::NetErrc::kCancelled) ||
         err.code == net::makeErrorCode(net::NetErrc::kTimeout);
}

// The returned function shares ownership of the client, so the client lives as long as some copy
// of the function does.
LivePushFn defaultLivePush(std::shared_ptr<cloud::Client> client) {
  return [client = std::move(client)](const Ctx& ctx, const std::string& server, const std::string& room,
                                      const std::string& pin, const LiveTelemetryPayload& payload) {
    return client->PushLiveTelemetry(roomCall(ctx), server, room, pin, payload);
  };
}

// Players and recent events stay unset and go out as null, so the room is left with no old rows.
LiveTelemetryPayload liveWithdrawalPayload() {
  LiveTelemetryPayload p;
  p.Active = false;
  p.Phase = "None";
  p.Source = "lcu";
  return p;
}

LiveTelemetry::LiveTelemetry(Services& services, SessionReads& session, NightAccess& night, CrewEvidence& crew,
                             const GameRecord& games, Host& host, Options o)
    : services_(services), session_(session), night_(night), crew_(crew), games_(games), host_(host), o_(std::move(o)) {
  // With a period of zero, run() would never move its next tick forward and would poll without
  // pause.
  if (o_.timings.pollInterval <= std::chrono::milliseconds::zero()) {
    o_.timings.pollInterval = std::chrono::milliseconds(2'000);
  }
}

std::optional<Ctx> LiveTelemetry::takeChampPush() {
  std::lock_guard lock(mu_);
  return std::exchange(champPush_, std::nullopt);
}

// Swaps in the new state, raises the sequence, takes the pending push and reads roomHolds_ under
// one lock, so the result describes a single moment. The returned seq is the caller's ticket: its
// push or withdrawal is dropped once seq_ has moved on.
LiveTelemetry::Installed LiveTelemetry::install(std::shared_ptr<const LiveTelemetryPayload> telemetry,
                                                bool fromLiveData) {
  // Live data proves a game runs, even while the client is away.
  if (fromLiveData) session_.liveDataSeen();
  Installed out;
  std::optional<Ctx> pending;
  {
    std::lock_guard lock(mu_);
    if (fromLiveData) attached_ = true;
    shown_ = std::move(telemetry);
    out.seq = ++seq_;
    pending = std::exchange(champPush_, std::nullopt);
    out.roomHeld = roomHolds_;
  }
  // Cancelled after mu_ is released: mu_ is a leaf lock, and cancelling can run stop callbacks on
  // this thread.
  if (pending) pending->cancel();
  out.cancelledPush = pending.has_value();
  return out;
}

// The record is const and shared, so a reader keeps a whole frame even when the loop replaces it
// meanwhile.
std::shared_ptr<const LiveTelemetryPayload> LiveTelemetry::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

bool LiveTelemetry::attached() const {
  std::lock_guard lock(mu_);
  return attached_;
}

bool LiveTelemetry::roomHolds() const {
  std::lock_guard lock(mu_);
  return roomHolds_;
}

std::uint64_t LiveTelemetry::seq() const {
  std::lock_guard lock(mu_);
  return seq_;
}

bool LiveTelemetry::hasActive() const {
  std::lock_guard lock(mu_);
  return shown_ != nullptr || roomHolds_;
}

// roomHolds_ stays as it is, so a later clear() still withdraws what the room has.
void LiveTelemetry::forget() {
  std::lock_guard lock(mu_);
  shown_.reset();
  champSig_.clear();
  ++seq_;
}

std::optional<Ctx> LiveTelemetry::dropView() {
  std::lock_guard lock(mu_);
  shown_.reset();
  ++seq_;
  return std::exchange(champPush_, std::nullopt);
}

// The sequence is not raised: a push already waiting stays valid.
void LiveTelemetry::seatsGone() {
  std::lock_guard lock(mu_);
  champSig_.clear();
}

// With roomHolds_ false, a later withdraw() sends nothing to the new room.
void LiveTelemetry::roomGone() {
  std::lock_guard lock(mu_);
  roomHolds_ = false;
  ++seq_;
}

void LiveTelemetry::showDemo(std::shared_ptr<const LiveTelemetryPayload> frame) {
  std::lock_guard lock(mu_);
  shown_ = std::move(frame);
}

void LiveTelemetry::fillStatus(Snapshot& s) const {
  std::lock_guard lock(mu_);
  s.LiveClientActive = attached_;
  s.LiveTelemetry = shown_;
}

void LiveTelemetry::run(const Ctx& ctx) {
  const auto period = o_.timings.pollInterval;
  LoopState st;
  std::mutex waitMu;
  std::condition_variable_any cv;
  auto next = std::chrono::steady_clock::now() + period;
  for (;;) {
    {
      std::unique_lock lock(waitMu);
      // The predicate is constantly false, so only the time or a stop ends the wait, not a
      // spurious wake-up. The context's own deadline caps it, or a limited context would overrun
      // by up to one period.
      cv.wait_until(lock, ctx.token(), std::min(next, ctx.deadline()), [] { return false; });
    }
    if (ctx.done()) return;
    // Counts from the planned time, not from now, so a tick's own duration doesn't stretch the
    // rhythm: at 2 s, a tick of 0.3 s is followed by a wait of 1.7 s.
    next += period;
    // A loop that fell far behind (a suspended machine) starts afresh
    // rather than polling in a burst.
    if (const auto now = std::chrono::steady_clock::now(); next < now) next = now + period;
    tick(ctx, st);
  }
}

void LiveTelemetry::tick(const Ctx& ctx, LoopState& st) {
  if (!st.attached) {
    const SessionView s = session_.view();
    if (s.phase == "GameStart" || s.phase == "InProgress" || s.phase == "Reconnect") {
      st.idle = 0;
    } else {
      // Idle: every 3rd tick beside a running client, every 2nd without.
      ++st.idle;
      if (st.idle % (s.connected ? 3 : 2) != 0) return;
    }
  }

  // Starts as a failure, so having no client takes the same path below as a server that doesn't
  // answer.
  Result<liveclient::AllGameData> sample = fail("no live data client");
  if (o_.client) sample = o_.client->FetchAllGameData(net::Ctx::within(o_.timings.fetchTimeout, ctx.token()));
  // A fetch cut short by the stop must not be read as the end of the game, which would clear the
  // view.
  if (ctx.done()) return;

  if (sample && !sample->allPlayers.empty()) {
    ModeGate& modes = session_.modes();
    if (const std::string label = modes.liveLabelFor(liveGameVerdict(*sample), parseGamePhase(session_.phase()));
        !label.empty()) {
      const bool changed = modes.noteLive(label);
      {
        std::lock_guard lock(mu_);
        shown_.reset();
      }
      // Each tick of such a game comes through here; only a change of label is logged and redrawn.
      if (changed) {
        services_.redrawHUD();
        services_.log("info", fmt::format("当前对局是{}，不是大乱斗：不显示实时数据、不推送到网页，赛后也不计入", label));
      }
      st.jsonWarned = false;
      return;
    }
    if (!st.attached) {
      services_.log("ok", fmt::format("已接入对局实时接口 (127.0.0.1:2999 · {})，开始实时同步 KDA/装备经济/五杀",
                               sample->gameData.gameMode));
      st.idle = 0;
    }
    apply(ctx, *sample);
    st.jsonWarned = false;
    st.attached = true;
    return;
  }

  if (session_.modes().clearLive()) services_.redrawHUD();
  // A broken answer is logged once, until an answer of another kind arrives.
  if (!sample && liveclient::isDecodeError(sample.error())) {
    if (!st.jsonWarned) {
      services_.log("warn", fmt::format("对局实时接口 (2999) JSON 解析异常: {}", sample.error().message));
      st.jsonWarned = true;
    }
  } else if (!sample) {
    st.jsonWarned = false;
  }
  // Only the step from attached to detached runs this, and one failed fetch or empty player list
  // is enough. A reconnect is cleared too; the next good sample attaches and pushes again.
  if (st.attached) {
    {
      std::lock_guard lock(mu_);
      attached_ = false;
    }
    const std::string was = session_.liveDataGone();
    services_.log("info", was == "Reconnect" ? "对局实时接口 (127.0.0.1:2999) 暂断（客户端重连中），重回对局后自动恢复同步..."
                                      : "对局实时接口 (127.0.0.1:2999) 已结束，等待结算精准数据...");
    clear(ctx);
    st.idle = 0;
    st.jsonWarned = false;
  }
  st.attached = false;
}

void LiveTelemetry::apply(const Ctx& ctx, const liveclient::AllGameData& data) {
  const SessionView s = session_.view();
  const auto dmg = night_.damage();
  const bool allTeams = isMode(dmg->Mode(), MatchMode::kCustom10);
  const auto lookup = session_.itemPrices();
  const auto prices = lookup ? lookup->Snapshot() : std::nullopt;
  LiveTelemetryPayload built = liveclient::BuildTelemetry(&data, s.floors.get(), allTeams, s.local.name,
                                                          prices ? &*prices : nullptr,
                                                          [this] { return services_.now(); });
  // The gate compares game names; the room and the HUD show roster names.
  const std::vector<LiveTelemetryPlayer> gamePlayers = built.Players.value_or(std::vector<LiveTelemetryPlayer>{});
  dmg->ApplyAliasesToLiveTelemetry(built);
  auto shownNow = std::make_shared<const LiveTelemetryPayload>(std::move(built));

  // Installed before the gate is asked, so the local view gets the sample even when the room
  // doesn't.
  const auto [seqNow, cancelled, roomHeld] = install(shownNow, /*fromLiveData=*/true);

  const auto [localOnly, reason] = gate(gamePlayers);

  const RoomTarget link = host_.liveRoom();
  // The key of the solo notice: once per game and team size.
  const std::string soloKey =
      localOnly && link.allowed ? fmt::format("{}:{}", games_.activeGameID(), gamePlayers.size()) : "";
  if (crew_.setLivePause(localOnly, reason, soloKey)) services_.log("info", "检测到当前为纯单排路人局：已暂停向云端房间推送局内状态（仅本机 HUD 显示）");
  services_.redrawHUD();

  if (!localOnly) {
    if (link.allowed) {
      // The wait here can last as long as another push. Say sample 1 is being sent, sample 2 waits
      // with seq 2, and clear() raises seq_ to 3: sample 2 then sees 3 and returns, and the
      // withdrawal goes out without being overwritten.
      std::lock_guard push(pushMu_);
      {
        std::lock_guard lock(mu_);
        if (seq_ != seqNow) return;  // a newer state exists
      }
      // The room is read again, since it may have changed or been paused during the wait for
      // pushMu_.
      pushLocked(ctx, host_.liveRoom(), *shownNow);
    }
    return;
  }
  // A cancelled champion-select push may have reached the room after roomHeld was read, so it asks
  // for a withdrawal too; withdraw() reads roomHolds_ afresh under the push lock.
  if (roomHeld || cancelled) retract(ctx, seqNow);
}

void LiveTelemetry::pushLocked(const Ctx& ctx, const RoomTarget& link, const LiveTelemetryPayload& payload) {
  if (!link.allowed) return;
  const Ctx limited = Ctx::child(ctx, o_.timings.pushTimeout);
  const Status pushed = o_.push(limited, link.target.server, link.target.room, link.target.pin, payload);
  // A failure leaves roomHolds_ alone: an earlier sample the room took is still remembered.
  if (!pushed) {
    pushFailed(pushed.error());
    return;
  }
  noteRoomHolds(link.target.room);
}

// The host is asked before mu_ is taken, as that lock is a leaf. A room left during the call must
// not set the flag again after roomGone() cleared it.
void LiveTelemetry::noteRoomHolds(const std::string& room) {
  // Only while that room is still the bound one.
  if (host_.liveRoom().target.room != room) return;
  std::lock_guard lock(mu_);
  roomHolds_ = true;
}

// Errors without an HTTP answer, and codes such as 500, pause nothing: the next sample simply
// tries again. 403 and 404 also mark the room in error, while 423 and 429 only pause.
void LiveTelemetry::pushFailed(const Error& err) {
  const auto http = cloud::asHTTPError(err);
  if (!http) return;
  const int code = http->StatusCode;
  if (code != 403 && code != 404 && code != 423 && code != 429) return;
  const std::string text = http->text();
  const bool wasPaused = host_.pauseLiveTelemetry(text, code == 403 || code == 404);
  if (!wasPaused) {
    services_.log("warn", fmt::format("已暂停实时遥测推送（{}），请核对房间码/口令后重新绑定", text));
    services_.redrawHUD();
  }
}

// The sequence goes up before withdraw() waits for the push lock, so a sample queued there finds
// itself overtaken. Passing 0 withdraws whatever the sequence is by then.
void LiveTelemetry::clear(const Ctx& ctx) {
  std::optional<Ctx> cancelled;
  {
    std::lock_guard lock(mu_);
    shown_.reset();
    ++seq_;
    cancelled = std::exchange(champPush_, std::nullopt);
  }
  if (cancelled) cancelled->cancel();
  services_.redrawHUD();
  withdraw(ctx, 0);
}

void LiveTelemetry::retract(const Ctx& ctx, std::uint64_t seq) { withdraw(ctx, seq); }

// Taking pushMu_ first lets a push in flight finish and record its result, so the withdrawal
// reaches the room after it.
void LiveTelemetry::withdraw(const Ctx& ctx, std::uint64_t seq) {
  std::lock_guard push(pushMu_);
  bool held = false;
  {
    std::lock_guard lock(mu_);
    if (seq != 0 && seq != seq_) return;  // a newer state owns the room's copy
    // Reading and clearing the flag in one step gives each held copy a single withdrawal: a second
    // call finds false and stops.
    held = std::exchange(roomHolds_, false);
  }
  if (!held) return;
  const RoomTarget link = host_.liveRoom();
  if (!link.allowed) return;
  const Ctx limited = Ctx::child(ctx, o_.timings.pushTimeout);
  // The room drops a stale view by itself; a failed withdrawal changes nothing here.
  (void)o_.push(limited, link.target.server, link.target.room, link.target.pin, liveWithdrawalPayload());
}

}  // namespace vt::engine
