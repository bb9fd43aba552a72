/*
 * Opens a WebSocket to the game client on the loopback address and feeds its permitted events to a
 * queue. DialWS connects, runs TLS unless the protocol is http, and checks the upgrade reply;
 * Listen then subscribes, assembles messages from frames, and pushes those that pass the
 * prefilter, the parser and the URI list. Asio operations are started asynchronously but driven to
 * their end by runOp on the calling thread, which holds ioMu once connected. Close does the
 * closing itself when ioMu is free and otherwise posts it to the thread that holds it.
 */
#include "lcu/ws.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "common/text.h"
#include "lcu/value.h"
#include "net/encoding.h"
#include "platform/socket.h"

namespace vt::lcu {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kReadChunk = 65'536;  // the buffered reader's size
constexpr std::size_t kMaxHandshake = 65'536;
constexpr auto kConnectTimeout = 3s;
constexpr auto kIOTimeout = 4s;
constexpr auto kCloseGrace = 500ms;

// Marks an end by close frame or by Close. A peer that drops the connection without a close frame
// gives a kTransport error instead.
const std::error_code kEndOfStream = std::make_error_code(std::errc::connection_aborted);

// Fragments without the leading slash, because NormalizeEventURI also accepts URIs that lack it.
// Every URI in kAllowedExact needs a match here, or its messages are dropped before they are
// parsed.
constexpr std::array<std::string_view, 7> kPrefilter = {
    "lol-lobby/v2/lobby",
    "lol-gameflow/v1/gameflow-phase",
    "lol-gameflow/v1/session",
    "lol-champ-select/v1/session",
    "lol-end-of-game/v1/eog-stats-block",
    "lol-end-of-game/v1/gameclient-eog-stats-block",
    "lol-summoner/v1/current-summoner",
};

constexpr std::array<std::string_view, 7> kAllowedExact = {
    "/lol-lobby/v2/lobby",
    "/lol-gameflow/v1/gameflow-phase",
    "/lol-gameflow/v1/session",
    "/lol-champ-select/v1/session",
    "/lol-end-of-game/v1/eog-stats-block",
    "/lol-end-of-game/v1/gameclient-eog-stats-block",
    "/lol-summoner/v1/current-summoner",
};

Error wsError(std::string message, std::error_code code = {}) { return Error(std::move(message), code); }

// The timeout is tested first: runOp closes the socket when the deadline passes, so ec then tells
// only of that closing.
Error ioError(const boost::system::error_code& ec, bool timedOut) {
  if (timedOut) return wsError("LCU WebSocket 读写超时", net::makeErrorCode(net::NetErrc::kTimeout));
  if (ec == asio::error::eof) return wsError("LCU WebSocket 连接已被对方关闭", net::makeErrorCode(net::NetErrc::kTransport));
  return wsError("LCU WebSocket 连接出错: " + ec.message(), net::makeErrorCode(net::NetErrc::kTransport));
}

// The member of a WAMP payload, by the exact key or, failing that, the key
// with letter case ignored (as the client's own decoders read it).
const Value& memberFolded(const Value& obj, std::string_view key) {
  const Value& exact = obj[key];
  if (!exact.isAbsent()) return exact;
  if (const Value::Object* m = obj.members()) {
    // Walks in key order, so of several spellings the first in byte order wins, "URI" before
    // "Uri".
    for (const auto& [k, v] : *m) {
      if (text::equalFold(k, key)) return v;
    }
  }
  return exact;
}

}  // namespace

void to_json(Json& j, const WSEvent& e) {
  j = Json::object();
  j["topic"] = e.Topic;
  j["uri"] = e.URI;
  j["eventType"] = e.EventType;
  Json data = Json::parse(e.Data, nullptr, false);
  j["data"] = data.is_discarded() ? Json() : data;
}

