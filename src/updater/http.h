#pragma once

// The updater's GETs: which client a request uses, the redirect policy, and
// the retry without proxy. One hop of HTTP is left to an HttpTransport, so
// tests can script every answer and the product plugs in the shared wrapper.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace vt::updater {

using SteadyClock = std::chrono::steady_clock;

// A stop request and an optional deadline, handed down a call chain.
struct RequestContext {
  std::stop_token stop;
  std::optional<SteadyClock::time_point> deadline;

  [[nodiscard]] bool done() const {
    return stop.stop_requested() || (deadline && SteadyClock::now() >= *deadline);
  }
  // The same stop request with a deadline no later than `timeout` from now.
  [[nodiscard]] RequestContext withTimeout(std::chrono::milliseconds timeout) const {
    RequestContext c = *this;
    auto d = SteadyClock::now() + timeout;
    if (!c.deadline || d < *c.deadline) c.deadline = d;
    return c;
  }
};

enum class HttpClientKind { kAPI, kDirectAPI, kDownload, kDirectDownload, kLoopback };

struct HttpTimeouts {
  std::chrono::milliseconds connect{0};  // 0: the transport's default
  std::chrono::milliseconds tlsHandshake{0};
  std::chrono::milliseconds responseHeader{0};
  std::chrono::milliseconds total{0};
  bool keepAliveProbes = false;  // every 30 s
};

[[nodiscard]] HttpTimeouts timeoutsFor(HttpClientKind kind);

struct HopRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string proxy;  // empty: direct
  HttpTimeouts timeouts;
  RequestContext ctx;  // deadline already bounded by timeouts.total
};

struct HopHead {
  int status = 0;
  int64_t contentLength = -1;  // -1: not declared
  std::string location;
};

// Gets a piece of the body; false stops reading without an error.
using BodySink = std::function<Result<bool>(std::string_view piece)>;
// Sees the status and headers; false skips the body.
using HeadSink = std::function<Result<bool>(const HopHead& head)>;

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // One request, redirects never followed. An error that a sink returns
  // ends the transfer and is returned as it is; any other error is a
  // transport failure (connection, TLS, time-out, stop request).
  virtual Status perform(const HopRequest& request, const HeadSink& onHead,
                         const BodySink& onBody) = 0;
};

// The proxy a remote request would use; empty for none.
using ProxyResolver = std::function<std::string(const std::string& url)>;
using TrustCheck = std::function<bool(std::string_view url)>;
using LoopbackCheck = std::function<bool(std::string_view url)>;

struct GetResponse {
  int status = 0;
  int64_t contentLength = -1;
};

class HttpGetter {
 public:
  HttpGetter(std::shared_ptr<HttpTransport> transport, ProxyResolver proxy, TrustCheck trust,
             LoopbackCheck loopback, std::string userAgent);

  // One GET with the updater's headers, redirect policy and direct retry.
  // `onHead` sees the final answer before its body; `onBody` gets the body.
  // Errors the sinks return come back unchanged; transfer failures come
  // back with isTransportError() true.
  Result<GetResponse> get(const RequestContext& ctx, const std::string& address,
                          std::string_view accept, bool download, const HeadSink& onHead,
                          const BodySink& onBody) const;

  [[nodiscard]] static bool isTransportError(const Error& e);

 private:
  Result<GetResponse> attempt(const RequestContext& ctx, const std::string& address,
                              std::string_view accept, HttpClientKind kind, const HeadSink& onHead,
                              const BodySink& onBody) const;

  std::shared_ptr<HttpTransport> transport_;
  ProxyResolver proxy_;
  TrustCheck trust_;
  LoopbackCheck loopback_;
  std::string userAgent_;
};

// Reads at most `limit` bytes of a body; a read error keeps what arrived.
struct FetchedText {
  int status = 0;
  std::string body;
};
[[nodiscard]] Result<FetchedText> fetchLimited(const HttpGetter& http, const RequestContext& ctx,
                                               const std::string& address, std::string_view accept,
                                               std::size_t limit);

}  // namespace vt::updater
