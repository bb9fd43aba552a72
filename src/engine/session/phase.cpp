// The game-flow phase machine: every phase report, polled or pushed, runs
// through onPhase. It acts on every report, not only on changes;
// the post-game steps rely on that to start a retrieval again after one that
// ended without a result.

#include <fmt/format.h>

#include <mutex>

#include "common/game_id.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/crew_keys.h"
#include "engine/postgame/game_record.h"
#include "engine/session/client_limits.h"
#include "engine/session/client_session.h"
#include "engine/session/phase_machine.h"
#include "engine/session/session_internal.h"
#include "lcu/coerce.h"
#include "lcu/floors.h"

namespace vt::engine {

using namespace std::chrono_literals;
using session::isOneOf;

namespace {

// With the default phase tick of 2.5 s, roughly one idle poll in four asks the client who is
// logged in.
constexpr auto kRecheckWhileIdle = 10s;
constexpr auto kRecheckOnArrival = 2s;
constexpr auto kLobbyRepoll = 5s;

// Seats that cannot yet tell the players apart: none, fewer than two, or a
// seat with no PUUID, no summoner id and no name.
bool floorsIncomplete(const lcu::FloorSnapshotPtr& f) {
  // A missing snapshot and a single seat both count as incomplete. In a larger one, any of the
  // three identifiers is enough for a seat, but one seat without them spoils the whole.
  if (!f || f->Entries().size() < 2) return true;
  for (const auto& e : f->Entries()) {
    if (e.PUUID.empty() && e.SummonerID == 0 && text::isBlank(e.SummonerName)) return true;
  }
  return false;
}

}  // namespace

// parseGamePhase returns the enum, so this calls the GamePhase overload and does not recurse.
bool isPostGamePhase(std::string_view phase) { return isPostGamePhase(parseGamePhase(phase)); }

bool inGamePhase(std::string_view phase) { return isInGamePhase(parseGamePhase(phase)); }

// True ends the session, so it is given only for a missing client or a fatal connection error;
// other failures wait for the next tick. The summoner is settled before onPhase, whose steps then
// work for the right account.
bool ClientSession::pollPhase(const Ctx& ctx, const LCUClientPtr& client, std::string& prevPhase) {
  if (!client) return true;
  const Ctx limit = Ctx::child(ctx, kPhaseLimit);
  auto raw = client->GetRaw(session::netCtx(limit), "/lol-gameflow/v1/gameflow-phase");
  if (!raw) return lcu::IsFatalConnectionError(raw.error());
  // A reply we cannot read still shows the client alive: the session stays.
  auto decoded = lcu::DecodeJSONUseNumber(*raw);
  if (!decoded || !decoded->isString()) return false;
  const std::string ph = decoded->text();

  bool known = false;
  bool recheck = false;
  {
    std::lock_guard lock(mu_);
    known = !local_.puuid.empty();
    // An account is rechecked only between games, once the last check is at least 10 s old.
    recheck = known && (ph == "None" || ph == "Lobby") && now() - summonerChecked_ >= kRecheckWhileIdle;
  }
  if (!known) {
    // A just-finished game must not be marked seen before it is delivered.
    ensureSummonerHydrated(limit, client, !isPostGamePhase(ph));
  } else if (recheck) {
    verifySummoner(limit, client, true);
  }
  // The phase's steps get the caller's context, not the short limit that the query and the
  // summoner check share.
  onPhase(ctx, client, ph, prevPhase);
  return false;
}

void ClientSession::onPhase(const Ctx& ctx, const LCUClientPtr& client, const std::string& ph,
                            std::string& prevPhase) {
  if (ph.empty()) return;
  // The holder is updated before the steps run. Change is judged on the raw text, so two different
  // texts that parse to the same phase still count as a change.
  const std::string before = std::exchange(prevPhase, ph);
  notePhase(ph);
  const GamePhase now = parseGamePhase(ph);
  const PhaseEffects fx = phaseTransition(parseGamePhase(before), now, ph != before);
  runPhaseEffects(ctx, client, ph, fx);
}

// The steps run in a fixed order: summoner check, lobby latch, match memory, seats, game id,
// retrieval, and then the clearing that belongs between games. The lock is taken only for short
// reads and writes, never across a client or host call.
void ClientSession::runPhaseEffects(const Ctx& ctx, const LCUClientPtr& client, const std::string& ph,
                                    const PhaseEffects& fx) {
  if (fx.changed) {
    if (fx.exitDemo && night_.damage()->ExitDemo()) services_.log("info", "真实对局开始，已自动退出示例数据");
    services_.log("info", ph == "Reconnect" ? std::string("客户端阶段切换: Reconnect（检测到对局断线重连中，重回战场后将自动恢复实时数据）")
                                     : "客户端阶段切换: " + ph);
    services_.redrawHUD();
  }
  // Between games the summoner is checked before the lobby is latched.
  if (fx.verifySummonerIfDue && client) {
    bool due = false;
    {
      std::lock_guard lock(mu_);
      due = now() - summonerChecked_ >= kRecheckOnArrival;
    }
    if (due) verifySummoner(ctx, client, true);  // an account change in the client shows here
  }
  if (fx.latchLobby) crew_.latchLobbyForMatch(*fx.latchLobby);
  if (fx.resetMatchMemory) games_.newMatch();
  if (fx.clearSettled) games_.setSettled(false);
  if (fx.resetMatchMemory) modes_.newMatch();
  if (fx.readChampSelect) {
    bool read = fx.readChampSelectAlways;
    if (!read) {
      std::lock_guard lock(mu_);
      // With the event stream up and the seats complete, its champion-select
      // events keep the seats current.
      read = floorsIncomplete(floors_) || !streamUp_;
    }
    // An empty object is no champion select and is not captured, so it cannot replace seats
    // already held.
    if (read && client) {
      lcu::Value session;
      if (client->GetJSON(session::within(ctx, kChampSelectLimit), "/lol-champ-select/v1/session", session) &&
          session.isObject() && !session.members()->empty()) {
        captureChampSelect(ctx, client, session);
      }
    }
  }
  // The id is read before the retrieval starts, so whatever the client still reports is already in
  // the game record. A retrieval that does not start is not an error here, as a later report can
  // ask again.
  if (fx.captureGameID) captureActiveGameID(ctx, client);
  if (fx.startRetrieval) (void)host_.startPostGameRetrieval(client);
  if (!fx.betweenGames) return;

  if (fx.withdrawLive || (fx.withdrawLiveIfShown && host_.liveShown())) host_.clearLive(ctx);
  games_.newMatch();
  bool pollNow = false;
  {
    std::lock_guard lock(mu_);
    floors_.reset();
    // The time is stamped together with the test, before the request. After a poll at 0 s, a
    // report at 2.5 s does not poll and one at 5 s does, unless the transition asks for it at
    // once.
    if (fx.pollLobby && (fx.pollLobbyAtOnce || now() - lastLobbyPoll_ >= kLobbyRepoll)) {
      pollNow = true;
      lastLobbyPoll_ = now();
    }
  }
  // Called after floors_ is emptied and the lock released, so a host that reads the seats finds
  // them gone.
  host_.seatsGone();
  if (fx.forgetMode) modes_.forget();
  if (fx.clearLobbyEvidence) {
    crew_.clearLatestLobbyHandoff();
    const bool unpaused = crew_.clearActiveMatchCrewContext();
    const bool removed = night_.damage()->ClearLiveLobby();
    if (removed) services_.log("info", "客户端当前不在游戏房间内，已清空实时大厅名单");
    if (unpaused || removed) services_.redrawHUD();
  }
  if (fx.clearLiveFloors && night_.damage()->ClearLiveFloors()) services_.redrawHUD();
  if (fx.clearLivePause) {
    crew_.clearLivePause();
  }
  // The poll comes last because captureLobby stores a new handoff and roster, which the clearing
  // above would otherwise wipe.
  if (pollNow) pollLobby(ctx, client);
}

void ClientSession::captureActiveGameID(const Ctx& ctx, const LCUClientPtr& client) {
  if (!client) return;
  bool seated = false;
  {
    std::lock_guard lock(mu_);
    seated = floors_ && floors_->Entries().size() >= 2;
  }
  // Both conditions are needed: a fresh id without seats still calls for the session, which may
  // supply them.
  if (seated && games_.queriedFresh()) return;
  const Ctx limit = Ctx::child(ctx, kSessionLimit);
  lcu::Value session;
  if (client->GetJSON(session::netCtx(limit), "/lol-gameflow/v1/session", session) && session.isObject() &&
      !session.members()->empty()) {
    captureGameIDFromSession(limit, client.get(), session);
  }
}

// Mode, party and game id are taken from every session that has gameData. The seats are a
// fallback, taken only from game start to end of game and only while none are held.
void ClientSession::captureGameIDFromSession(const Ctx& ctx, const LCUClient* client, const lcu::Value& session) {
  const lcu::Value& gameData = session["gameData"];
  if (!gameData.isObject()) return;
  noteSessionMode(session);
  const LocalIdentity me = local();
  crew_.noteSessionParty(session, me.puuid, me.summonerID);

  // The id later joins a client path: decimal digits only.
  if (const auto gameID = GameId::parse(lcu::AsIDString(gameData["gameId"]))) {
    crew_.bindHandoffGameID(gameID->text());
    games_.noteActive(*gameID, /*queried=*/true);
  }

  // Seats from the session when champion select was missed.
  std::string ph = text::trim(lcu::asString(session["phase"]));
  bool floorsEmpty = false;
  std::string puuid;
  std::int64_t summonerID = 0;
  {
    std::lock_guard lock(mu_);
    if (ph.empty()) ph = phase_;
    floorsEmpty = !floors_ || floors_->Entries().empty();
    puuid = local_.puuid;
    summonerID = local_.summonerID;
  }
  if (!isOneOf(ph, {"GameStart", "InProgress", "Reconnect", "WaitingForStats", "PreEndOfGame", "EndOfGame"}) ||
      !floorsEmpty) {
    return;
  }
  const lcu::GameModeVerdict verdict = sessionGameVerdict(session);
  // Only a mode known not to be ARAM stops here; an unknown one goes on.
  if (verdict.Known && !verdict.IsAram) return;
  lcu::FloorSnapshotPtr snap = lcu::ExtractSessionTeamFloors(session, puuid, summonerID, champions_.get());
  if (!snap || snap->Entries().size() < 2) return;

  if (client != nullptr) {
    // Names are filled in on a copy of the entries, and the snapshot is rebuilt only if something
    // was added.
    std::vector<lcu::FloorEntry> entries = snap->Entries();
    bool filled = false;
    for (lcu::FloorEntry& e : entries) {
      if (!e.SummonerName.empty() && !e.TagLine.empty()) continue;
      auto found = lookupProfile(ctx, client, e.PUUID, e.SummonerID);
      if (!found) continue;
      if (e.SummonerName.empty() && !found->GameName.empty()) {
        e.SummonerName = found->GameName;
        filled = true;
      }
      if (e.TagLine.empty() && !found->TagLine.empty()) {
        e.TagLine = found->TagLine;
        filled = true;
      }
    }
    if (filled) snap = lcu::RebuildFloorSnapshot(std::move(entries));
  }

  // The lookups ran without the lock, so the earlier emptiness test may be out of date and is made
  // again before storing.
  bool stored = false;
  {
    std::lock_guard lock(mu_);
    // A champion-select capture that came meanwhile wins.
    if (!floors_ || floors_->Entries().empty()) {
      floors_ = snap;
      stored = true;
    }
  }
  if (!stored) return;
  services_.log("ok", fmt::format("已从对局会话恢复楼层顺序（共 {} 楼，用于 212 分组与结算匹配）", snap->Entries().size()));
  applyFloorsToDamage();
}

// An id that does not parse is passed as "", which the gate takes as unknown. The HUD is redrawn
// only when the label changed.
void ClientSession::noteSessionMode(const lcu::Value& session) {
  const auto gameID = GameId::parse(lcu::AsIDString(lcu::asMap(session["gameData"])["gameId"]));
  if (modes_.noteSession(sessionGameVerdict(session), gameID ? gameID->text() : "")) services_.redrawHUD();
}

// Works on the snapshot taken at the start, so seats replaced meanwhile do not disturb the loop.
// Callers must not hold the session's lock, as this reaches the host and the night. With no seats,
// the roster's order is left alone.
void ClientSession::applyFloorsToDamage() {
  const lcu::FloorSnapshotPtr f = floors();
  if (!f || f->Entries().empty()) return;
  std::vector<damage::FloorSeat> seats;
  seats.reserve(f->Entries().size());
  for (const auto& e : f->Entries()) {
    seats.push_back(damage::FloorSeat{e.Floor, e.PUUID, e.SummonerID, e.SummonerName, e.TagLine});
  }
  // The host decides whether these seats may create the roster or only order the one that exists.
  const bool bootstrap = host_.canBootstrapRosterFromFloors();
  if (night_.damage()->ApplyChampSelectFloorsWithBootstrap(seats, bootstrap)) {
    services_.log("ok", "已按选人楼层顺序排好「对局」页（212 即 1-2楼 / 3楼 / 4-5楼）");
  }
}

}  // namespace vt::engine
