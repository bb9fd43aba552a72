/*
 * Forwards the updater's few outside needs to the protocol, cloud and transport code.
 */
#include "updater/wiring.h"

#include "cloud/proxy.h"
#include "protocol/room.h"
#include "updater/net_transport.h"

namespace vt::updater::detail {

std::string normalizeOrigin(std::string_view text) { return protocol::NormalizeServerURL(text); }

bool isLoopbackURL(std::string_view url) { return protocol::IsLoopbackURL(url); }

ProxyResolver defaultProxyResolver() {
  // No proxy in the result becomes an empty string for the caller.
  return [](const std::string& url) { return cloud::ResolveRemoteProxy(url).value_or(""); };
}

std::shared_ptr<HttpTransport> defaultTransport() { return makeNetTransport(); }

}  // namespace vt::updater::detail
