#include "platform/stack_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace vt::platform {

struct StackThread::State {
  pthread_t id{};
  bool joinable = false;
  std::function<void()> body;
};

namespace {

void* run(void* arg) {
  // The body is moved out so that what it holds is released on this thread.
  auto body = std::move(*static_cast<std::function<void()>*>(arg));
  body();
  return nullptr;
}

}  // namespace

Result<StackThread> StackThread::start(std::size_t stackBytes, std::function<void()> body) {
  auto st = std::make_unique<State>();
  st->body = std::move(body);
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return fail("pthread_attr_init: " + std::string(std::strerror(e)));
  int e = pthread_attr_setstacksize(&attr, stackBytes);
  if (e == 0) e = pthread_create(&st->id, &attr, run, &st->body);
  pthread_attr_destroy(&attr);
  if (e != 0) return fail("pthread_create: " + std::string(std::strerror(e)));
  st->joinable = true;
  StackThread t;
  t.st_ = std::move(st);
  return t;
}

StackThread::StackThread(StackThread&&) noexcept = default;

StackThread& StackThread::operator=(StackThread&& other) noexcept {
  if (this != &other) {
    join();
    st_ = std::move(other.st_);
  }
  return *this;
}

StackThread::~StackThread() { join(); }

bool StackThread::joinable() const { return st_ && st_->joinable; }

void StackThread::join() {
  if (!joinable()) return;
  pthread_join(st_->id, nullptr);
  st_->joinable = false;
}

std::size_t currentStackSize() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  std::size_t size = 0;
  if (pthread_attr_getstacksize(&attr, &size) != 0) size = 0;
  pthread_attr_destroy(&attr);
  return size;
}

bool preferShortSlices() {
  // Only a normal thread's slice; its niceness is kept as it is.
  if (::sched_getscheduler(0) != SCHED_OTHER) return false;
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (errno != 0) return false;
  // The kernel's struct sched_attr, which the C library does not declare.
  struct {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
    std::uint32_t utilMin, utilMax;
  } attr{};
  attr.size = sizeof attr;
  attr.policy = SCHED_OTHER;
  attr.nice = nice;
  // For a normal thread the runtime is the slice asked for; 0.1 ms is the
  // least taken. Older kernels ignore it.
  attr.runtime = 100'000;
  return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

}  // namespace vt::platform
