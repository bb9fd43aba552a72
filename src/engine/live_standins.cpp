// What the live parts need of other areas of the engine (the counted-mode
// gate, the phase machine and game id, the profile cache, the item and
// champion catalogues, the setup sync). These bodies keep the live parts
// whole until those areas land; each is replaced by its area's own.

#include <mutex>
#include <shared_mutex>

#include "damage/snapshot.h"
#include "engine/engine.h"
#include "engine/live_internal.h"

namespace vt::engine {

bool isPostGamePhase(std::string_view phase) {
  return phase == "WaitingForStats" || phase == "PreEndOfGame" || phase == "EndOfGame";
}

// Every live game counts until the counted-mode gate exists.
std::string Engine::liveSkipLabelFor(const liveclient::AllGameData&) const { return ""; }

bool Engine::noteSkippedLiveGame(const std::string& label) {
  std::unique_lock lock(mu);
  if (liveSkipLabel == label) return false;
  liveSkipLabel = label;
  return true;
}

void Engine::clearSkippedLiveGame() {
  bool changed = false;
  {
    std::unique_lock lock(mu);
    changed = !liveSkipLabel.empty();
    liveSkipLabel.clear();
  }
  if (changed) syncHUD();
}

bool Engine::champSelectSkipped() const { return false; }

// No game id is known until the phase machine reads it.
std::string Engine::getFreshExpectedGameID() const { return ""; }
std::string Engine::getLastActiveGameID() const { return ""; }

// The phase machine hands the floors to the damage engine.
void Engine::applyCurrentFloorsToDamage() {}

std::optional<lcu::SummonerProfile> Engine::lookupSummonerProfileCached(const Ctx& ctx, const lcu::Client* client,
                                                                        const std::string& puuid,
                                                                        std::int64_t summonerID) {
  if (!client) return std::nullopt;
  return lcu::ResolveSummonerProfile(net::Ctx{ctx.token(), ctx.deadline() == Ctx::Deadline::max()
                                                                ? std::nullopt
                                                                : std::optional(ctx.deadline())},
                                     client, puuid, summonerID);
}

// The setup sync writes the two setup lines.
std::pair<std::string, std::string> Engine::hudSetupLines(const damage::StateSnapshot&) const { return {}; }

const lcu::ChampionLookup& Engine::championLookup() const {
  static const lcu::ChampionLookup builtin;
  return builtin;
}

std::optional<lcu::ItemPrices> Engine::itemPriceSnapshot() const { return std::nullopt; }

}  // namespace vt::engine
