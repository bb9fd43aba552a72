/*
 * Turns SIGINT and SIGTERM into a return value of a blocking wait. The handler writes the signal
 * number into one pipe, a stop token writes to a second, and wait polls both. The signal pipe is
 * global because a handler takes no context, so only one subscription can exist at a time.
 */
#include "platform/stop_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

namespace vt::platform {
namespace {

// The handler may run on any thread: it reads the pipe through a lock-free
// atomic and only makes async-signal-safe calls (one byte per signal into a
// non-blocking pipe).
int gSignalRead = -1;
// -1 while nobody is subscribed; the handler then does nothing.
std::atomic<int> gSignalWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<bool> gSubscribed{false};

extern "C" void onStopSignal(int signo) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(signo);
  const int fd = gSignalWrite.load(std::memory_order_acquire);
  if (fd >= 0) {
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
  errno = saved;
}

Error osError(const char* what) {
  std::error_code ec(errno, std::generic_category());
  return Error(std::string(what) + ": " + ec.message(), ec);
}

bool makePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0; }

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void drain(int fd) {
  unsigned char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

Result<std::unique_ptr<StopSignals>> StopSignals::subscribe() {
  // The exchange lets exactly one caller through; each failure below resets the flag so that a
  // later try can succeed.
  if (gSubscribed.exchange(true)) return fail("stop signals are already subscribed");
  int sig[2];
  int wake[2];
  if (!makePipe(sig)) {
    gSubscribed = false;
    return fail(osError("pipe"));
  }
  if (!makePipe(wake)) {
    Error e = osError("pipe");
    ::close(sig[0]);
    ::close(sig[1]);
    gSubscribed = false;
    return fail(std::move(e));
  }
  gSignalRead = sig[0];
  gSignalWrite.store(sig[1], std::memory_order_release);

  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  // Interrupted system calls elsewhere in the program resume where they can, instead of failing
  // with EINTR.
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);

  std::unique_ptr<StopSignals> s(new StopSignals());
  s->wakeRead_ = wake[0];
  s->wakeWrite_ = wake[1];
  return s;
}

// Default handling returns before the pipes close, so a later signal ends the program as usual.
StopSignals::~StopSignals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  closeFd(gSignalRead);
  int writeEnd = gSignalWrite.exchange(-1, std::memory_order_acq_rel);
  closeFd(writeEnd);
  closeFd(wakeRead_);
  closeFd(wakeWrite_);
  gSubscribed = false;
}

StopCause StopSignals::wait(std::stop_token stop) {
  const int wakeWrite = wakeWrite_;
  // Runs on the thread that requests the stop, or right here if that has already happened. The
  // byte wakes poll.
  std::stop_callback onStop(stop, [wakeWrite] {
    const unsigned char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite, &b, 1);
  });
  for (;;) {
    if (stop.stop_requested()) {
      drain(wakeRead_);
      return StopCause::kStopRequested;
    }
    unsigned char b = 0;
    // The pipe does not block: with no signal waiting the read fails and the loop goes on to poll.
    if (::read(gSignalRead, &b, 1) == 1) {
      drain(gSignalRead);  // a second signal while one is pending is the same request
      return b == SIGINT ? StopCause::kInterrupt : StopCause::kTerminate;
    }
    pollfd fds[2] = {{gSignalRead, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    // Any poll failure but an interruption ends the wait as a stop, so the loop cannot spin.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return StopCause::kStopRequested;
    if (fds[1].revents != 0) drain(wakeRead_);
  }
}

}  // namespace vt::platform
