// The loopback HTTP server that carries the control API: Boost.Beast on
// Asio, 127.0.0.1 only, keep-alive, one event-stream writer per open page.
//
//   auto server = api::Server::Listen(engine, {.port = 24680, ...});
//   server->Serve();            // returns at once; threads of its own
//   ...
//   server->Shutdown(2s);       // streams end, requests finish, threads joined
#pragma once

#include <chrono>
#include <cstddef>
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
  int threads = 0;  // I/O threads; 0: up to 4, by the machine's cores
  // Workers for the handlers that may wait (Route::waits): a set for the
  // disk and a set of peerWorkers for each peer (game client, room server,
  // release server, the rest), and how many requests of each kind may
  // queue for a worker; one more is answered 503 at once.
  int diskWorkers = 2;
  int peerWorkers = 8;
  std::size_t workQueueLimit = 64;
  // How many connections, and how many of them event streams, may be open
  // at once; 0: below what the open-files limit leaves free at Serve().
  // Past a cap the oldest connection that has not sent a whole request, or
  // the event stream that has gone longest without taking a write, is
  // closed, so a new request always gets in.
  std::size_t maxConnections = 0;
  std::size_t maxEventStreams = 0;
  // A connection that has not sent a whole request (head and body) this
  // long after it opened, or after the first byte of its next request, is
  // closed; so is a keep-alive connection idle between requests for
  // idleTimeout; and so is one whose answer is not taken whole within
  // requestTimeout. An event stream keeps its own rules once it has begun.
  std::chrono::milliseconds requestTimeout{15'000};
  std::chrono::milliseconds idleTimeout{60'000};
  // The pause after accept failed for lack of descriptors.
  std::chrono::milliseconds acceptBackoff{75};
  // Further routes (see HandlerOptions::extraRoutes).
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

  // Starts the I/O threads and the workers, each with the same stack size
  // on every system (platform::kServiceStackSize).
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
