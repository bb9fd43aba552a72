#pragma once

// The operating system's requests to stop (an interrupt from the terminal, a
// termination from the session or a service manager), delivered to a thread
// that waits for them instead of ending the process on the spot.

#include <memory>
#include <stop_token>

#include "common/error.h"

namespace vt::platform {

enum class StopCause {
  kInterrupt,
  kTerminate,
  kStopRequested,  // the waiter's own stop token fired first
};

class StopSignals {
 public:
  // From now on an interrupt or termination no longer ends the process by
  // default: it waits, one at a time, for wait(). Only one subscription may
  // exist at a time.
  [[nodiscard]] static Result<std::unique_ptr<StopSignals>> subscribe();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // Gives both signals their default effect back.
  ~StopSignals();

  // Blocks until a signal arrives or `stop` fires. A signal that came while
  // nobody waited is returned at once; more than one pending is one.
  [[nodiscard]] StopCause wait(std::stop_token stop);

 private:
  StopSignals() = default;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
};

}  // namespace vt::platform
