// The game-flow phase machine: every phase report, polled or pushed, runs
// through onPhaseTransition. It acts on every report, not only on changes;
// the post-game steps rely on that to start a retrieval again after one that
// ended without a result.

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "common/text.h"
#include "damage/engine.h"
#include "engine/crew_keys.h"
#include "common/game_id.h"
#include "engine/engine.h"
#include "engine/phase_machine.h"
#include "engine/session_internal.h"
#include "lcu/coerce.h"
#include "lcu/floors.h"

namespace vt::engine {

using namespace std::chrono_literals;
using session::isOneOf;

namespace {

// Turns each reported client phase into actions: it stores the phase, asks phaseTransition for the
// effects and runs them in a fixed order. During a match these capture the game id and the seats;
// between games they clear what the match left behind. Seats missed in champion select are rebuilt
// from the game session and handed to the damage engine. State under mu is changed in short
// blocks, with client requests made outside them.
constexpr auto kPhaseLimit = 3s;
constexpr auto kChampSelectLimit = 2s;
constexpr auto kSessionLimit = 2s;
constexpr auto kRecheckWhileIdle = 10s;
constexpr auto kRecheckOnArrival = 2s;
constexpr auto kLobbyRepoll = 5s;

// Seats that cannot yet tell the players apart: none, fewer than two, or a
// seat with no PUUID, no summoner id and no name.
bool floorsIncomplete(const lcu::FloorSnapshotPtr& f) {
  // One seat alone counts as incomplete, and so do ten seats of which one has no identity at all.
  // A seat with just a summoner id is enough.
  if (!f || f->Entries().size() < 2) return true;
  for (const auto& e : f->Entries()) {
    if (e.PUUID.empty() && e.SummonerID == 0 && text::isBlank(e.SummonerName)) return true;
  }
  return false;
}

}  // namespace

bool isPostGamePhase(std::string_view phase) { return isPostGamePhase(parseGamePhase(phase)); }

bool inGamePhase(std::string_view phase) { return isInGamePhase(parseGamePhase(phase)); }

std::string Engine::Phase() const {
  std::shared_lock lock(mu);
  return phase;
}

lcu::FloorSnapshotPtr Engine::Floors() const {
  std::shared_lock lock(mu);
  return floors;
}

std::string Engine::getLastActiveGameID() const { return games.activeGameID(); }

std::string Engine::getFreshExpectedGameID() const { return games.freshExpected(); }

// True tells the caller that the client is gone: there is no client, or the request failed with a
// fatal connection error. Other failures return false and leave prevPhase untouched, so the next
// good report is still compared with the last phase that was handled.
bool Engine::handlePhaseQuery(const Ctx& ctx, const LCUClientPtr& client, std::string& prevPhase) {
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
    std::shared_lock lock(mu);
    known = !localPUUID.empty();
    // In None or Lobby a known summoner is checked again once 10 seconds have passed since the
    // last check: after 9 seconds nothing happens, after 10 it is due.
    recheck = known && (ph == "None" || ph == "Lobby") && now() - lastSummonerCheck >= kRecheckWhileIdle;
  }
  if (!known) {
    // A just-finished game must not be marked seen before it is delivered.
    ensureSummonerHydrated(limit, client, !isPostGamePhase(ph));
  } else if (recheck) {
    verifyCurrentSummoner(limit, client, true);
  }
  // The effects get the outer context, not the 3 second limit, which the requests above may have
  // partly used up.
  onPhaseTransition(ctx, client, ph, prevPhase);
  return false;
}

void Engine::onPhaseTransition(const Ctx& ctx, const LCUClientPtr& client, const std::string& ph,
                               std::string& prevPhase) {
  // An empty report changes nothing, so prevPhase keeps the last real phase.
  if (ph.empty()) return;
  const std::string before = std::exchange(prevPhase, ph);
  {
    std::unique_lock lock(mu);
    // Stored before the effects run, because code they reach reads it: the seat recovery falls
    // back on this field when the session names no phase.
    phase = ph;
  }
  const GamePhase now = parseGamePhase(ph);
  // A repeated report, such as InProgress after InProgress, still gets its effects; only the
  // changed flag is false.
  const PhaseEffects fx = phaseTransition(parseGamePhase(before), now, ph != before);
  runPhaseEffects(ctx, client, ph, fx);
}

