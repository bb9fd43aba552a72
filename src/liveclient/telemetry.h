// One live sample turned into the telemetry the panel, the overlay and the
// room show: the local team's lines, the map and mode in Chinese and the last
// notable events as one-line summaries.
#pragma once

#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/records.h"
#include "lcu/floors.h"
#include "lcu/lookups.h"
#include "liveclient/livedata.h"

namespace vt::liveclient {

// Everything is rebuilt from the sample on each call (pentakills are
// recounted from the game's whole event list). `floors` and `prices` may be
// null; with `allTeams` both teams are kept. Never fails: no sample gives the
// inactive "None" payload.
[[nodiscard]] LiveTelemetryPayload BuildTelemetry(const AllGameData* data, const lcu::FloorSnapshot* floors,
                                                  bool allTeams, std::string_view senderName,
                                                  const lcu::ItemPrices* prices = nullptr, const NowFn& now = {});

// Name and text rules of the telemetry, exposed for their tables of cases.
[[nodiscard]] std::string normalizePlayerKey(std::string_view name);
[[nodiscard]] std::string displayPlayerName(const LivePlayer& p);
[[nodiscard]] std::string activePlayerDisplayName(const ActivePlayer& p);
// The full "name#tag" key (FullNameKey) of the Riot ID, else of the game name
// and its tag line.
[[nodiscard]] std::string fullRiotIDKey(std::string_view riotId, std::string_view gameName,
                                        std::string_view tagLine);
[[nodiscard]] std::string mapDisplayName(const LiveGameData& g);
[[nodiscard]] std::string formatEventActor(std::string_view name);
[[nodiscard]] std::string formatMMSS(double seconds);

}  // namespace vt::liveclient
