// The counted-mode memory: only the ARAM family counts. The lobby, the
// game-flow session and the running game each leave a skip label when they
// are known to be something else; the labels stop what would follow and
// give the notices. It owns the labels and the match's mode memory behind
// its lock, a leaf: nothing is called under it. An unknown mode blocks
// nothing.
#pragma once

#include <string>

#include "common/lock_rank.h"
#include "engine/session/phase_machine.h"
#include "lcu/classify.h"
#include "lcu/value.h"

namespace vt::liveclient {
struct AllGameData;
}

namespace vt::engine {

// The counted-mode verdict of a game-flow session.
[[nodiscard]] lcu::GameModeVerdict sessionGameVerdict(const lcu::Value& session);
// The counted-mode verdict of a running game: a counted mode with a bot in it
// does not count.
[[nodiscard]] lcu::GameModeVerdict liveGameVerdict(const liveclient::AllGameData& live);
// The label that skips a game: its name when known and not counted.
[[nodiscard]] std::string skipLabelOf(const lcu::GameModeVerdict& v);

class ModeGate {
 public:
  // A lobby's verdict: whether it counts, and whether the labels changed
  // (a counted ARAM lobby also ends the session's label).
  struct LobbyNote {
    bool counts = true;
    bool changed = false;
    std::string label;
  };
  LobbyNote noteLobby(const lcu::GameModeVerdict& v);
  // The game-flow session's verdict for `gameID` ("" when unknown); true
  // when its label changed.
  bool noteSession(const lcu::GameModeVerdict& v, const std::string& gameID);
  // Whether champion select of `gameID` should read the game-flow session
  // for the mode: when the mode of this game is not known, once per game.
  bool claimSessionRead(const std::string& gameID);
  [[nodiscard]] bool sessionSkipped() const;
  // The label of the running game: the live data's own when known, else the
  // session's while in game.
  [[nodiscard]] std::string liveLabelFor(const lcu::GameModeVerdict& live, GamePhase phase) const;
  // The running game's label; true when it changed.
  bool noteLive(const std::string& label);
  // True when a live label was set.
  bool clearLive();
  // True when a lobby label was set.
  bool clearLobby();
  // Champion select began: the match's mode is not known yet.
  void newMatch();
  // The lobby's and the session's labels and the match's mode go (the
  // running game's stays until the live data says otherwise).
  void forget();

  // The label of the game being played: the running game's, else the
  // session's while in game; the HUD shows it in place of the setup lines.
  [[nodiscard]] std::string gameLabel(GamePhase phase) const;
  // "这局是…" while a skipped game runs, the lobby's notice in the lobby, or "".
  [[nodiscard]] std::string notice(GamePhase phase) const;

 private:
  [[nodiscard]] std::string gameLabelLocked(GamePhase phase) const;

  mutable RankedMutex mu_{LockRank::kModeGate, "engine.modes"};
  std::string lobbyLabel_;
  std::string sessionLabel_;
  bool sessionKnown_ = false;  // the mode of the match's game is known
  std::string sessionGameID_;
  std::string sessionReadKey_;  // champion select asked the session once for this game
  std::string liveLabel_;
};

// The notice of a lobby that does not count.
[[nodiscard]] std::string lobbyModeNotice(const std::string& label);

}  // namespace vt::engine