void Engine::runPhaseEffects(const Ctx& ctx, const LCUClientPtr& client, const std::string& ph,
                             const PhaseEffects& fx) {
  if (fx.changed) {
    if (fx.exitDemo && DamageShared()->ExitDemo()) addLog("info", "真实对局开始，已自动退出示例数据");
    addLog("info", ph == "Reconnect" ? std::string("客户端阶段切换: Reconnect（检测到对局断线重连中，重回战场后将自动恢复实时数据）")
                                     : "客户端阶段切换: " + ph);
    syncHUD();
  }
  // Between games the summoner is checked before the lobby is latched.
  if (fx.verifySummonerIfDue && client) {
    bool due = false;
    {
      std::shared_lock lock(mu);
      due = now() - lastSummonerCheck >= kRecheckOnArrival;
    }
    if (due) verifyCurrentSummoner(ctx, client, true);  // an account change in the client shows here
  }
  // The lobby is latched before the match memory is reset and before any lobby evidence is cleared
  // further down.
  if (fx.latchLobby) crew.latchLobbyForMatch(*fx.latchLobby);
  if (fx.resetMatchMemory) games.newMatch();
  if (fx.clearSettled) games.setSettled(false);
  if (fx.resetMatchMemory) {
    std::unique_lock lock(mu);
    sessionModeKnown = false;
    sessionModeGID.clear();
    sessionFetchTried.clear();
  }
  if (fx.readChampSelect) {
    bool read = fx.readChampSelectAlways;
    if (!read) {
      std::shared_lock lock(mu);
      // With the event stream up and the seats complete, its champion-select
      // events keep the seats current.
      read = floorsIncomplete(floors) || !wsConnected;
    }
    if (read && client) {
      lcu::Value session;
      // An empty object counts as no session, so it never reaches the capture.
      if (client->GetJSON(session::within(ctx, kChampSelectLimit), "/lol-champ-select/v1/session", session) &&
          session.isObject() && !session.members()->empty()) {
        captureChampSelect(ctx, client, session);
      }
    }
  }
  // The id is captured before the retrieval starts, so the retrieval can find the game it is for.
  if (fx.captureGameID) captureActiveGameID(ctx, client);
  if (fx.startRetrieval) startPostGameRetrieval(client);
  if (!fx.betweenGames) return;

  if (fx.withdrawLive || (fx.withdrawLiveIfShown && hasActiveLiveTelemetry())) clearCloudLiveTelemetry(ctx);
  bool pollNow = false;
  {
    // Called before mu is taken; the block below then clears the engine's own per-match fields in
    // one hold.
    games.newMatch();
    std::unique_lock lock(mu);
    floors.reset();
    lastChampSelectSig.clear();
    if (fx.forgetMode) {
      lobbySkipLabel.clear();
      sessionSkipLabel.clear();
      sessionModeKnown = false;
      sessionModeGID.clear();
      sessionFetchTried.clear();
    }
    // The time is stamped under the same lock as the test, so two reports close together cannot
    // both pass the 5 second spacing. An at-once poll skips the spacing but still restarts it.
    if (fx.pollLobby && (fx.pollLobbyAtOnce || now() - lastLobbyPoll >= kLobbyRepoll)) {
      pollNow = true;
      lastLobbyPoll = now();
    }
  }
  if (fx.clearLobbyEvidence) {
    crew.clearLatestLobbyHandoff();
    // The HUD is redrawn only if a pause was lifted or a lobby list was actually removed.
    const bool unpaused = crew.clearActiveMatchCrewContext();
    const bool removed = DamageShared()->ClearLiveLobby();
    if (removed) addLog("info", "客户端当前不在游戏房间内，已清空实时大厅名单");
    if (unpaused || removed) syncHUD();
  }
  if (fx.clearLiveFloors && DamageShared()->ClearLiveFloors()) syncHUD();
  if (fx.clearLivePause) {
    // Clearing the logged key lets the solo notice appear again in the next match.
    crew.withLockedMut([](CrewRecord& r) {
      r.liveCloudPaused = false;
      r.livePauseReason.clear();
      r.soloLiveLoggedKey.clear();
    });
  }
  // Polled last, after the clearing above, so that fresh lobby data is not wiped by it, and with
  // mu released.
  if (pollNow) pollLobby(ctx, client);
}

