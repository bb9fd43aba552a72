// The game's Live Client Data interface, read one sample at a time. The game
// serves it on the player's own machine; the endpoint must be a loopback
// address, since the transport trusts the game client's certificate chain
// and a sample is never carried to another host.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "liveclient/livedata.h"
#include "net/http.h"

namespace vt::liveclient {

inline constexpr std::string_view kDefaultEndpoint = "https://127.0.0.1:2999/liveclientdata/allgamedata";
inline constexpr std::size_t kMaxSampleBytes = 4 * 1024 * 1024;
inline constexpr net::Millis kRequestTimeout{2000};

class Client {
 public:
  [[nodiscard]] const std::string& endpoint() const noexcept { return endpoint_; }

  // One sample. Errors: the transport's (no game, the 2 s limit, a stop
  // request, a body over 4 MiB), "liveclient HTTP <status>" for any status
  // but 200, and a body that does not decode. Safe from several tasks.
  [[nodiscard]] Result<AllGameData> FetchAllGameData(const net::Ctx& ctx) const;

 private:
  friend Result<Client> NewClient(std::string_view endpoint, std::shared_ptr<net::HttpClient> transport);
  Client(std::string endpoint, std::shared_ptr<net::HttpClient> transport)
      : endpoint_(std::move(endpoint)), transport_(std::move(transport)) {}

  std::string endpoint_;
  std::shared_ptr<net::HttpClient> transport_;
  // With the shared transport, while no game is on, a sample first asks
  // whether the port refuses: a refused connect costs a few system calls,
  // a transfer through the HTTP client many times that, every few seconds
  // for as long as the program runs. Once a connect is not refused, samples
  // go straight to the transport until one is refused again.
  std::string probeHost_;
  std::uint16_t probePort_ = 0;
  std::shared_ptr<std::atomic<bool>> refused_;
};

// Whether a sample failed because its body was no JSON, or JSON of the
// wrong shape, rather than for want of an answer.
[[nodiscard]] bool isDecodeError(const Error& err);

// A blank endpoint selects kDefaultEndpoint; any other is used as given once
// it names a loopback address (127.0.0.0/8 or [::1]). The transport defaults
// to the shared loopback transport trusting the game client's root.
[[nodiscard]] Result<Client> NewClient(std::string_view endpoint,
                                       std::shared_ptr<net::HttpClient> transport = nullptr);

// Whether the URL's host is a loopback IP address written as such.
[[nodiscard]] bool isLoopbackEndpoint(std::string_view url);

}  // namespace vt::liveclient
