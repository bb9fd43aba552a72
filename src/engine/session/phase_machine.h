// The game-flow phase machine as a pure function: from the phase before and
// the phase reported now it decides which steps the engine runs. The engine
// (phase.cpp) runs them outside its locks, in the order of the fields here;
// the steps that depend on what the engine holds (the seats, the event
// stream, live data, the clock) are asked then, not here.
#pragma once

#include <optional>
#include <string_view>

namespace vt::engine {

enum class GamePhase {
  kUnknown,  // no report yet, or a phase this program does not know
  kNone,
  kLobby,
  kMatchmaking,
  kReadyCheck,
  kChampSelect,
  kGameStart,
  kInProgress,
  kReconnect,
  kWaitingForStats,
  kPreEndOfGame,
  kEndOfGame,
};

// The client's phase text, compared exactly.
[[nodiscard]] GamePhase parseGamePhase(std::string_view text);

struct PhaseEffects {
  bool changed = false;              // log the change and redraw the HUD
  bool exitDemo = false;             // a real game began: leave demo data
  std::optional<bool> latchLobby;    // latch the lobby for the match, with force
  bool clearSettled = false;         // the match's finished game is not handled yet
  bool resetMatchMemory = false;     // champion select began: forget the last match's id and mode
  bool captureGameID = false;        // read the game-flow session for the id and seats
  bool readChampSelect = false;      // read the seats now, or only when they are incomplete
  bool readChampSelectAlways = false;  // ... always (champion select has just begun)
  bool startRetrieval = false;       // a post-game phase: start the retrieval unless one runs
  bool verifySummonerIfDue = false;  // arrived between games: check the logged-in summoner
  bool withdrawLive = false;         // between games, on arrival: withdraw live data
  bool withdrawLiveIfShown = false;  // between games: withdraw live data still shown
  bool betweenGames = false;         // drop the seats and the match's flags
  bool forgetMode = false;           // "None": forget the counted-mode memory
  bool pollLobby = false;            // "Lobby": poll it, at once or when due
  bool pollLobbyAtOnce = false;
  bool clearLobbyEvidence = false;   // "None": the latched lobby and the live lobby go
  bool clearLiveFloors = false;      // back in a lobby from a game: the live seats go
  bool clearLivePause = false;       // "Lobby": the live push pause ends
};

// What a report of `now` after `before` asks for; `changed` when the two
// texts differ (two phases this program does not know may differ too).
// Every report runs, not only changes: most steps are harmless to repeat,
// and the post-game phases rely on it to start a retrieval again.
[[nodiscard]] PhaseEffects phaseTransition(GamePhase before, GamePhase now, bool changed);

[[nodiscard]] bool isPostGamePhase(GamePhase p);
[[nodiscard]] bool isInGamePhase(GamePhase p);

}  // namespace vt::engine
