#include "api/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "api/worker_pool.h"
#include "engine/engine.h"
#include "engine/workspaces/night.h"
#include "platform/open_files.h"
#include "platform/socket.h"
#include "platform/stack_thread.h"

namespace vt::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// A body the route did not read is drained up to this size so the
// connection stays in step; a longer one closes the connection instead.
constexpr std::uint64_t kDrainLimit = 64 * KiB;
// A connection closed with request bytes still unread would be reset, and
// the reset can destroy the answer before the client reads it: after the
// answer, what the client still sends is read and dropped for a while.
constexpr std::chrono::seconds kLingerTime{1};
constexpr std::size_t kLingerBytes = 1024 * KiB;
// How many connections past the cap may still be closing while more are taken.
constexpr std::size_t kCloseSlack = 4;

using SteadyClock = std::chrono::steady_clock;

std::int64_t nowTicks() { return SteadyClock::now().time_since_epoch().count(); }

// The open connections and event streams, as the caps count them.
struct Counts {
  std::atomic<std::size_t> conns{0};    // open and not about to be closed
  std::atomic<std::size_t> streams{0};  // the same, of the event streams
  std::atomic<std::size_t> held{0};     // whose descriptor is still held
};

enum class Phase : int {
  kWaiting,  // has not sent a whole request (since accept, or since its last answer)
  kBusy,     // its request is being answered
  kStream,   // an event stream
};

// One accepted connection. All of its I/O runs on the one thread of the
// I/O context it was handed to, so it needs no lock of its own; the phase
// and its time are read by the accept loop to choose what to close.
struct Conn {
  Conn(tcp::socket s, Counts& n) : socket(std::move(s)), deadline(socket.get_executor()), counts(n) {
    ++counts.conns;
    ++counts.held;
  }
  ~Conn() {
    uncount();
    --counts.held;
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Out of the counts from now on: closed, or about to be.
  void uncount() {
    if (streaming.exchange(false)) --counts.streams;
    if (counted.exchange(false)) --counts.conns;
  }
  void enter(Phase p) {
    since = nowTicks();
    phase = p;
  }

  tcp::socket socket;
  // Closes the connection once closeAt has passed; see arm().
  asio::steady_timer deadline;
  SteadyClock::time_point closeAt = SteadyClock::time_point::max();
  bool waiting = false;  // a wait on `deadline` is pending
  Counts& counts;
  std::atomic<Phase> phase{Phase::kWaiting};
  // Waiting: since when. Stream: when it last took a write whole.
  std::atomic<std::int64_t> since{nowTicks()};
  std::atomic<bool> counted{true};
  std::atomic<bool> streaming{false};
};

// One wait on the connection's timer at a time: when it fires it closes the
// connection if closeAt has passed, else waits again for closeAt.
void watch(const std::shared_ptr<Conn>& c) {
  c->waiting = true;
  c->deadline.async_wait([weak = std::weak_ptr<Conn>(c)](error_code ec) {
    auto conn = weak.lock();
    if (!conn || ec == asio::error::operation_aborted) return;  // a newer wait took its place
    conn->waiting = false;
    if (conn->closeAt == SteadyClock::time_point::max()) return;
    if (SteadyClock::now() >= conn->closeAt) {
      conn->socket.close(ec);
      return;
    }
    conn->deadline.expires_at(conn->closeAt);
    watch(conn);
  });
}

// The connection is closed once `limit` has passed, unless it is armed
// again or disarmed before. Every request moves its limits several times;
// the timer is set again only when the new limit comes before the pending
// wait, so a busy connection costs a timer call every few seconds, not
// several per request.
void arm(const std::shared_ptr<Conn>& c, std::chrono::milliseconds limit) {
  c->closeAt = SteadyClock::now() + limit;
  if (c->waiting && c->deadline.expiry() <= c->closeAt) return;
  c->deadline.expires_at(c->closeAt);
  watch(c);
}

void disarm(Conn& c) { c.closeAt = SteadyClock::time_point::max(); }

bool outOfDescriptors(const error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
         ec == errc::no_buffer_space || ec == errc::not_enough_memory;
}

// A handler's answer; what it throws is an answer too, never the end of a
// thread that serves others.
Response answerOf(const Route& route, const Request& req) {
  try {
    return route.handle(req);
  } catch (const std::exception&) {
    return errorJSON(500, "服务器内部错误");
  }
}

// Runs the handler on `pool` and resumes the calling coroutine on its own
// executor with the answer; none at once when the pool's queue is full.
asio::awaitable<std::optional<Response>> onWorker(WorkerPool& pool, const Route& route, Request req) {
  auto ex = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<Response>)>(
      [&pool, &route, ex](auto handler, Request request) {
        auto done = std::make_shared<decltype(handler)>(std::move(handler));
        // Tracked: the connection's context keeps running until the answer is back.
        auto home = asio::prefer(ex, asio::execution::outstanding_work.tracked);
        const bool queued = pool.tryPost([done, home, &route, request = std::move(request)] {
          std::optional<Response> answer = answerOf(route, request);
          asio::post(home, [done, answer = std::move(answer)]() mutable { std::move (*done)(std::move(answer)); });
        });
        if (!queued) asio::post(ex, [done]() mutable { std::move (*done)(std::nullopt); });
      },
      asio::use_awaitable, std::move(req));
}

