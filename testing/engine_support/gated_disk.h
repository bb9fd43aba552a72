// A file writer for tests of the parts that write files: files live in
// memory, and the first write waits until the test opens the gate, so a test
// can look at a part while its write is still on the disk.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"

namespace vt::engine::testing {

class GatedDisk {
 public:
  platform::FileWriter writer() {
    return [this](const std::string& path, std::string_view bytes, unsigned) -> Status {
      std::unique_lock lock(mu_);
      const bool first = writes_ == 0;
      ++writes_;
      entered_.notify_all();
      if (first) open_.wait(lock, [this] { return gateOpen_; });
      files_[path] = std::string(bytes);
      return {};
    };
  }
  // Until `n` writes have begun.
  void waitForWrites(int n) {
    std::unique_lock lock(mu_);
    entered_.wait(lock, [&] { return writes_ >= n; });
  }
  void openGate() {
    {
      std::lock_guard lock(mu_);
      gateOpen_ = true;
    }
    open_.notify_all();
  }
  [[nodiscard]] std::string file(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = files_.find(path);
    return it == files_.end() ? std::string() : it->second;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable entered_, open_;
  int writes_ = 0;
  bool gateOpen_ = false;
  std::map<std::string, std::string> files_;
};

}  // namespace vt::engine::testing
