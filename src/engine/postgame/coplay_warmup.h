// The co-play warm-up: fills the crew record's co-play store from the
// client's match history in the background, at most one at a time, two
// requests in flight, the first twenty games at once and the rest paced, on
// a budget of its own that the caller's cancellation does not reach. It owns
// no state of its own: the run under way, the ids queued for it and when it
// last ended are the crew record's, and its results carry the crew
// generation they began under, so a reset drops them. It takes the engine's
// services, the crew record and the session's logged-in summoner.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/ctx.h"
#include "engine/seams.h"
#include "engine/session/session_types.h"

namespace vt::engine {

class CrewEvidence;

class CoplayWarmup {
 public:
  struct Timings {
    std::chrono::milliseconds pace{80};       // between the games after the first twenty
    std::chrono::milliseconds budget{75'000};  // one warm-up's whole time
  };

  CoplayWarmup(Services& services, CrewEvidence& crew, const SessionReads& session, Timings timings)
      : services_(services), crew_(crew), session_(session), timings_(timings) {}

  // Starts or joins the one warm-up of `ids` and waits at most `wait` for it.
  // With `replaceOrder` the ids become the client's recent order; without
  // ids the recent order is warmed.
  void warm(const Ctx& ctx, const LCUClientPtr& client, const std::vector<std::string>& ids,
            std::chrono::milliseconds wait, bool replaceOrder);

 private:
  struct Job;
  void run(const std::shared_ptr<Job>& job);
  void fetchBatch(const std::shared_ptr<Job>& job, const std::vector<std::string>& ids,
                  std::chrono::milliseconds pace);

  Services& services_;
  CrewEvidence& crew_;  // under its own lock
  const SessionReads& session_;
  const Timings timings_;
};

}  // namespace vt::engine
