/*
 * Runs an HTTP/1.1 server as Asio coroutines on one background thread. acceptLoop starts a session
 * for each connection, and the session does the optional TLS handshake and hands the stream to
 * serve, which reads a request, records it, calls the handler, writes the reply and runs its
 * steps. Sockets, timers and the live set belong to the io thread; the recorded data is shared
 * with the caller's threads under mu. stop() must therefore post its closing work to the io thread
 * before it joins it.
 */
#include "fake_http/server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "common/text.h"

namespace vt::fake {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

namespace {

// Tested before each read while the blank line is still missing, so the buffer can pass 1 MiB by
// up to one 16384-byte chunk.
constexpr std::size_t kMaxHead = 1 << 20;

// A header value as an HTTP server reads it: only spaces and tabs around it
// are dropped, so a test sees any other blank the client sent.
std::string headerValue(std::string_view v) {
  // "  x y\t" gives first = 2 and a last kept index of 4, so three characters, "x y", remain.
  const std::size_t first = v.find_first_not_of(" \t");
  // A value of blanks alone has no first character to keep, and substr(npos) would throw.
  if (first == std::string_view::npos) return {};
  return std::string(v.substr(first, v.find_last_not_of(" \t") - first + 1));
}

// Fails only when the request line has fewer than three parts. Header lines without a colon are
// skipped, and repeated headers are all kept in order of arrival.
bool parseHead(std::string_view head, RecordedRequest& req) {
  std::vector<std::string> lines = text::split(head, "\r\n");
  if (lines.empty()) return false;
  std::vector<std::string> first = text::split(lines[0], " ");
  if (first.size() < 3) return false;
  req.method = first[0];
  req.target = first[1];
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    req.headers.emplace_back(text::trim(line.substr(0, colon)), headerValue(line.substr(colon + 1)));
  }
  return true;
}

std::string renderReply(const Reply& r) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reasonPhrase(r.status)) + "\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  // Counted from the body itself, so "{}" gives 2. A handler that turns this off must frame the
  // body by its own headers or by closing.
  if (r.contentLength) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "\r\n";
  out += r.body;
  return out;
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (text::equalFold(k, name)) return v;
  }
  return {};
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // Any other code, such as 418, still gets a phrase, so the status line keeps its three parts.
    default: return "Status";
  }
}

