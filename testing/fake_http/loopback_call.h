#pragma once
// One HTTP call to a server of ours on 127.0.0.1, for tools that drive the
// real program from outside (its control API) the way a script would.

#include <chrono>
#include <string>

namespace vt::fake {

struct LoopbackReply {
  long status = 0;  // 0: no answer at all
  std::string body;
};

// A POST carries `body` as JSON; no proxy is ever used.
[[nodiscard]] LoopbackReply callLoopback(int port, const std::string& method, const std::string& path,
                                         const std::string& body, std::chrono::milliseconds limit);

}  // namespace vt::fake
