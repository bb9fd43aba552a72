// What the engine's parts share of the client session: the REST client of
// one connected session and the logged-in summoner as the session knows it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/json_fwd.h"

namespace vt::lcu {
class Client;
}

namespace vt::engine {

// The REST client of one game-client session; shared by the tasks the
// session starts, dropped when it ends.
using LCUClient = lcu::Client;
using LCUClientPtr = std::shared_ptr<const lcu::Client>;

// The logged-in summoner: the PUUID cleaned, the game name (else the display
// name) and tag trimmed, numbers 0 or more.
struct LocalIdentity {
  std::string puuid;
  std::int64_t summonerID = 0;
  std::string name;
  std::string tagLine;
  std::int64_t iconID = 0;
  std::int64_t level = 0;
  bool operator==(const LocalIdentity&) const = default;
};

// The status form (the summoner id stays out of it).
void to_json(Json& j, const LocalIdentity& v);

}  // namespace vt::engine
