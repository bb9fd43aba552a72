// Counted-mode gating: only the ARAM family counts. The lobby, the game-flow
// session, champion select, the running game and the finished game each get
// a skip label when they are known to be something else; the label stops
// what would follow and feeds the notices. An unknown mode blocks nothing.

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "common/text.h"
#include "engine/engine.h"
#include "engine/session_internal.h"
#include "lcu/coerce.h"
#include "liveclient/livedata.h"

namespace vt::engine {

using namespace std::chrono_literals;

namespace {

constexpr auto kChampSelectSessionLimit = 1500ms;

std::string lobbyNotice(const std::string& label) {
  return fmt::format("当前大厅是{}，不是大乱斗：名单暂不跟随，切到大乱斗后自动同步", label);
}

}  // namespace

// Empty means either ARAM or unknown, so callers that test for an empty label let an unknown mode
// through.
std::string skipLabelOf(const lcu::GameModeVerdict& v) { return v.Known && !v.IsAram ? v.Label : ""; }

// Builds one record from the session's queue and map. The queue's own mode and map id win; the map
// section fills in when the mode is blank or the id is not positive, so a queue with mapId 0 takes
// the id from map.
lcu::GameModeVerdict sessionGameVerdict(const lcu::Value& session) {
  const lcu::Value& gameData = lcu::asMap(session["gameData"]);
  const lcu::Value& queue = lcu::asMap(gameData["queue"]);
  const lcu::Value& map = lcu::asMap(session["map"]);
  std::string mode = lcu::asString(queue["gameMode"]);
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
  // One bot among the players is enough to replace the ARAM verdict with the bot game's label.
  // Other modes keep the verdict they have.
  if (v.IsAram) {
    for (const auto& p : live.allPlayers) {
      if (p.isBot) return lcu::GameModeVerdict{false, false, true, "极地大乱斗人机"};
    }
  }
  return v;
}

// Returns true for an unknown mode as well. The label is stored under the lock, while the log line
// and HUD update follow after it is released.
bool Engine::lobbyCounts(const LobbySnapshot& lobby) {
  lcu::Value::Object rec;
  rec["queueId"] = lcu::Value(lobby.QueueID);
  rec["gameMode"] = lcu::Value(lobby.GameMode);
  rec["mapId"] = lcu::Value(lobby.MapID);
  const lcu::GameModeVerdict v = lcu::ClassifyGame(lcu::Value(std::move(rec)));
  const std::string label = skipLabelOf(v);
  bool changed = false;
  {
    std::unique_lock lock(mu);
    changed = label != lobbySkipLabel;
    lobbySkipLabel = label;
    // The group went back to a counted queue: the session's label goes too.
    if (label.empty() && v.Known && v.IsAram && !sessionSkipLabel.empty()) {
      sessionSkipLabel.clear();
      // Makes the next champion select eligible to read the session again instead of relying on
      // the label just cleared.
      sessionModeKnown = false;
      changed = true;
    }
  }
  if (changed) {
    if (!label.empty()) {
      addLog("info", lobbyNotice(label));
    } else {
      syncHUD();
    }
  }
  return label.empty();
}

void Engine::noteSessionMode(const lcu::Value& session) {
  const std::string label = skipLabelOf(sessionGameVerdict(session));
  std::string gameID = lcu::AsIDString(lcu::asMap(session["gameData"])["gameId"]);
  // The id "0" stands for no game, so it is stored as empty and never compared as a real id.
  if (gameID == "0") gameID.clear();
  bool changed = false;
  {
    std::unique_lock lock(mu);
    changed = label != sessionSkipLabel;
    sessionSkipLabel = label;
    // Set even when the verdict is unknown: the session was read, and champion select need not ask
    // again for this game.
    sessionModeKnown = true;
    sessionModeGID = gameID;
  }
  if (changed) syncHUD();
}

// Decides from the session's label, reading the session first when none is noted yet or the noted
// one belongs to another game. The request runs without the lock, and the label is read afterwards
// under it.
bool Engine::champSelectSkipped(const Ctx& ctx, const LCUClient* client, const lcu::Value& champSelect) {
  std::string gameID = lcu::AsIDString(champSelect["gameId"]);
  if (gameID == "0") gameID.clear();
  const std::string key = "cs:" + gameID;
  bool read = false;
  {
    std::unique_lock lock(mu);
    read = !sessionModeKnown || (!gameID.empty() && gameID != sessionModeGID);
    // The key is stored before the request, so a failed read is not repeated on every champion
    // select event. With game 7 noted, an event for game 8 asks once under "cs:8"; further events
    // for 8 use what is there.
    if (read && sessionFetchTried == key) read = false;  // asked once for this game already
    if (read) sessionFetchTried = key;
  }
  if (read && client != nullptr) {
    lcu::Value session;
    if (client->GetJSON(session::within(ctx, kChampSelectSessionLimit), "/lol-gameflow/v1/session", session) &&
        session.isObject() && !session.members()->empty()) {
      // No client and no deadline: the mode is all that is wanted here.
      captureGameIDFromSessionWithClient(Ctx::background(), nullptr, session);
    }
  }
  std::unique_lock lock(mu);
  if (sessionSkipLabel.empty()) return false;
  // A skipped game must not keep floors gathered for a counted one.
  floors.reset();
  return true;
}

// The live data decides when it names a non-ARAM mode. Otherwise the session's label applies, but
// just during an in-game phase, so a label left from an earlier session does not block outside a
// game.
std::string Engine::liveSkipLabelFor(const liveclient::AllGameData& live) const {
  const lcu::GameModeVerdict v = liveGameVerdict(live);
  if (v.Known && !v.IsAram) return v.Label;
  std::shared_lock lock(mu);
  return inGamePhase(phase) ? sessionSkipLabel : "";
}

bool Engine::noteSkippedLiveGame(const std::string& label) {
  bool changed = false;
  {
    std::unique_lock lock(mu);
    changed = label != liveSkipLabel;
    liveSkipLabel = label;
    // Dropped on each call, even when the label stays the same, so no telemetry of a skipped game
    // remains.
    liveTelemetry.reset();
  }
  if (changed) syncHUD();
  return changed;
}

void Engine::clearSkippedLiveGame() {
  bool wasSet = false;
  {
    std::unique_lock lock(mu);
    wasSet = !std::exchange(liveSkipLabel, std::string()).empty();
  }
  if (wasSet) syncHUD();
}

// Marking the game captured makes it known, and settling tells the retrieval there is nothing left
// to fetch. An id that does not parse still settles but logs nothing; a repeat for the same game
// is silent too.
void Engine::skipNonCountedGame(const std::string& gameID, const lcu::GameModeVerdict& verdict) {
  const auto id = GameId::parse(gameID);
  const bool first = id && games.markCaptured(*id);
  games.setSettled(true);
  if (first) {
    addLog("info", fmt::format("刚结束的这局是{}，不是大乱斗：不计入结算，也不推送到网页", verdict.Label));
  }
}

// The caller holds mu. The label from the running game comes before the session's.
std::string Engine::gameSkipLabelLocked() const {
  if (!liveSkipLabel.empty()) return liveSkipLabel;
  if (inGamePhase(phase)) return sessionSkipLabel;
  return "";
}

std::string Engine::modeNoticeLocked() const {
  if (const std::string label = gameSkipLabelLocked(); !label.empty()) {
    return fmt::format("这局是{}，不是大乱斗：不计入结算，也不推送到网页", label);
  }
  if (phase == "Lobby") {
    // The session's label stands in while the lobby has none, for example before the lobby was
    // read.
    const std::string label = lobbySkipLabel.empty() ? sessionSkipLabel : lobbySkipLabel;
    if (!label.empty()) return lobbyNotice(label);
  }
  return "";
}

}  // namespace vt::engine
