// The root's seams of the client session's post-game work: a session's start
// and end, the retrieval and the end-of-game event it hands to the post-game
// part, and a finished game that is not counted.

#include <fmt/format.h>

#include <utility>

#include "common/game_id.h"
#include "engine/engine.h"
#include "engine/postgame/game_record.h"
#include "engine/postgame/postgame.h"
#include "engine/recent/recent.h"
#include "engine/session/client_session.h"
#include "lcu/classify.h"
#include "lcu/value.h"

namespace vt::engine {

void Engine::beginPostGameSession(LCUClientPtr client) { clientSession->attach(std::move(client)); }

void Engine::endPostGameSession() {
  post->endSession();
  clientSession->attach(nullptr);  // no retrieval starts without a client
  recent->forgetImages();          // the client's images go with its session
}

bool Engine::startPostGameRetrieval(const LCUClientPtr& client) { return post->startRetrieval(client); }

void Engine::onEndOfGameEvent(lcu::Value block) { post->onEndOfGameEvent(std::move(block)); }

void Engine::skipNonCountedGame(const std::string& gameID, const lcu::GameModeVerdict& verdict) {
  const auto id = GameId::parse(gameID);
  const bool first = id && games.markCaptured(*id);
  games.setSettled(true);
  if (first) {
    addLog("info", fmt::format("刚结束的这局是{}，不是大乱斗：不计入结算，也不推送到网页", verdict.Label));
  }
}

}  // namespace vt::engine
