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

bool isAllowedLocalHost(std::string_view host, int port) {
  return matchesLoopback(host, "127.0.0.1:", "localhost:", port);
}

bool isAllowedLocalOrigin(std::string_view origin, int port) {
  if (text::isBlank(origin)) return true;
  return matchesLoopback(origin, "http://127.0.0.1:", "http://localhost:", port);
}

Handler::Handler(std::shared_ptr<engine::Engine> engine, HandlerOptions opts)
    : engine_(std::move(engine)), opts_(std::move(opts)) {
  notFound_.path = "";
  notFound_.headLikeGet = true;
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
  if (r.uiSeen && opts_.uiSeen) opts_.uiSeen();
  const bool ok = r.methods == Methods::kAny || (r.methods == Methods::kPost && head.method == "POST") ||
                  (r.methods == Methods::kGet && head.method == "GET");
  if (!ok) return errorJSON(405, "method not allowed");
  if (r.guarded) return offlineReadOnlyGuard();
  return std::nullopt;
}

Response Handler::serve(const Request& req) const {
  if (auto refused = guard(req)) return *refused;
  const Route& r = route(req.path);
  if (auto stop = precheck(r, req)) return *stop;
  return r.handle(req);
}

void Handler::addStaticRoutes() {
  auto page = [](std::string_view file, const char* type, const char* cache) {
    return [file, type, cache](const Request&) {
      Response r;
      r.contentType = type;
      r.cacheControl = cache;
      r.body = std::string(embeddedFile(file));
      if (type == std::string_view(kPageType)) r.contentSecurityPolicy = std::string(kPagePolicy);
      return r;
    };
  };
  add(Route{.path = "/", .headLikeGet = true, .uiSeen = true,
            .handle = page("index.html", kPageType.data(), "no-store")});
  add(Route{.path = "/favicon.png", .headLikeGet = true,
            .handle = page("favicon.png", "image/png", "public, max-age=86400")});
  add(Route{.path = "/hud", .headLikeGet = true,
            .handle = page("hud.html", kPageType.data(), "no-store")});
  add(Route{.path = "/api/ping", .headLikeGet = true, .handle = [](const Request&) {
              Json j = Json::object();
              j["ok"] = true;
              j["app"] = std::string(kProductName);
              j["pid"] = platform::processID();
              j["version"] = std::string(kVersion);
              return writeJSON(200, j);
            }});
  add(Route{.path = "/api/status", .headLikeGet = true, .uiSeen = true,
            .handle = [this](const Request&) { return writeJSON(200, Json(engine_->Snapshot())); }});
  add(Route{.path = "/api/events", .uiSeen = true, .eventStream = true,
            .handle = [](const Request&) { return errorJSON(500, "streaming unsupported"); }});
}

}  // namespace vt::api
