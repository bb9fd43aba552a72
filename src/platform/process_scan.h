#pragma once

// The process list as a discovery that runs every few seconds wants it: a
// process's image and command line are read when its id first shows and once
// more on the next pass (an exec right after a fork keeps the id), and an id
// that is gone is forgotten. Reading those of every process on each
// pass cost more than everything else the idle program does.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/process.h"

namespace vt::platform {

class ProcessScanner {
 public:
  // The ids of the running processes, in the system's order.
  using ListIDs = std::function<std::vector<std::int64_t>()>;
  // What a process is; none for one without a name (a kernel thread).
  using ReadEntry = std::function<std::optional<ProcessEntry>(std::int64_t pid)>;

  ProcessScanner(ListIDs list, ReadEntry read);

  // The running processes with a name, in the order of the id list. Safe to
  // call from several threads at once.
  [[nodiscard]] std::vector<ProcessEntry> scan();

 private:
  ListIDs list_;
  ReadEntry read_;
  struct Known {
    std::optional<ProcessEntry> entry;
    std::uint64_t pass = 0;  // the last pass that saw the id
    bool settled = false;    // read on two passes in a row
  };
  std::mutex mu_;
  std::uint64_t pass_ = 0;
  std::unordered_map<std::int64_t, Known> known_;
};

// Whether a process shows as Wine's own loader. Wine rewrites a process's
// command line to the Windows program's only after it has started it, so
// such an entry is read again on the next pass.
[[nodiscard]] bool isWineLoaderImage(const ProcessEntry& entry);

}  // namespace vt::platform