asio::awaitable<void> writeAll(tcp::socket& s, std::string_view bytes, error_code& ec) {
  co_await asio::async_write(s, asio::buffer(bytes.data(), bytes.size()), asio::redirect_error(asio::use_awaitable, ec));
}

std::string chunk(std::string_view data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

}  // namespace

struct Server::Impl {
  Impl(std::shared_ptr<engine::Engine> e, ServerOptions o) : engine(std::move(e)), opts(std::move(o)) {}

  std::shared_ptr<engine::Engine> engine;
  ServerOptions opts;
  // Before the contexts: a connection still queued on one counts itself out as it goes.
  Counts counts;
  // One I/O context per thread: connections are dealt out in turn, so no
  // two threads contend for one event queue. The first also accepts.
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::unique_ptr<asio::io_context> acceptContext = std::make_unique<asio::io_context>(1);
  tcp::acceptor acceptor{*acceptContext};
  std::size_t nextContext = 0;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepAlive;
  std::unique_ptr<Handler> handler;
  int port = 0;

  std::vector<platform::StackThread> threads;
  // After the contexts: stopped and joined before the contexts go. One
  // lane per kind of wait (none for Waits::kNever).
  std::array<std::unique_ptr<WorkerPool>, kWaitKinds> lanes;
  std::mutex doneMu;
  std::condition_variable doneCv;
  int running = 0;

  std::atomic<bool> stopping{false};
  std::stop_source streamsStop;  // ends the event streams on Shutdown
  std::mutex connMu;
  std::list<std::weak_ptr<Conn>> conns;
  bool shutDown = false;
  std::size_t connCap = 0;
  std::size_t streamCap = 0;

  void setCaps();
  // Closes the connection in `phase` that has waited longest (for a
  // stream: gone longest without taking a write), other than `keep`;
  // false when there is none.
  bool closeOldest(Phase phase, const Conn* keep = nullptr);
  [[nodiscard]] bool anyIn(Phase phase);
  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> session(std::shared_ptr<Conn> c);
  asio::awaitable<void> events(std::shared_ptr<Conn> c, bool http11);
  std::string eventBytes() const;
};

std::string Server::Impl::eventBytes() const {
  const auto mark = engine->Night().ChangeMark();
  Json instance = mark.instance;
  return fmt::format("event: change\ndata: {{\"rev\":{},\"instance\":{},\"statusSeq\":{}}}\n\n", mark.rev,
                     dumpCompact(instance), engine->StatusSeq());
}

void Server::Impl::setCaps() {
  // What the rest of the program opens (files, its own peers' sockets) and
  // the connection taken before an older one is closed need room too.
  const std::size_t limit = platform::openFilesLimit();
  const std::size_t held = platform::openDescriptorCount();
  const std::size_t free = limit > held ? limit - held : 0;
  const std::size_t reserve = std::clamp<std::size_t>(free / 4, 16, 1024);
  constexpr std::size_t kMostConnections = 16384;
  connCap = opts.maxConnections > 0
                ? opts.maxConnections
                : std::clamp<std::size_t>(free > reserve ? free - reserve : 0, 4, kMostConnections);
  streamCap = opts.maxEventStreams > 0 ? opts.maxEventStreams : std::max<std::size_t>(connCap / 2, 1);
}

