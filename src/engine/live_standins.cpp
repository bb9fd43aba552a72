// What the HUD needs of the setup sync: until that area lands, the HUD
// shows no setup lines.

#include <mutex>
#include <shared_mutex>

#include "damage/snapshot.h"
#include "engine/engine.h"
#include "engine/live_internal.h"

namespace vt::engine {

// The setup sync writes the two setup lines.
std::pair<std::string, std::string> Engine::hudSetupLines(const damage::StateSnapshot&) const { return {}; }

}  // namespace vt::engine
