// The manual workspace's archive of finished nights as the program finds it:
// any bytes, read through the damage engine's archive view and written
// back by deleting a night, as the panel does.
//
// A file that does not decode is shown as an error, moved aside whole at
// the first write, and the archive starts empty; one that decodes encodes
// and decodes to the same nights, and a night deleted from it is the only
// change the rewritten file shows.

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/text.h"
#include "damage/archive.h"
#include "damage/engine.h"
#include "data_files.h"
#include "engine/room/binding.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vt::fuzz::ScratchDir dir;
  dir.reset();
  const std::string base = dir.path().string();
  const std::string session = vt::engine::accountSessionPath(base, "_manual");
  const std::string archive = vt::engine::accountArchivePath(base, "_manual");
  const std::string_view bytes = vt::fuzz::asText(data, size);
  dir.write("accounts/_manual/damage_archive.json", bytes);
  auto decoded = vt::damage::decodeArchiveFile(bytes);

  vt::damage::Engine e("_manual", session, vt::engine::remarksFilePath(base), false);
  auto view = e.ArchiveView();
  if (view.has_value() != decoded.has_value()) std::abort();
  if (!decoded) {
    if (e.DeleteArchivedNight("2000-01-01")) std::abort();
    vt::fuzz::expectMovedAside(archive, bytes);
    auto fresh = e.ArchiveView();
    if (!fresh || !fresh->Nights.empty()) std::abort();
    return 0;
  }

  // What was read encodes and reads back the same.
  auto again = vt::damage::decodeArchiveFile(vt::damage::encodeArchiveFile(*decoded));
  if (!again || !(*again == *decoded)) std::abort();
  if (view->Nights.size() != decoded->Nights.size()) std::abort();
  if (view->Nights.empty()) return 0;

  // Deleting the newest night rewrites the file without it and nothing else.
  const std::string id = view->Nights.front().ID;
  auto expected = *decoded;
  {
    const std::string target(vt::text::trimView(id));
    auto it = std::find_if(expected.Nights.begin(), expected.Nights.end(),
                           [&](const vt::damage::ArchivedNight& n) { return vt::damage::archivedNightID(n) == target; });
    if (it == expected.Nights.end()) {
      it = std::find_if(expected.Nights.begin(), expected.Nights.end(),
                        [&](const vt::damage::ArchivedNight& n) { return n.Date == target; });
    }
    if (it == expected.Nights.end()) return 0;  // an id the panel cannot name again
    expected.Nights.erase(it);
  }
  if (!e.DeleteArchivedNight(id)) std::abort();
  vt::damage::sortArchivedNights(expected.Nights);
  auto rewritten = vt::damage::decodeArchiveFile(vt::fuzz::slurp(archive));
  if (!rewritten || !(rewritten->Nights == expected.Nights)) std::abort();
  if (!vt::fuzz::noTempFiles(dir.path()) || !vt::fuzz::brokenCopies(archive).empty()) std::abort();
  return 0;
}
