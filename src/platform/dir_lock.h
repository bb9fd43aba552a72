#pragma once

// An exclusive hold on a data folder, so two processes never write the same
// files. The kernel drops the hold when the process ends in any way, so a
// crash never leaves a folder locked.

#include <optional>
#include <string>

#include "common/error.h"

namespace vt::platform {

inline constexpr const char* kDirLockFileName = "vantorell.lock";

class DirLock {
 public:
  // Creates `dir` when missing and takes the lock file in it. Fails with
  // std::errc::resource_unavailable_try_again when another holder has it.
  [[nodiscard]] static Result<DirLock> acquire(const std::string& dir);

  // The process id the current holder wrote into the lock file, if any.
  [[nodiscard]] static std::optional<long> holderPid(const std::string& dir);

  DirLock(DirLock&& other) noexcept;
  DirLock& operator=(DirLock&& other) noexcept;
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  ~DirLock();

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  DirLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace vt::platform