struct Server::Impl {
  ServerOptions options;
  Handler handler;
  asio::io_context io;
  ssl::context tlsContext{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  int boundPort = 0;
  std::thread thread;
  bool stopped = false;  // guarded by mu

  // Only touched on the io thread.
  struct Live {
    // Both pointers lead into the session's coroutine frame, so the entry must leave `live` before
    // that frame ends.
    tcp::socket* socket;
    asio::steady_timer* timer;
  };
  std::set<std::shared_ptr<Live>> live;
  bool stopping = false;  // io thread only: a wait that starts after stop() must not begin

  mutable std::mutex mu;
  mutable std::condition_variable_any changed;
  std::vector<RecordedRequest> requests;
  std::vector<WsFrame> frames;
  int accepted = 0;
  std::uint64_t generation = 0;  // raised by every record

  // Runs fn under mu, so fn must not call the server's locking accessors: the mutex is not
  // recursive. Waiters are notified after the unlock, so they don't wake just to block on it.
  void record(auto&& fn) {
    {
      std::lock_guard lock(mu);
      fn();
      ++generation;
    }
    changed.notify_all();
  }

  // Takes exactly n bytes off the front of the buffer and leaves any surplus for the next read. If
  // the stream ends first, the read throws and session ends the connection, so the result is never
  // false.
  template <class Stream>
  awaitable<bool> readExact(Stream& s, std::string& buffer, std::size_t n, std::string& out) {
    while (buffer.size() < n) {
      char chunk[16384];
      std::size_t got = co_await s.async_read_some(asio::buffer(chunk), use_awaitable);
      buffer.append(chunk, got);
    }
    out = buffer.substr(0, n);
    buffer.erase(0, n);
    co_return true;
  }

  // Reads and records one frame, returning false for a close frame (opcode 8). Bytes 0x81 0x85
  // mean final, opcode 1, masked and length 5, so a 4-byte key and 5 payload bytes follow.
  template <class Stream>
  awaitable<bool> readWsFrame(Stream& s, std::string& buffer) {
    std::string head;
    co_await readExact(s, buffer, 2, head);
    WsFrame f;
    auto b0 = static_cast<unsigned char>(head[0]);
    auto b1 = static_cast<unsigned char>(head[1]);
    f.fin = (b0 & 0x80) != 0;
    f.opcode = b0 & 0x0f;
    f.masked = (b1 & 0x80) != 0;
    std::uint64_t len = b1 & 0x7f;
    std::string ext;
    // 126 and 127 are markers for a longer big-endian length in the next 2 or 8 bytes: 0x01 0x00
    // after 126 means 256.
    if (len == 126) {
      co_await readExact(s, buffer, 2, ext);
      len = (static_cast<unsigned char>(ext[0]) << 8) | static_cast<unsigned char>(ext[1]);
    } else if (len == 127) {
      co_await readExact(s, buffer, 8, ext);
      len = 0;
      for (char c : ext) len = (len << 8) | static_cast<unsigned char>(c);
    }
    std::string key;
    if (f.masked) co_await readExact(s, buffer, 4, key);
    co_await readExact(s, buffer, static_cast<std::size_t>(len), f.payload);
    if (f.masked) {
      // The four key bytes repeat over the payload, so byte 5 is undone with key[1].
      for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= key[i % 4];
    }
    // Copied first because the lambda moves the frame into the list.
    int opcode = f.opcode;
    record([&] { frames.push_back(std::move(f)); });
    co_return opcode != 8;
  }

  // Runs a script; false when the connection is done.
  template <class Stream>
  awaitable<bool> runSteps(Stream& s, std::string& buffer, const std::vector<Step>& steps,
                           asio::steady_timer& timer) {
    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::Kind::kWrite:
          co_await asio::async_write(s, asio::buffer(step.bytes), use_awaitable);
          break;
        case Step::Kind::kDelay:
          // stop() cancels only waits already pending; one begun later would keep the io thread
          // busy and hold up the join.
          if (stopping) co_return false;
          timer.expires_after(step.delay);
          co_await timer.async_wait(use_awaitable);
          break;
        case Step::Kind::kStall:
          if (stopping) co_return false;
          // This deadline is never reached in practice. stop() cancels the timer, the wait throws,
          // and the exception unwinds to session. A client that hangs up meanwhile goes unnoticed,
          // as no read is pending.
          timer.expires_at(asio::steady_timer::time_point::max());
          co_await timer.async_wait(use_awaitable);
          break;
        case Step::Kind::kClose:
          co_return false;
        case Step::Kind::kReadWsFrame:
          co_await readWsFrame(s, buffer);
          break;
        case Step::Kind::kReadWsUntilClose:
          // The close frame is recorded too. If the client drops the connection without one, the
          // read throws and the remaining steps are not run.
          while (co_await readWsFrame(s, buffer)) {
          }
          break;
      }
    }
    co_return true;
  }

  // Serves requests in turn until the reply, the client or an error ends the connection. The
  // buffer outlives each request, so bytes of a following request that arrived early are not lost.
  template <class Stream>
  awaitable<void> serve(Stream& s, int connection, asio::steady_timer& timer) {
    std::string buffer;
    for (;;) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHead) co_return;
        char chunk[16384];
        std::size_t got = co_await s.async_read_some(asio::buffer(chunk), use_awaitable);
        buffer.append(chunk, got);
      }
      RecordedRequest req;
      req.connection = connection;
      if (!parseHead(std::string_view(buffer).substr(0, end), req)) co_return;
      // Drops the head and its four-byte blank line; what is left starts with the body. parseHead
      // must run before this, since it reads a view into the buffer.
      buffer.erase(0, end + 4);
      std::string length = req.header("Content-Length");
      std::size_t bodyLen = 0;
      // A missing or non-numeric length leaves bodyLen at 0, and the request is taken to have no
      // body.
      std::from_chars(length.data(), length.data() + length.size(), bodyLen);
      co_await readExact(s, buffer, bodyLen, req.body);
      bool clientCloses = text::equalFold(req.header("Connection"), "close");
      // Recorded before the handler runs, so a test can see a request whose reply stalls. It is
      // copied because the handler still needs it.
      record([&] { requests.push_back(req); });

      // Called on the io thread without mu held, so a handler may read the server's records, but a
      // slow one delays every connection.
      Reply reply = handler(req);
      if (!reply.raw) {
        std::string bytes = renderReply(reply);
        co_await asio::async_write(s, asio::buffer(bytes), use_awaitable);
      }
      if (!co_await runSteps(s, buffer, reply.steps, timer)) co_return;
      if (!reply.keepAlive || clientCloses) co_return;
    }
  }

  awaitable<void> session(tcp::socket socket, int connection) {
    asio::steady_timer timer(io);
    // A connection accepted just before stop() may start here after the live set was walked, so it
    // has to close itself.
    if (stopping) {
      closeSocket(socket);
      co_return;
    }
    auto entry = std::make_shared<Live>(Live{&socket, &timer});
    live.insert(entry);
    try {
      if (options.tls) {
        ssl::stream<tcp::socket> stream(std::move(socket), tlsContext);
        // The socket has moved into the stream, so stop() must be pointed at the one now in use.
        entry->socket = &stream.next_layer();
        // Caught inside the stream's scope, so the entry can be pointed back at the outer socket
        // before the stream is destroyed.
        try {
          co_await stream.async_handshake(ssl::stream_base::server, use_awaitable);
          co_await serve(stream, connection, timer);
        } catch (const std::exception&) {
        }
        closeSocket(stream.next_layer());
        entry->socket = &socket;
      } else {
        co_await serve(socket, connection, timer);
      }
    } catch (const std::exception&) {
      // The peer went away or the server stopped: either ends this connection.
    }
    live.erase(entry);
    closeSocket(socket);
  }

  // Uses the error-code overloads because the peer may already be gone, and a failed shutdown must
  // not throw or prevent the close.
  static void closeSocket(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  awaitable<void> acceptLoop() {
    try {
      for (;;) {
        tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
        int n = 0;
        record([&] { n = ++accepted; });
        // Each session is a coroutine of its own, so a stalled peer does not stop further accepts.
        asio::co_spawn(io, session(std::move(socket), n), asio::detached);
      }
    } catch (const std::exception&) {
      // The listener was closed.
    }
  }
};

