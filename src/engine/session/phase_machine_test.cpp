/*
 * Checks the phase machine without an engine or a client. The steps helper flattens a PhaseEffects
 * into one line of words, and a table of before and now pairs compares that line with the expected
 * text, so an extra step fails a row just as a missing one does. A second test covers the text
 * parser and the two phase predicates.
 */
#include "engine/session/phase_machine.h"

#include <gtest/gtest.h>

#include <string>

namespace vt::engine {
namespace {

using P = GamePhase;

// The steps as one line each, so a table row reads like the machine.
std::string steps(const PhaseEffects& e) {
  std::string s;
  // Puts a space before each word but the first, so no effects at all give an empty string.
  auto add = [&s](bool on, const char* what) {
    if (!on) return;
    if (!s.empty()) s += " ";
    s += what;
  };
  add(e.changed, "log");
  add(e.exitDemo, "exit-demo");
  // Three states: unset prints nothing, false prints "latch" and true prints "latch!".
  if (e.latchLobby) add(true, *e.latchLobby ? "latch!" : "latch");
  add(e.clearSettled, "unsettle");
  add(e.resetMatchMemory, "new-match");  // unsettles too
  add(e.readChampSelectAlways, "read-seats");
  // Arrival in champion select sets both read flags; the weaker word is left for the repeated
  // report, where only readChampSelect is set.
  add(e.readChampSelect && !e.readChampSelectAlways, "read-seats-if-incomplete");
  add(e.captureGameID, "game-id");
  add(e.startRetrieval, "retrieve");
  add(e.verifySummonerIfDue, "check-summoner");
  add(e.withdrawLive, "withdraw");
  add(e.withdrawLiveIfShown && !e.withdrawLive, "withdraw-if-shown");
  add(e.betweenGames, "between");
  add(e.forgetMode, "forget-mode");
  add(e.pollLobbyAtOnce, "poll-lobby");
  // On arrival in the lobby both poll flags are set, and only "poll-lobby" is printed.
  add(e.pollLobby && !e.pollLobbyAtOnce, "poll-lobby-if-due");
  add(e.clearLobbyEvidence, "clear-lobby");
  add(e.clearLiveFloors, "clear-live-seats");
  add(e.clearLivePause, "unpause-live");
  return s;
}

TEST(PhaseMachine, EachReportAsksForItsSteps) {
  struct Case {
    P before;
    P now;
    const char* want;
  };
  // Words in a row must follow the order of the add calls in steps, since whole strings are
  // compared.
  const Case cases[] = {
      {P::kUnknown, P::kLobby, "log check-summoner withdraw between poll-lobby unpause-live"},
      {P::kLobby, P::kLobby, "withdraw-if-shown between poll-lobby-if-due unpause-live"},
      {P::kLobby, P::kMatchmaking, "log latch! withdraw between"},
      {P::kMatchmaking, P::kMatchmaking, "latch withdraw-if-shown between"},
      {P::kMatchmaking, P::kReadyCheck, "log latch! unsettle"},
      {P::kLobby, P::kReadyCheck, "log latch! unsettle"},
      {P::kReadyCheck, P::kChampSelect, "log exit-demo latch! new-match read-seats"},
      {P::kUnknown, P::kChampSelect, "log exit-demo latch new-match read-seats"},
      {P::kChampSelect, P::kChampSelect, "read-seats-if-incomplete"},
      {P::kChampSelect, P::kLobby,
       "log check-summoner withdraw between poll-lobby clear-live-seats unpause-live"},  // a dodge
      {P::kChampSelect, P::kGameStart, "log exit-demo latch unsettle game-id"},
      {P::kGameStart, P::kInProgress, "log exit-demo latch unsettle game-id"},
      {P::kInProgress, P::kInProgress, "latch unsettle game-id"},
      {P::kInProgress, P::kReconnect, "log exit-demo latch unsettle game-id"},
      {P::kInProgress, P::kWaitingForStats, "log game-id retrieve"},
      {P::kEndOfGame, P::kEndOfGame, "game-id retrieve"},
      {P::kEndOfGame, P::kLobby, "log check-summoner withdraw between poll-lobby clear-live-seats unpause-live"},
      {P::kEndOfGame, P::kNone, "log check-summoner withdraw between forget-mode clear-lobby"},
      {P::kNone, P::kNone, "withdraw-if-shown between forget-mode clear-lobby"},
      {P::kInProgress, P::kMatchmaking, "log latch! withdraw between clear-live-seats"},
      {P::kLobby, P::kUnknown, "log"},
  };
  for (const auto& c : cases) {
    // Here changed comes from comparing the enum values, so a row cannot express two different
    // texts that both parse to kUnknown; the checks after the loop pass the flag by hand.
    EXPECT_EQ(steps(phaseTransition(c.before, c.now, c.before != c.now)), c.want)
        << static_cast<int>(c.before) << " -> " << static_cast<int>(c.now);
  }
  // Two phases this program does not know, told apart by their texts.
  EXPECT_EQ(steps(phaseTransition(P::kUnknown, P::kUnknown, true)), "log");
  // An unknown phase that repeats leaves the effects at their defaults.
  EXPECT_EQ(steps(phaseTransition(P::kUnknown, P::kUnknown, false)), "");
}

TEST(PhaseMachine, PhaseTextsAreComparedExactly) {
  EXPECT_EQ(parseGamePhase("EndOfGame"), P::kEndOfGame);
  // Case matters, and a text without a match falls through to kUnknown rather than to kNone.
  EXPECT_EQ(parseGamePhase("endofgame"), P::kUnknown);
  // Leading space is not trimmed.
  EXPECT_EQ(parseGamePhase(" Lobby"), P::kUnknown);
  EXPECT_EQ(parseGamePhase("TerminatedInError"), P::kUnknown);
  EXPECT_TRUE(isPostGamePhase(P::kPreEndOfGame));
  EXPECT_FALSE(isPostGamePhase(P::kInProgress));
  EXPECT_TRUE(isInGamePhase(P::kChampSelect));
  // ReadyCheck comes before the in-game phases, so going from it back to Lobby does not ask to
  // clear the live seats.
  EXPECT_FALSE(isInGamePhase(P::kReadyCheck));
}

}  // namespace
}  // namespace vt::engine
