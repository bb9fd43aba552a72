/*
 * Maps the client's phase text to an enum and, from the phases before and now, fills a
 * PhaseEffects with the steps to run. Nothing is kept between calls, so the caller holds the
 * previous phase and passes it in. In phaseTransition the switch returns early for ready check,
 * champion select, a game, its aftermath and unknown phases; None, Lobby and Matchmaking break out
 * to the shared steps at the end.
 */
#include "engine/session/phase_machine.h"

#include <initializer_list>

namespace vt::engine {
namespace {

bool oneOf(GamePhase p, std::initializer_list<GamePhase> set) {
  for (GamePhase q : set) {
    if (p == q) return true;
  }
  return false;
}

}  // namespace

GamePhase parseGamePhase(std::string_view t) {
  using P = GamePhase;
  if (t == "None") return P::kNone;
  if (t == "Lobby") return P::kLobby;
  if (t == "Matchmaking") return P::kMatchmaking;
  if (t == "ReadyCheck") return P::kReadyCheck;
  if (t == "ChampSelect") return P::kChampSelect;
  if (t == "GameStart") return P::kGameStart;
  if (t == "InProgress") return P::kInProgress;
  if (t == "Reconnect") return P::kReconnect;
  if (t == "WaitingForStats") return P::kWaitingForStats;
  if (t == "PreEndOfGame") return P::kPreEndOfGame;
  if (t == "EndOfGame") return P::kEndOfGame;
  return P::kUnknown;
}

bool isPostGamePhase(GamePhase p) {
  return oneOf(p, {GamePhase::kWaitingForStats, GamePhase::kPreEndOfGame, GamePhase::kEndOfGame});
}

bool isInGamePhase(GamePhase p) {
  return p == GamePhase::kChampSelect || p == GamePhase::kGameStart || p == GamePhase::kInProgress ||
         p == GamePhase::kReconnect || isPostGamePhase(p);
}

PhaseEffects phaseTransition(GamePhase before, GamePhase now, bool changed) {
  using P = GamePhase;
  PhaseEffects e;
  e.changed = changed;
  // Tied to the change, so a repeated InProgress report does not ask for it again.
  e.exitDemo = changed && oneOf(now, {P::kGameStart, P::kReconnect, P::kInProgress, P::kChampSelect});

  switch (now) {
    case P::kReadyCheck:
      // Assigning false still sets the optional: it asks for a latch without force, while an unset
      // one asks for none.
      e.latchLobby = oneOf(before, {P::kLobby, P::kMatchmaking});
      e.clearSettled = true;
      return e;
    case P::kGameStart:
    case P::kReconnect:
    case P::kInProgress:
      e.latchLobby = false;
      e.clearSettled = true;
      e.captureGameID = true;
      return e;
    case P::kChampSelect:
      // A repeated ChampSelect skips this block, so the match memory is reset on arrival only and
      // latchLobby stays unset.
      if (before != P::kChampSelect) {
        e.latchLobby = oneOf(before, {P::kLobby, P::kMatchmaking, P::kReadyCheck});
        e.resetMatchMemory = true;
        e.readChampSelectAlways = true;
      }
      e.readChampSelect = true;
      return e;
    case P::kWaitingForStats:
    case P::kPreEndOfGame:
    case P::kEndOfGame:
      e.captureGameID = true;
      e.startRetrieval = true;
      return e;
    case P::kNone:
    case P::kLobby:
    case P::kMatchmaking:
      break;
    // Returns before the shared steps, so an unrecognised phase in mid-game neither withdraws live
    // data nor drops the seats.
    case P::kUnknown:
      return e;
  }

  // Between games.
  e.verifySummonerIfDue = changed && now != P::kMatchmaking;
  // Lobby to Matchmaking forces the latch; Matchmaking again gives false, and None or Lobby leaves
  // it unset.
  if (now == P::kMatchmaking) e.latchLobby = before != P::kMatchmaking;
  e.withdrawLive = changed;
  e.withdrawLiveIfShown = true;
  e.betweenGames = true;
  e.forgetMode = now == P::kNone;
  e.pollLobby = now == P::kLobby;
  e.pollLobbyAtOnce = now == P::kLobby && before != P::kLobby;
  e.clearLobbyEvidence = now == P::kNone;
  // The post-game phases count as in-game here, so EndOfGame to Lobby sets this, but EndOfGame to
  // None does not.
  e.clearLiveFloors = now != P::kNone && isInGamePhase(before);
  e.clearLivePause = now == P::kLobby;
  return e;
}

}  // namespace vt::engine
