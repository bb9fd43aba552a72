#pragma once

// A thread whose stack size the caller chooses. The systems' defaults differ
// (1 MiB on Windows, 8 MiB or the shell's limit on Linux), so a thread that
// serves outside input is started with one size everywhere: what runs out
// of stack on one system then runs out on all, and shows in every test.

#include <cstddef>
#include <functional>
#include <memory>

#include "common/error.h"

namespace vt::platform {

// The stack of every thread that serves the control API.
inline constexpr std::size_t kServiceStackSize = 1024 * 1024;

class StackThread {
 public:
  StackThread() = default;
  // Starts `body` on a new thread with a stack of `stackBytes`.
  [[nodiscard]] static Result<StackThread> start(std::size_t stackBytes, std::function<void()> body);
  StackThread(StackThread&&) noexcept;
  StackThread& operator=(StackThread&&) noexcept;
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;
  ~StackThread();  // joins

  [[nodiscard]] bool joinable() const;
  void join();

 private:
  struct State;
  std::unique_ptr<State> st_;
};

// Asks the scheduler to give the calling thread short slices: a thread that
// waits on sockets and runs briefly then waits its turn behind a busy task on
// its CPU for a fraction of a millisecond, not until the next tick. Its share
// of the CPU stays the same. False where the system has no such request.
bool preferShortSlices();

// The size of the calling thread's stack; 0 when the system does not say.
[[nodiscard]] std::size_t currentStackSize();

}  // namespace vt::platform
