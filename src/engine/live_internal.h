// Pieces the live parts of the engine share between their files.
#pragma once

#include "engine/engine.h"

namespace vt::engine {

// Pushes through a room client of the program's own, with its version.
[[nodiscard]] LivePushFn defaultLivePush();

// The payload that ends the room's live view.
[[nodiscard]] LiveTelemetryPayload liveWithdrawalPayload();

// A push that ended by its own stop or limit: the room may have taken it.
[[nodiscard]] bool isCancelledPush(const Error& err);


}  // namespace vt::engine
