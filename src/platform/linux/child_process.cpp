/*
 * Starts a program with posix_spawn, its input tied to /dev/null and its output and error to one
 * pipe each. A thread per pipe drains it into State, so a child that writes a lot does not block
 * on a full pipe. The threads append under `mu` and signal `cv`, which wakes wait and
 * waitForOutput. `exitCode` is set once the child is reaped and from then on stops further
 * signals; it is used outside the mutex, so wait, sendSignal and destruction must not overlap.
 */
#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace vt::platform {

using namespace std::chrono_literals;

// Lives on the heap so that the pointer held by the reader threads stays valid when ownership
// moves into the ChildProcess. The threads are declared last and therefore destroyed, and joined,
// before the strings and the mutex they use.
struct ChildProcess::State {
  pid_t pid = -1;
  std::optional<int> exitCode;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::string out;
  std::string err;
  bool outClosed = false;
  bool errClosed = false;
  std::jthread outReader;
  std::jthread errReader;
};

namespace {

// Takes the error number as an argument because posix_spawn returns its error instead of setting
// errno.
Error osError(const char* what, int err) {
  std::error_code ec(err, std::generic_category());
  return Error(std::string(what) + ": " + ec.message(), ec);
}

// Reads until the child closes its end; the pipe's close ends the thread.
void pump(int fd, std::string& sink, bool* closed, std::mutex& mu, std::condition_variable& cv) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Locked after the read, not around it: a read may block for as long as the child is silent,
    // and out() and err() must not wait for that.
    std::lock_guard lock(mu);
    if (n <= 0) {
      if (closed != nullptr) *closed = true;
      cv.notify_all();
      break;
    }
    sink.append(buf, static_cast<std::size_t>(n));
    cv.notify_all();
  }
  ::close(fd);
}

// Follows the shell's convention: exit 3 gives 3, and an end by SIGTERM gives 128 + 15 = 143.
int toExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ChildProcess::ChildProcess(std::unique_ptr<State> st) : st_(std::move(st)) {}

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const std::string& path,
                                                          const std::vector<std::string>& args,
                                                          const std::vector<std::string>& env) {
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps these ends out of other programs; a stray copy of a write end would keep
  // the reader from seeing the end of output. The copies made by dup2 stay open in the child. The
  // parent closes its own write ends after the spawn for the same reason.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return fail(osError("pipe", errno));
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    // Saved first, since close may overwrite errno.
    const int e = errno;
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return fail(osError("pipe", e));
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  for (const auto& e : env) {
    // The name keeps its "=", so "VT_X=42" displaces an inherited "VT_X=1" but not "VT_XY=1".
    const auto name = e.substr(0, e.find('=') + 1);
    std::erase_if(envStrings, [&](const std::string& s) { return s.starts_with(name); });
    envStrings.push_back(e);
  }
  // Pointers are taken only once envStrings is complete, because a growing vector moves its
  // strings.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  // The child starts with default signal handling whatever this process set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags posix_spawn ignores the mask and the default set prepared above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return fail(osError("posix_spawn", rc));
  }

  auto st = std::make_unique<State>();
  st->pid = pid;
  State* raw = st.get();
  st->outReader = std::jthread([raw, fd = outPipe[0]] {
    pump(fd, raw->out, &raw->outClosed, raw->mu, raw->cv);
  });
  st->errReader = std::jthread([raw, fd = errPipe[0]] {
    pump(fd, raw->err, &raw->errClosed, raw->mu, raw->cv);
  });
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(st)));
}

ChildProcess::~ChildProcess() {
  // An unreaped child keeps its process id even after it has ended, so the kill cannot reach
  // another process. The waitpid then leaves no zombie behind.
  if (!st_->exitCode) {
    ::kill(st_->pid, SIGKILL);
    int status = 0;
    while (::waitpid(st_->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // The pipes close when the child (and any process it handed them to) ends.
  st_->outReader.join();
  st_->errReader.join();
}

long ChildProcess::pid() const { return st_->pid; }

void ChildProcess::sendSignal(ProcessSignal sig) {
  // Once the child is reaped, the system may give its id to another process.
  if (st_->exitCode) return;
  const int signo = sig == ProcessSignal::kInterrupt ? SIGINT
                    : sig == ProcessSignal::kTerminate ? SIGTERM
                                                        : SIGKILL;
  ::kill(st_->pid, signo);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (st_->exitCode) return st_->exitCode;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(st_->pid, &status, WNOHANG);
    if (r == st_->pid) {
      st_->exitCode = toExitCode(status);
      // What the child wrote last is still in the pipes; take it before
      // answering, unless a process it started keeps them open.
      std::unique_lock lock(st_->mu);
      // Allows the rest of the timeout but at least 100 ms: a child that ends 19 ms into a wait of
      // 20 ms still gets 100 ms for its last output to arrive.
      st_->cv.wait_until(lock, std::max(until, std::chrono::steady_clock::now() + 100ms),
                         [&] { return st_->outClosed && st_->errClosed; });
      return st_->exitCode;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    // Checked after waitpid, so even a zero timeout looks at the child once.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool ChildProcess::waitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
  std::unique_lock lock(st_->mu);
  // A closed output also ends the wait, hence the second search for the needle. Searching all the
  // captured text finds a needle that came before this call or was split between two reads.
  return st_->cv.wait_for(lock, timeout, [&] {
    return st_->out.find(needle) != std::string::npos || st_->outClosed;
  }) && st_->out.find(needle) != std::string::npos;
}

std::string ChildProcess::out() const {
  // Copied under the lock, as the reader thread may be appending.
  std::lock_guard lock(st_->mu);
  return st_->out;
}

std::string ChildProcess::err() const {
  std::lock_guard lock(st_->mu);
  return st_->err;
}

}  // namespace vt::platform
