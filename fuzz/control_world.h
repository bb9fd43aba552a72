#pragma once
// The program's control API handler over one engine kept for the whole run,
// as the program keeps it. Every peer is on loopback and shut: the room
// server, the release server and the game's live data point at a port this
// process holds without listening, and the game client is never found.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/engine_routes.h"
#include "api/handler.h"
#include "cloud/room_client.h"
#include "engine/engine.h"
#include "fuzz_support.h"
#include "liveclient/client.h"
#include "updater/manager.h"

namespace {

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

}  // namespace
