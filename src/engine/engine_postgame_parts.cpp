// The root's making of the post-game and recent-match parts: each takes the
// engine's services and the parts it reads by reference, and the root
// answers the few steps they ask of it (PostGame::Host, RecentMatches::Host).

#include "engine/engine.h"
#include "engine/live/live_telemetry.h"
#include "engine/postgame/coplay_warmup.h"
#include "engine/postgame/postgame.h"
#include "engine/recent/recent.h"

namespace vt::engine {

void Engine::wirePostGameParts(const EngineOptions& opts) {
  // The bases are private: the parts get them from here.
  PostGame::Host& postHost = *this;
  RecentMatches::Host& recentHost = *this;
  post = std::make_unique<PostGame>(services, *clientSession, *workspaces, *roomPushes, postHost, games, delivered, crew,
                                    timings.postGame, opts.PostGameSleep);
  // The recent list's crew verdicts: a test's own, else the crew recognition's.
  recentVerdicts = opts.RecentVerdicts;
  ListVerdicts& verdicts = recentVerdicts ? *recentVerdicts : static_cast<ListVerdicts&>(*post);
  recent = std::make_unique<RecentMatches>(services, *clientSession, *workspaces, *post, *coplay, crew, delivered,
                                           recentHost, verdicts);
}

// ---- what the parts above ask of the root -------------------------------------

void Engine::endLiveView() {
  if (const std::optional<Ctx> cancelChamp = live->dropView()) cancelChamp->cancel();
}

std::optional<LocalIdentity> Engine::statusSummoner() const { return Snapshot().Summoner; }

}  // namespace vt::engine
