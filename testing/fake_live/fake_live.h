#pragma once

// A fake of the running game's Live Client Data interface: HTTPS on
// 127.0.0.1 with a certificate from a CA made when the test starts, answering
// "/liveclientdata/allgamedata" as the test scripts it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "fake_http/server.h"
#include "fake_http/test_ca.h"

namespace vt::fake {

inline constexpr const char* kAllGameDataPath = "/liveclientdata/allgamedata";

class FakeLive {
 public:
  FakeLive();
  ~FakeLive();

  // "https://127.0.0.1:PORT/liveclientdata/allgamedata".
  [[nodiscard]] std::string endpoint() const;
  [[nodiscard]] const std::string& caPem() const { return ca_.certPem(); }

  void serve(std::string body);            // 200 application/json
  void status(int code);                   // that status with the game's error text
  void oversize(std::size_t bytes);        // 200 with `bytes` of a valid JSON object
  void stall();                            // headers never come
  void reply(Reply r);

  [[nodiscard]] std::vector<RecordedRequest> requests() const { return server_->requests(); }

 private:
  TestCA ca_;
  CertPair leaf_;
  mutable std::mutex mu_;
  Reply reply_;
  std::unique_ptr<Server> server_;
};

}  // namespace vt::fake
