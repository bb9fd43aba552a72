#include "platform/process_scan.h"

#include "common/text.h"

namespace vt::platform {

ProcessScanner::ProcessScanner(ListIDs list, ReadEntry read) : list_(std::move(list)), read_(std::move(read)) {}

std::vector<ProcessEntry> ProcessScanner::scan() {
  const std::vector<std::int64_t> ids = list_();
  std::lock_guard lock(mu_);
  const std::uint64_t pass = ++pass_;
  std::vector<ProcessEntry> out;
  out.reserve(ids.size());
  for (std::int64_t pid : ids) {
    Known& k = known_[pid];
    if (k.pass == pass) continue;  // listed twice
    // A new id is read on the pass that first sees it and once more on the
    // next: a process that has just forked still shows its parent's image
    // and command line until its exec, which keeps the id.
    if (k.pass == 0 || !k.settled || (k.entry && isWineLoaderImage(*k.entry))) {
      k.settled = k.pass != 0;
      k.entry = read_(pid);
    }
    k.pass = pass;
    if (k.entry) out.push_back(*k.entry);
  }
  std::erase_if(known_, [pass](const auto& kv) { return kv.second.pass != pass; });
  return out;
}

bool isWineLoaderImage(const ProcessEntry& entry) {
  const std::string name = text::toLower(entry.name);
  return name.starts_with("wine") && !name.ends_with(".exe");
}

}  // namespace vt::platform
