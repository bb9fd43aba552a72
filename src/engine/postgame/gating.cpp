// Counted-mode gating: only the ARAM family counts. The verdicts of a
// game-flow session and of a running game, the labels the lobby, the session
// and the running game leave behind (ModeGate), and champion select of a game
// that does not count.

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "common/game_id.h"
#include "common/text.h"
#include "engine/session/client_limits.h"
#include "engine/session/client_session.h"
#include "engine/session/mode_gate.h"
#include "engine/session/session_internal.h"
#include "lcu/coerce.h"
#include "liveclient/livedata.h"

namespace vt::engine {

std::string lobbyModeNotice(const std::string& label) {
  return fmt::format("当前大厅是{}，不是大乱斗：名单暂不跟随，切到大乱斗后自动同步", label);
}

// An empty label covers both a counted mode and one that could not be classified, so an unknown
// mode does not hold a game back.
std::string skipLabelOf(const lcu::GameModeVerdict& v) { return v.Known && !v.IsAram ? v.Label : ""; }

lcu::GameModeVerdict sessionGameVerdict(const lcu::Value& session) {
  const lcu::Value& gameData = lcu::asMap(session["gameData"]);
  const lcu::Value& queue = lcu::asMap(gameData["queue"]);
  const lcu::Value& map = lcu::asMap(session["map"]);
  std::string mode = lcu::asString(queue["gameMode"]);
  // The queue's own fields win and the map's only fill gaps: a queue mapId of 0 with a map id of
  // 12 gives 12. The queue id and type have no such fallback.
  if (text::isBlank(mode)) mode = lcu::asString(map["gameMode"]);
  std::int64_t mapID = lcu::SafeInt64(queue["mapId"]);
  if (mapID <= 0) mapID = lcu::SafeInt64(map["id"]);
  lcu::Value::Object rec;
  rec["queueId"] = queue["id"];
  rec["gameMode"] = lcu::Value(mode);
  rec["mapId"] = lcu::Value(mapID);
  rec["queueType"] = queue["type"];
  return lcu::ClassifyGame(lcu::Value(std::move(rec)));
}

lcu::GameModeVerdict liveGameVerdict(const liveclient::AllGameData& live) {
  lcu::GameModeVerdict v = lcu::ClassifyGameMode(live.gameData.gameMode, live.gameData.mapNumber);
  // Bots matter only for a verdict of ARAM, as other verdicts pass through unchanged. One bot
  // among the players is enough to replace it.
  if (v.IsAram) {
    for (const auto& p : live.allPlayers) {
      if (p.isBot) return lcu::GameModeVerdict{false, false, true, "极地大乱斗人机"};
    }
  }
  return v;
}

ModeGate::LobbyNote ModeGate::noteLobby(const lcu::GameModeVerdict& v) {
  LobbyNote out;
  out.label = skipLabelOf(v);
  out.counts = out.label.empty();
  std::lock_guard lock(mu_);
  // Compared before the assignment below, which would otherwise make the two labels equal every
  // time.
  out.changed = out.label != lobbyLabel_;
  lobbyLabel_ = out.label;
  // The group went back to a counted queue: the session's label goes too.
  if (out.counts && v.Known && v.IsAram && !sessionLabel_.empty()) {
    // An unknown lobby verdict also counts, but does not get here: only a definite ARAM lobby may
    // wipe the session's label.
    sessionLabel_.clear();
    sessionKnown_ = false;
    // Set even if the lobby label was empty before and after, because the notice can also come
    // from the session label.
    out.changed = true;
  }
  return out;
}

bool ModeGate::noteSession(const lcu::GameModeVerdict& v, const std::string& gameID) {
  const std::string label = skipLabelOf(v);
  std::lock_guard lock(mu_);
  const bool changed = label != sessionLabel_;
  sessionLabel_ = label;
  // Set for an empty label too: a session that counts is known just as well, and need not be read
  // again.
  sessionKnown_ = true;
  sessionGameID_ = gameID;
  return changed;
}

bool ModeGate::claimSessionRead(const std::string& gameID) {
  // The prefix keeps the key non-empty when there is no game id. A bare empty id would equal the
  // cleared sessionReadKey_ and the first read would be refused.
  const std::string key = "cs:" + gameID;
  std::lock_guard lock(mu_);
  // With game 50 known, asking for 50 gives false; asking for 51 gives true once, then false
  // because the key is now cs:51. An empty id asks only while no session is known.
  bool read = !sessionKnown_ || (!gameID.empty() && gameID != sessionGameID_);
  if (read && sessionReadKey_ == key) read = false;  // asked once for this game already
  if (read) sessionReadKey_ = key;
  return read;
}

bool ModeGate::sessionSkipped() const {
  std::lock_guard lock(mu_);
  return !sessionLabel_.empty();
}

std::string ModeGate::liveLabelFor(const lcu::GameModeVerdict& live, GamePhase phase) const {
  // The running game's own definite verdict comes first. An ARAM or unknown one falls back to the
  // session's label, and only in an in-game phase.
  if (live.Known && !live.IsAram) return live.Label;
  std::lock_guard lock(mu_);
  return isInGamePhase(phase) ? sessionLabel_ : "";
}

bool ModeGate::noteLive(const std::string& label) {
  std::lock_guard lock(mu_);
  // exchange stores the new label and returns the old one, so update and comparison are one step.
  return std::exchange(liveLabel_, label) != label;
}

bool ModeGate::clearLive() {
  std::lock_guard lock(mu_);
  return !std::exchange(liveLabel_, std::string()).empty();
}

bool ModeGate::clearLobby() {
  std::lock_guard lock(mu_);
  return !std::exchange(lobbyLabel_, std::string()).empty();
}

void ModeGate::newMatch() {
  std::lock_guard lock(mu_);
  // Together with the cleared key this lets claimSessionRead ask again. sessionLabel_ stays, so
  // sessionSkipped keeps answering from it until noteSession or a counted lobby replaces it.
  sessionKnown_ = false;
  sessionGameID_.clear();
  sessionReadKey_.clear();
}

void ModeGate::forget() {
  std::lock_guard lock(mu_);
  lobbyLabel_.clear();
  sessionLabel_.clear();
  sessionKnown_ = false;
  sessionGameID_.clear();
  sessionReadKey_.clear();
}

std::string ModeGate::gameLabelLocked(GamePhase phase) const {
  // A live label applies in any phase, ahead of the session's, which needs an in-game phase.
  if (!liveLabel_.empty()) return liveLabel_;
  if (isInGamePhase(phase)) return sessionLabel_;
  return "";
}

std::string ModeGate::gameLabel(GamePhase phase) const {
  std::lock_guard lock(mu_);
  return gameLabelLocked(phase);
}

std::string ModeGate::notice(GamePhase phase) const {
  std::lock_guard lock(mu_);
  // A label for the game itself outranks the lobby's. The Locked form is used because mu_ is
  // already held.
  if (const std::string label = gameLabelLocked(phase); !label.empty()) {
    return fmt::format("这局是{}，不是大乱斗：不计入结算，也不推送到网页", label);
  }
  if (phase == GamePhase::kLobby) {
    // The session's label stands in when the lobby has none of its own.
    const std::string& label = lobbyLabel_.empty() ? sessionLabel_ : lobbyLabel_;
    if (!label.empty()) return lobbyModeNotice(label);
  }
  return "";
}

bool ClientSession::champSelectSkipped(const Ctx& ctx, const LCUClient* client, const lcu::Value& champSelect) {
  // An id that does not parse becomes empty text, which claimSessionRead treats as a game without
  // an id.
  const auto gameID = GameId::parse(lcu::AsIDString(champSelect["gameId"]));
  if (modes_.claimSessionRead(gameID ? gameID->text() : "") && client != nullptr) {
    lcu::Value session;
    if (client->GetJSON(session::within(ctx, kChampSelectSessionLimit), "/lol-gameflow/v1/session", session) &&
        session.isObject() && !session.members()->empty()) {
      // No client and no deadline: the mode is all that is wanted here.
      captureGameIDFromSession(Ctx::background(), nullptr, session);
    }
  }
  // Answered from the stored label, so champion select can be skipped on calls that read no
  // session.
  if (!modes_.sessionSkipped()) return false;
  std::lock_guard lock(mu_);
  // Reached only for a game that does not count; the floors of a counted one are left alone.
  floors_.reset();
  return true;
}

}  // namespace vt::engine
