#pragma once

// The one HTTP client every outbound call of the program goes through.
//
// Each request says everything that matters for it: its proxy (always set
// explicitly, so environment variables never pick one), its time-outs, how
// redirects are decided, how large an answer may grow and when to give up.
// TLS is always verified: against the system's store with the host name
// checked, or against anchors given in memory without a host-name check for
// the local game client, whose certificate names no host we dial.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/error.h"

namespace vt::net {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;
using SteadyTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

// What bounds a call from outside: the caller's stop request and deadline.
struct Ctx {
  std::stop_token stop;
  std::optional<SteadyTime> deadline;

  // A context that ends `limit` from now, or earlier when `stop` is requested.
  [[nodiscard]] static Ctx within(Millis limit, std::stop_token stop = {}) {
    return {std::move(stop), std::chrono::steady_clock::now() + limit};
  }
};

// The value of the first header named `name` (letter case ignored), or empty.
[[nodiscard]] std::string_view findHeader(const Headers& headers, std::string_view name);
[[nodiscard]] bool hasHeader(const Headers& headers, std::string_view name);
// Removes every header named `name` (letter case ignored).
void removeHeader(Headers& headers, std::string_view name);

// Why a call failed without an answer. Carried in Error::code, so callers can
// tell a stop request from a time-out from a peer that is not there.
enum class NetErrc {
  kCancelled = 1,   // the caller's stop token asked to stop
  kTimeout,         // a time-out of the request or the caller's deadline passed
  kConnect,         // no connection (refused, unreachable, name not found, proxy)
  kTls,             // the TLS handshake failed
  kUntrusted,       // the peer's certificate does not lead to a trusted anchor
  kBodyTooLarge,    // the answer grew past the request's byte cap
  kRedirect,        // a redirect was refused or the hops ran out
  kTransport,       // any other failure on the wire
  kAborted,         // a callback of the caller stopped the transfer
  kBadRequest,      // the request itself is malformed (URL, proxy)
};

[[nodiscard]] const std::error_category& netCategory() noexcept;
[[nodiscard]] std::error_code makeErrorCode(NetErrc e) noexcept;
[[nodiscard]] bool isNetError(const Error& err, NetErrc e) noexcept;
[[nodiscard]] inline bool isCancelled(const Error& err) noexcept {
  return isNetError(err, NetErrc::kCancelled);
}
[[nodiscard]] inline bool isTimeout(const Error& err) noexcept {
  return isNetError(err, NetErrc::kTimeout);
}

// Which certificates a client trusts.
struct Trust {
  // PEM certificates used as the only anchors, host name not checked. Empty:
  // the system's store, host name checked.
  std::string anchorsPem;
};

struct ClientOptions {
  Trust trust;
  int maxIdleConnections = 8;             // kept for reuse, all hosts together
  Millis idleTimeout{30'000};             // an idle connection older than this is closed
  std::chrono::seconds keepAlive{30};     // TCP keep-alive period; zero turns it off
};

// A zero value leaves that limit unset (libcurl's connect default applies).
struct Timeouts {
  Millis connect{0};         // TCP connect
  Millis tlsHandshake{0};    // from the TCP connection to the TLS session
  Millis responseHeader{0};  // from the request written to the end of the reply's headers
  Millis total{0};           // the whole call: every redirect hop and the body
};

enum class BodyCap {
  kFail,      // a longer answer fails with kBodyTooLarge
  kTruncate,  // the first maxBodyBytes are kept, Response::truncated is set
};

struct Request;
struct Response;

struct RedirectHop {
  int status = 0;      // 301, 302, 303, 307 or 308
  int number = 0;      // 1 for the first redirect of the call
  std::string from;    // the address that answered with the redirect
  std::string to;      // the absolute target
};

// Decides one redirect. An error refuses it: the call fails with that error
// (kept as it is when it carries a code, else marked kRedirect). Otherwise
// `next` is sent: it already points at the target, with the method and body
// the status asks for and without Authorization and Cookie when the host
// changes; the policy may still edit its headers and proxy.
using RedirectPolicy = std::function<Status(const RedirectHop& hop, Request& next)>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;  // sent as is; its Content-Type is the caller's header
  // "" connects directly; otherwise "http://host:port" or "socks5://host:port".
  std::string proxy;
  Timeouts timeouts;
  std::size_t maxBodyBytes = 0;  // 0: no cap
  BodyCap overflow = BodyCap::kFail;
  // Unset: a redirect answer is returned like any other, never followed.
  RedirectPolicy redirects;
  // Streaming: called once with the final answer's status and headers before
  // any of its body; an error ends the call with it.
  std::function<Status(const Response&)> onHeaders;
  // When set, the final answer's body goes here piece by piece (after the cap
  // is applied) and Response::body stays empty; an error ends the call with it.
  std::function<Status(std::string_view)> onBody;
  std::stop_token stop;
  std::optional<SteadyTime> deadline;  // the caller's own deadline
};

struct Response {
  int status = 0;
  Headers headers;      // of the final answer
  std::string body;
  std::string url;      // the address that gave the final answer
  std::int64_t contentLength = -1;  // declared length, -1 when none
  int redirects = 0;    // hops followed
  bool truncated = false;

  [[nodiscard]] std::string_view header(std::string_view name) const {
    return findHeader(headers, name);
  }
};

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the answer. Any status is an answer; only a
  // call that got none (or was stopped by a limit or callback) is an error.
  // Safe to call from several threads at once.
  [[nodiscard]] Result<Response> send(Request request) const;

  // Closes the connections kept for reuse; calls in flight are not touched.
  void closeIdleConnections() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vt::net
