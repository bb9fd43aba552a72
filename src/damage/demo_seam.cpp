// Stand-in until leaving a demo is built: nothing to restore yet.
#include "damage/engine.h"

namespace vt::damage {

void Engine::exitDemoLocked() {}

}  // namespace vt::damage
