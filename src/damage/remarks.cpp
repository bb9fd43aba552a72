#include "damage/engine.h"

namespace vt::damage {

// Seams of the remark sync: loading the session file calls them so that
// settled players pick up missing identities and current remarks. They are
// filled in with the remark sync; until then stored rounds keep their names.
void Engine::backfillSettledIdentityLocked() {}

void Engine::syncHistoryRemarksLocked() {}

}  // namespace vt::damage
