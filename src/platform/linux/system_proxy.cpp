#include "platform/system_proxy.h"

namespace vt::platform {

// Desktop Linux has no one proxy store of its own: the *_PROXY variables the
// session hands every process are the system setting, and those are read by
// the proxy rule itself.
std::optional<SystemProxySettings> readSystemProxySettings() { return std::nullopt; }

}  // namespace vt::platform
