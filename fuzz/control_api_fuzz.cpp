// The control API's request handling, in-process: one request per input,
// handed to the handler the server uses, over one engine kept for the
// whole run as the program keeps it.
//
// Input: byte 0 picks the method, byte 1 a registered path (0xFF: none, the
// path is the input's own), then four fields split at 0xFF (a byte valid
// UTF-8 never holds): what follows the path (a sub-path and a query), the
// Host header, the Origin header and the body.
//
// Every peer is on loopback and shut: the room server, the release server
// and the game's live data point at a port this process holds without
// listening, the game client is never found. A room address named in a body
// is the user's own choice, so the program may dial it; loopback_only.h
// makes sure it cannot leave the machine.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/engine_routes.h"
#include "api/handler.h"
#include "cloud/room_client.h"
#include "common/json.h"
#include "control_world.h"
#include "damage/engine.h"
#include "data_files.h"
#include "engine/engine.h"
#include "engine/workspaces/night.h"
#include "fuzz_support.h"
#include "liveclient/client.h"
#include "loopback_only.h"
#include "platform/files.h"
#include "updater/manager.h"

namespace {

using vt::Json;

constexpr std::array<std::string_view, 8> kMethods = {"GET", "POST", "HEAD", "PUT", "DELETE", "OPTIONS", "PATCH", "get"};

// The fields of the input after its two leading bytes.
std::array<std::string, 4> splitFields(std::string_view rest) {
  std::array<std::string, 4> out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t cut = i + 1 < out.size() ? rest.find('\xff') : std::string_view::npos;
    out[i] = std::string(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return out;
}

// What a request that was refused must leave alone.
struct Footprint {
  std::uint64_t damageRev = 0;
  std::string config;
  std::string session;
  bool operator==(const Footprint&) const = default;
};

Footprint footprint(const World& w) {
  Footprint f;
  f.damageRev = w.engine->Night().Rev();
  f.config = vt::platform::readFile((w.dir.path() / "config.json").string()).value_or("");
  f.session =
      vt::platform::readFile((w.dir.path() / "accounts" / "_manual" / "damage_session.json").string()).value_or("");
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  const std::string_view in = vt::fuzz::asText(data, size);
  if (in.size() < 2) return 0;
  const auto fields = splitFields(in.substr(2));

  vt::api::Request req;
  req.method = std::string(kMethods[static_cast<unsigned char>(in[0]) % kMethods.size()]);
  const auto pick = static_cast<unsigned char>(in[1]);
  // The server hands the handler the target without its query.
  std::string target = (pick == 0xff ? std::string() : w.paths[pick % w.paths.size()]) + fields[0];
  req.path = target.substr(0, target.find('?'));
  req.host = fields[1];
  req.origin = fields[2];

  const vt::api::Route& route = w.handler->route(req.path);
  if (route.eventStream) return 0;  // the server streams it; the handler is never asked
  // The server reads no more of the body than the route takes.
  if (route.bodyLimit > 0) {
    req.body = fields[3].substr(0, route.bodyLimit);
    req.bodyCut = fields[3].size() > route.bodyLimit;
  }

  // Refused by the Host and Origin guard or by the route's method check:
  // nothing may change.
  const bool refused = w.handler->guard(req).has_value();
  const bool wrongMethod = !refused && route.methods != vt::api::Methods::kAny &&
                           req.method != (route.methods == vt::api::Methods::kPost ? "POST" : "GET");
  const Footprint before = refused || wrongMethod ? footprint(w) : Footprint{};
  const vt::api::Response res = w.handler->serve(req);

  if (res.status < 100 || res.status > 599) std::abort();
  if (res.contentType.starts_with("application/json")) {
    if (!res.body.ends_with('\n')) std::abort();
    if (!vt::parseJson(res.body)) std::abort();
  }
  if (refused && res.status != 403) std::abort();
  if (wrongMethod && res.status != 405) std::abort();
  if ((refused || wrongMethod) && !(footprint(w) == before)) std::abort();
  return 0;
}
