// Room links of the program's own scheme, as the desktop or the command
// line hands them over: any bytes.

#include <cstdlib>

#include "common/text.h"
#include "fuzz_support.h"
#include "origin_checks.h"
#include "protocol/links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = vt::fuzz::asText(data, size);
  auto got = vt::protocol::ParseVantorellURI(text);
  if (!got) {
    if (got.error().message.empty()) std::abort();  // the log line says why
    return 0;
  }
  vt::fuzz::checkJoinTarget(*got);
  // A PIN is cut on a character boundary: text that was whole stays whole
  // when nothing in the link was percent-decoded.
  if (vt::text::isValidUtf8(text) && text.find('%') == std::string_view::npos &&
      !vt::text::isValidUtf8(got->pin)) {
    std::abort();
  }
  // Pasted into the room field, a link reads the same.
  if (vt::text::hasPrefix(vt::text::trimView(text), "vantorell://") &&
      vt::protocol::ExtractJoinInput(text) != *got) {
    std::abort();
  }
  return 0;
}
