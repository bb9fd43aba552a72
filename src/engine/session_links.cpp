// The wiring of the client session's parts: each gets what it needs of the
// rest of the engine as functions, built here once. The functions marked
// "wiring to other parts" in engine.h read state this area does not own.

#include <mutex>
#include <shared_mutex>

#include "engine/engine.h"

namespace vt::engine {

void Engine::wireSessionParts(const EngineOptions& opts) {
  (void)opts;
  coplay = std::make_unique<CoplayWarmup>(CoplayWarmup::Wiring{
      .crew = &crew,
      .local =
          [this] {
            std::shared_lock lock(mu);
            return LocalIdentity{localPUUID, localSummonerID, localGameName, localTagLine, localProfileIconID,
                                 localLevel};
          },
      .spawn = [this](std::string name, std::function<void(std::stop_token)> fn) {
        return tasks.spawn(std::move(name), std::move(fn));
      },
      .changed = [this] { notifyUI(); },
      .now = nowFn,
      .pace = timings.coplayTailDelay,
      .budget = timings.coplayWarmBudget,
  });
}

}  // namespace vt::engine
