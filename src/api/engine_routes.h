#pragma once

// The engine routes that need the program around the handler: the elevated
// restart (the relaunch and the flags this process was started with) and
// the room-link scheme registration. Start-up hands them to the server as
// extra routes.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/handler.h"
#include "common/error.h"
#include "common/tasks.h"

namespace vt::api {

inline constexpr std::chrono::milliseconds kElevateStopDelay{120};

struct ElevateRouteOptions {
  std::shared_ptr<engine::Engine> engine;
  std::function<int()> boundPort;
  // Carried over exactly as an update relaunch carries them: the data
  // folder, the update server and the automatic-update switch.
  std::vector<std::string> carriedFlags;
  std::function<Status(const std::vector<std::string>&)> relaunchElevated;
  std::function<void()> stop;
  std::shared_ptr<TaskGroup> tasks;
  std::chrono::milliseconds stopDelay = kElevateStopDelay;
};

// The arguments of the elevated instance, in order; never the PIN.
[[nodiscard]] std::vector<std::string> buildElevateArgs(int port, const std::vector<std::string>& carriedFlags,
                                                        const std::string& serverURL, const std::string& roomCode,
                                                        const std::string& accountMode, bool hudVisible);

[[nodiscard]] Route elevateRoute(ElevateRouteOptions opts);
[[nodiscard]] Route registerProtocolRoute(std::shared_ptr<engine::Engine> engine,
                                          std::function<Status()> registerProtocol);

}  // namespace vt::api
