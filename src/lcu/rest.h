#pragma once

// The one way the program reads the game client's local REST interface:
// basic authentication as riot with the run-time token, JSON and image reads
// with fixed limits, a typed error for non-success replies, the three image
// assets, the credential probe and the test that ends a session.
//
// The transport only ever talks to 127.0.0.1, follows no redirect and trusts
// only the client's root certificate (or the anchors a test gives).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "lcu/credentials.h"
#include "lcu/discovery.h"
#include "lcu/lookups.h"
#include "lcu/value.h"
#include "net/http.h"

namespace vt::lcu {

using net::Ctx;

// The game client's published root certificate (PEM), built into the program.
[[nodiscard]] std::string_view riotRootCertificate();

// A reply whose status is not 2xx. Carried as the detail of an Error whose
// text is "LCU HTTP <status> on <endpoint>".
struct HTTPError : ErrorDetail {
  int StatusCode = 0;
  std::string Endpoint;
  std::string Body;  // trimmed, its first 200 bytes; empty for binary reads
  std::string wholeBody;  // trimmed, whole (up to the read cap), for the probe's verdict
};

// The HTTPError anywhere in the error's chain, or nullptr.
[[nodiscard]] const HTTPError* asHTTPError(const Error& err);

// The connection settings of the local client, shared by the REST client and
// the live data client: direct, no redirects, 2 s connect, 3 s TLS
// handshake, 30 s keep-alive, 8 idle connections for 30 s.
struct LoopbackTrust {
  std::string anchorsPem;  // empty: the client's root certificate
};
[[nodiscard]] std::shared_ptr<net::HttpClient> NewLoopbackTransport(const LoopbackTrust& trust = {});
[[nodiscard]] net::Timeouts loopbackTimeouts(net::Millis total);

struct Binary {
  std::string bytes;
  std::string contentType;
};

// Decodes the first JSON value of the bytes; numbers keep their literal text.
// Whatever follows that value is not examined.
[[nodiscard]] Result<Value> DecodeJSONUseNumber(std::string_view bytes);

class Client {
 public:
  // A time-out of zero or less means 4 seconds. Opens no connection.
  Client(Credentials creds, net::Millis timeout, const LoopbackTrust& trust = {});
  // Shares a transport (and its idle connections) with other clients.
  Client(Credentials creds, net::Millis timeout, std::shared_ptr<net::HttpClient> transport);

  [[nodiscard]] const std::string& baseURL() const { return baseURL_; }
  [[nodiscard]] net::Millis timeout() const { return timeout_; }
  [[nodiscard]] const Credentials& credentials() const { return creds_; }

  [[nodiscard]] Result<std::string> GetRaw(const Ctx& ctx, std::string_view path) const;
  // A blank reply is a success that leaves `target` as it was.
  [[nodiscard]] Status GetJSON(const Ctx& ctx, std::string_view path, Value& target) const;
  [[nodiscard]] Result<Binary> GetBinary(const Ctx& ctx, std::string_view path) const;

  [[nodiscard]] Result<Binary> FetchProfileIcon(const Ctx& ctx, std::int64_t iconID) const;
  [[nodiscard]] Result<Binary> FetchChampionIcon(const Ctx& ctx, std::int64_t championID) const;
  [[nodiscard]] Result<Binary> FetchCurrentBackdrop(const Ctx& ctx) const;

  // A getter for the champion and item refreshes, bound to `ctx`.
  [[nodiscard]] JSONGetter jsonGetter(Ctx ctx) const;

  void CloseIdleConnections() const;

 private:
  [[nodiscard]] Result<net::Response> get(const Ctx& ctx, std::string_view path, std::string_view accept) const;

  Credentials creds_;
  std::string authHeader_;
  net::Millis timeout_;
  std::string baseURL_;
  std::shared_ptr<net::HttpClient> transport_;
};

// Whether a non-2xx body is the client's own error object.
[[nodiscard]] bool isValidLCUErrorJSON(std::string_view body);
[[nodiscard]] ProbeVerdict probeClient(const Ctx& ctx, const Client& client);
// Whether the credentials reach a live client, within 1.5 seconds.
[[nodiscard]] bool ProbeCredentials(const Credentials* creds, const LoopbackTrust& trust = {});
// The same with the reason of a rejection, for the discovery's trail.
[[nodiscard]] ProbeVerdict probeCredentialsVerdict(const Credentials* creds, const LoopbackTrust& trust = {});
// The discovery's probe: probeCredentialsVerdict with these anchors.
[[nodiscard]] std::function<ProbeVerdict(const Credentials&)> credentialProbe(LoopbackTrust trust = {});
// Whether the session with the client must end after this error.
[[nodiscard]] bool IsFatalConnectionError(const Error& err);

// The content type of bytes by the WHATWG MIME sniffing rules (first 512 bytes).
[[nodiscard]] std::string sniffContentType(std::string_view bytes);

}  // namespace vt::lcu
