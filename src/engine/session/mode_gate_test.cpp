// The counted-mode labels on their own: which label each report leaves, when
// champion select asks the session, and what the notices and the HUD say in
// each phase.

#include "engine/session/mode_gate.h"

#include <gtest/gtest.h>

#include <functional>

namespace vt::engine {
namespace {

using P = GamePhase;

// The counted mode differs from the two skipped ones in its first field and its label. kUnknown
// stays default-built: a mode that could not be told.
const lcu::GameModeVerdict kAram{true, false, true, "极地大乱斗"};
const lcu::GameModeVerdict kRift{false, false, true, "召唤师峡谷"};
const lcu::GameModeVerdict kURF{false, false, true, "无限火力"};
const lcu::GameModeVerdict kUnknown{};

// One gate is carried through the whole test, so each step relies on the labels left by the steps
// before it.
TEST(ModeGate, LobbyLabelsChangeOnceAndACountedLobbyEndsTheSessionLabel) {
  ModeGate g;
  auto first = g.noteLobby(kRift);
  EXPECT_FALSE(first.counts);
  EXPECT_TRUE(first.changed);
  EXPECT_EQ(first.label, "召唤师峡谷");
  // The same verdict twice reports no change, which is what keeps repeated lobby polls from
  // logging the notice again.
  EXPECT_FALSE(g.noteLobby(kRift).changed);

  EXPECT_TRUE(g.noteSession(kURF, "8200"));
  EXPECT_FALSE(g.noteSession(kURF, "8200"));
  EXPECT_TRUE(g.sessionSkipped());
  // A lobby whose mode nobody knows says nothing about the session's.
  EXPECT_TRUE(g.noteLobby(kUnknown).counts);
  // Counting an unknown lobby must not be taken as proof of ARAM, or it would wipe the session's
  // skip label.
  EXPECT_TRUE(g.sessionSkipped());
  // A counted ARAM lobby does.
  const auto back = g.noteLobby(kAram);
  EXPECT_TRUE(back.counts);
  EXPECT_TRUE(back.changed);
  EXPECT_FALSE(g.sessionSkipped());
  // ... and the match's mode is to be read again.
  EXPECT_TRUE(g.claimSessionRead("8200"));
}

// The rows share one gate and must run in this order. Asking for "9" twice gives true, then false,
// because the first claim is remembered. After the session named "11", an empty id is covered by
// that known mode, but "12" is not. newMatch makes even "11" readable again.
TEST(ModeGate, ChampionSelectReadsTheSessionOncePerGame) {
  struct Step {
    const char* what;
    std::function<void(ModeGate&)> before;
    std::string gameID;
    bool read;
  } steps[] = {
      {"mode unknown: read", {}, "9", true},
      {"the same game is asked once", {}, "9", false},
      {"a new game id: read", {}, "10", true},
      {"the session named this game: no read", [](ModeGate& g) { (void)g.noteSession(kAram, "11"); }, "11", false},
      {"known mode, no game id: no read", {}, "", false},
      {"known mode of another game: read", {}, "12", true},
      {"a new match forgets the mode", [](ModeGate& g) { g.newMatch(); }, "11", true},
  };
  ModeGate g;
  for (const auto& s : steps) {
    // Rows without a preparation hold an empty std::function, and calling one would throw.
    if (s.before) s.before(g);
    EXPECT_EQ(g.claimSessionRead(s.gameID), s.read) << s.what;
  }
}

// liveLabelFor is checked through its arguments and the session label alone; no live label is
// stored until the cases are done.
TEST(ModeGate, TheRunningGamesLabel) {
  ModeGate g;
  (void)g.noteSession(kURF, "1");
  struct Case {
    lcu::GameModeVerdict live;
    GamePhase phase;
    std::string want;
  } cases[] = {
      {kRift, P::kNone, "召唤师峡谷"},        // the live data's own mode, whatever the phase
      {kAram, P::kInProgress, "无限火力"},    // looks counted: the session's label holds in game
      {kUnknown, P::kEndOfGame, "无限火力"},
      {kUnknown, P::kLobby, ""},
      {kUnknown, P::kUnknown, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(g.liveLabelFor(c.live, c.phase), c.want) << static_cast<int>(c.phase);

  // Setting the same label again and clearing an empty one both report false, so callers can act
  // on real changes only.
  EXPECT_TRUE(g.noteLive("极地大乱斗人机"));
  EXPECT_FALSE(g.noteLive("极地大乱斗人机"));
  EXPECT_TRUE(g.clearLive());
  EXPECT_FALSE(g.clearLive());
}

// The expected texts are written out in full, so a change of wording in the notices fails here.
// The rows fix the precedence: the running game's label first, then the session's where the phase
// allows it, with the lobby's own label leading in the lobby.
TEST(ModeGate, NoticesAndTheHUDLabelByPhase) {
  const std::string lobbyRift = "当前大厅是召唤师峡谷，不是大乱斗：名单暂不跟随，切到大乱斗后自动同步";
  const std::string lobbyURF = "当前大厅是无限火力，不是大乱斗：名单暂不跟随，切到大乱斗后自动同步";
  const std::string gameURF = "这局是无限火力，不是大乱斗：不计入结算，也不推送到网页";
  const std::string gameBot = "这局是极地大乱斗人机，不是大乱斗：不计入结算，也不推送到网页";
  struct Case {
    const char* what;
    std::string lobby, session, live;
    GamePhase phase;
    std::string notice, hud;
  } cases[] = {
      {"nothing skipped", "", "", "", P::kInProgress, "", ""},
      {"lobby label in the lobby", "召唤师峡谷", "", "", P::kLobby, lobbyRift, ""},
      {"lobby label outside the lobby", "召唤师峡谷", "", "", P::kMatchmaking, "", ""},
      {"the lobby falls back to the session's label", "", "无限火力", "", P::kLobby, lobbyURF, ""},
      {"the lobby's own label first", "召唤师峡谷", "无限火力", "", P::kLobby, lobbyRift, ""},
      {"session label in champion select", "", "无限火力", "", P::kChampSelect, gameURF, "无限火力"},
      {"session label after the game", "", "无限火力", "", P::kEndOfGame, gameURF, "无限火力"},
      {"session label between games is not shown", "", "无限火力", "", P::kNone, "", ""},
      {"the running game's label wins", "", "无限火力", "极地大乱斗人机", P::kInProgress, gameBot, "极地大乱斗人机"},
      {"the running game's label in the lobby", "召唤师峡谷", "", "极地大乱斗人机", P::kLobby, gameBot,
       "极地大乱斗人机"},
  };
  // An empty label stands for a counted game, which leaves no session label to show.
  auto verdict = [](const std::string& label) {
    return label.empty() ? kAram : lcu::GameModeVerdict{false, false, true, label};
  };
  for (const auto& c : cases) {
    // Each row gets a fresh gate. A row without a lobby label passes kUnknown and not kAram, since
    // a counted lobby would end the session label set just before.
    ModeGate g;
    (void)g.noteSession(verdict(c.session), "");
    (void)g.noteLobby(c.lobby.empty() ? kUnknown : verdict(c.lobby));
    (void)g.noteLive(c.live);
    EXPECT_EQ(g.notice(c.phase), c.notice) << c.what;
    EXPECT_EQ(g.gameLabel(c.phase), c.hud) << c.what;
  }
}

// forget is observed through its effects: clearLobby finds nothing to clear, and game "5" may be
// read again although its mode was known. Only the live label still shows.
TEST(ModeGate, ForgettingKeepsTheRunningGamesLabel) {
  ModeGate g;
  (void)g.noteLobby(kRift);
  (void)g.noteSession(kURF, "5");
  (void)g.noteLive("极地大乱斗人机");
  g.forget();
  EXPECT_FALSE(g.sessionSkipped());
  EXPECT_FALSE(g.clearLobby());
  EXPECT_TRUE(g.claimSessionRead("5"));
  EXPECT_EQ(g.gameLabel(P::kLobby), "极地大乱斗人机");
}

}  // namespace
}  // namespace vt::engine
