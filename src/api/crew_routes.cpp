// The solo guard and the crew decisions: the solo-game switch, the
// suspected-crew confirmation, and the solo-skip notice and acceptance.

#include <chrono>
#include <string>

#include "api/answers.h"
#include "api/body.h"
#include "api/handler.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/engine.h"
#include "engine/workspaces/night.h"

namespace vt::api {
namespace {

// Passed through timeLimit to the two engine calls that settle a held or skipped game.
constexpr std::chrono::seconds kDecisionLimit{10};
constexpr const char* kBadAction = "action 必须为 accept 或 ignore";

}  // namespace

// Registers four POST routes, each a thin layer over one engine call. The local helpers are
// captured by value because the handlers run long after this function has returned. Both decision
// routes build their answer only after the engine call has succeeded, so the snapshots in it show
// the decision's effect.
void Handler::addCrewRoutes() {
  auto status = [this] { return Json(engine_->Snapshot()); };
  // What a decision answers: the engine's status and the damage state after it.
  auto decided = [this, status] {
    Json j = Json::object();
    j["ok"] = true;
    j["status"] = status();
    j["damage"] = Json(engine_->Night().Snapshot());
    return writeJSON(200, j);
  };

  add(Route{.path = "/api/prefs/solo-guard", .methods = Methods::kPost, .bodyLimit = 8 * KiB, .waits = Waits::kDisk,
            .handle = [this, status](const Request& req) {
              Body b = Body::parse(req.body);
              // A missing or null switch means off: "{}" turns it off, whereas an empty body is
              // refused as not JSON.
              bool on = false;
              b.flag("autoRecordSolo", on);
              if (b.failed()) return errorJSON(400, kBadBodyMessage);
              // The switch holds in memory either way; a failed write says so.
              return withSaveError(status(), engine_->SetAutoRecordSolo(on));
            }});

  // Being guarded, this route answers 409 while the workspace is offline, before the decision
  // reaches the engine. The solo-guard switch and the notice dismissal carry no guard and keep
  // working then.
  add(Route{.path = "/api/crew/confirm", .methods = Methods::kPost, .guarded = true, .bodyLimit = kDefaultBodyLimit,
            .waits = Waits::kRoomServer, .handle = [this, decided](const Request& req) {
              Body b = Body::parse(req.body);
              std::string gameID, action;
              b.text("gameId", gameID);
              b.text("action", action);
              // One test after both reads covers a body that did not parse as well as a wrongly
              // typed field.
              if (b.failed()) return errorJSON(400, kBadBodyMessage);
              // Case and outer blanks are dropped before the comparison, so " ACCEPT " counts as
              // accept.
              action = text::lowerTrim(action);
              if (action != "accept" && action != "ignore") return errorJSON(400, kBadAction);
              // A missing gameId goes to the engine as an empty string; it is not refused here.
              // When nothing is waiting for a decision, the engine's own message becomes the 400
              // answer.
              auto got = engine_->ResolvePendingCrewConfirm(timeLimit(req, kDecisionLimit), gameID, action == "accept");
              if (!got) return errorJSON(400, got.error().message);
              return decided();
            }});

  add(Route{.path = "/api/crew/dismiss-solo-notice", .methods = Methods::kPost, .waits = Waits::kNever,
            .handle = [this, status](const Request&) {
              // The request is not looked at, so an empty body is fine.
              engine_->DismissSoloSkipNotice();
              return writeJSON(200, status());
            }});

  add(Route{.path = "/api/crew/accept-solo", .methods = Methods::kPost, .guarded = true,
            .bodyLimit = kDefaultBodyLimit, .waits = Waits::kRoomServer, .handle = [this, decided](const Request& req) {
              // The failed flag is deliberately not tested: broken JSON or a numeric gameId leaves
              // the id empty, and the engine still decides what to answer.
              Body b = Body::parse(req.body);  // lenient: what could be read
              std::string gameID;
              b.text("gameId", gameID);
              auto got = engine_->AcceptLastSoloSkip(timeLimit(req, kDecisionLimit), gameID);
              if (!got) return errorJSON(400, got.error().message);
              return decided();
            }});
}

}  // namespace vt::api
