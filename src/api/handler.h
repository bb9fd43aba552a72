// The control API's handler, independent of the HTTP server that carries
// it: requests in, answers out, with the host and origin guard in front of
// a path router. The server (server.h) reads a request's body only after
// the route's method check and read-only guard have passed, and never more
// than the route's byte limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ctx.h"
#include "common/tasks.h"
#include "common/json.h"

namespace vt::engine {
class Engine;
}
namespace vt::damage {
struct StateSnapshot;
}

namespace vt::api {

inline constexpr std::size_t KiB = 1024;
inline constexpr std::size_t kDefaultBodyLimit = 16 * KiB;

struct Request {
  std::string method;  // as sent, e.g. "GET"
  // Without the query; percent-decoded by the router before a route sees it.
  std::string path;
  std::string host;    // the Host header, as sent
  std::string origin;  // the Origin header, as sent
  std::string body;    // at most the route's limit
  bool bodyCut = false;  // the body was longer than the limit
  // When the request's head came in: every time limit counts from here, so
  // time spent waiting for a worker is part of it.
  std::chrono::steady_clock::time_point arrived = std::chrono::steady_clock::now();
};

struct Response {
  int status = 200;
  std::string contentType;
  std::string cacheControl;
  // The pages' Content-Security-Policy; empty for every other answer.
  std::string contentSecurityPolicy;
  std::string body;
  // Bytes shared by many answers (the cached damage state), written as they
  // stand and never copied; when set they are the body.
  std::shared_ptr<const std::string> sharedBody;
  [[nodiscard]] std::string_view bytes() const { return sharedBody ? std::string_view(*sharedBody) : body; }
  [[nodiscard]] bool hasBody() const { return !bytes().empty(); }
};

// One compact JSON value and a line feed, never cached.
[[nodiscard]] Response writeJSON(int status, const Json& value);
[[nodiscard]] Response errorJSON(int status, std::string_view message);

enum class Methods { kAny, kPost, kGet };

// Whether a route's handler may wait, and on what. The server's I/O threads
// only read, route and write: a handler that may wait runs on a worker of
// its kind and its answer is written back on its connection, so one slow
// peer never holds up a page, a ping or an event stream. Each peer has
// workers of its own, so a silent one never delays another.
enum class Waits {
  kNever,          // answers from memory: the pages, ping, the snapshots
  kDisk,           // reads or saves the program's files (every change of the night)
  kGameClient,     // the game client: its images, match history and imports
  kRoomServer,     // the room server: binding, pushes and the decisions that push
  kReleaseServer,  // the release server: the update check
  kPeer,           // anything else that waits for seconds: the desktop, the user
};
inline constexpr std::size_t kWaitKinds = 6;

// One registered path. The server runs the steps in this order: method
// check, read-only guard, body (bodyLimit bytes; 0 reads none), handler.
struct Route {
  std::string path;
  bool prefix = false;  // a path ending in "/" matches everything below it
  Methods methods = Methods::kAny;
  bool guarded = false;  // the offline read-only guard
  std::size_t bodyLimit = 0;
  bool headLikeGet = false;  // static pages answer HEAD without the body
  bool uiSeen = false;       // counts as a sign of a live page
  bool eventStream = false;  // the server streams change events instead
  // A route that does not say is taken to wait on a peer.
  Waits waits = Waits::kPeer;
  std::function<Response(const Request&)> handle;
};

// The path as routes see it: every %XX decoded once, except an encoded "/"
// ("%2F"), which stays as sent so that it never makes a new path segment.
// None when an escape is malformed.
[[nodiscard]] std::optional<std::string> decodePath(std::string_view raw);

struct HandlerOptions {
  // The process's stop signal: ends every event stream and every route's
  // time limit.
  Ctx serverCtx = Ctx::background();
  int port = 0;                   // the port the listener holds
  std::function<void()> stop;     // asks the process to stop
  std::function<void()> uiSeen;   // a control panel page is alive (may be empty)
  // Routes of other areas (engine, room, crew and update routes), registered
  // after the built-in ones; a path given twice keeps the first.
  std::vector<Route> extraRoutes;
};

// Accepts "127.0.0.1:<port>" and "localhost:<port>" (trimmed, any case).
[[nodiscard]] bool isAllowedLocalHost(std::string_view host, int port);
// Accepts an empty value and "http://127.0.0.1:<port>" or "http://localhost:<port>".
[[nodiscard]] bool isAllowedLocalOrigin(std::string_view origin, int port);

class Handler {
 public:
  Handler(std::shared_ptr<engine::Engine> engine, HandlerOptions opts);

