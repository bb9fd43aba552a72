// The loopback HTTP server that carries the control API: Boost.Beast on
// Asio, 127.0.0.1 only, keep-alive, one event-stream writer per open page.
//
//   auto server = api::Server::Listen(engine, {.port = 24680, ...});
//   server->Serve();            // returns at once; threads of its own
//   ...
//   server->Shutdown(2s);       // streams end, requests finish, threads joined
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "api/handler.h"
#include "common/ctx.h"
#include "common/error.h"

namespace vt::api {

struct ServerOptions {
  int port = 24680;  // 0: any free port
  // The process's stop signal (the server context): ends every event stream.
  Ctx serverCtx = Ctx::background();
  std::function<void()> stop;
  std::function<void()> uiSeen;
  // The event stream's keep-alive period and coalescing wait.
  std::chrono::milliseconds pingInterval{20'000};
  std::chrono::milliseconds coalesceWait{30};
  int threads = 0;  // 0: up to 4, by the machine's cores
  // Further routes (see HandlerOptions::extraRoutes). Handlers run on the
  // server's I/O threads: one that waits on the network belongs on a task
  // of its own.
  std::vector<Route> extraRoutes;
};

class Server {
 public:
  // Binds 127.0.0.1:port; fails when the port cannot be had.
  [[nodiscard]] static Result<std::unique_ptr<Server>> Listen(std::shared_ptr<engine::Engine> engine,
                                                              ServerOptions opts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port the listener holds.
  [[nodiscard]] int Port() const;
  [[nodiscard]] const Handler& handler() const;

  void Serve();
  // Stops accepting, ends the event streams, lets requests in flight
  // finish, and joins the threads; after `limit` open connections are cut.
  void Shutdown(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vt::api