// key is the base64 text from the Sec-WebSocket-Key header, not the 16 bytes behind it. The
// appended GUID is the fixed one from RFC 6455; a server that speaks the protocol derives the same
// digest.
std::string computeWSAccept(std::string_view key) {
  return net::base64Encode(net::sha1(std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

std::string NormalizeEventURI(std::string_view uri) {
  std::string_view t = text::trimView(uri);
  if (t.empty()) return {};
  if (t.front() == '/') return std::string(t);
  return "/" + std::string(t);
}

bool IsAllowedWSEventURI(std::string_view uri) {
  std::string n = NormalizeEventURI(uri);
  for (std::string_view exact : kAllowedExact) {
    if (n == exact) return true;
  }
  // The trailing slash keeps the match to paths below the lobby: "/lol-lobby/v2/lobby/members"
  // passes, "/lol-lobby/v2/lobby-x" does not.
  return text::hasPrefix(n, "/lol-lobby/v2/lobby/");
}

// A cheap substring search that spares unwanted messages the full JSON parse. It may pass a
// message that merely mentions a fragment in its data; Listen checks the parsed URI afterwards.
bool MatchesAllowedWSFrame(std::string_view message) {
  // The shortest fragment has 18 characters, so nothing this short could match.
  if (message.size() < 16) return false;
  for (std::string_view fragment : kPrefilter) {
    if (message.find(fragment) != std::string_view::npos) return true;
  }
  return false;
}

std::optional<WSEvent> ParseWAMPEvent(std::string_view message) {
  std::string_view t = text::trimView(message);
  if (t.size() <= 1 || t.front() != '[') return std::nullopt;
  auto parsed = parseValue(t);
  if (!parsed || !parsed->isArray() || parsed->items().size() < 3) return std::nullopt;
  auto items = parsed->items();
  // An event has the form [8, topic, payload]. The literal is compared as text, so 8.0 is refused;
  // elements after the third are ignored.
  if (!items[0].isNumber() || items[0].text() != "8") return std::nullopt;
  if (!items[1].isString() && !items[1].isNull()) return std::nullopt;
  const Value& payload = items[2];
  if (!payload.isObject() && !payload.isNull()) return std::nullopt;
  WSEvent ev;
  ev.Topic = items[1].isString() ? items[1].text() : "";
  const Value& uri = memberFolded(payload, "uri");
  const Value& type = memberFolded(payload, "eventType");
  if (!(uri.isString() || uri.isAbsentOrNull()) || !(type.isString() || type.isAbsentOrNull())) return std::nullopt;
  ev.URI = NormalizeEventURI(uri.isString() ? uri.text() : "");
  ev.EventType = type.isString() ? type.text() : "";
  const Value& data = memberFolded(payload, "data");
  // A missing data member leaves Data at its default, while an explicit null becomes the text
  // "null".
  if (!data.isAbsent()) ev.Data = dumpValue(data);
  return ev;
}

// Builds one unfragmented, masked frame; key must hold at least four bytes. The length takes one,
// three or nine bytes: a 300-byte payload gives 0xFE 0x01 0x2C, that is 126 with the mask bit,
// then 300 in big-endian order.
std::string encodeClientFrame(int opcode, std::string_view payload, std::string_view key) {
  std::string out;
  out += static_cast<char>(0x80 | (opcode & 0x0f));
  std::uint64_t len = payload.size();
  if (len < 126) {
    out += static_cast<char>(len | 0x80);
  } else if (len <= 65535) {
    out += static_cast<char>(126 | 0x80);
    out += static_cast<char>((len >> 8) & 0xff);
    out += static_cast<char>(len & 0xff);
  } else {
    out += static_cast<char>(127 | 0x80);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((len >> (8 * i)) & 0xff);
  }
  out += key;
  for (std::size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ key[i % 4]);
  return out;
}

bool isWSEndOfStream(const Error& err) { return err.code == kEndOfStream; }

// Everything below runs on the thread that holds `ioMu` (the one running the
// io_context); only Close crosses threads, by posting.
struct WSClient::Impl {
  asio::io_context io;
  tcp::socket plain{io};
  std::unique_ptr<ssl::context> tlsContext;
  std::optional<ssl::stream<tcp::socket>> tls;
  asio::steady_timer closeTimer{io};

  std::mutex ioMu;
  std::mutex writeMu;  // a frame is written whole; also guards the stream for the writer
  std::stop_source closed;
  std::atomic<bool> closeRequested{false};

  // Owned by the io-running thread.
  std::string rbuf;
  std::size_t rpos = 0;
  // Set while a write is outstanding, so startClose does not put a close frame into the middle of
  // another frame.
  bool writing = false;
  bool closeStarted = false;
  bool socketClosed = false;
  bool untrusted = false;  // the handshake met a certificate off the anchors
  // A member because the asynchronous write still reads it after startClose has returned.
  std::string closeFrame;

  tcp::socket& lowest() { return tls ? tls->next_layer() : plain; }

  // Closing makes pending reads and writes complete with an error, which is how a passed deadline
  // ends an operation. The flag turns repeated calls into no-ops.
  void closeSocket() {
    if (socketClosed) return;
    socketClosed = true;
    boost::system::error_code ignored;
    lowest().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close(ignored);
    closeTimer.cancel();
  }

  template <class Handler>
  void asyncReadSome(asio::mutable_buffer buf, Handler&& h) {
    if (tls) {
      tls->async_read_some(buf, std::forward<Handler>(h));
    } else {
      plain.async_read_some(buf, std::forward<Handler>(h));
    }
  }
  template <class Handler>
  void asyncWrite(asio::const_buffer buf, Handler&& h) {
    if (tls) {
      asio::async_write(*tls, buf, std::forward<Handler>(h));
    } else {
      asio::async_write(plain, buf, std::forward<Handler>(h));
    }
  }

  // Runs one asynchronous operation to its end on this thread; past the
  // deadline the connection is closed, which ends the operation.
  template <class Initiate>
  boost::system::error_code runOp(Initiate&& initiate, std::size_t& n, std::optional<SteadyClock::time_point> deadline,
                                  bool& timedOut) {
    bool done = false;
    boost::system::error_code result;
    initiate([&](boost::system::error_code ec, std::size_t k) {
      result = ec;
      n = k;
      done = true;
    });
    asio::steady_timer timer(io);
    bool timerDone = !deadline;
    if (deadline) {
      timer.expires_at(*deadline);
      timer.async_wait([&](boost::system::error_code ec) {
        timerDone = true;
        // A timer that fires just as the operation completes leaves the connection alone.
        if (!ec && !done) {
          timedOut = true;
          closeSocket();
        }
      });
    }
    while (!done) {
      // An io_context that ran out of work stays stopped, and run_one would then return at once
      // and spin this loop. Other handlers run here too, such as the closing posted by Close or by
      // a stop during dialling.
      if (io.stopped()) io.restart();
      io.run_one();
    }
    timer.cancel();
    // Waits for the cancelled timer's handler, which still refers to timerDone, done and timedOut
    // on this stack.
    while (!timerDone) {
      if (io.stopped()) io.restart();
      io.run_one();
    }
    return result;
  }

  Status writeAll(std::string_view bytes, SteadyClock::time_point deadline) {
    std::size_t n = 0;
    bool timedOut = false;
    writing = true;
    auto ec = runOp([&](auto h) { asyncWrite(asio::buffer(bytes.data(), bytes.size()), std::move(h)); }, n,
                    deadline, timedOut);
    writing = false;
    if (ec || timedOut) return std::unexpected(ioError(ec, timedOut));
    return {};
  }

  Status writeFrame(int opcode, std::string_view payload) {
    std::lock_guard lock(writeMu);
    std::string key = net::randomBytes(4);
    if (key.size() != 4) return std::unexpected(wsError("随机数生成失败"));
    std::string frame = encodeClientFrame(opcode, payload, key);
    std::size_t headLen = frame.size() - payload.size();
    auto deadline = SteadyClock::now() + kIOTimeout;
    // Header and payload go out as two writes under one deadline. No handler runs between them,
    // and writing is set during each, so a close cannot slip its frame in between.
    if (auto st = writeAll(std::string_view(frame).substr(0, headLen), deadline); !st) return st;
    if (!payload.empty()) return writeAll(std::string_view(frame).substr(headLen), deadline);
    return {};
  }

  // Reads at least one more byte into the buffer; no deadline: a read waits
  // for data, a failure or Close.
  Status fill(std::optional<SteadyClock::time_point> deadline = std::nullopt) {
    if (rpos > 0) {
      rbuf.erase(0, rpos);
      rpos = 0;
    }
    std::size_t old = rbuf.size();
    rbuf.resize(old + kReadChunk);
    std::size_t n = 0;
    bool timedOut = false;
    auto ec = runOp([&](auto h) { asyncReadSome(asio::buffer(rbuf.data() + old, kReadChunk), std::move(h)); }, n,
                    deadline, timedOut);
    rbuf.resize(old + n);
    if (n > 0) return {};
    // In a failed read, only a close begun on this side counts as end of stream; a passed deadline
    // closes the socket too but is reported as a timeout.
    if (socketClosed && !timedOut && closeStarted) return std::unexpected(wsError("LCU WebSocket 已关闭", kEndOfStream));
    return std::unexpected(ioError(ec ? ec : asio::error::eof, timedOut));
  }

  std::size_t available() const { return rbuf.size() - rpos; }

  // Appends n bytes to out, or drops them when out is null, so an unwanted frame of any size needs
  // no more memory than the read buffer. Waits without a deadline; on failure out may hold a part.
  Status readExact(std::size_t n, std::string* out) {
    if (out) out->reserve(out->size() + n);
    while (n > 0) {
      if (available() == 0) {
        if (auto st = fill(); !st) return st;
      }
      std::size_t take = std::min(n, available());
      if (out) out->append(rbuf, rpos, take);
      rpos += take;
      n -= take;
    }
    return {};
  }

  // Returns the next complete text or binary message. assembling and skipping carry the state
  // across frames: while skipping is set, continuations are drained up to the one with the final
  // bit. Control frames are handled on the spot and leave both untouched.
  Result<std::string> readMessage() {
    std::string message;
    int assembling = 0;  // opcode of the message being assembled, 0 for none
    bool skipping = false;
    for (;;) {
      std::string head;
      if (auto st = readExact(2, &head); !st) return std::unexpected(st.error());
      auto b0 = static_cast<unsigned char>(head[0]);
      auto b1 = static_cast<unsigned char>(head[1]);
      bool fin = (b0 & 0x80) != 0;
      int opcode = b0 & 0x0f;
      bool masked = (b1 & 0x80) != 0;
      std::uint64_t len = b1 & 0x7f;
      if (len >= 126) {
        std::string ext;
        if (auto st = readExact(len == 126 ? 2 : 8, &ext); !st) return std::unexpected(st.error());
        len = 0;
        // Big-endian: the bytes 0x01 0x2C give 1 * 256 + 44 = 300.
        for (char c : ext) len = (len << 8) | static_cast<unsigned char>(c);
      }
      // Checked before the payload is read, since readExact reserves the announced length up
      // front.
      if (len > kWSMaxFrame) return std::unexpected(wsError("websocket frame exceeds 256MB hard cap"));
      std::string key;
      if (masked) {
        if (auto st = readExact(4, &key); !st) return std::unexpected(st.error());
      }
      auto readPayload = [&](std::string& into) -> Status {
        std::size_t start = into.size();
        if (auto st = readExact(static_cast<std::size_t>(len), &into); !st) return st;
        if (masked) {
          for (std::size_t i = start; i < into.size(); ++i) into[i] ^= key[(i - start) % 4];
        }
        return {};
      };

      // Control frames may arrive between the fragments of a message, so they use a payload buffer
      // of their own.
      if (opcode >= 8 && opcode <= 10) {
        if (len > 125) return std::unexpected(wsError("websocket control frame exceeds 125 bytes"));
        std::string payload;
        if (auto st = readPayload(payload); !st) return std::unexpected(st.error());
        if (opcode == 8) return std::unexpected(wsError("LCU WebSocket 收到关闭帧", kEndOfStream));
        // A pong echoes the ping's payload. A failed reply is ignored here and the reading goes
        // on.
        if (opcode == 9) (void)writeFrame(10, payload);
        continue;
      }

      bool dataStart = opcode == 1 || opcode == 2;
      bool continuation = opcode == 0;
      // Frames that can never be part of a message (a continuation with no
      // message, reserved opcodes) are drained as they arrive: neither kept
      // nor allowed to disturb a message being assembled.
      if ((continuation && assembling == 0 && !skipping) || (!dataStart && !continuation)) {
        if (auto st = readExact(static_cast<std::size_t>(len), nullptr); !st) return std::unexpected(st.error());
        continue;
      }
      // The limit applies to the assembled size, so many small continuations cannot grow past it.
      // Once a message is too large, its remaining frames are dropped as well, and reading resumes
      // with the message after it.
      bool discard = (continuation && skipping) ||
                     (continuation && message.size() + len > kWSMaxMessage) ||
                     (dataStart && len > kWSMaxMessage);
      if (discard) {
        if (auto st = readExact(static_cast<std::size_t>(len), nullptr); !st) return std::unexpected(st.error());
        message.clear();
        if (fin) {
          assembling = 0;
          skipping = false;
        } else {
          skipping = true;
          if (dataStart) assembling = opcode;
        }
        continue;
      }
      if (dataStart) {
        message.clear();
        if (auto st = readPayload(message); !st) return std::unexpected(st.error());
        if (fin) return message;
        assembling = opcode;
        skipping = false;
        continue;
      }
      // A continuation of the message being assembled.
      if (auto st = readPayload(message); !st) return std::unexpected(st.error());
      if (fin) return message;
    }
  }

  // Sends the close frame (unless a write is under way) and closes the
  // connection once it is out or after a short grace.
  void startClose() {
    if (closeStarted) return;
    closeStarted = true;
    if (socketClosed) return;
    std::string key = net::randomBytes(4);
    // A close frame cannot follow a half-written one, so the socket is closed without it.
    if (writing || key.size() != 4) {
      closeSocket();
      return;
    }
    closeFrame = encodeClientFrame(8, "", key);
    writing = true;
    asyncWrite(asio::buffer(closeFrame), [this](boost::system::error_code, std::size_t) {
      writing = false;
      closeSocket();
    });
    closeTimer.expires_after(kCloseGrace);
    closeTimer.async_wait([this](boost::system::error_code ec) {
      if (!ec) closeSocket();
    });
  }

  // With ioMu held: the close work to its end.
  void finishClose() {
    startClose();
    // Waiting for writing as well lets the close frame's handler run. The poll afterwards runs
    // cancelled handlers that still refer to this object, and it would do nothing on a stopped
    // context, hence the restart.
    while (!socketClosed || writing) {
      if (io.stopped()) io.restart();
      io.run_one();
    }
    io.restart();
    io.poll();
  }
};

WSClient::WSClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Close may have only posted the work while another thread held ioMu. Taking the lock waits for
// that thread, and whatever is left is finished here.
WSClient::~WSClient() {
  Close();
  std::lock_guard lock(impl_->ioMu);
  if (!impl_->socketClosed) impl_->finishClose();
}

// Sends a message such as [5,"OnJsonApiEvent"]. It needs ioMu, which a reading thread holds until
// its message is complete, so subscribe before reading starts.
Status WSClient::Subscribe(std::string_view eventName) {
  std::lock_guard lock(impl_->ioMu);
  Json msg = Json::array({5, std::string(eventName)});
  return impl_->writeFrame(1, msg.dump());
}

Result<std::string> WSClient::readNextMessage() {
  std::lock_guard lock(impl_->ioMu);
  return impl_->readMessage();
}

Status WSClient::Close() {
  Impl& s = *impl_;
  bool first = !s.closeRequested.exchange(true);
  if (first) s.closed.request_stop();
  // Does not wait for a reader: an idle read has no deadline and could hold the lock for as long
  // as no message comes.
  std::unique_lock lock(s.ioMu, std::try_to_lock);
  if (lock.owns_lock()) {
    if (!s.socketClosed || !s.closeStarted) s.finishClose();
    return {};
  }
  // The stream's thread is busy reading or writing: it does the work.
  if (first) asio::post(s.io, [impl = impl_.get()] { impl->startClose(); });
  return {};
}

Status WSClient::Listen(std::stop_token stop, WSEventQueue& queue) {
  if (auto st = Subscribe("OnJsonApiEvent"); !st) return st;
  // Registered after subscribing. If stop was already requested, the callback runs at once on this
  // thread, and the first read then fails.
  std::stop_callback watcher(stop, [this] { Close(); });
  // Joins the caller's stop and Close into one token, because push takes a single one.
  std::stop_source deliver;
  std::stop_callback onStop(stop, [&] { deliver.request_stop(); });
  std::stop_callback onClose(impl_->closed.get_token(), [&] { deliver.request_stop(); });
  for (;;) {
    Result<std::string> message;
    {
      // The lock covers the read alone, so Close can do its work directly while an event is being
      // filtered or pushed.
      std::lock_guard lock(impl_->ioMu);
      message = impl_->readMessage();
      // Close may have only posted its work; with the read ended, this thread completes it.
      if (!message && impl_->closeRequested.load()) impl_->finishClose();
    }
    if (!message) {
      // After a stop the read fails because of the closing, so the cause is reported as cancelled.
      if (stop.stop_requested()) {
        return std::unexpected(Error("已停止", net::makeErrorCode(net::NetErrc::kCancelled)));
      }
      return std::unexpected(std::move(message.error()));
    }
    if (!MatchesAllowedWSFrame(*message)) continue;
    auto event = ParseWAMPEvent(*message);
    if (!event || !IsAllowedWSEventURI(event->URI)) continue;
    if (!queue.push(std::move(*event), deliver.get_token())) {
      {
        std::lock_guard lock(impl_->ioMu);
        impl_->finishClose();
      }
      if (stop.stop_requested()) {
        return std::unexpected(Error("已停止", net::makeErrorCode(net::NetErrc::kCancelled)));
      }
      return std::unexpected(wsError("LCU WebSocket 已关闭", kEndOfStream));
    }
  }
}

Result<std::unique_ptr<WSClient>> dialWSAddr(const Ctx& ctx, int port, std::string_view protocol,
                                             std::string_view token, const LoopbackTrust& trust) {
  auto impl = std::make_unique<WSClient::Impl>();
  WSClient::Impl& s = *impl;
  // The close is posted so that it runs inside runOp on the dialling thread. onStop is declared
  // after impl and so is unregistered before a failed dial frees it.
  std::stop_callback onStop(ctx.stop, [p = impl.get()] { asio::post(p->io, [p] { p->closeSocket(); }); });
  auto bounded = [&](SteadyClock::time_point t) { return ctx.deadline && *ctx.deadline < t ? *ctx.deadline : t; };
  // Each failure below goes through here, so the socket is closed and a stop is reported as
  // cancelled whatever error it caused.
  auto failed = [&](Error err) -> Result<std::unique_ptr<WSClient>> {
    s.closeSocket();
    if (ctx.stop.stop_requested()) return fail(Error("已停止", net::makeErrorCode(net::NetErrc::kCancelled)));
    return fail(std::move(err));
  };

  std::size_t n = 0;
  bool timedOut = false;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  auto ec = s.runOp(
      [&](auto h) {
        s.plain.async_connect(ep, [h = std::move(h)](boost::system::error_code e) mutable { h(e, 0); });
      },
      n, bounded(SteadyClock::now() + kConnectTimeout), timedOut);
  // socketClosed is tested too, since a posted stop can close the socket after the connect itself
  // succeeded.
  if (ec || timedOut || s.socketClosed) {
    return failed(Error(timedOut ? "连接游戏客户端超时" : "连接游戏客户端失败: " + ec.message(),
                        net::makeErrorCode(timedOut ? net::NetErrc::kTimeout : net::NetErrc::kConnect)));
  }
  // Set while plain still owns the socket, before it is moved into tls. Message reads run without
  // a deadline, so keep-alive probes are what ends one whose peer has vanished.
  platform::setTcpKeepAlive(static_cast<std::intptr_t>(s.plain.native_handle()), 30s);
  boost::system::error_code ignored;

  if (protocol != "http") {
    s.tlsContext = std::make_unique<ssl::context>(ssl::context::tls_client);
    s.tlsContext->set_verify_mode(ssl::verify_peer);
    std::string anchors = trust.anchorsPem.empty() ? std::string(riotRootCertificate()) : trust.anchorsPem;
    s.tlsContext->add_certificate_authority(asio::buffer(anchors), ignored);
    // The chain must lead to the anchor; the host name is not checked,
    // because the peer is always 127.0.0.1 and its certificate names none.
    s.tlsContext->set_verify_callback([p = &s](bool ok, ssl::verify_context&) {
      if (!ok) p->untrusted = true;
      return ok;
    });
    // From here on plain is moved from, and lowest() leads to the socket inside tls.
    s.tls.emplace(std::move(s.plain), *s.tlsContext);
    auto deadline = ctx.deadline ? *ctx.deadline : SteadyClock::now() + kIOTimeout;
    ec = s.runOp([&](auto h) {
      s.tls->async_handshake(ssl::stream_base::client,
                             [h = std::move(h)](boost::system::error_code e) mutable { h(e, 0); });
    }, n, deadline, timedOut);
    if (ec || timedOut || s.socketClosed) {
      // Tested before the timeout and TLS cases so that a rejected certificate gets its own code.
      if (s.untrusted) {
        return failed(Error("LCU WebSocket 服务器证书不受信任 (" + ec.message() + ")",
                            net::makeErrorCode(net::NetErrc::kUntrusted)));
      }
      return failed(Error(timedOut ? "LCU WebSocket TLS 握手超时" : "LCU WebSocket TLS 握手失败: " + ec.message(),
                          net::makeErrorCode(timedOut ? net::NetErrc::kTimeout : net::NetErrc::kTls)));
    }
  }

  std::string key = net::randomBytes(16);
  if (key.size() != 16) return failed(Error("随机数生成失败"));
  key = net::base64Encode(key);
  std::string auth = "Basic " + net::base64Encode("riot:" + std::string(token));
  std::string host = fmt::format("127.0.0.1:{}", port);
  std::string request = fmt::format(
      "GET / HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {}\r\n"
      "Sec-WebSocket-Version: 13\r\nAuthorization: {}\r\n\r\n",
      host, key, auth);
  auto ioDeadline = SteadyClock::now() + kIOTimeout;
  if (auto st = s.writeAll(request, ioDeadline); !st) return failed(st.error());

  std::size_t headEnd;
  // rpos is still 0 here, so fill() only appends and the search starts from the reply's first
  // byte.
  while ((headEnd = s.rbuf.find("\r\n\r\n")) == std::string::npos) {
    if (s.rbuf.size() > kMaxHandshake) return failed(Error("LCU WebSocket 握手应答过长"));
    if (auto st = s.fill(ioDeadline); !st) return failed(st.error());
  }
  std::string_view head(s.rbuf.data(), headEnd);
  s.rpos = headEnd + 4;  // what follows the reply is already stream data
  std::vector<std::string> lines = text::split(head, "\r\n");
  // Stays 0 when the status line has no number in second place; "HTTP/1.1 101 Switching Protocols"
  // gives 101.
  int status = 0;
  if (!lines.empty()) {
    std::vector<std::string> first = text::split(lines[0], " ");
    if (first.size() >= 2) std::from_chars(first[1].data(), first[1].data() + first[1].size(), status);
  }
  if (status == 0) return failed(Error("LCU WebSocket 握手应答无效"));
  if (status != 101) return failed(Error(fmt::format("LCU WebSocket upgrade failed: HTTP {}", status)));
  std::string accept;
  // Skips the status line. A missing header leaves accept empty, which fails the comparison below.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && text::equalFold(text::trimView(line.substr(0, colon)), "Sec-WebSocket-Accept")) {
      accept = text::trim(line.substr(colon + 1));
      break;
    }
  }
  if (accept != computeWSAccept(key)) return failed(Error("invalid Sec-WebSocket-Accept header"));
  // On return onStop is unregistered, so ctx.stop no longer closes the connection; Listen watches
  // its own stop token.
  return std::unique_ptr<WSClient>(new WSClient(std::move(impl)));
}

Result<std::unique_ptr<WSClient>> DialWS(const Ctx& ctx, const Credentials& creds, const LoopbackTrust& trust) {
  return dialWSAddr(ctx, creds.Port, creds.Protocol, creds.Password, trust);
}

}  // namespace vt::lcu
