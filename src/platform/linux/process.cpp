/*
 * Lists, inspects, starts and kills processes through /proc and POSIX calls, and reads files and
 * folders whose names may be Windows paths inside a Wine prefix. listProcesses and findProcesses
 * share one scanner, which is built from the small /proc readers defined above it. A process may
 * end between two reads of it, so those readers turn a failure into an empty value and leave the
 * caller to skip it. The file and folder calls pass their path through nativePath first and report
 * a failed system call as an Error built from its errno.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>

#include "common/text.h"
#include "platform/env.h"
#include "platform/process_scan.h"

extern char** environ;

namespace vt::platform {

namespace {

// Takes the code as an argument because posix_spawn returns its error, while the other callers
// pass errno.
Error osError(int err) {
  std::error_code ec(err, std::generic_category());
  return Error(ec.message(), ec);
}

// Closes its descriptor on scope exit; the negative value of a failed open is skipped.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// /proc/<pid>/cmdline split at its NULs; empty for kernel threads.
std::vector<std::string> readArgv(std::int64_t pid, int* err) {
  std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  std::vector<std::string> args;
  if (f.fd < 0) {
    if (err) *err = errno;
    return args;
  }
  std::string raw;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (err) *err = errno;
      // A failed read drops the bytes gathered so far, so the caller gets an empty list beside the
      // error.
      return {};
    }
    if (n == 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
    // The kernel hands the whole of what was asked for while there is
    // more: a short read is the end, without a read to hear it.
    if (static_cast<std::size_t>(n) < sizeof buf || raw.size() > (1u << 20)) break;
  }
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    // Stepping past the NUL means the final one adds no empty argument: "ls\0-l\0" is 6 bytes,
    // gives "ls" at 0 and "-l" at 3, then start is 6 and the loop ends. Two NULs in a row inside
    // the data do give an empty argument, which keeps the positions of the others.
    start = end + 1;
  }
  return args;
}

// Needs the separator after the colon, so "C:" and "C:file" do not count. nativePath relies on
// this when it cuts off three characters.
bool isDrivePath(std::string_view p) {
  return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
         (p[2] == '\\' || p[2] == '/');
}

// Cuts at either kind of slash, since argv[0] may be a Windows path: "C:\Games\a.exe" gives
// "a.exe". A path that ends in a slash gives an empty name.
std::string baseName(std::string_view p) {
  std::size_t cut = p.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? p : p.substr(cut + 1));
}

// The link's target in one call (std::filesystem looks at the link first).
std::string readLink(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  // readlink cuts a long target without an error, so a result that fills the buffer is treated as
  // a failure. It also writes no NUL; the length comes only from n.
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  return target;
}

}  // namespace

namespace {

std::vector<std::int64_t> procIDs() {
  std::vector<std::int64_t> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    // At most 18 digits always fit in 64 bits, so stoll below cannot throw. The digit test drops
    // entries such as "self" and "meminfo".
    if (name.empty() || name.size() > 18 ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    out.push_back(std::stoll(std::string(name)));
  }
  ::closedir(dir);
  return out;
}

// Takes the name from argv[0] when there is one and from the exe link otherwise. A kernel thread,
// or a process that has ended, yields neither and is reported as no entry.
std::optional<ProcessEntry> readProcessEntry(std::int64_t pid) {
  ProcessEntry p;
  p.pid = pid;
  std::vector<std::string> argv = readArgv(pid, nullptr);
  std::string image = readLink("/proc/" + std::to_string(pid) + "/exe");
  p.image = image;
  if (!argv.empty() && !argv[0].empty()) {
    p.name = baseName(argv[0]);
    // Wine keeps the Windows image path in argv[0]; its own image is the loader.
    bool windowsImage = text::toLower(argv[0]).ends_with(".exe") && (isDrivePath(argv[0]) || argv[0].front() == '/');
    // With argv[0] "C:\Games\a.exe" the path is that string, not the Wine loader. A bare "a.exe"
    // is neither a drive path nor absolute, so the exe link is used.
    p.exePath = windowsImage ? argv[0] : image;
  } else {
    p.name = baseName(image);
    p.exePath = image;
  }
  if (p.name.empty()) return std::nullopt;
  return p;
}

// The id the system handed out last: the last field of /proc/loadavg
// ("0.00 0.01 0.05 1/123 4567"), for this process's id namespace.
std::optional<std::int64_t> lastProcessID() {
  Fd f{::open("/proc/loadavg", O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::nullopt;
  char buf[256];
  ssize_t n = 0;
  do {
    n = ::read(f.fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  // The read leaves no terminator, so the view carries its own length. For the sample line above,
  // trimming drops the newline, the cut falls on the last space and "4567" remains.
  std::string_view text(buf, static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const std::size_t cut = text.find_last_of(' ');
  if (cut == std::string_view::npos) return std::nullopt;
  text.remove_prefix(cut + 1);
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The whole field must be a positive number; trailing characters make the id unknown instead of
  // half parsed.
  if (ec != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

// Whether the id names a running process: tgkill with no signal finds a
// thread group's leader, and no other thread.
bool processRunning(std::int64_t pid) {
  // The range check comes before the cast, which could otherwise turn a large id into that of
  // another process.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  const auto id = static_cast<pid_t>(pid);
  // EPERM means the process exists but belongs to someone this user may not signal.
  return ::syscall(SYS_tgkill, id, id, 0) == 0 || errno == EPERM;
}

// The bound below which process ids wrap; 0 when unknown.
std::int64_t processIDLimit() {
  auto text = readFileHeadShared("/proc/sys/kernel/pid_max", 64);
  if (!text) return 0;
  const std::string trimmed = text::trim(*text);
  std::int64_t limit = 0;
  auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), limit);
  return ec == std::errc() && end == trimmed.data() + trimmed.size() && limit > 0 ? limit : 0;
}

std::string readImage(std::int64_t pid) { return readLink("/proc/" + std::to_string(pid) + "/exe"); }

ProcessScanner& scanner() {
  // Built once, on first use, and kept for the life of the program, so both listing functions work
  // on the same scanner state. The id limit is read at that moment and passed as a value; the
  // other readers are passed as functions.
  static ProcessScanner s(procIDs, readProcessEntry, {lastProcessID, processRunning, processIDLimit(), readImage});
  return s;
}

}  // namespace

std::vector<ProcessEntry> listProcesses() { return scanner().scan(); }

std::vector<ProcessEntry> findProcesses(const std::function<bool(const ProcessEntry&)>& wanted) {
  return scanner().scan(wanted);
}

CommandLineRead readProcessCommandLine(std::int64_t pid) {
  if (pid <= 0) return {};
  int err = 0;
  std::vector<std::string> argv = readArgv(pid, &err);
  // The flag is true only when permission was the obstacle. A process that has gone, or a kernel
  // thread with an empty command line, gives an empty text and false.
  if (argv.empty()) return {"", err == EACCES || err == EPERM};
  return {text::trim(quoteWindowsArguments(argv)), false};
}

bool isCurrentProcessElevated() { return ::geteuid() == 0; }

Result<std::string> readFileHeadShared(const std::string& path, std::int64_t limit) {
  // A limit of zero or less means 1 MiB.
  if (limit < 1) limit = 1 << 20;
  // POSIX never locks a reader out: the writer may go on meanwhile.
  Fd f{::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(osError(errno));
  std::string out;
  char buf[4096];
  while (static_cast<std::int64_t>(out.size()) < limit) {
    // Never asks for more than is left: a limit of 5000 reads up to 4096 bytes, then at most 904.
    std::size_t want = std::min<std::size_t>(sizeof buf, static_cast<std::size_t>(limit) - out.size());
    ssize_t n = ::read(f.fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      // An error after some bytes have arrived ends the read and returns those bytes as a success;
      // only a failure with nothing read is reported.
      if (out.empty()) return std::unexpected(osError(errno));
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Maps a Windows drive path into the Wine prefix and returns anything else unchanged. "D:\a\b.txt"
// becomes <prefix>/dosdevices/d:/a/b.txt, and "C:\" becomes <prefix>/drive_c with no slash at the
// end.
std::string nativePath(std::string_view path) {
  if (!isDrivePath(path)) return std::string(path);
  std::string prefix = getEnv("WINEPREFIX").value_or("");
  if (prefix.empty()) prefix = getEnv("HOME").value_or("") + "/.wine";
  // Wine names its dosdevices links in lower case, and Linux paths are case-sensitive.
  char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
  std::string rest(path.substr(3));
  std::replace(rest.begin(), rest.end(), '\\', '/');
  std::string root = drive == 'c' ? prefix + "/drive_c" : prefix + "/dosdevices/" + drive + ":";
  return rest.empty() ? root : root + "/" + rest;
}

Result<std::vector<DirEntry>> listDir(const std::string& path) {
  std::string native = nativePath(path);
  DIR* dir = ::opendir(native.c_str());
  if (dir == nullptr) return std::unexpected(osError(errno));
  std::vector<DirEntry> out;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems do not fill in the type, and a link's own type says nothing of its target.
    // Both cases need a look at the target; a broken link sets ec and counts as no directory.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      std::error_code ec;
      isDir = std::filesystem::is_directory(native + "/" + name, ec);
    }
    out.push_back({std::move(name), isDir});
  }
  ::closedir(dir);
  // readdir promises no order; this one compares bytes, so "B" comes before "a".
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

std::string readRegistryString(RegistryRoot, const std::string&, const std::string&) { return {}; }

std::string runHiddenCommand(std::chrono::milliseconds, const std::string&, const std::vector<std::string>&) {
  // The only caller asks Windows PowerShell; Linux has nothing to ask.
  return {};
}

Status relaunchElevated(const std::vector<std::string>&) {
  return std::unexpected(Error("此系统不支持以管理员身份重新启动，请用管理员账户手动启动本程序",
                               std::make_error_code(std::errc::operation_not_supported)));
}

// Runs program by its path, without a PATH search, and returns the child's id without waiting for
// it. An empty argv still gives the child its program name as argv[0].
Result<std::int64_t> startProcess(const std::string& program, const std::vector<std::string>& argv,
                                  const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only once envStrings is complete, because a growing vector moves its
  // strings and would leave earlier pointers dangling. The same holds for args below.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv.empty() ? std::vector<std::string>{program} : argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argp.data(), envp.data());
  if (rc != 0) return std::unexpected(osError(rc));
  return static_cast<std::int64_t>(pid);
}

void killProcess(std::int64_t pid) {
  // kill treats 0 and negative ids as process groups or as every process, so they must not reach
  // it.
  if (pid <= 0) return;
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  int status = 0;
  // Blocks until the killed child is reaped, so it leaves no zombie. For a process that is not our
  // child waitpid fails at once and the loop ends.
  while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace vt::platform
