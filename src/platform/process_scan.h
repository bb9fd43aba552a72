#pragma once

// The process list as a discovery that runs every few seconds wants it: a
// process's image and command line are read when its id first shows and once
// more on the next pass (an exec right after a fork keeps the id), and an id
// that is gone is forgotten. Reading those of every process on each
// pass cost more than everything else the idle program does, and so did
// listing every id: where the system tells which id it handed out last, a
// pass looks only at the ids handed out since the pass before, and lists
// every id only now and then to forget the ended processes.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace vt::platform {

class ProcessScanner {
 public:
  // The ids of the running processes, in the system's order.
  using ListIDs = std::function<std::vector<std::int64_t>()>;
  // What a process is; none for one without a name (a kernel thread).
  using ReadEntry = std::function<std::optional<ProcessEntry>(std::int64_t pid)>;
  // Which processes the caller wants; none wants every process with a name.
  using Wanted = std::function<bool(const ProcessEntry&)>;

  // What lets a pass skip the list: the id the system handed out last
  // (threads take ids too), none when it cannot tell; whether an id names
  // a running process, not a thread; the bound below which ids wrap
  // around to the low ones; and, when given, a process's image alone,
  // which an exec changes: the second read of a new id is then only that,
  // unless the image is unreadable or Wine's loader (which starts another
  // Windows program under the same image).
  struct NewIDs {
    std::function<std::optional<std::int64_t>()> lastID;
    std::function<bool(std::int64_t id)> running;
    std::int64_t idLimit = 0;
    std::function<std::string(std::int64_t pid)> image;
  };

  // Every pass lists every id.
  ProcessScanner(ListIDs list, ReadEntry read);
  ProcessScanner(ListIDs list, ReadEntry read, NewIDs newIDs);

  // The running processes with a name that the caller wants, in id order.
  // Each one returned runs as of this pass. Safe to call from several
  // threads at once.
  [[nodiscard]] std::vector<ProcessEntry> scan(const Wanted& wanted = {});

  // A pass lists every id at least this often, and whenever more ids were
  // handed out since the last pass than asking after each costs.
  static constexpr std::uint64_t kListEvery = 20;
  static constexpr std::int64_t kMostIDsAsked = 2048;

 private:
  struct Known {
    std::optional<ProcessEntry> entry;
    std::uint64_t pass = 0;  // the last pass that read or listed the id
    bool settled = false;    // read on two passes in a row
  };

  void readIfDue(std::int64_t pid, Known& k, std::uint64_t pass);
  void listAll(std::uint64_t pass);
  bool askNew(std::int64_t from, std::int64_t to, std::uint64_t pass);

  ListIDs list_;
  ReadEntry read_;
  NewIDs new_;
  std::mutex mu_;
  std::uint64_t pass_ = 0;
  std::uint64_t listedAt_ = 0;          // the last pass that listed every id
  std::optional<std::int64_t> lastID_;  // as of the last pass
  std::map<std::int64_t, Known> known_;
};

// Whether a process shows as Wine's own loader. Wine rewrites a process's
// command line to the Windows program's only after it has started it, so
// such an entry is read again on the next pass.
[[nodiscard]] bool isWineLoaderImage(const ProcessEntry& entry);

}  // namespace vt::platform
