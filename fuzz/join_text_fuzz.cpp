// Text a user pastes into the room field: a room link, a web link with a
// join code, a labelled code or a bare one, inside any other text.

#include "fuzz_support.h"
#include "origin_checks.h"
#include "protocol/links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vt::fuzz::checkJoinTarget(vt::protocol::ExtractJoinInput(vt::fuzz::asText(data, size)));
  return 0;
}
