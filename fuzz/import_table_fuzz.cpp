// A table of games a user pastes or uploads to import: the body of
// POST /api/import-table, handed to the control API's handler as the server
// hands it, over the engine the program keeps. The game client is not
// running, so an import never gets to pull a game: whatever the body says,
// the answer is a refusal with a Chinese text and tonight stays as it was.

#include <cstdlib>
#include <string>

#include "client_checks.h"
#include "common/json.h"
#include "control_world.h"
#include "damage/engine.h"
#include "engine/workspaces/night.h"
#include "fuzz_support.h"
#include "loopback_only.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vt::fuzz::require;
  World& w = world();
  const std::string_view body = vt::fuzz::asText(data, size);

  vt::api::Request req;
  req.method = "POST";
  req.path = "/api/import-table";
  req.host = "127.0.0.1:" + std::to_string(kPort);
  const vt::api::Route& route = w.handler->route(req.path);
  require(route.bodyLimit > 0, "the route reads a bounded body");
  req.body = std::string(body.substr(0, route.bodyLimit));
  req.bodyCut = body.size() > route.bodyLimit;

  const auto session = [&w] {
    return vt::platform::readFile((w.dir.path() / "accounts" / "_manual" / "damage_session.json").string())
        .value_or("");
  };
  const std::uint64_t rev = w.engine->Night().Rev();
  const std::string before = session();
  const vt::api::Response res = w.handler->serve(req);

  require(res.status == 400 || res.status == 413, "an import without the game client is refused");
  auto answer = vt::parseJson(res.body);
  require(answer && answer->is_object(), "the refusal is a JSON object");
  const auto error = answer->find("error");
  require(error != answer->end() && error->is_string() && !error->get<std::string>().empty(),
          "the refusal says why");
  require(vt::fuzz::isValidUtf8(error->get<std::string>()), "the reason is valid UTF-8");
  require(w.engine->Night().Rev() == rev && session() == before, "a refused import changes nothing");
  return 0;
}
