// Sample HUD states, one per section of the frame, for the painter's image
// tests and the sample program.
#pragma once

#include <string>
#include <vector>

#include "hud/state.h"

namespace vt::hud::samples {

struct Sample {
  std::string name;
  HUDState state;
};

[[nodiscard]] LiveTelemetryPlayer livePlayer(std::string name, std::string champion, std::int64_t floor,
                                             std::string team = {});
[[nodiscard]] MatchIngestPlayer gamePlayer(std::string name, std::string champion, std::int64_t damage,
                                           std::string team = {});

// live, live10, champselect, reconnect, remake, solo, lastgame, lastgame10, idle, setup, offline.
[[nodiscard]] std::vector<Sample> all();

}  // namespace vt::hud::samples
