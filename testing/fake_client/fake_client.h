#pragma once

// A fake game client: HTTPS and WSS on 127.0.0.1 with a certificate from a
// CA made when the test starts, Basic authentication as riot:TOKEN, a route
// table each test scripts, and builders for the odd replies and WebSocket
// frames a real client (or something posing as one) may send.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fake_http/server.h"
#include "fake_http/test_ca.h"

namespace vt::fake {

struct FakeClientOptions {
  std::string token = "fake-token-0123456789";
  bool tls = true;
  // When set, the fake's CA copies this certificate's subject under a key
  // of its own.
  std::string caPosingAs;
};

// What the fake does with a WebSocket upgrade on "/".
struct WsScript {
  int status = 101;
  bool wrongAccept = false;
  std::string sameWrite;    // bytes sent in the same write as the 101
  std::vector<Step> steps;  // after the handshake
};

class FakeClient {
 public:
  explicit FakeClient(FakeClientOptions options = {});
  ~FakeClient();

  [[nodiscard]] int port() const { return server_->port(); }
  [[nodiscard]] const std::string& token() const { return options_.token; }
  [[nodiscard]] std::string protocol() const { return options_.tls ? "https" : "http"; }
  // The CA the fake's certificate comes from: what a test trusts.
  [[nodiscard]] const std::string& caPem() const { return ca_.certPem(); }

  // Answers GETs of exactly `path` (query included) after the auth check.
  void route(const std::string& path, Reply reply);
  void route(const std::string& path, std::function<Reply(const RecordedRequest&)> handler);
  void websocket(WsScript script);

  [[nodiscard]] std::vector<RecordedRequest> requests() const { return server_->requests(); }
  [[nodiscard]] std::vector<WsFrame> wsFrames() const { return server_->wsFrames(); }
  [[nodiscard]] int connections() const { return server_->connections(); }
  [[nodiscard]] Server& server() { return *server_; }

 private:
  Reply handle(const RecordedRequest& req);

  FakeClientOptions options_;
  TestCA ca_;
  CertPair leaf_;
  mutable std::mutex mu_;
  std::map<std::string, std::function<Reply(const RecordedRequest&)>> routes_;
  WsScript ws_;
  std::unique_ptr<Server> server_;
};

// Odd replies on demand.
namespace odd {
[[nodiscard]] Reply json(std::string body);  // 200 application/json
[[nodiscard]] Reply emptyBody();
[[nodiscard]] Reply bareNone();              // None without quotes
[[nodiscard]] Reply twoValues();             // {"a":1}{"b":2}
[[nodiscard]] Reply bigInteger();            // {"id":12345678901234567890}
[[nodiscard]] Reply notFound(std::string_view errorCode = "RPC_ERROR");
[[nodiscard]] Reply longError(std::size_t bytes);  // a genuine error object longer than `bytes`
[[nodiscard]] Reply serverError();
[[nodiscard]] Reply htmlPage(int status);
[[nodiscard]] Reply pngWithoutType();
[[nodiscard]] Reply oversize(std::size_t bytes);  // `bytes` of JSON-ish filler
[[nodiscard]] Reply stall();
}  // namespace odd

// Server-side WebSocket frames (unmasked unless a key is given).
[[nodiscard]] std::string wsFrame(int opcode, std::string_view payload, bool fin = true);
// Only the header of a frame announcing `length` bytes.
[[nodiscard]] std::string wsFrameHeader(int opcode, std::uint64_t length, bool fin = true);
// A WAMP event message [8,"OnJsonApiEvent",{...}].
[[nodiscard]] std::string wampEvent(std::string_view uri, std::string_view eventType, std::string_view dataJson);
// The Sec-WebSocket-Accept value for a key.
[[nodiscard]] std::string wsAccept(std::string_view key);

}  // namespace vt::fake
