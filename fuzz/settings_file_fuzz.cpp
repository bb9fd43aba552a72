// The settings file config.json as the program finds it at start: any
// bytes, read by the engine as it starts.
//
// A file that cannot be read leaves the default settings and is moved
// aside whole before the first save; one that reads is saved again (without
// a PIN, the room code blank) and the next start reads the same settings.

#include <cstdlib>
#include <string>

#include "common/json.h"
#include "data_files.h"
#include "engine/engine.h"
#include "fuzz_support.h"
#include "protocol/room.h"

namespace {

vt::Json settingsOf(const vt::engine::Engine& e) {
  vt::Json j = vt::engine::configFileJson(e.Config());
  const vt::engine::RoomTarget bound = e.BoundRoom();
  j["roomCode"] = bound.room;
  j["pin"] = bound.pin;
  return j;
}

bool isDefault(const vt::engine::SavedConfig& c) {
  return c.ServerURL == vt::protocol::kDefaultServerOrigin && !c.IncludeAllTeams && !c.AutoOpenHUD &&
         !c.AutoRecordSolo && !c.AutoCheckUpdate && !c.AutoInstallUpdate && c.SkippedUpdateVersion.empty() &&
         c.AcceptedDisclaimerVersion.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vt::fuzz::ScratchDir dir;
  dir.reset();
  const std::string_view bytes = vt::fuzz::asText(data, size);
  const auto config = dir.write("config.json", bytes);

  vt::Json saved;
  {
    auto e = vt::fuzz::startEngine(dir.path().string());
    const vt::engine::SavedConfig read = e->Config();
    // A change that leaves the settings as they are, to have them written.
    if (!e->SetAutoRecordSolo(read.AutoRecordSolo)) std::abort();
    const bool movedAside = !vt::fuzz::brokenCopies(config).empty();
    if (movedAside) {
      vt::fuzz::expectMovedAside(config, bytes);
      if (!isDefault(read)) std::abort();
    }
    auto written = vt::parseJson(vt::fuzz::slurp(config));
    if (!written || !written->is_object() || written->contains("pin") || written->value("roomCode", "x") != "") {
      std::abort();
    }
    saved = settingsOf(*e);
  }
  if (!vt::fuzz::noTempFiles(dir.path())) std::abort();
  auto again = vt::fuzz::startEngine(dir.path().string());
  if (settingsOf(*again) != saved) std::abort();
  if (vt::fuzz::brokenCopies(config).size() > 1) std::abort();
  return 0;
}
