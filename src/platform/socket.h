#pragma once

#include <chrono>
#include <cstdint>

namespace vt::platform {

// Turns on TCP keep-alive probes for a connected socket, sent after `period`
// of silence and every `period` after that. Failures are ignored: keep-alive
// only helps to notice a vanished peer sooner.
void setTcpKeepAlive(std::intptr_t socketHandle, std::chrono::seconds period);

}  // namespace vt::platform
