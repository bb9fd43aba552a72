// The manual workspace's session file as the program finds it at start:
// any bytes, loaded by the damage engine of that workspace.
//
// A file that does not decode is moved aside whole and the night starts
// empty. One that loads is saved again; from then on every load reads back
// the state the last save wrote. (The first save also writes remarks.json,
// which from then on decides the accounts' remarks, so the first load may
// show remarks of rounds a later one no longer does.)

#include <cstdlib>
#include <string>

#include "common/json.h"
#include "damage/engine.h"
#include "damage/files/session_file.h"
#include "damage/snapshot.h"
#include "data_files.h"
#include "engine/room/binding.h"
#include "fuzz_support.h"

namespace {

// The state as the panel shows it, without what every load makes anew.
vt::Json stateOf(const vt::damage::Engine& e) {
  vt::Json j = vt::Json(e.Snapshot());
  j.erase("rev");
  j.erase("instance");
  return j;
}

// Saves the state as it is (a change that changes nothing) and gives it.
vt::Json resave(vt::damage::Engine& e) {
  auto rule = e.SetLedgerRule(e.Snapshot().LedgerRule);
  if (!rule.Outcome.saved()) std::abort();
  return stateOf(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vt::fuzz::ScratchDir dir;
  dir.reset();
  const std::string base = dir.path().string();
  const std::string session = vt::engine::accountSessionPath(base, "_manual");
  const std::string remarks = vt::engine::remarksFilePath(base);
  const std::string_view bytes = vt::fuzz::asText(data, size);
  dir.write("accounts/_manual/damage_session.json", bytes);
  const bool decodes = vt::damage::decodeSessionFile(bytes).has_value();

  {
    vt::damage::Engine e("_manual", session, remarks, false);
    if (!decodes) {
      vt::fuzz::expectMovedAside(session, bytes);
      if (!e.Snapshot().History.empty()) std::abort();
      return 0;
    }
    if (!vt::fuzz::brokenCopies(session).empty()) std::abort();
    resave(e);
  }
  vt::Json saved;
  {
    vt::damage::Engine second("_manual", session, remarks, false);
    saved = resave(second);
  }
  if (!vt::fuzz::noTempFiles(dir.path())) std::abort();
  vt::damage::Engine third("_manual", session, remarks, false);
  if (stateOf(third) != saved) std::abort();
  return 0;
}