// Bad PEM, a bad host or a failed bind throws here, before the thread exists. Port 0 lets the
// system choose a free port, which is stored before the thread starts, so port() needs no lock.
Server::Server(ServerOptions options, Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->handler = std::move(handler);
  if (impl_->options.tls) {
    impl_->tlsContext.use_certificate_chain(asio::buffer(impl_->options.certPem));
    impl_->tlsContext.use_private_key(asio::buffer(impl_->options.keyPem), ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::make_address(impl_->options.host), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->boundPort = impl_->acceptor.local_endpoint().port();
  // Queued before run(), which would return at once if it had no work.
  asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

Server::~Server() { stop(); }

// Later calls return at once. Once the listener and connections are closed, the coroutines finish,
// run() has no work left and the join returns. The records stay readable afterwards.
void Server::stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  asio::post(impl_->io, [impl = impl_.get()] {
    impl->stopping = true;
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    // Cancelling and closing only queue completions; sessions erase their entries when they
    // resume, after this loop, so the iteration stays valid.
    for (const auto& l : impl->live) {
      l->timer->cancel();
      l->socket->shutdown(tcp::socket::shutdown_both, ignored);
      l->socket->close(ignored);
    }
  });
  if (impl_->thread.joinable()) impl_->thread.join();
}

int Server::port() const { return impl_->boundPort; }

std::string Server::origin() const {
  return std::string(impl_->options.tls ? "https://" : "http://") + impl_->options.host + ":" +
         std::to_string(impl_->boundPort);
}

// Returns a copy, so the caller can walk it while the server keeps recording.
std::vector<RecordedRequest> Server::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::vector<WsFrame> Server::wsFrames() const {
  std::lock_guard lock(impl_->mu);
  return impl_->frames;
}

int Server::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

bool Server::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
  auto until = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(impl_->mu);
  // `done` reads the server through its own accessors, so it runs unlocked.
  for (;;) {
    // Noted before `done` runs, so a record made meanwhile isn't missed: with seen = 4 and the
    // count now 5, the wait ends at once and `done` is asked again.
    std::uint64_t seen = impl_->generation;
    lock.unlock();
    if (done()) return true;
    lock.lock();
    if (!impl_->changed.wait_until(lock, until, [&] { return impl_->generation != seen; })) {
      // `done` gets a last check after the time is up, unlocked because the accessors take mu
      // themselves.
      lock.unlock();
      return done();
    }
  }
}

}  // namespace vt::fake
