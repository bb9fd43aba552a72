#include "platform/process_scan.h"

#include <unordered_set>

#include "common/text.h"

namespace vt::platform {

ProcessScanner::ProcessScanner(ListIDs list, ReadEntry read) : list_(std::move(list)), read_(std::move(read)) {}

std::vector<ProcessEntry> ProcessScanner::scan() {
  const std::vector<std::int64_t> ids = list_();
  std::lock_guard lock(mu_);
  std::vector<ProcessEntry> out;
  std::unordered_set<std::int64_t> alive;
  alive.reserve(ids.size());
  for (std::int64_t pid : ids) {
    if (!alive.insert(pid).second) continue;
    auto it = known_.find(pid);
    if (it == known_.end() || (it->second && isWineLoaderImage(*it->second))) {
      it = known_.insert_or_assign(pid, read_(pid)).first;
    }
    if (it->second) out.push_back(*it->second);
  }
  std::erase_if(known_, [&](const auto& kv) { return !alive.contains(kv.first); });
  return out;
}

bool isWineLoaderImage(const ProcessEntry& entry) {
  const std::string name = text::toLower(entry.name);
  return name.starts_with("wine") && !name.ends_with(".exe");
}

}  // namespace vt::platform
