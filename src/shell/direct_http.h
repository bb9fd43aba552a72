#pragma once

// One HTTP/1.1 exchange with a port on 127.0.0.1, straight over TCP (no
// proxy of any kind), within one time limit for the whole exchange.

#include <chrono>
#include <cstddef>
#include <string>

#include "common/error.h"

namespace vt::shell {

struct DirectRequest {
  std::string method = "GET";
  std::string target;
  std::string body;
  std::string contentType;
  std::chrono::milliseconds timeout{1200};
  std::size_t maxBody = 4096;
};

struct DirectReply {
  int status = 0;
  std::string body;
  bool bodyCut = false;  // the body passed maxBody; `body` is then empty
};

// Fails on a connection or transport error or when the time runs out.
[[nodiscard]] Result<DirectReply> directLoopbackExchange(int port, const DirectRequest& req);

}  // namespace vt::shell
