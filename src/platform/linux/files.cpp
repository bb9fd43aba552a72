/*
 * Does file work with direct system calls and hands failures back as Error values, mostly built
 * from errno. Writing goes open, write everything, flush, close, with the descriptor held in an Fd
 * so that early returns close it. To make a new file survive a crash under its final name, a
 * caller writes it with writeFileSynced, renames it and then calls syncDir on the folder. File
 * flushes go through syncFile, whose target is a process-wide atomic pointer that setFileSyncCall
 * swaps; syncDir calls fsync directly.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/linux/file_sync.h"

namespace vt::platform {

namespace detail {

namespace {
std::atomic<FileSyncCall> gSyncCall{nullptr};
}  // namespace

int syncFile(int fd) {
  const FileSyncCall call = gSyncCall.load(std::memory_order_acquire);
  return call != nullptr ? call(fd) : ::fsync(fd);
}

}  // namespace detail

// Returns the call that was in place, so a caller can put it back; nullptr brings fsync back.
FileSyncCall setFileSyncCall(FileSyncCall call) { return detail::gSyncCall.exchange(call, std::memory_order_acq_rel); }

namespace {

Error osError(int err) {
  std::error_code ec(err, std::generic_category());
  return Error(ec.message(), ec);
}

// Reads errno on the spot, so call it before anything else that could change errno.
std::unexpected<Error> failErrno() { return std::unexpected<Error>(osError(errno)); }

// Closes on scope exit unless released; close errors of a read-only fd do not matter.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failErrno();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status fsyncRetry(int fd) {
  while (detail::syncFile(fd) != 0) {
    if (errno != EINTR) return failErrno();
  }
  return {};
}

}  // namespace

Status makeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return std::unexpected<Error>(osError(ENOENT));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected<Error>(osError(ENOTDIR));
  }
  // Create the parent first; a trailing slash does not make a new level.
  std::size_t end = path.find_last_not_of('/');
  if (end != std::string::npos) {
    // For "/a/b//c/" end is at c, slash at the second of the doubled slashes and parentEnd at b,
    // so the recursion gets "/a/b". A relative "a" or a top-level "/a" has no parent to make.
    std::size_t slash = path.find_last_of('/', end);
    if (slash != std::string::npos && slash > 0) {
      std::size_t parentEnd = path.find_last_not_of('/', slash);
      if (parentEnd != std::string::npos) {
        if (auto s = makeDirs(path.substr(0, parentEnd + 1), mode); !s) return s;
      }
    }
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected<Error>(osError(err));
  }
  return {};
}

Result<std::string> makeTempDir(const std::string& prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected<Error>(Error(ec.message(), ec));
  std::string tmpl = (base / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X in place, so tmpl holds the real path afterwards; the folder is
  // made with mode 0700.
  if (::mkdtemp(tmpl.data()) == nullptr) return failErrno();
  return tmpl;
}

Status writeFileSynced(const std::string& path, std::string_view bytes, unsigned mode,
                       CreateMode create) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  // kExclusive fails on an existing name; otherwise the old content is emptied at open, before the
  // first new byte is written.
  flags |= create == CreateMode::kExclusive ? O_EXCL : O_TRUNC;
  Fd f{::open(path.c_str(), flags, static_cast<mode_t>(mode))};
  if (f.fd < 0) return failErrno();

  // Removes the name only in exclusive mode, where this call made the file; otherwise the path may
  // be a file that was there before, now cut short, and it stays.
  auto abandon = [&](Error err) -> Status {
    ::close(f.release());
    if (create == CreateMode::kExclusive) ::unlink(path.c_str());
    return std::unexpected<Error>(std::move(err));
  };
  if (auto s = writeAll(f.fd, bytes); !s) return abandon(s.error());
  if (auto s = fsyncRetry(f.fd); !s) return abandon(s.error());
  // release() comes first so that the destructor of f does not close the same number again.
  if (::close(f.release()) != 0) {
    Error err = osError(errno);
    if (create == CreateMode::kExclusive) ::unlink(path.c_str());
    return std::unexpected<Error>(std::move(err));
  }
  return {};
}

Result<std::string> readFile(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return failErrno();
  std::string out;
  struct stat st {};
  // The size is only a hint for the reserve: reading goes on to end of file, so a file that
  // reports 0 or grows meanwhile is still read in full.
  if (::fstat(f.fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failErrno();
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Status renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return failErrno();
  return {};
}

Status renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return failErrno();
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing
  // target, then the old name goes. Folders cannot be linked; check first.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  if (errno == EEXIST) return failErrno();
  struct stat st {};
  // lstat does not follow links, so a dangling symlink at the target counts as existing too.
  if (::lstat(to.c_str(), &st) == 0) return std::unexpected<Error>(osError(EEXIST));
  return renameFile(from, to);
}

Status removeFile(const std::string& path) {
  if (::remove(path.c_str()) != 0) return failErrno();
  return {};
}

Status setMode(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return failErrno();
  return {};
}

Status syncDir(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (f.fd < 0) return failErrno();
  // These three codes are taken as success: the file system cannot flush a folder or is read-only.
  if (::fsync(f.fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) {
    return failErrno();
  }
  return {};
}

Result<FileInfo> statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failErrno();
  FileInfo info;
  info.isDir = S_ISDIR(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mode = static_cast<unsigned>(st.st_mode & 07777);
  info.modTime = TimePoint(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  info.fileID = static_cast<std::uint64_t>(st.st_ino);
  return info;
}

Result<TimePoint> modTime(const std::string& path) {
  auto info = statPath(path);
  if (!info) return std::unexpected<Error>(info.error());
  return info->modTime;
}

bool exists(const std::string& path) {
  struct stat st {};
  // Follows symlinks, so a dangling one counts as absent, as does a path that cannot be reached.
  return ::stat(path.c_str(), &st) == 0;
}

bool isNotFound(const Error& err) { return err.code == std::errc::no_such_file_or_directory; }

bool isExists(const Error& err) { return err.code == std::errc::file_exists; }

}  // namespace vt::platform
