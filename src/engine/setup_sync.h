#pragma once

// The group setup as the room receives it, its signature, and the HUD's two
// setup lines, all from one damage state snapshot.

#include <string>

#include "common/records.h"
#include "damage/snapshot.h"
#include "engine/workspace_state.h"

namespace vt::engine {

// Players of the groups in order, then the rest of the roster; hooks whose
// two players both exist. "senderName" and "updatedAt" are left for the push.
[[nodiscard]] AssistantSetupPayload buildAssistantSetupFrom(const damage::StateSnapshot& snapshot);
// The compact JSON with revision, sender and time cleared: equal for equal content.
[[nodiscard]] std::string setupSignature(AssistantSetupPayload payload);
[[nodiscard]] HUDSetupLines hudSetupLines(const damage::StateSnapshot& snapshot);

}  // namespace vt::engine
