// The engine's own routes beside the damage routes: the client's images,
// the HUD switch, the recent matches with pull and table import, the
// elevated restart, the scheme registration, the self-update, the
// disclaimer and the notices of data files set aside.

#include "api/engine_routes.h"

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "api/answers.h"
#include "api/body.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/engine.h"
#include "engine/recent/recent.h"
#include "engine/workspaces/night.h"

namespace vt::api {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Registers the engine's routes on the handler and builds two more, elevate and register-protocol,
// around callbacks given at start-up. Image routes answer with a bare status or the picture's
// bytes, the others with JSON. Handlers that wait on the game client or the release server pass
// the engine a time limit made from the request. The elevated restart has a fixed order: read the
// current state, build the arguments, launch, and only then schedule the stop of this process.
Response bare(int status) {
  Response r;
  r.status = status;
  return r;
}

// Sets no status, so the Response default stands for success. The cache rule comes from the caller
// because icons and the backdrop need opposite ones.
Response image(const lcu::Binary& img, const char* cacheControl) {
  Response r;
  r.contentType = img.contentType;
  r.cacheControl = cacheControl;
  r.body = img.bytes;
  return r;
}

// A decimal integer above 0, else none.
std::optional<std::int64_t> positiveID(std::string_view text) {
  const std::string_view t = text::trimView(text);
  std::int64_t v = 0;
  // from_chars stops at the first character that doesn't fit, so success alone is not enough and
  // `end` must reach the end of the text. "1e3" stops at the e and is refused, "-1" parses but is
  // not above 0, " 7 " is trimmed to 7, and a number too large for 64 bits sets ec.
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v <= 0) return std::nullopt;
  return v;
}

// The image routes check the method themselves, since the handler's own 405 has a JSON body and
// theirs must be empty.
bool getOrHead(const Request& req) { return req.method == "GET" || req.method == "HEAD"; }

Json updateJson(const engine::UpdateSnapshot& u) { return updater::toJson(u); }

// Runs `fn` after `delay` on a task of its own, so the answer leaves first.
void later(const std::shared_ptr<TaskGroup>& tasks, std::chrono::milliseconds delay, std::function<void()> fn) {
  // The task owns `fn`, because the request that asked for it is finished before it runs.
  tasks->spawn("delayed-stop", [delay, fn = std::move(fn)](std::stop_token st) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // Nothing notifies cv, and the false predicate makes it sleep on after a spurious wake-up. The
    // wait ends when the delay is over or when the task group asks for a stop, and fn runs in both
    // cases, so an early stop of the group shortens the wait but doesn't lose the call.
    cv.wait_for(lock, st, delay, [] { return false; });
    fn();
  });
}

}  // namespace

