#pragma once

// The game client's event stream: a WebSocket on the client's port speaking
// WAMP 1 in text frames. Our own RFC 6455 client: the opening handshake,
// frames with fixed size limits, pings answered, and only the events of the
// resources the program follows handed on.
//
// One thread runs the stream at a time (the one dialling, then the one in
// Listen); Close from any other thread hands its work to that thread through
// the stream's executor, so no TLS object is ever used by two threads at once.

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "common/bounded_queue.h"
#include "lcu/credentials.h"
#include "lcu/rest.h"

namespace vt::lcu {

inline constexpr std::size_t kWSMaxMessage = 16 * 1024 * 1024;
inline constexpr std::uint64_t kWSMaxFrame = 256ull * 1024 * 1024;
inline constexpr std::size_t kWSQueueSize = 32;  // what the engine's session loop drains

struct WSEvent {
  std::string Topic;
  std::string URI;
  std::string EventType;
  std::string Data;  // the resource's JSON as received, not decoded here
};

void to_json(Json& j, const WSEvent& e);

using WSEventQueue = BoundedQueue<WSEvent>;

[[nodiscard]] std::string computeWSAccept(std::string_view key);
[[nodiscard]] std::optional<WSEvent> ParseWAMPEvent(std::string_view message);
[[nodiscard]] bool MatchesAllowedWSFrame(std::string_view message);
[[nodiscard]] std::string NormalizeEventURI(std::string_view uri);
[[nodiscard]] bool IsAllowedWSEventURI(std::string_view uri);
// The bytes of one client frame (final, masked with `key`): the header and
// the masked payload.
[[nodiscard]] std::string encodeClientFrame(int opcode, std::string_view payload, std::string_view key);

// The stream ended because the client sent a close frame.
[[nodiscard]] bool isWSEndOfStream(const Error& err);

class WSClient {
 public:
  ~WSClient();
  WSClient(const WSClient&) = delete;
  WSClient& operator=(const WSClient&) = delete;

  // Subscribes to "OnJsonApiEvent" and delivers the allowed events into
  // `queue` until the stream ends, `stop` is requested or Close is called;
  // returns why it ended.
  [[nodiscard]] Status Listen(std::stop_token stop, WSEventQueue& queue);
  [[nodiscard]] Status Subscribe(std::string_view eventName);
  // Ends the stream: one close frame, then the connection. Any thread, any
  // number of times; only the first call does anything.
  Status Close();

  // The next complete data message (exposed for the frame tests).
  [[nodiscard]] Result<std::string> readNextMessage();

  struct Impl;

 private:
  friend Result<std::unique_ptr<WSClient>> dialWSAddr(const Ctx&, int, std::string_view, std::string_view,
                                                      const LoopbackTrust&);
  explicit WSClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Dials 127.0.0.1 at the credentials' port: TLS unless the protocol is
// exactly "http", verified against the client's root (or `trust`).
[[nodiscard]] Result<std::unique_ptr<WSClient>> DialWS(const Ctx& ctx, const Credentials& creds,
                                                       const LoopbackTrust& trust = {});
[[nodiscard]] Result<std::unique_ptr<WSClient>> dialWSAddr(const Ctx& ctx, int port, std::string_view protocol,
                                                           std::string_view token, const LoopbackTrust& trust = {});

}  // namespace vt::lcu