void Engine::captureActiveGameID(const Ctx& ctx, const LCUClientPtr& client) {
  if (!client) return;
  {
    std::shared_lock lock(mu);
    // With two or more seats and a freshly queried game id, the session has nothing more to give
    // and the request is saved.
    if (floors && floors->Entries().size() >= 2 && games.queriedFresh()) return;
  }
  const Ctx limit = Ctx::child(ctx, kSessionLimit);
  lcu::Value session;
  if (client->GetJSON(session::netCtx(limit), "/lol-gameflow/v1/session", session) && session.isObject() &&
      !session.members()->empty()) {
    captureGameIDFromSessionWithClient(limit, client.get(), session);
  }
}

// Takes the mode, party, game id and, if needed, seats from one session answer. The client may be
// null; missing names are then not looked up.
void Engine::captureGameIDFromSessionWithClient(const Ctx& ctx, const LCUClient* client,
                                                const lcu::Value& session) {
  const lcu::Value& gameData = session["gameData"];
  if (!gameData.isObject()) return;
  noteSessionMode(session);
  std::string puuid;
  std::int64_t summonerID = 0;
  {
    std::shared_lock lock(mu);
    puuid = localPUUID;
    summonerID = localSummonerID;
  }
  crew.noteSessionParty(session, puuid, summonerID);

  // The id later joins a client path: decimal digits only.
  if (const auto gameID = GameId::parse(lcu::AsIDString(gameData["gameId"]))) {
    // The crew's handoff and the game record get the same parsed id, so both refer to one game.
    crew.bindHandoffGameID(gameID->text());
    games.noteActive(*gameID, /*queried=*/true);
  }

  // Seats from the session when champion select was missed.
  std::string ph = text::trim(lcu::asString(session["phase"]));
  bool floorsEmpty = false;
  {
    std::shared_lock lock(mu);
    if (ph.empty()) ph = phase;
    floorsEmpty = !floors || floors->Entries().empty();
    // Read again, since the summoner may have changed after the first read and the seats are
    // matched against these values.
    puuid = localPUUID;
    summonerID = localSummonerID;
  }
  if (!isOneOf(ph, {"GameStart", "InProgress", "Reconnect", "WaitingForStats", "PreEndOfGame", "EndOfGame"}) ||
      !floorsEmpty) {
    return;
  }
  const lcu::GameModeVerdict verdict = sessionGameVerdict(session);
  // Only a mode known to be something else stops the recovery; an unknown mode goes on.
  if (verdict.Known && !verdict.IsAram) return;
  lcu::FloorSnapshotPtr snap = lcu::ExtractSessionTeamFloors(session, puuid, summonerID, champions.get());
  if (!snap || snap->Entries().size() < 2) return;

  if (client != nullptr) {
    std::vector<lcu::FloorEntry> entries = snap->Entries();
    bool filled = false;
    for (lcu::FloorEntry& e : entries) {
      // Only seats lacking a name or tag line are looked up, and only the missing half is filled;
      // a failed lookup leaves the seat as it was.
      if (!e.SummonerName.empty() && !e.TagLine.empty()) continue;
      auto found = lookupSummonerProfileCached(ctx, client, e.PUUID, e.SummonerID);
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

  bool stored = false;
  {
    // The lookups ran without mu, so the emptiness test from before them no longer counts and is
    // made again in the same hold as the write.
    std::unique_lock lock(mu);
    // A champion-select capture that came meanwhile wins.
    if (!floors || floors->Entries().empty()) {
      floors = snap;
      stored = true;
    }
  }
  if (!stored) return;
  addLog("ok", fmt::format("已从对局会话恢复楼层顺序（共 {} 楼，用于 212 分组与结算匹配）", snap->Entries().size()));
  applyCurrentFloorsToDamage();
}

// Works on the snapshot pointer that Floors() returns, so mu is not held while the damage engine
// reorders. Without seats it does nothing.
void Engine::applyCurrentFloorsToDamage() {
  const lcu::FloorSnapshotPtr f = Floors();
  if (!f || f->Entries().empty()) return;
  std::vector<damage::FloorSeat> seats;
  seats.reserve(f->Entries().size());
  for (const auto& e : f->Entries()) {
    seats.push_back(damage::FloorSeat{e.Floor, e.PUUID, e.SummonerID, e.SummonerName, e.TagLine});
  }
  const bool bootstrap = canBootstrapRosterFromFloors();
  if (DamageShared()->ApplyChampSelectFloorsWithBootstrap(seats, bootstrap)) {
    addLog("ok", "已按选人楼层顺序排好「对局」页（212 即 1-2楼 / 3楼 / 4-5楼）");
  }
}

}  // namespace vt::engine
