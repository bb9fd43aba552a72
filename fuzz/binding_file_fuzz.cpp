// A workspace's room binding cloud_binding.json as the program finds it:
// any bytes, read by the reader every workspace switch and start uses.
//
// A binding that reads is normalised: saved again it reads back the same,
// and the file on disk never holds the PIN in the clear. One that does not
// read is moved aside whole.

#include <cstdlib>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "common/text.h"
#include "data_files.h"
#include "engine/room/binding.h"
#include "fuzz_support.h"

namespace {

constexpr const char* kAccount = "fuzz-account";

// A PIN the reader would take as a plain one.
bool pinInClear(const std::string& path) {
  auto j = vt::parseJson(vt::fuzz::slurp(path));
  if (!j || !j->is_object()) return true;
  auto it = j->find("pin");
  return it != j->end() && (!it->is_string() || !vt::text::isBlank(it->get<std::string>()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vt::fuzz::ScratchDir dir;
  dir.reset();
  const std::string base = dir.path().string();
  const std::string path = vt::engine::accountCloudBindingPath(base, kAccount);
  dir.write(std::string("accounts/") + kAccount + "/cloud_binding.json", vt::fuzz::asText(data, size));

  const vt::TimePoint now = vt::Clock::now();
  vt::Status resaved;
  std::optional<vt::engine::BindingSetAside> aside;
  auto read = vt::engine::readAccountCloudBinding(base, kAccount, now, &resaved, &aside);
  if (!read) {
    // A file it cannot take is kept whole beside, never left to a later bind.
    if (!aside || aside->copy.empty() || vt::fuzz::slurp(aside->copy) != vt::fuzz::asText(data, size)) std::abort();
    return 0;
  }
  if (aside) std::abort();
  // An older file's plain PIN is saved again sealed at once.
  if (resaved && pinInClear(path)) std::abort();

  if (!vt::engine::saveAccountCloudBinding(base, kAccount, *read, now)) std::abort();
  if (pinInClear(path)) std::abort();
  auto again = vt::engine::readAccountCloudBinding(base, kAccount, now);
  if (!again || again->ServerURL != read->ServerURL || again->RoomCode != read->RoomCode || again->Pin != read->Pin) {
    std::abort();
  }
  if (!vt::fuzz::noTempFiles(dir.path())) std::abort();
  return 0;
}