void Handler::addEngineRoutes() {
  // Images: bare answers only, never a JSON body.
  add(Route{.path = "/api/lcu-asset/backdrop", .headLikeGet = true, .waits = Waits::kGameClient,
            .handle = [this](const Request& req) {
              if (!getOrHead(req)) return bare(405);
              auto img = engine_->FetchLCUBackdrop(timeLimit(req, seconds(4)));
              // A failed fetch and an empty picture look the same to the page: 204, nothing to
              // show. The icon routes use 404 for this.
              if (!img || img->bytes.empty()) return bare(204);
              // The path is the same whatever picture the client's profile has, so a stored copy
              // could outlive a change. An icon's path holds its id and may be cached for half an
              // hour.
              return image(*img, "private, no-store, no-cache");
            }});
  // Both icon routes differ only in prefix and fetch. The prefix serves twice, as the route's path
  // and as the length to cut off before the id, so the two can't drift apart.
  auto icon = [this](std::string prefix, auto fetch) {
    add(Route{.path = prefix, .headLikeGet = true, .waits = Waits::kGameClient,
              .handle = [this, prefix, fetch](const Request& req) {
                if (!getOrHead(req)) return bare(405);
                // Relies on req.path starting with the prefix. "/api/lcu-asset/profile-icon/7"
                // leaves "7"; the bare prefix leaves an empty text, which positiveID refuses with
                // 400 before the client is asked.
                const auto id = positiveID(std::string_view(req.path).substr(prefix.size()));
                if (!id) return bare(400);
                auto img = fetch(*engine_, timeLimit(req, seconds(4)), *id);
                if (!img || img->bytes.empty()) return bare(404);
                return image(*img, "public, max-age=1800");
              }});
  };
  icon("/api/lcu-asset/profile-icon/",
       [](engine::Engine& e, const Ctx& c, std::int64_t id) { return e.FetchLCUProfileIcon(c, id); });
  icon("/api/lcu-asset/champion-icon/",
       [](engine::Engine& e, const Ctx& c, std::int64_t id) { return e.FetchLCUChampionIcon(c, id); });

  add(Route{.path = "/api/hud/toggle", .methods = Methods::kPost, .waits = Waits::kNever,
            .handle = [this](const Request&) {
              const bool visible = engine_->ToggleHUD();
              return writeJSON(200, Json{{"ok", true}, {"visible", visible}});
            }});

  add(Route{.path = "/api/recent-matches", .methods = Methods::kGet, .waits = Waits::kGameClient,
            .handle = [this](const Request& req) {
              auto got = engine_->ListRecentMatches(timeLimit(req, seconds(10)));
              if (!got) return errorJSON(400, got.error().message);
              return writeJSON(200, Json(*got));
            }});

  add(Route{.path = "/api/import-table", .methods = Methods::kPost, .guarded = true, .bodyLimit = 32 * KiB,
            .waits = Waits::kGameClient, .handle = [this](const Request& req) {
              Body b = Body::parse(req.body);
              std::vector<std::string> ids;
              bool archiveFirst = false;
              std::string mode;
              b.textList("gameIds", ids);
              b.flag("archiveCurrentFirst", archiveFirst);
              b.text("mode", mode);
              // Strict: an empty body or a gameIds that is not a list ends here, before anything
              // is imported or archived.
              if (b.failed()) return errorJSON(400, kBadBodyMessage);
              auto got = engine_->ImportTable(timeLimit(req, seconds(35)), ids, archiveFirst, mode);
              if (!got) return errorJSON(400, got.error().message);
              return writeJSON(200, Json(*got));
            }});

  add(Route{.path = "/api/pull-latest", .methods = Methods::kPost, .guarded = true, .bodyLimit = kDefaultBodyLimit,
            .waits = Waits::kGameClient, .handle = [this](const Request& req) {
              Body b = Body::parse(req.body);  // lenient: the id is optional
              std::string gameID;
              b.text("gameId", gameID);
              const Ctx limit = timeLimit(req, seconds(12));
              // A blank id means the latest match. b.failed() is not asked, so {"gameId":5} leaves
              // the id blank and pulls the latest too.
              auto got = text::isBlank(gameID) ? engine_->PullLatestMatch(limit)
                                               : engine_->PullMatchByID(limit, gameID);
              if (!got) return errorJSON(400, got.error().message);
              Json j = Json::object();
              j["ok"] = true;
              j["gameId"] = got->GameID;
              j["queueName"] = got->QueueName;
              j["playerCount"] = got->Players.size();
              j["matchOutcome"] = got->MatchOutcome;
              // Taken after the pull, so the page gets the resulting damage state without a second
              // request.
              j["damage"] = engine_->Night().Snapshot();
              return writeJSON(200, j);
            }});

  add(Route{.path = "/api/update/status", .methods = Methods::kGet, .waits = Waits::kNever,
            .handle = [this](const Request&) {
              return writeJSON(200, updateJson(engine_->Updater().Snapshot()));
            }});
  add(Route{.path = "/api/update/check", .methods = Methods::kPost, .waits = Waits::kReleaseServer,
            .handle = [this](const Request& req) {
              // The answer is 200 whatever the check found; its result has to be read from the
              // update state.
              const auto u = engine_->Updater().CheckNow(engine::updateRequestContext(timeLimit(req, seconds(25))));
              return writeJSON(200, updateJson(u));
            }});
  add(Route{.path = "/api/update/apply", .methods = Methods::kPost, .bodyLimit = 8 * KiB, .waits = Waits::kDisk,
            .handle = [this](const Request& req) {
              Body b = Body::parse(req.body);  // lenient
              bool reopen = false;
              b.flag("reopenWindow", reopen);
              // StartApply gives the update state in either case. On a refusal it is sent beside
              // the error, so the page can show both from one answer.
              auto [u, err] = engine_->Updater().StartApply(reopen);
              if (err) {
                Json j = Json::object();
                j["error"] = err->message;
                j["update"] = updateJson(u);
                return writeJSON(400, j);
              }
              return writeJSON(200, updateJson(u));
            }});
  add(Route{.path = "/api/update/prefs", .methods = Methods::kPost, .bodyLimit = kDefaultBodyLimit,
            .waits = Waits::kDisk, .handle = [this](const Request& req) {
              Body b = Body::parse(req.body);
              // An absent preference stays empty and is left as it was, so a page may send just
              // the one that changed.
              std::optional<bool> autoCheck, autoInstall;
              std::optional<std::string> skipped;
              bool ack = false;
              b.optFlag("autoCheck", autoCheck);
              b.optFlag("autoInstall", autoInstall);
              b.optText("skippedVersion", skipped);
              b.flag("ackJustUpdated", ack);
              if (b.failed()) return errorJSON(400, kBadBodyMessage);
              auto& upd = engine_->Updater();
              auto [u, saved] = upd.SetPrefs(autoCheck, autoInstall, skipped);
              // Comes after SetPrefs and replaces u, so the answer shows the later state. `saved`
              // still tells how SetPrefs fared.
              if (ack) u = upd.AckJustUpdated();
              // Only a request that turns autoInstall on starts an attempt; leaving it out or
              // sending false doesn't.
              if (autoInstall.value_or(false)) {
                // Runs as a task so the answer needn't wait for it, with its own copy of the
                // engine pointer instead of `this`.
                tasks_.spawn("auto-install", [eng = engine_](std::stop_token) { eng->Updater().TryAutoInstallIfIdle(); });
              }
              return withSaveError(updateJson(u), saved);
            }});

  add(Route{.path = "/api/disclaimer/accept", .methods = Methods::kPost, .bodyLimit = 4 * KiB, .waits = Waits::kDisk,
            .handle = [this](const Request& req) {
              Body b = Body::parse(req.body);  // lenient
              std::string version;
              b.text("version", version);
              // An acceptance the settings file does not hold is not taken;
              // the answer says why beside the status.
              const Status saved = engine_->AcceptDisclaimer(version);
              return withSaveError(Json(engine_->Snapshot()), saved, "免责声明的确认未能保存到设置文件：");
            }});

  // The notice of a data file moved aside, once the user has read it; an
  // id no notice has (another page dismissed it) changes nothing.
  add(Route{.path = "/api/data-files/dismiss", .methods = Methods::kPost, .bodyLimit = 4 * KiB,
            .waits = Waits::kNever, .handle = [this](const Request& req) {
              Body b = Body::parse(req.body);
              std::string id;
              b.text("id", id);
              if (b.failed()) return errorJSON(400, kBadBodyMessage);
              (void)engine_->DismissSetAsideFile(id);
              return writeJSON(200, Json(engine_->Snapshot()));
            }});
}

