// The program's one client of the room server: checks a room and its PIN and
// pushes live telemetry, the group setup and finished games to it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include "cloud/proxy.h"
#include "common/error.h"
#include "common/records.h"
#include "net/http.h"

namespace vt::cloud {

// A call ends when `stop` is requested or `deadline` passes, whichever first.
struct CallContext {
  std::stop_token stop;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// A call the room server (or the client, for a room whose PIN is missing)
// refused. Carried in Error: code is the status in roomStatusCategory(),
// message is text().
struct HTTPError {
  int StatusCode = 0;
  std::string Message;

  // "HTTP 403: 口令校验未通过: ..." or "HTTP 403" without a message.
  [[nodiscard]] std::string text() const;
  [[nodiscard]] Error toError() const;
  bool operator==(const HTTPError&) const = default;
};

[[nodiscard]] const std::error_category& roomStatusCategory() noexcept;
// The HTTPError that `err` is or wraps, if any.
[[nodiscard]] std::optional<HTTPError> asHTTPError(const Error& err);

class Client {
 public:
  // Which proxy a remote request takes; tests replace the process's rule.
  using ProxyRule = std::function<ProxyChoice(std::string_view url)>;
  struct Options {
    ProxyRule proxy = ResolveRemoteProxy;
    // Anchors for TLS in place of the system's store; tests only.
    net::Trust trust;
  };

  Client();
  explicit Client(Options options);

  // Sent as X-Assistant-Version and in the User-Agent; set before any call.
  void SetAppVersion(std::string_view version);

  [[nodiscard]] Result<RoomSummary> VerifyRoom(const CallContext& ctx, std::string_view server,
                                               std::string_view room, std::string_view pin) const;
  [[nodiscard]] Status PushLiveTelemetry(const CallContext& ctx, std::string_view server,
                                         std::string_view room, std::string_view pin,
                                         LiveTelemetryPayload payload) const;
  [[nodiscard]] Status PushAssistantSetup(const CallContext& ctx, std::string_view server,
                                          std::string_view room, std::string_view pin,
                                          AssistantSetupPayload payload) const;
  [[nodiscard]] Result<IngestResponse> PushMatchIngest(const CallContext& ctx, std::string_view server,
                                                       std::string_view room, std::string_view pin,
                                                       MatchIngestPayload payload) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
  std::string appVersion_;
};

}  // namespace vt::cloud
