/*
 * Fetches live game data over HTTP from an endpoint that must be a loopback address. NewClient
 * checks the URL and picks the transport; FetchAllGameData sends one request and decodes the body
 * of a 200 answer. With its own transport the client also keeps a flag recording that the port
 * last refused, so the next fetch probes the port before sending a request.
 */
#include "liveclient/client.h"

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "common/text.h"
#include "lcu/rest.h"
#include "platform/socket.h"

namespace vt::liveclient {

bool isDecodeError(const Error& err) { return err.is(std::errc::bad_message); }

bool isLoopbackEndpoint(std::string_view url) {
  const auto u = boost::urls::parse_absolute_uri(url);
  if (!u || !u->has_authority()) return false;
  // Boost.URL 1.81 reads "https://127.0.0.1.example.com/" as host 127.0.0.1
  // and path ".example.com/"; after an authority a path starts with "/".
  const std::string_view path = u->encoded_path();
  if (!path.empty() && path.front() != '/') return false;
  // The host text itself must be the address: a name could resolve anywhere.
  std::string_view host = u->encoded_host();
  // The address parser takes no brackets: "[::1]" is passed on as "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const auto v6 = boost::urls::parse_ipv6_address(host.substr(1, host.size() - 2));
    return v6 && v6->is_loopback();
  }
  // A name such as "localhost" does not parse as an address and is refused.
  const auto v4 = boost::urls::parse_ipv4_address(host);
  return v4 && v4->is_loopback();
}

Result<Client> NewClient(std::string_view endpoint, std::shared_ptr<net::HttpClient> transport) {
  std::string url = text::isBlank(endpoint) ? std::string(kDefaultEndpoint) : std::string(endpoint);
  if (!isLoopbackEndpoint(url)) {
    return fail(Error(fmt::format("实时数据地址必须是本机回环地址（如 127.0.0.1）：{}", url),
                      net::makeErrorCode(net::NetErrc::kBadRequest)));
  }
  // A supplied transport leaves `refused_` null, which turns probing off.
  if (transport) return Client(std::move(url), std::move(transport));
  Client c(url, lcu::NewLoopbackTransport());
  // The check above already parsed this text, so the result holds a value. It is a view into
  // `url`, which is why `url` was copied into the client and not moved.
  const auto u = boost::urls::parse_absolute_uri(url);
  std::string_view host = u->encoded_host();
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const std::uint16_t port = u->has_port() ? u->port_number() : u->scheme_id() == boost::urls::scheme::http ? 80 : 443;
  // An explicit port 0 gives nothing to probe, so the flag stays null.
  if (port != 0) {
    c.probeHost_ = std::string(host);
    c.probePort_ = port;
    // Starts as true, so the very first fetch probes before it sends.
    c.refused_ = std::make_shared<std::atomic<bool>>(true);
  }
  return c;
}

Result<AllGameData> Client::FetchAllGameData(const net::Ctx& ctx) const {
  net::Request req;
  req.url = endpoint_;
  req.headers = {{"Accept", "application/json"}};
  req.proxy = "";
  req.timeouts = lcu::loopbackTimeouts(kRequestTimeout);
  req.maxBodyBytes = kMaxSampleBytes;
  req.overflow = net::BodyCap::kFail;
  req.stop = ctx.stop;
  req.deadline = ctx.deadline;
  // Relaxed order is enough because the flag guards no other data; a stale read costs at most one
  // needless probe or request.
  if (refused_ && refused_->load(std::memory_order_relaxed)) {
    if (platform::loopbackPortRefuses(probeHost_, probePort_)) {
      return fail(Error("connect failed: connection refused", net::makeErrorCode(net::NetErrc::kConnect)));
    }
    // The port no longer refuses, so later fetches skip the probe until a connection fails again.
    refused_->store(false, std::memory_order_relaxed);
  }
  // No redirect policy: a redirect is an answer like any other, never followed.
  auto res = transport_->send(std::move(req));
  // Only a failed connection sets the flag; other errors and HTTP statuses leave it alone.
  if (refused_ && !res && net::isNetError(res.error(), net::NetErrc::kConnect)) {
    refused_->store(true, std::memory_order_relaxed);
  }
  if (!res) return std::unexpected(std::move(res.error()));
  if (res->status != 200) return fail(fmt::format("liveclient HTTP {}", res->status));
  return decodeAllGameData(res->body);
}

}  // namespace vt::liveclient
