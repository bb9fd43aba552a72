// The crew record for tests: read it, or plant evidence the client would
// have produced, under the crew lock.
#pragma once

#include <mutex>

#include "engine/postgame/crew_evidence.h"

namespace vt::engine {

struct CrewEvidenceProbe {
  template <class F>
  static decltype(auto) read(const CrewEvidence& crew, F&& fn) {
    std::lock_guard lock(crew.mu_);
    return fn(static_cast<const CrewRecord&>(crew.rec_));
  }
  template <class F>
  static decltype(auto) edit(CrewEvidence& crew, F&& fn) {
    std::lock_guard lock(crew.mu_);
    return fn(crew.rec_);
  }
};

}  // namespace vt::engine
