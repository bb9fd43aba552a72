// Pieces the live parts of the engine share between their files.
#pragma once

#include <memory>

#include "engine/live/live_telemetry.h"

namespace vt::cloud {
class Client;
}

namespace vt::engine {

// Pushes through the engine's room client.
[[nodiscard]] LivePushFn defaultLivePush(std::shared_ptr<cloud::Client> client);

// The payload that ends the room's live view.
[[nodiscard]] LiveTelemetryPayload liveWithdrawalPayload();

// A push that ended by its own stop or limit: the room may have taken it.
[[nodiscard]] bool isCancelledPush(const Error& err);

}  // namespace vt::engine
