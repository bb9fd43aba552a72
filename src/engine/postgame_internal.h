// Helpers shared by the engine's post-game files; not for other folders.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/ctx.h"
#include "net/http.h"

namespace vt::engine {

// The connectors' form of a scope, optionally cut to `limit`.
[[nodiscard]] inline net::Ctx toNetCtx(const Ctx& c, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  net::Ctx out{c.token(), std::nullopt};
  auto deadline = c.deadline();
  if (limit) deadline = std::min(deadline, Ctx::SteadyClock::now() + *limit);
  if (deadline != Ctx::Deadline::max()) out.deadline = deadline;
  return out;
}

// Counts one piece of post-game work for the idle test while it runs.
class WorkGuard {
 public:
  explicit WorkGuard(std::atomic<int>& n) : n_(n) { n_.fetch_add(1, std::memory_order_acq_rel); }
  ~WorkGuard() { n_.fetch_sub(1, std::memory_order_acq_rel); }
  WorkGuard(const WorkGuard&) = delete;
  WorkGuard& operator=(const WorkGuard&) = delete;

 private:
  std::atomic<int>& n_;
};

}  // namespace vt::engine
