// The one door this folder's white-box tests have into an engine's core: its
// state and the steps its operations are built from. Only *_test.cpp files
// include it; everything else goes through the public operations.
#pragma once

#include "damage/engine.h"
#include "damage/engine_core.h"

#include <mutex>
#include <shared_mutex>

namespace vt::damage {

class EngineTestPeer {
 public:
  // The night as the panel is shown it, built now rather than taken from
  // the revision's shared copy, so that a change made without a new
  // revision still shows.
  static StateSnapshot freshSnapshot(const Engine& e) {
    std::shared_lock lock(e.core_->mu);
    return e.core_->buildSnapshotLocked();
  }
  // Edits made straight on the core reach the snapshot's readers with the
  // next change; this hands them over now, as a change would, without a
  // new revision.
  static void publishEdits(Engine& e) {
    std::unique_lock lock(e.core_->mu);
    e.core_->publishLocked();
  }
  static EngineCore& core(Engine& e) { return *e.core_; }
  static const EngineCore& core(const Engine& e) { return *e.core_; }
};

inline StateSnapshot freshSnapshot(const Engine& e) { return EngineTestPeer::freshSnapshot(e); }
inline void publishEdits(Engine& e) { EngineTestPeer::publishEdits(e); }
inline EngineCore& core(Engine& e) { return EngineTestPeer::core(e); }
inline const EngineCore& core(const Engine& e) { return EngineTestPeer::core(e); }

}  // namespace vt::damage
