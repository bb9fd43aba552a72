// The root's forwards for the control panel: the client's images, the recent
// matches and the table import go to the recent-match part, the crew status,
// the solo guard and the confirmations to the post-game part.

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/game_id.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/engine.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/postgame.h"
#include "engine/recent/recent.h"
#include "engine/settings.h"

namespace vt::engine {

Result<lcu::Binary> Engine::FetchLCUBackdrop(const Ctx& ctx) { return recent->backdrop(ctx); }

Result<lcu::Binary> Engine::FetchLCUProfileIcon(const Ctx& ctx, std::int64_t iconID) {
  return recent->profileIcon(ctx, iconID);
}

Result<lcu::Binary> Engine::FetchLCUChampionIcon(const Ctx& ctx, std::int64_t championID) {
  return recent->championIcon(ctx, championID);
}

Result<RecentMatchesResult> Engine::ListRecentMatches(const Ctx& ctx) { return recent->list(ctx); }

// Text that parses as a game ID fetches that game. Text that does not parse is either one that
// names no game, which falls back to the latest match, or an error that quotes the trimmed input.
Result<MatchIngestPayload> Engine::PullMatchByID(const Ctx& ctx, const std::string& gameID) {
  const auto parsed = GameId::parse(gameID);
  // Asked only after parsing has failed, so a real ID is never swapped for the latest match.
  if (!parsed && GameId::namesNoGame(gameID)) return recent->pullLatest(ctx);
  if (!parsed) return fail("无效的对局 ID: " + text::trim(gameID));
  return recent->pullByID(ctx, parsed);
}

Result<MatchIngestPayload> Engine::PullLatestMatch(const Ctx& ctx) { return recent->pullLatest(ctx); }

Result<ImportTableResult> Engine::ImportTable(const Ctx& ctx, const std::vector<std::string>& gameIDs,
                                              bool archiveCurrentFirst, const std::string& mode) {
  return recent->importTable(ctx, gameIDs, archiveCurrentFirst, mode);
}

// The context is ignored here, so a caller's cancel or deadline does not reach the post-game part.
Result<std::optional<damage::RoundResult>> Engine::ResolvePendingCrewConfirm(const Ctx& /*ctx*/,
                                                                             const std::string& gameID, bool accept) {
  return post->resolvePendingConfirm(gameID, accept);
}

Result<damage::RoundResult> Engine::AcceptLastSoloSkip(const Ctx& /*ctx*/, const std::string& gameID) {
  return post->acceptLastSoloSkip(gameID);
}

CrewStatusFlags Engine::getCrewStatusFlags() const { return post->crewFlags(); }

bool Engine::canBootstrapRosterFromFloors() const { return post->seatsMayMakeRoster(); }

void Engine::DismissSoloSkipNotice() { post->dismissSoloSkip(); }

// The save's result is kept and returned last: the log line, the lifted pause and the announcement
// happen even when the settings file could not be written, and the caller still gets that error.
Status Engine::SetAutoRecordSolo(bool on) {
  const Status saved = settings->setAutoRecordSolo(on);
  if (on) {
    // Switching on lifts the live pause at once, while switching off touches no pause here.
    crew.setLivePause(false, {});
    addLog("info", "已开启「单排也自动算分与推送云端」");
  } else {
    // The live gate pauses again at its next decision.
    addLog("info", "已恢复默认单排防污染门禁（纯单排局仅本机 HUD 显示，不自动计入与推云端）");
  }
  // Runs for both choices and after the save, so a page woken by it reads the new setting.
  notifyUI();
  return saved;
}

}  // namespace vt::engine