std::vector<std::string> buildElevateArgs(int port, const std::vector<std::string>& carriedFlags,
                                          const std::string& serverURL, const std::string& roomCode,
                                          const std::string& accountMode, bool hudVisible) {
  std::vector<std::string> args{"--relaunch", "--port", std::to_string(port)};
  args.insert(args.end(), carriedFlags.begin(), carriedFlags.end());
  if (!serverURL.empty()) {
    args.emplace_back("--server");
    args.push_back(serverURL);
  }
  // An account workspace brings its own room back by itself.
  if (!roomCode.empty() && accountMode == "manual") {
    args.emplace_back("--room");
    args.push_back(roomCode);
  }
  if (hudVisible) args.emplace_back("--hud");
  return args;
}

// The options move into the handler, so the route keeps the callbacks and the task group for as
// long as it exists.
Route elevateRoute(ElevateRouteOptions opts) {
  // The system's consent prompt waits on the user.
  return Route{.path = "/api/elevate", .methods = Methods::kPost, .waits = Waits::kPeer,
               .handle = [o = std::move(opts)](const Request&) {
                 // Read when the request comes, so the new instance gets the room, server and HUD
                 // as they are now and not as they were at start-up.
                 const engine::Snapshot s = o.engine->Snapshot();
                 const auto args = buildElevateArgs(o.boundPort(), o.carriedFlags, s.ServerURL, s.RoomCode,
                                                    s.Account.Mode, s.HUDVisible);
                 // If the launch fails or the user refuses, the route returns here and no stop is
                 // scheduled: this process keeps running.
                 if (auto st = o.relaunchElevated(args); !st) return errorJSON(400, st.error().message);
                 // Must follow the successful launch. The delay gives the answer below time to
                 // reach the page before the process ends.
                 later(o.tasks, o.stopDelay, o.stop);
                 return writeJSON(200, Json{{"ok", true}});
               }};
}

Route registerProtocolRoute(std::shared_ptr<engine::Engine> engine, std::function<Status()> registerProtocol) {
  return Route{.path = "/api/register-protocol",
               .methods = Methods::kPost,
               .waits = Waits::kDisk,
               .handle = [engine = std::move(engine), reg = std::move(registerProtocol)](const Request&) {
                 if (auto st = reg(); !st) return errorJSON(500, st.error().message);
                 // Set only after the registration has succeeded, so the snapshot never shows a
                 // scheme that failed to register through this route.
                 engine->SetProtocolRegistered(true);
                 return writeJSON(200, Json{{"ok", true}});
               }};
}

}  // namespace vt::api
