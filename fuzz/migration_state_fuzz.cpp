// The record of the one-time move of an older release's data,
// legacy_migration_state.json, as the program finds it at start: any bytes,
// read by the engine as it starts, beside an older release's session file
// when the input has one.
//
// Input: the record's bytes, then (after a 0xFF byte, which valid UTF-8
// never holds) the older release's damage_session.json in the data folder.
//
// A record that cannot be read is moved aside whole and replaced by one
// that closes the migration (nothing is handed out twice); a record that
// reads is saved, when at all, without a PIN in the clear, and the next
// start reads what this one left without changing it.

#include <cstdlib>
#include <string>

#include "common/json.h"
#include "common/text.h"
#include "data_files.h"
#include "fuzz_support.h"

namespace {

constexpr const char* kStateFile = "legacy_migration_state.json";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vt::fuzz::ScratchDir dir;
  dir.reset();
  std::string_view in = vt::fuzz::asText(data, size);
  const std::size_t cut = in.find('\xff');
  const std::string_view record = in.substr(0, cut);
  const auto state = dir.write(kStateFile, record);
  if (cut != std::string_view::npos) dir.write("damage_session.json", in.substr(cut + 1));

  std::string left;
  {
    auto e = vt::fuzz::startEngine(dir.path().string());
    if (!vt::fuzz::brokenCopies(state).empty()) {
      vt::fuzz::expectMovedAside(state, record);
      auto fresh = vt::parseJson(vt::fuzz::slurp(state));
      if (!fresh || !fresh->is_object() || fresh->value("migrationClosed", false) != true) std::abort();
    }
    left = vt::fuzz::slurp(state);
    if (left != record) {
      // Written by the program: an object without a plain PIN.
      auto written = vt::parseJson(left);
      if (!written || !written->is_object() || written->contains("legacyPin")) std::abort();
    }
  }
  if (!vt::fuzz::noTempFiles(dir.path())) std::abort();
  const std::size_t copies = vt::fuzz::brokenCopies(state).size();
  auto again = vt::fuzz::startEngine(dir.path().string());
  if (vt::fuzz::brokenCopies(state).size() != copies || vt::fuzz::slurp(state) != left) std::abort();
  return 0;
}
