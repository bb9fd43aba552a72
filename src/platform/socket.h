#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace vt::platform {

// Turns on TCP keep-alive probes for a connected socket, sent after `period`
// of silence and every `period` after that. Failures are ignored: keep-alive
// only helps to notice a vanished peer sooner.
void setTcpKeepAlive(std::intptr_t socketHandle, std::chrono::seconds period);

// Gives a connected or listening loopback socket a congestion control that
// does not pace. A pacing one (BBR, a common system default) spaces the
// writes of a connection that was idle over a timer, which holds a small
// answer on loopback for milliseconds. Failures are ignored.
void avoidPacing(std::intptr_t socketHandle);

// Whether nothing listens on the TCP port of a loopback address given as an
// IPv4 or IPv6 literal: true only when a connect there is refused at once.
// Never waits. For a caller that would otherwise pay a whole HTTP client's
// set-up to learn the same.
[[nodiscard]] bool loopbackPortRefuses(std::string_view ip, std::uint16_t port);

}  // namespace vt::platform
