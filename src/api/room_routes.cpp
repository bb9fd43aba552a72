// The room routes: leaving the offline checkout, binding a room, the room
// link a second instance hands over, the demo push and the re-push of the
// last game. Each is a thin adapter over one engine operation.

#include <chrono>
#include <string>

#include "api/body.h"
#include "api/handler.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/engine.h"
#include "engine/workspaces/night.h"

namespace vt::api {
namespace {

using namespace std::chrono_literals;

Json okObject() {
  Json j = Json::object();
  j["ok"] = true;
  return j;
}

}  // namespace

void Handler::addRoomRoutes() {
  add(Route{.path = "/api/account/exit-offline-checkout", .methods = Methods::kPost, .waits = Waits::kDisk,
            .handle = [this](const Request&) {
              Json j = okObject();
              j["exited"] = engine_->ExitOfflineCheckout();
              j["status"] = Json(engine_->Snapshot());
              j["damage"] = Json(engine_->Night().Snapshot());
              return writeJSON(200, j);
            }});

  add(Route{.path = "/api/bind", .methods = Methods::kPost, .guarded = true, .bodyLimit = 64 * KiB,
            .waits = Waits::kRoomServer, .handle = [this](const Request& req) {
              Body b = Body::parse(req.body);
              std::string server, roomInput, pin;
              std::optional<bool> allTeams;
              b.text("serverUrl", server);
              b.text("roomInput", roomInput);
              b.text("pin", pin);
              b.optFlag("includeAllTeams", allTeams);
              if (b.failed()) return errorJSON(400, kBadBodyMessage);
              const auto bound = engine_->BindRoomOutcome(timeLimit(req, 8s), server, roomInput, pin, allTeams);
              if (!bound) return errorJSON(400, bound.error().message);
              const auto s = engine_->Snapshot();
              Json j = okObject();
              j["roomCode"] = s.RoomCode;
              j["roomName"] = s.RoomName;
              // The bind holds; only its file did not make it to the disk.
              if (!bound->saveError.empty()) j["saveError"] = bound->saveError;
              return writeJSON(200, j);
            }});

  // Not guarded as a whole: a room link leaves the offline checkout itself,
  // only a bare room binding is refused while it is shown.
  add(Route{.path = "/api/connect-uri", .methods = Methods::kPost, .bodyLimit = 64 * KiB, .waits = Waits::kRoomServer,
            .handle = [this](const Request& req) {
              Body b = Body::parse(req.body);
              std::string uri, server, roomInput, pin;
              bool showHud = false;
              b.text("uri", uri);
              b.text("serverUrl", server);
              b.text("roomInput", roomInput);
              b.text("pin", pin);
              b.flag("showHud", showHud);
              const Ctx limit = timeLimit(req, 8s);
              Status done;
              if (!text::isBlank(uri)) {
                done = engine_->ApplyURI(limit, uri);
              } else if (!text::isBlank(roomInput)) {
                if (auto refused = offlineReadOnlyGuard()) return *refused;
                done = engine_->BindRoom(limit, server, roomInput, pin, std::nullopt);
              }
              if (showHud) engine_->ShowHUD();
              if (!done) return errorJSON(400, done.error().message);
              return writeJSON(200, okObject());
            }});

  add(Route{.path = "/api/demo", .methods = Methods::kPost, .guarded = true, .waits = Waits::kRoomServer,
            .handle = [this](const Request& req) {
              auto demo = engine_->RunDemoSimulation(timeLimit(req, 20s), false);
              if (!demo) return errorJSON(400, demo.error().message);
              Json j = okObject();
              j["gameId"] = demo->GameID;
              return writeJSON(200, j);
            }});

  add(Route{.path = "/api/repush-last", .methods = Methods::kPost, .waits = Waits::kRoomServer,
            .handle = [this](const Request& req) {
              if (auto st = engine_->RepushLastIngest(timeLimit(req, 10s)); !st) return errorJSON(400, st.error().message);
              return writeJSON(200, okObject());
            }});
}

}  // namespace vt::api