  // The host and origin guard: an answer when the request is refused.
  [[nodiscard]] std::optional<Response> guard(const Request& head) const;
  // The route for a decoded path: exact paths first, then the longest
  // prefix, else the catch-all (which answers 404 for every path but "/").
  [[nodiscard]] const Route& route(std::string_view path) const;
  // Every registered path, in the order the router tries them.
  [[nodiscard]] std::vector<std::string> paths() const;
  // Method check and read-only guard: an answer when the request stops here.
  [[nodiscard]] std::optional<Response> precheck(const Route& r, const Request& head) const;

  // What the server does with a request's head, in order: the host and
  // origin guard, the path decoded in place, the route, its method check and
  // read-only guard. `answer` is set when the request stops there.
  struct Routed {
    const Route* route = nullptr;
    std::optional<Response> answer;
  };
  [[nodiscard]] Routed dispatch(Request& head) const;

  [[nodiscard]] engine::Engine& engine() const { return *engine_; }
  [[nodiscard]] const std::shared_ptr<engine::Engine>& enginePtr() const { return engine_; }
  [[nodiscard]] const HandlerOptions& options() const { return opts_; }

  // Runs a whole request through dispatch and handler on the calling
  // thread (the body is taken as read); what the server does, for routes of
  // any kind but the event stream. The answer's bytes are in `body`.
  [[nodiscard]] Response serve(Request req) const;

  // The damage state as an answer. GET state is the hottest route (every
  // page after every change): its bytes are the damage engine's text of its
  // snapshot, encoded when the change was made, and shared by every answer.
  [[nodiscard]] Response damageState() const;

  // A route's time limit: ends `limit` after the request arrived or when the
  // process stops, whichever comes first, and never with the request's
  // connection. A request that waited past it for a worker finds it over.
  [[nodiscard]] Ctx timeLimit(const Request& req, std::chrono::milliseconds limit) const {
    return Ctx::child(opts_.serverCtx, req.arrived + limit - std::chrono::steady_clock::now());
  }

  // Asked by the guarded routes at every call.
  [[nodiscard]] std::optional<Response> offlineReadOnlyGuard() const;

 private:
  void add(Route r);
  void addStaticRoutes();
  void addDamageRoutes();
  // The client's images, recent matches, pulls, updates and the rest of
  // the engine's commands (engine_routes.cpp).
  void addEngineRoutes();
  void addCrewRoutes();  // crew_routes.cpp
  void addRoomRoutes();  // room_routes.cpp

  std::shared_ptr<engine::Engine> engine_;
  HandlerOptions opts_;
  // The state answer's bytes for the damage engine's newest text.
  struct StateCache {
    std::mutex mu;
    std::shared_ptr<const std::string> json;  // held, so never mistaken for a newer one
    std::string instance;
    std::uint64_t rev = 0;
    std::shared_ptr<const std::string> body;
  };
  mutable StateCache stateCache_;
  std::vector<Route> routes_;
  Route notFound_;
  // Work a route starts and does not wait for; joined before the rest goes.
  TaskGroup tasks_;
};

// The pages built into the program.
[[nodiscard]] std::string_view embeddedFile(std::string_view name);

inline constexpr std::string_view kPageType = "text/html; charset=utf-8";
// The pages load nothing but the program's own origin; their one script and
// style sheet are inline, and the client art is shown through a blob address.
inline constexpr std::string_view kPagePolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' blob: data:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'none'";

inline constexpr const char* kReadOnlyMessage =
    "当前处于「离线清分」只读模式，如需修改请先重新打开客户端或退出离线清分";
inline constexpr const char* kBadBodyMessage = "无效的请求体";

}  // namespace vt::api
