#include "platform/process_scan.h"

#include "common/text.h"

namespace vt::platform {

namespace {

std::string_view lastPathElement(std::string_view path) {
  const std::size_t cut = path.find_last_of('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

ProcessScanner::ProcessScanner(ListIDs list, ReadEntry read) : list_(std::move(list)), read_(std::move(read)) {}

ProcessScanner::ProcessScanner(ListIDs list, ReadEntry read, NewIDs newIDs)
    : list_(std::move(list)), read_(std::move(read)), new_(std::move(newIDs)) {}

// A new id is read on the pass that first sees it and once more on the
// next: a process that has just forked still shows its parent's image and
// command line until its exec, which keeps the id. Wine's loader is read
// on every pass until it shows the Windows program.
void ProcessScanner::readIfDue(std::int64_t pid, Known& k, std::uint64_t pass) {
  if (k.pass != 0 && !k.settled && new_.image && k.entry && !k.entry->image.empty() &&
      !isWineLoaderImage({0, std::string(lastPathElement(k.entry->image)), ""}) &&
      new_.image(pid) == k.entry->image) {
    k.settled = true;  // no exec since the first read
  } else if (k.pass == 0 || !k.settled || (k.entry && isWineLoaderImage(*k.entry))) {
    k.settled = k.pass != 0;
    k.entry = read_(pid);
  }
  k.pass = pass;
}

void ProcessScanner::listAll(std::uint64_t pass) {
  for (std::int64_t pid : list_()) {
    Known& k = known_[pid];
    if (k.pass == pass) continue;  // listed twice
    readIfDue(pid, k, pass);
  }
  std::erase_if(known_, [pass](const auto& kv) { return kv.second.pass != pass; });
  listedAt_ = pass;
}

// The ids after `from` up to `to`, wrapping at the limit; false, with
// nothing done, when there are too many to ask after one by one.
bool ProcessScanner::askNew(std::int64_t from, std::int64_t to, std::uint64_t pass) {
  const std::int64_t limit = new_.idLimit;
  std::int64_t count = to - from;
  if (to < from) {
    if (limit <= from) return false;
    count = (limit - 1 - from) + to;
  }
  if (count > kMostIDsAsked) return false;
  auto ask = [&](std::int64_t id) {
    if (id <= 0) return;
    if (!new_.running(id)) {  // ended already, or a thread
      known_.erase(id);
      return;
    }
    Known& k = known_[id];
    k = Known{};  // an id handed out anew is another process
    readIfDue(id, k, pass);
  };
  if (to >= from) {
    for (std::int64_t id = from + 1; id <= to; ++id) ask(id);
  } else {
    for (std::int64_t id = from + 1; id < limit; ++id) ask(id);
    for (std::int64_t id = 1; id <= to; ++id) ask(id);
  }
  return true;
}

std::vector<ProcessEntry> ProcessScanner::scan(const Wanted& wanted) {
  std::lock_guard lock(mu_);
  const std::uint64_t pass = ++pass_;
  // Asked before the list: an id handed out after this is new on the next pass.
  const std::optional<std::int64_t> last = new_.lastID && new_.running ? new_.lastID() : std::nullopt;
  const bool listed = !last || !lastID_ || pass - listedAt_ >= kListEvery || !askNew(*lastID_, *last, pass);
  if (listed) listAll(pass);
  lastID_ = last;

  std::vector<ProcessEntry> out;
  for (auto it = known_.begin(); it != known_.end();) {
    const std::int64_t pid = it->first;
    Known& k = it->second;
    // Between two lists an entry read or asked after on this pass runs;
    // any other is asked after before it is read again or returned.
    if (!listed && k.pass != pass) {
      const bool due = !k.settled || (k.entry && isWineLoaderImage(*k.entry));
      const bool returned = k.entry && (!wanted || wanted(*k.entry));
      if (due || returned) {
        if (!new_.running(pid)) {
          it = known_.erase(it);
          continue;
        }
        readIfDue(pid, k, pass);
      }
    }
    if (k.entry && (!wanted || wanted(*k.entry)) && (listed || k.pass == pass)) out.push_back(*k.entry);
    ++it;
  }
  return out;
}

bool isWineLoaderImage(const ProcessEntry& entry) {
  const std::string name = text::toLower(entry.name);
  return name.starts_with("wine") && !name.ends_with(".exe");
}

}  // namespace vt::platform
