/*
 * Owns the descriptor of one newly created file and writes, flushes and closes it with errors
 * reported. createNew gives the object, write may be called repeatedly, then sync and close.
 * Moving hands the descriptor on and leaves -1 behind, after which write and sync fail with EBADF
 * and close succeeds without doing anything. The destructor closes too but has nowhere to report
 * an error, so call close to learn of one.
 */
#include "platform/out_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "platform/linux/file_sync.h"

namespace vt::platform {
namespace {

Error osError(int err) {
  std::error_code ec(err, std::generic_category());
  return Error(ec.message(), ec);
}

std::unexpected<Error> failErrno() { return std::unexpected<Error>(osError(errno)); }

}  // namespace

Result<OutFile> OutFile::createNew(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  if (fd < 0) return failErrno();
  // The umask may have taken bits the caller asked for (an executable's x).
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    // Saved because close and unlink may overwrite errno.
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(osError(err));
  }
  return OutFile(fd);
}

OutFile::OutFile(OutFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutFile& OutFile::operator=(OutFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status OutFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(osError(EBADF));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failErrno();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status OutFile::sync() {
  if (fd_ < 0) return std::unexpected(osError(EBADF));
  while (detail::syncFile(fd_) != 0) {
    if (errno != EINTR) return failErrno();
  }
  return {};
}

Status OutFile::close() {
  if (fd_ < 0) return {};
  // fd_ is cleared first, since Linux frees the descriptor even when close reports EINTR and a
  // second close could hit another file.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return failErrno();
  return {};
}

bool isAccessDenied(const Error& err) {
  return err.code == std::errc::permission_denied || err.code == std::errc::operation_not_permitted ||
         err.code == std::errc::read_only_file_system;
}

}  // namespace vt::platform
