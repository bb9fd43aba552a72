#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 (or 127.0.0.2), plain or TLS, for
// the fakes of the program's peers. A handler turns each request into a
// Reply; a reply may also be a script of raw writes, pauses, stalls and
// WebSocket frame reads, so a test can make a peer misbehave on purpose.
// Everything the server receives is recorded for the test to look at.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::fake {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  int connection = 0;  // numbered from 1 in the order the server accepted them
  std::string method;
  std::string target;
  HeaderList headers;
  std::string body;

  // The first header of that name (letter case ignored), or empty.
  [[nodiscard]] std::string header(std::string_view name) const;
};

// One action of a scripted reply.
struct Step {
  enum class Kind {
    kWrite,            // write `bytes` in one write
    kDelay,            // wait `delay`
    kStall,            // wait until the server stops
    kClose,            // close the connection
    kReadWsFrame,      // read one WebSocket frame from the client and record it
    kReadWsUntilClose  // record client frames until a close frame or the end
  };
  Kind kind = Kind::kWrite;
  std::string bytes;
  std::chrono::milliseconds delay{0};

  static Step write(std::string b) { return {Kind::kWrite, std::move(b), {}}; }
  static Step pause(std::chrono::milliseconds d) { return {Kind::kDelay, {}, d}; }
  static Step stall() { return {Kind::kStall, {}, {}}; }
  static Step close() { return {Kind::kClose, {}, {}}; }
  static Step readWsFrame() { return {Kind::kReadWsFrame, {}, {}}; }
  static Step readWsUntilClose() { return {Kind::kReadWsUntilClose, {}, {}}; }
};

struct Reply {
  int status = 200;
  HeaderList headers;
  std::string body;
  bool contentLength = true;  // add Content-Length for the body
  bool raw = false;           // write nothing but `steps`
  std::vector<Step> steps;    // after the reply (or alone when raw)
  bool keepAlive = true;      // serve the next request on the connection

  static Reply text(int status, std::string body, std::string contentType = "application/json") {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    if (!contentType.empty()) r.headers.emplace_back("Content-Type", std::move(contentType));
    return r;
  }
  static Reply script(std::vector<Step> steps) {
    Reply r;
    r.raw = true;
    r.steps = std::move(steps);
    r.keepAlive = false;
    return r;
  }
};

struct WsFrame {
  bool fin = false;
  int opcode = 0;
  bool masked = false;
  std::string payload;  // unmasked
};

using Handler = std::function<Reply(const RecordedRequest&)>;

struct ServerOptions {
  std::string host = "127.0.0.1";
  bool tls = false;
  std::string certPem;  // with tls: the chain the server presents
  std::string keyPem;
};

class Server {
 public:
  Server(ServerOptions options, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  [[nodiscard]] int port() const;
  // "http://127.0.0.1:PORT" or "https://...".
  [[nodiscard]] std::string origin() const;

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::vector<WsFrame> wsFrames() const;
  [[nodiscard]] int connections() const;
  // Waits until `done` holds (checked whenever something is recorded) or
  // the time passes; returns whether it held.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) const;

  // Closes the listener and every connection; ends stalls. Called by the destructor.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The reason phrase of a status, for scripts that write raw status lines.
[[nodiscard]] std::string_view reasonPhrase(int status);

}  // namespace vt::fake
