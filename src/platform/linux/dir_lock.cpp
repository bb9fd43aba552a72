#include "platform/dir_lock.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>

#include "platform/files.h"

namespace vt::platform {
namespace {

std::string lockPath(const std::string& dir) {
  if (dir.empty()) return kDirLockFileName;
  return dir.back() == '/' ? dir + kDirLockFileName : dir + "/" + kDirLockFileName;
}

Error osError(int err) {
  std::error_code ec(err, std::generic_category());
  return Error(ec.message(), ec);
}

}  // namespace

Result<DirLock> DirLock::acquire(const std::string& dir) {
  if (!dir.empty()) {
    if (auto made = makeDirs(dir); !made) return fail(made.error());
  }
  std::string path = lockPath(dir);
  // Close-on-exec: a browser or a relaunched copy started by this process
  // must not keep holding the folder after this process has ended.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(osError(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno == EWOULDBLOCK ? EAGAIN : errno;
    ::close(fd);
    return fail(osError(err));
  }
  // Tell a second process who holds the folder; the lock is the flock, not
  // these bytes, so a failed write changes nothing.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  return DirLock(fd, std::move(path));
}

std::optional<long> DirLock::holderPid(const std::string& dir) {
  auto bytes = readFile(lockPath(dir));
  if (!bytes) return std::nullopt;
  long pid = 0;
  const char* first = bytes->data();
  const char* last = first + bytes->size();
  auto [end, ec] = std::from_chars(first, last, pid);
  if (ec != std::errc() || end == first || pid <= 0) return std::nullopt;
  return pid;
}

DirLock::DirLock(DirLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

DirLock& DirLock::operator=(DirLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

DirLock::~DirLock() {
  // Closing the last descriptor drops the lock; the file stays so that a
  // waiting starter never races a removal.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vt::platform
