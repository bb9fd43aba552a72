#include "app/quit_route.h"

#include <condition_variable>
#include <mutex>

namespace vt::app {

api::Route quitRoute(std::shared_ptr<TaskGroup> tasks, std::function<void()> stop,
                     std::chrono::milliseconds delay) {
  return api::Route{
      .path = "/api/quit",
      .methods = api::Methods::kPost,
      .waits = api::Waits::kNever,  // answers at once, whatever the workers are doing
      .handle = [tasks, stop, delay](const api::Request&) {
        // A stop already under way ends the wait early; stopping twice is harmless.
        tasks->spawn("quit", [stop, delay](std::stop_token st) {
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock lock(mu);
          cv.wait_for(lock, st, delay, [] { return false; });
          stop();
        });
        return api::writeJSON(200, Json{{"ok", true}});
      }};
}

}  // namespace vt::app
