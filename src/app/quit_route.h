#pragma once

// POST /api/quit: the panel's way to end the program. The answer is written
// first; the stop follows a moment later on a task of its own.

#include <chrono>
#include <functional>
#include <memory>

#include "api/handler.h"
#include "common/tasks.h"

namespace vt::app {

inline constexpr std::chrono::milliseconds kQuitDelay{200};

[[nodiscard]] api::Route quitRoute(std::shared_ptr<TaskGroup> tasks, std::function<void()> stop,
                                   std::chrono::milliseconds delay = kQuitDelay);

}  // namespace vt::app
