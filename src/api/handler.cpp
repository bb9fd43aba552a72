/*
 * Turns a request into a response without touching a socket. The constructor fills a route table
 * that the const methods afterwards only read, so the references and pointers handed out by route
 * and dispatch stay valid as long as the Handler does. A request goes through the host and origin
 * guard, has its path decoded in place, is matched to a route and passes that route's precheck.
 * The first step that objects supplies the answer, and the route's own function runs only when
 * none did. Several route functions capture the Handler, so they must not outlive it.
 */
#include "api/handler.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "common/version.h"
#include "engine/engine.h"
#include "platform/process.h"

namespace vt::api {

Response writeJSON(int status, const Json& value) {
  Response r;
  r.status = status;
  r.contentType = "application/json; charset=utf-8";
  r.cacheControl = "no-store";
  r.body = dumpCompact(value);
  r.body += '\n';
  return r;
}

Response errorJSON(int status, std::string_view message) {
  Json j = Json::object();
  j["error"] = std::string(message);
  return writeJSON(status, j);
}

namespace {

// Only the value is lowercased, so both prefixes must be passed in lower case. The whole text has
// to match: with port 8080, "LOCALHOST:8080" is 10 + 4 characters and passes, while
// "localhost:80801" already fails on its length.
bool matchesLoopback(std::string_view value, std::string_view prefixA, std::string_view prefixB, int port) {
  const std::string v = text::toLower(text::trimView(value));
  const std::string portText = std::to_string(port);
  for (std::string_view prefix : {prefixA, prefixB}) {
    if (v.size() == prefix.size() + portText.size() && std::string_view(v).starts_with(prefix) &&
        std::string_view(v).substr(prefix.size()) == portText) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> decodePath(std::string_view raw) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    // Both hex digits must be present: "%4" at the end of the path is malformed, while "%41" as
    // the last three characters still passes.
    if (i + 2 >= raw.size()) return std::nullopt;
    const int hi = hex(raw[i + 1]), lo = hex(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const char c = static_cast<char>(hi * 16 + lo);
    if (c == '/') {
      // Copies the escape from the input, so "%2f" keeps its lower-case digit.
      out.append(raw.substr(i, 3));
    } else {
      out += c;
    }
    // Skips the two digits; the loop's own step skips the "%". A decoded "%" is therefore not read
    // again: "%2525" becomes "%25".
    i += 2;
  }
  return out;
}

bool isAllowedLocalHost(std::string_view host, int port) {
  return matchesLoopback(host, "127.0.0.1:", "localhost:", port);
}

bool isAllowedLocalOrigin(std::string_view origin, int port) {
  if (text::isBlank(origin)) return true;
  return matchesLoopback(origin, "http://127.0.0.1:", "http://localhost:", port);
}

// Built-in routes go in before extraRoutes because add keeps the first route for a path. notFound_
// stays outside routes_, so paths() doesn't list it.
Handler::Handler(std::shared_ptr<engine::Engine> engine, HandlerOptions opts)
    : engine_(std::move(engine)), opts_(std::move(opts)) {
  notFound_.path = "";
  notFound_.headLikeGet = true;
  notFound_.waits = Waits::kNever;
  notFound_.handle = [](const Request&) {
    Response r;
    r.status = 404;
    r.contentType = "text/plain; charset=utf-8";
    r.body = "404 page not found\n";
    return r;
  };
  addStaticRoutes();
  addDamageRoutes();
  addEngineRoutes();
  addCrewRoutes();
  addRoomRoutes();
  for (auto& r : opts_.extraRoutes) add(std::move(r));
  opts_.extraRoutes.clear();
}

// The prefix flag is worked out here, whatever the caller set. "/" is kept exact, since as a
// prefix it would match every path and notFound_ would never be reached.
void Handler::add(Route r) {
  r.prefix = r.path.ends_with('/') && r.path != "/";
  for (const auto& have : routes_) {
    if (have.path == r.path) return;
  }
  routes_.push_back(std::move(r));
}

std::optional<Response> Handler::guard(const Request& head) const {
  if (!head.host.empty() && !isAllowedLocalHost(head.host, opts_.port)) {
    return errorJSON(403, "forbidden host");
  }
  // GET and HEAD skip the origin check but not the host check above.
  if (head.method != "GET" && head.method != "HEAD" && !head.origin.empty() &&
      !isAllowedLocalOrigin(head.origin, opts_.port)) {
    return errorJSON(403, "cross-origin request blocked");
  }
  return std::nullopt;
}

const Route& Handler::route(std::string_view path) const {
  const Route* best = nullptr;
  for (const auto& r : routes_) {
    if (!r.prefix && r.path == path) return r;
    // No early return here, because a later route may be exact or have a longer prefix: "/a/b/c"
    // goes to "/a/b/" even when "/a/" was registered first.
    if (r.prefix && path.starts_with(r.path) && (best == nullptr || r.path.size() > best->path.size())) best = &r;
  }
  return best != nullptr ? *best : notFound_;
}

std::vector<std::string> Handler::paths() const {
  std::vector<std::string> out;
  out.reserve(routes_.size());
  for (const auto& r : routes_) out.push_back(r.path);
  return out;
}

std::optional<Response> Handler::offlineReadOnlyGuard() const {
  if (engine_->IsOfflineCheckoutReadOnly()) return errorJSON(409, kReadOnlyMessage);
  return std::nullopt;
}

std::optional<Response> Handler::precheck(const Route& r, const Request& head) const {
  // Runs before the method check, so a request answered with 405 still counts as a sign of a live
  // page.
  if (r.uiSeen && opts_.uiSeen) opts_.uiSeen();
  const bool ok = r.methods == Methods::kAny || (r.methods == Methods::kPost && head.method == "POST") ||
                  (r.methods == Methods::kGet && head.method == "GET");
  if (!ok) return errorJSON(405, "method not allowed");
  if (r.guarded) return offlineReadOnlyGuard();
  return std::nullopt;
}

// When the guard or the decoding stops the request, route is still null; when precheck stops it,
// route is set. Callers must look at answer before they use route.
Handler::Routed Handler::dispatch(Request& head) const {
  Routed out;
  if ((out.answer = guard(head))) return out;
  auto decoded = decodePath(head.path);
  if (!decoded) {
    Response r;
    r.status = 400;
    r.contentType = "text/plain; charset=utf-8";
    r.body = "400 Bad Request: invalid URL escape\n";
    out.answer = std::move(r);
    return out;
  }
  head.path = std::move(*decoded);
  out.route = &route(head.path);
  out.answer = precheck(*out.route, head);
  return out;
}

Response Handler::serve(Request req) const {
  Routed routed = dispatch(req);
  Response r = routed.answer ? std::move(*routed.answer) : routed.route->handle(req);
  // Copies the shared bytes, which other answers may hold too, so that callers can read body
  // whatever kind of route answered.
  if (r.sharedBody) {
    r.body = *r.sharedBody;
    r.sharedBody.reset();
  }
  return r;
}

void Handler::addStaticRoutes() {
  // The returned function keeps only a view and pointers, so file, type and cache must outlive the
  // routes, as string literals do.
  auto page = [](std::string_view file, const char* type, const char* cache) {
    return [file, type, cache](const Request&) {
      Response r;
      r.contentType = type;
      r.cacheControl = cache;
      r.body = std::string(embeddedFile(file));
      // The string_view makes this compare characters; two const char pointers would compare
      // addresses.
      if (type == std::string_view(kPageType)) r.contentSecurityPolicy = std::string(kPagePolicy);
      return r;
    };
  };
  add(Route{.path = "/", .headLikeGet = true, .uiSeen = true, .waits = Waits::kNever,
            .handle = page("index.html", kPageType.data(), "no-store")});
  add(Route{.path = "/favicon.png", .headLikeGet = true, .waits = Waits::kNever,
            .handle = page("favicon.png", "image/png", "public, max-age=86400")});
  add(Route{.path = "/hud", .headLikeGet = true, .waits = Waits::kNever,
            .handle = page("hud.html", kPageType.data(), "no-store")});
  add(Route{.path = "/api/ping", .headLikeGet = true, .waits = Waits::kNever, .handle = [](const Request&) {
              Json j = Json::object();
              j["ok"] = true;
              j["app"] = std::string(kProductName);
              j["pid"] = platform::processID();
              j["version"] = std::string(kVersion);
              return writeJSON(200, j);
            }});
  add(Route{.path = "/api/status", .headLikeGet = true, .uiSeen = true, .waits = Waits::kNever,
            .handle = [this](const Request&) { return writeJSON(200, Json(engine_->Snapshot())); }});
  // The handler runs only when a caller such as serve ignores eventStream.
  add(Route{.path = "/api/events", .uiSeen = true, .eventStream = true, .waits = Waits::kNever,
            .handle = [](const Request&) { return errorJSON(500, "streaming unsupported"); }});
}

}  // namespace vt::api
