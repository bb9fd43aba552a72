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
// is the user's own choice, so the program may dial it; this program makes
// sure it cannot leave the machine: connect() and getaddrinfo() below refuse
// every address and name but loopback ones.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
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
#include "damage/engine.h"
#include "engine/engine.h"
#include "data_files.h"
#include "fuzz_support.h"
#include "liveclient/client.h"
#include "platform/files.h"
#include "updater/manager.h"

namespace {

bool isLoopbackAddress(const sockaddr* addr, socklen_t len) {
  if (addr == nullptr) return false;
  if (addr->sa_family == AF_UNIX) return true;  // not the network
  if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
    return false;
  }
  return false;
}

bool isLoopbackName(const char* node) {
  if (node == nullptr) return true;
  const std::string_view n(node);
  if (n == "localhost" || n == "::1") return true;
  in_addr v4{};
  return inet_pton(AF_INET, node, &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* addr, socklen_t len) {
  using Fn = int (*)(int, const sockaddr*, socklen_t);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "connect"));
  if (!isLoopbackAddress(addr, len)) {
    errno = ENETUNREACH;
    return -1;
  }
  return real(fd, addr, len);
}

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  using Fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (!isLoopbackName(node)) return EAI_NONAME;
  return real(node, service, hints, res);
}

namespace {

using vt::Json;

// A loopback port held without listening: every connection to it is refused
// at once, and nobody else can take it while the run lasts.
class ShutPort {
 public:
  ShutPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    socklen_t len = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) std::abort();
    port_ = ntohs(a.sin_port);
  }
  ~ShutPort() { ::close(fd_); }
  ShutPort(const ShutPort&) = delete;
  ShutPort& operator=(const ShutPort&) = delete;
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The handler's own port; nothing listens on it, it is only compared.
constexpr int kPort = 24680;

struct World {
  vt::fuzz::ScratchDir dir;
  ShutPort shut;
  std::shared_ptr<vt::engine::Engine> engine;
  std::shared_ptr<vt::TaskGroup> tasks = std::make_shared<vt::TaskGroup>();
  std::unique_ptr<vt::api::Handler> handler;
  std::vector<std::string> paths;

  World() {
    vt::engine::EngineOptions eo;
    eo.DataDir = dir.path().string();
    vt::cloud::Client::Options co;
    co.proxy = [](std::string_view) { return vt::cloud::ProxyChoice{}; };
    eo.CloudClient = std::make_shared<vt::cloud::Client>(co);
    if (auto live = vt::liveclient::NewClient(shut.origin())) {
      eo.LiveClient = std::make_shared<const vt::liveclient::Client>(*live);
    }
    // The game client is not running.
    eo.DiscoverOpts.CandidatePaths = std::vector<std::string>{};
    eo.DiscoverOpts.DiscoverDirs = [] { return std::vector<std::string>{}; };
    eo.DiscoverOpts.FindProcess = [] { return vt::lcu::ProcessInfo{}; };
    eo.DiscoverOpts.QueryCmdLine = [] { return std::string(); };
    eo.DiscoverOpts.IsElevatedFn = [] { return false; };
    eo.ServerURL = shut.origin();
    eo.UpdateURL = shut.origin();
    eo.DisableAutoUpdate = true;
    eo.ProtocolRegistered = [] { return false; };
    eo.PushLiveTelemetry = [](const vt::Ctx&, const std::string&, const std::string&, const std::string&,
                              const vt::LiveTelemetryPayload&) { return vt::Status{}; };
    const std::string shutOrigin = shut.origin();
    eo.ConfigureUpdater = [shutOrigin](vt::updater::ManagerOptions& mo) {
      vt::updater::ReleaseSources s;
      s.officialBaseURL = shutOrigin;
      s.githubAPIBase = shutOrigin;
      s.githubRepo = "o/r";
      s.githubMirrorPrefixes = {""};
      s.trustedHosts = {"127.0.0.1"};
      mo.sources = s;
      mo.proxy = [](const std::string&) { return std::string(); };
      mo.onRelaunch = [](const std::string&, bool) { return vt::Status(vt::fail("no relaunch here")); };
      mo.onShutdown = [] {};
      mo.sleep = [](std::chrono::milliseconds) {};
    };
    engine = vt::engine::Engine::New(std::move(eo));

    vt::api::HandlerOptions ho;
    ho.port = kPort;
    ho.stop = [] {};
    // The program's extra engine routes, with the parts that would act on
    // the machine (relaunch, scheme registration) made harmless.
    ho.extraRoutes.push_back(vt::api::elevateRoute({.engine = engine,
                                                    .boundPort = [] { return kPort; },
                                                    .carriedFlags = {},
                                                    .relaunchElevated =
                                                        [](const std::vector<std::string>&) {
                                                          return vt::Status(vt::fail("no relaunch here"));
                                                        },
                                                    .stop = [] {},
                                                    .tasks = tasks,
                                                    .stopDelay = std::chrono::milliseconds(0)}));
    ho.extraRoutes.push_back(vt::api::registerProtocolRoute(engine, [] { return vt::Status{}; }));
    handler = std::make_unique<vt::api::Handler>(engine, std::move(ho));
    paths = handler->paths();
  }
};

World& world() {
  static World w;
  return w;
}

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
  f.damageRev = w.engine->DamageShared()->Rev();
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
