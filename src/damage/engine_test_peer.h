// The one door this folder's white-box tests have into an engine's core: its
// state and the steps its operations are built from. Only *_test.cpp files
// include it; everything else goes through the public operations.
#pragma once

#include "damage/engine.h"
#include "damage/engine_core.h"

namespace vt::damage {

class EngineTestPeer {
 public:
  static EngineCore& core(Engine& e) { return *e.core_; }
  static const EngineCore& core(const Engine& e) { return *e.core_; }
};

inline EngineCore& core(Engine& e) { return EngineTestPeer::core(e); }
inline const EngineCore& core(const Engine& e) { return EngineTestPeer::core(e); }

}  // namespace vt::damage
