// The two records the end-to-end demo push sends to a room: a live frame
// that grows with each tick and a finished five-player game.
#pragma once

#include <cstdint>

#include "common/records.h"

namespace vt::cloud {

// A negative tick counts as 0. Stamped with the current local time.
[[nodiscard]] LiveTelemetryPayload BuildDemoLiveTelemetry(std::int64_t tick);
// Its game id carries the current Unix time, so each push is a new game.
[[nodiscard]] MatchIngestPayload BuildDemoMatchIngest();

}  // namespace vt::cloud
