// The shared remarks file remarks.json as the program finds it: any bytes,
// loaded by a workspace's damage engine and written back by a new remark.
//
// A file that cannot be read is moved aside whole and the remarks start
// empty; one that reads keeps every remark it had when another is added.

#include <cstdlib>
#include <string>

#include "damage/engine.h"
#include "damage/files/remarks_file.h"
#include "data_files.h"
#include "engine/room/binding.h"
#include "fuzz_support.h"

namespace {

constexpr const char* kPUUID = "9d3c1a52-fuzz-4e1b-8f00-0000000000aa";
constexpr const char* kRemark = "新来的";

// Whether `after` is `before` with the new remark added: nothing lost, and
// every entry that differs is one of the new account's, holding the remark.
bool onlyTheNewRemark(const vt::damage::RemarksTable& before, const vt::damage::RemarksTable& after) {
  for (const auto& [key, value] : before) {
    if (!after.contains(key)) return false;
  }
  int changed = 0;
  for (const auto& [key, value] : after) {
    auto it = before.find(key);
    if (it != before.end() && it->second == value) continue;
    if (!key.ends_with(kPUUID) || value != kRemark) return false;
    ++changed;
  }
  return changed > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vt::fuzz::ScratchDir dir;
  dir.reset();
  const std::string base = dir.path().string();
  const std::string remarks = vt::engine::remarksFilePath(base);
  const std::string_view bytes = vt::fuzz::asText(data, size);
  dir.write("remarks.json", bytes);
  const vt::damage::SharedRemarksRead first = vt::damage::ReadSharedRemarksFile(remarks);
  if (!first.existed) std::abort();

  vt::damage::Engine e("_manual", vt::engine::accountSessionPath(base, "_manual"), remarks, false);
  if (first.error) vt::fuzz::expectMovedAside(remarks, bytes);
  else if (!vt::fuzz::brokenCopies(remarks).empty()) std::abort();

  auto set = e.SetAccountRemark(kPUUID, "", kRemark);
  if (!set || !set.Outcome.saved()) std::abort();
  const vt::damage::SharedRemarksRead after = vt::damage::ReadSharedRemarksFile(remarks);
  if (after.error) std::abort();
  if (!onlyTheNewRemark(first.error ? vt::damage::RemarksTable{} : first.remarks, after.remarks)) std::abort();
  if (!vt::fuzz::noTempFiles(dir.path())) std::abort();
  return 0;
}
