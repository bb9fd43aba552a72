// The engine's parts as a test sees them from inside: for the tests that
// drive a part through the running engine, where the engine's own
// operations do not reach the state the case checks.
#pragma once

#include <memory>

#include "damage/engine.h"
#include "engine/engine.h"
#include "engine/live/live_telemetry.h"
#include "engine/postgame/coplay_warmup.h"
#include "engine/postgame/postgame.h"
#include "engine/recent/recent.h"
#include "engine/room/room_link.h"
#include "engine/workspaces/workspaces.h"

namespace vt::engine {

class EngineTestPeer {
 public:
  // The damage engine of the open workspace.
  static damage::Engine& Damage(const Engine& e) { return *e.DamageShared(); }
  static RoomLink& Room(const Engine& e) { return *e.roomLink; }
  static Workspaces& Workspace(const Engine& e) { return *e.workspaces; }
  static ClientSession& Session(const Engine& e) { return *e.clientSession; }
  static CoplayWarmup& Coplay(const Engine& e) { return *e.coplay; }
  static LiveTelemetry& Live(const Engine& e) { return *e.live; }
  static CrewEvidence& Crew(Engine& e) { return e.crew; }
  static const CrewEvidence& Crew(const Engine& e) { return e.crew; }
  static PostGame& Post(const Engine& e) { return *e.post; }
  static RecentMatches& Recent(const Engine& e) { return *e.recent; }
  static GameRecord& Games(Engine& e) { return e.games; }
  static LastDelivered& Delivered(Engine& e) { return e.delivered; }
};

}  // namespace vt::engine
