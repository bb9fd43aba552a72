// The record the native HUD paints; it is shared with the engine, which
// assembles it, so it is defined with the other shared records.
#pragma once

#include "common/hud_state.h"

namespace vt::hud {

using vt::HUDSoloRow;
using vt::HUDState;

}  // namespace vt::hud