bool Server::Impl::anyIn(Phase phase) {
  std::lock_guard lock(connMu);
  for (auto& w : conns) {
    if (auto c = w.lock(); c && c->counted && c->phase == phase) return true;
  }
  return false;
}

bool Server::Impl::closeOldest(Phase phase, const Conn* keep) {
  std::shared_ptr<Conn> oldest;
  {
    std::lock_guard lock(connMu);
    conns.remove_if([](const std::weak_ptr<Conn>& w) { return w.expired(); });
    for (auto& w : conns) {
      auto c = w.lock();
      if (!c || c.get() == keep || !c->counted || c->phase != phase) continue;
      if (!oldest || c->since < oldest->since) oldest = std::move(c);
    }
    if (!oldest) return false;
    oldest->uncount();
  }
  asio::post(oldest->socket.get_executor(), [oldest, phase] {
    if (oldest->phase != phase) {
      // Its request came whole meanwhile: it stays, and counts again.
      if (!oldest->counted.exchange(true)) ++oldest->counts.conns;
      return;
    }
    error_code ec;
    oldest->socket.close(ec);
  });
  return true;
}

asio::awaitable<void> Server::Impl::acceptLoop() {
  for (;;) {
    error_code ec;
    // At the cap with every connection at work, the next one waits in the
    // system's queue until one ends; otherwise it is taken and the oldest
    // one still waiting for its request makes room.
    if (counts.conns >= connCap && !anyIn(Phase::kWaiting)) {
      asio::steady_timer pause(acceptor.get_executor(), opts.acceptBackoff);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (!acceptor.is_open()) co_return;
      continue;
    }
    // The ones made to give way close on their own threads: a burst of new
    // connections waits for them instead of running out of descriptors.
    if (counts.held >= connCap + kCloseSlack) {
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(1));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (!acceptor.is_open()) co_return;
      continue;
    }
    auto& target = *contexts[nextContext++ % contexts.size()];
    tcp::socket sock = co_await acceptor.async_accept(target.get_executor(), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      // A failed accept never ends the server. While the descriptor table
      // is full the listener stays readable, so trying again at once would
      // spin a core until some connection closes.
      if (outOfDescriptors(ec)) {
        asio::steady_timer pause(acceptor.get_executor(), opts.acceptBackoff);
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      continue;
    }
    auto c = std::make_shared<Conn>(std::move(sock), counts);
    c->socket.set_option(tcp::no_delay(true), ec);
    platform::avoidPacing(static_cast<std::intptr_t>(c->socket.native_handle()));
    {
      std::lock_guard lock(connMu);
      if (shutDown) co_return;
      conns.remove_if([](const std::weak_ptr<Conn>& w) { return w.expired(); });
      conns.push_back(c);
    }
    if (counts.conns > connCap) closeOldest(Phase::kWaiting, c.get());
    asio::co_spawn(c->socket.get_executor(), session(c), asio::detached);
  }
}

asio::awaitable<void> Server::Impl::session(std::shared_ptr<Conn> c) {
  beast::flat_buffer buf;
  error_code ec;
  bool linger = false;  // the connection ends with request bytes unread
  bool answered = false;  // a request was answered on this connection
  for (;;) {
    if (stopping) break;
    if (answered) c->enter(Phase::kWaiting);
    if (answered && buf.size() == 0) {
      // Between requests a keep-alive connection may rest, for a while.
      // The next request's first bytes are read, not waited for: a wait
      // re-registers the socket with the system on every request.
      arm(c, opts.idleTimeout);
      const std::size_t n =
          co_await c->socket.async_read_some(buf.prepare(4 * KiB), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      buf.commit(n);
    }
    // From its first byte (or from the accept) a request has this long to
    // arrive whole: a peer that sends nothing, or a byte now and then,
    // does not keep a descriptor forever.
    arm(c, opts.requestTimeout);
    http::request_parser<http::empty_body> hp;
    hp.header_limit(16 * KiB);
    // Each route reads its body through its own limit; the parser's default
    // would close the connection on any longer one before a route could answer.
    hp.body_limit(std::numeric_limits<std::uint64_t>::max());
    co_await http::async_read_header(c->socket, buf, hp, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::header_limit) {
      arm(c, opts.requestTimeout);
      co_await writeAll(c->socket,
                        "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n"
                        "Content-Length: 36\r\n"
                        "Connection: close\r\n\r\n"
                        "431 Request Header Fields Too Large\n",
                        ec);
      linger = true;
      break;
    }
    if (ec) break;
    auto& h = hp.get();

    Request req;
    req.arrived = SteadyClock::now();
    req.method = std::string(h.method_string());
    std::string_view target = h.target();
    req.path = std::string(target.substr(0, target.find('?')));
    req.host = std::string(h[http::field::host]);
    req.origin = std::string(h[http::field::origin]);
    const bool head = req.method == "HEAD";
    const unsigned version = h.version();
    const bool http11 = version >= 11;
    bool keepAlive = hp.keep_alive();
    const bool expectContinue = beast::iequals(h[http::field::expect], "100-continue");
    const bool chunked = hp.chunked();
    std::uint64_t unread = hp.content_length().value_or(0);

    auto [route, answer] = handler->dispatch(req);
    if (!answer && route->eventStream) {
      if (unread > 0 || chunked) keepAlive = false;
      disarm(*c);
      co_await events(c, http11);
      break;
    }
    if (!answer && route->bodyLimit > 0) {
      if (expectContinue && (unread > 0 || chunked)) {
        co_await writeAll(c->socket, "HTTP/1.1 100 Continue\r\n\r\n", ec);
        if (ec) break;
      }
      if (chunked) {
        http::request_parser<http::string_body> bp(std::move(hp));
        bp.body_limit(route->bodyLimit);
        co_await http::async_read(c->socket, buf, bp, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == http::error::body_limit) {
          req.bodyCut = true;
          keepAlive = false;
          linger = true;
        } else if (ec) {
          break;
        }
        req.body = std::move(bp.get().body());
      } else {
        // Only the limit is read; what lies beyond is drained or cut below.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(unread, route->bodyLimit));
        const std::size_t fromBuf = std::min(want, buf.size());
        req.body.assign(static_cast<const char*>(buf.data().data()), fromBuf);
        buf.consume(fromBuf);
        if (req.body.size() < want) {
          const std::size_t have = req.body.size();
          req.body.resize(want);
          co_await asio::async_read(c->socket, asio::buffer(req.body.data() + have, want - have),
                                    asio::redirect_error(asio::use_awaitable, ec));
          if (ec) break;
        }
        unread -= want;
        req.bodyCut = unread > 0;
      }
    }
    disarm(*c);
    c->enter(Phase::kBusy);
    if (!answer && route->waits == Waits::kNever) {
      answer = answerOf(*route, req);
    } else if (!answer) {
      answer = co_await onWorker(*lanes[static_cast<std::size_t>(route->waits)], *route, std::move(req));
      if (!answer) answer = errorJSON(503, "服务繁忙，请稍后再试");
    }

    // A body left unread must not be taken for the next request.
    if (chunked && (route == nullptr || route->bodyLimit == 0)) keepAlive = false;
    if (unread > 0) {
      if (expectContinue && (route == nullptr || route->bodyLimit == 0)) {
        keepAlive = false;  // the client holds the body back until told to send it
        linger = true;
      } else if (unread <= kDrainLimit) {
        const std::size_t fromBuf = static_cast<std::size_t>(std::min<std::uint64_t>(unread, buf.size()));
        buf.consume(fromBuf);
        unread -= fromBuf;
        std::string sink(static_cast<std::size_t>(unread), '\0');
        if (unread > 0) {
          arm(c, opts.requestTimeout);  // the rest of the request, as its head
          co_await asio::async_read(c->socket, asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
          disarm(*c);
          if (ec) break;
        }
      } else {
        keepAlive = false;
        linger = true;
      }
    }
    if (stopping) keepAlive = false;

    // The body is written from where it lies: a shared answer is never copied.
    http::response<http::span_body<const char>> res{static_cast<http::status>(answer->status), version};
    if (!answer->contentType.empty()) res.set(http::field::content_type, answer->contentType);
    if (!answer->cacheControl.empty()) res.set(http::field::cache_control, answer->cacheControl);
    if (!answer->contentSecurityPolicy.empty())
      res.set("Content-Security-Policy", answer->contentSecurityPolicy);
    res.set("X-Content-Type-Options", "nosniff");
    const std::string_view bytes = answer->bytes();
    if (!head) res.body() = beast::span<const char>(bytes.data(), bytes.size());
    res.keep_alive(keepAlive);
    res.content_length(bytes.size());
    // The answer has as long to be taken as the request had to arrive: a
    // peer that stops reading does not hold a descriptor forever either.
    arm(c, opts.requestTimeout);
    co_await http::async_write(c->socket, res, asio::redirect_error(asio::use_awaitable, ec));
    disarm(*c);
    if (ec || !keepAlive) break;
    answered = true;
    linger = false;
  }
  disarm(*c);
  c->deadline.cancel();  // a pending wait would keep the connection's thread running
  c->socket.shutdown(tcp::socket::shutdown_send, ec);
  if (linger && !ec && !stopping) {
    asio::steady_timer limit(c->socket.get_executor(), kLingerTime);
    limit.async_wait([c](error_code e) {
      if (!e) c->socket.cancel(e);  // same thread as the read below
    });
    std::array<char, 16 * KiB> sink{};
    for (std::size_t dropped = 0; dropped < kLingerBytes;) {
      const std::size_t n =
          co_await c->socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      dropped += n;
    }
    limit.cancel();
  }
  c->socket.close(ec);
}

asio::awaitable<void> Server::Impl::events(std::shared_ptr<Conn> c, bool http11) {
  auto ex = c->socket.get_executor();
  struct State {
    explicit State(asio::any_io_executor e) : timer(std::move(e)) {}
    asio::steady_timer timer;
    bool ending = false;
    bool idleWaiting = false;
    char byte[1] = {};
  };
  auto st = std::make_shared<State>(ex);
  std::weak_ptr<State> weak = st;

  // Below the cap: the stream gone longest without taking a write makes room.
  if (counts.streams >= streamCap) closeOldest(Phase::kStream, c.get());
  c->enter(Phase::kStream);
  if (!c->streaming.exchange(true)) ++counts.streams;

  // A raise wakes only an idle wait; raises during the coalescing wait are
  // answered by the event that ends it.
  auto sub = engine->SubscribeUI([ex, weak] {
    asio::post(ex, [weak] {
      if (auto s = weak.lock(); s && s->idleWaiting) s->timer.cancel();
    });
  });
  auto end = [ex, weak] {
    asio::post(ex, [weak] {
      if (auto s = weak.lock()) {
        s->ending = true;
        s->timer.cancel();
      }
    });
  };
  std::stop_callback onProcessStop(opts.serverCtx.token(), end);
  std::stop_callback onShutdown(streamsStop.get_token(), end);
  struct Unsubscribe {
    std::function<void()> fn;
    ~Unsubscribe() { fn(); }
  } unsubscribe{sub.unsubscribe};

  // The page going away shows as the end of its side of the connection.
  c->socket.async_read_some(asio::buffer(st->byte), [st](error_code, std::size_t) {
    st->ending = true;
    st->timer.cancel();
  });

  const auto frame = [http11](std::string_view data) { return http11 ? chunk(data) : std::string(data); };
  error_code ec;
  std::string head =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/event-stream; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n"
      "X-Accel-Buffering: no\r\n"
      "X-Content-Type-Options: nosniff\r\n";
  head += http11 ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n";
  head += frame("retry: 1500\n\n");
  co_await writeAll(c->socket, head, ec);
  if (ec) co_return;
  co_await writeAll(c->socket, frame(eventBytes()), ec);
  if (ec) co_return;
  c->since = nowTicks();

  auto nextPing = SteadyClock::now() + opts.pingInterval;
  while (!st->ending) {
    if (!sub.signal->pending()) {
      st->idleWaiting = true;
      st->timer.expires_at(nextPing);
      co_await st->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      st->idleWaiting = false;
      if (st->ending) break;
      if (SteadyClock::now() >= nextPing) {
        co_await writeAll(c->socket, frame(": ping\n\n"), ec);
        if (ec) break;
        c->since = nowTicks();
        nextPing += opts.pingInterval;
        if (nextPing <= SteadyClock::now()) nextPing = SteadyClock::now() + opts.pingInterval;
      }
      continue;
    }
    sub.signal->tryConsume();
    st->timer.expires_after(opts.coalesceWait);
    co_await st->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (st->ending) break;
    sub.signal->tryConsume();
    co_await writeAll(c->socket, frame(eventBytes()), ec);
    if (ec) break;
    c->since = nowTicks();
  }
  // A chunked stream that ends on purpose ends cleanly.
  if (http11 && !ec) co_await writeAll(c->socket, "0\r\n\r\n", ec);
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Shutdown(std::chrono::milliseconds(2000)); }

Result<std::unique_ptr<Server>> Server::Listen(std::shared_ptr<engine::Engine> engine, ServerOptions opts) {
  auto impl = std::make_unique<Impl>(std::move(engine), std::move(opts));
  error_code ec;
  const tcp::endpoint ep(asio::ip::address_v4::loopback(), static_cast<unsigned short>(impl->opts.port));
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(Error(fmt::format("listen tcp 127.0.0.1:{}: {}", impl->opts.port, ec.message())));
  impl->port = impl->acceptor.local_endpoint().port();

  HandlerOptions ho;
  ho.serverCtx = impl->opts.serverCtx;
  ho.port = impl->port;
  ho.stop = impl->opts.stop;
  ho.uiSeen = impl->opts.uiSeen;
  ho.extraRoutes = std::move(impl->opts.extraRoutes);
  impl->handler = std::make_unique<Handler>(impl->engine, std::move(ho));
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

int Server::Port() const { return impl_->port; }

const Handler& Server::handler() const { return *impl_->handler; }

void Server::Serve() {
  auto& s = *impl_;
  if (!s.threads.empty()) return;
  int n = s.opts.threads > 0 ? s.opts.threads
                             : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  for (int i = 0; i < n; ++i) s.contexts.push_back(std::make_unique<asio::io_context>(1));
  // Keeps the connection contexts running while they have no connection.
  for (auto& c : s.contexts) s.keepAlive.emplace_back(asio::make_work_guard(*c));
  for (std::size_t kind = 0; kind < kWaitKinds; ++kind) {
    if (kind == static_cast<std::size_t>(Waits::kNever)) continue;
    const int n = kind == static_cast<std::size_t>(Waits::kDisk) ? s.opts.diskWorkers : s.opts.peerWorkers;
    s.lanes[kind] = std::make_unique<WorkerPool>(n, s.opts.workQueueLimit);
  }
  s.setCaps();
  asio::co_spawn(*s.acceptContext, s.acceptLoop(), asio::detached);
  std::vector<asio::io_context*> all{s.acceptContext.get()};
  for (auto& c : s.contexts) all.push_back(c.get());
  s.running = static_cast<int>(all.size());
  for (auto* ctx : all) {
    auto t = platform::StackThread::start(platform::kServiceStackSize, [&s, ctx] {
      // Each wake-up runs for microseconds; a long slice only keeps a
      // woken thread queued behind a busy neighbour until the next tick.
      platform::preferShortSlices();
      ctx->run();
      std::lock_guard lock(s.doneMu);
      --s.running;
      s.doneCv.notify_all();
    });
    if (!t) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), t.error().message);
    s.threads.push_back(std::move(*t));
  }
}

void Server::Shutdown(std::chrono::milliseconds limit) {
  auto& s = *impl_;
  std::vector<std::shared_ptr<Conn>> open;
  {
    std::lock_guard lock(s.connMu);
    if (s.shutDown) return;
    s.shutDown = true;
    for (auto& w : s.conns) {
      if (auto c = w.lock()) open.push_back(std::move(c));
    }
  }
  s.stopping = true;
  asio::post(*s.acceptContext, [&s] {
    error_code ec;
    s.acceptor.close(ec);
  });
  s.keepAlive.clear();  // each context ends once its connections have
  s.streamsStop.request_stop();
  // Idle keep-alive connections close now; busy ones after their answer.
  for (auto& c : open) {
    asio::post(c->socket.get_executor(), [c] {
      if (c->phase != Phase::kWaiting) return;
      error_code ec;
      c->socket.shutdown(tcp::socket::shutdown_both, ec);
      c->socket.close(ec);
    });
  }
  {
    std::unique_lock lock(s.doneMu);
    s.doneCv.wait_for(lock, limit, [&s] { return s.running == 0; });
  }
  // Whatever is still open past the limit is cut.
  s.acceptContext->stop();
  for (auto& c : s.contexts) c->stop();
  for (auto& t : s.threads) t.join();
  s.threads.clear();
  // A handler still running past the limit is waited for (its time limit
  // ends with the process's stop signal); what is queued is dropped.
  for (auto& lane : s.lanes) {
    if (lane) lane->stop();
  }
}

}  // namespace vt::api
