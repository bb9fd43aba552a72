/*
 * Gives shell tests the outside world they need: environment, files, scripts and a small HTTP
 * server. The server accepts and answers one connection at a time on its own thread, recording
 * each request it reads in full. Routes and records are shared with the test thread under a mutex,
 * and the destructor stops the accept loop.
 */
#pragma once

// Helpers for the shell's tests: scoped environment variables, a scratch
// folder, small executable scripts and a scripted instance server on
// 127.0.0.1 that records what it is asked.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/files.h"

namespace vt::shell::testing {

using platform::ScopedEnv;

// A failure is reported but does not end the test, which goes on in /tmp. The caller has to remove
// the folder.
inline std::string scratchDir(const std::string& prefix) {
  auto dir = platform::makeTempDir(prefix);
  EXPECT_TRUE(dir.has_value());
  return dir.value_or("/tmp");
}

inline void writeScript(const std::string& path, const std::string& body) {
  // The temporary stream is closed at the end of this statement, so the script is complete before
  // it is made executable.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

inline std::string slurp(const std::string& path) { return platform::readFile(path).value_or(""); }

// Waits up to two seconds for a file that another process writes.
inline std::string waitForFile(const std::string& path) {
  // 200 rounds of 10 ms make the two seconds. A trailing newline marks the file as finished; after
  // the timeout the caller gets whatever is there, perhaps nothing.
  for (int i = 0; i < 200; ++i) {
    std::string s = slurp(path);
    if (!s.empty() && s.back() == '\n') return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return slurp(path);
}

struct Recorded {
  std::string method, target, contentType, body;
};

// Answers each path with a scripted status and body until destroyed.
class FakeInstanceServer {
 public:
  // Port 0 lets the system choose a free one. The acceptor listens at once, so clients may connect
  // before the thread starts.
  FakeInstanceServer() : acceptor_(io_, {boost::asio::ip::make_address_v4("127.0.0.1"), 0}) {
    thread_ = std::jthread([this] { serve(); });
  }
  ~FakeInstanceServer() {
    // Must be set before the connection below, since serve() checks it as soon as accept returns.
    stopping_ = true;
    boost::system::error_code ec;
    // A connection of our own wakes the blocking accept.
    boost::asio::ip::tcp::socket s(io_);
    s.connect(acceptor_.local_endpoint(), ec);
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  // The target is matched whole, query included; unknown ones get a 404.
  void answer(const std::string& target, int status, std::string body) {
    std::lock_guard lock(mu_);
    routes_[target] = {status, std::move(body)};
  }
  std::vector<Recorded> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      boost::asio::ip::tcp::socket sock(io_);
      boost::system::error_code ec;
      acceptor_.accept(sock, ec);
      if (ec || stopping_) return;
      handle(sock);
    }
  }
  void handle(boost::asio::ip::tcp::socket& sock) {
    boost::system::error_code ec;
    std::string data;
    boost::asio::read_until(sock, boost::asio::dynamic_buffer(data), "\r\n\r\n", ec);
    if (ec) return;
    // read_until may have read past the blank line; what lies beyond is the start of the body.
    const std::size_t headEnd = data.find("\r\n\r\n") + 4;
    Recorded r;
    std::string head = data.substr(0, headEnd);
    r.method = head.substr(0, head.find(' '));
    const std::size_t t0 = head.find(' ') + 1;
    r.target = head.substr(t0, head.find(' ', t0) - t0);
    std::size_t length = 0;
    for (std::size_t pos = 0; (pos = head.find("\r\n", pos)) != std::string::npos;) {
      pos += 2;
      std::string line = head.substr(pos, head.find("\r\n", pos) - pos);
      std::string lower = line;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.starts_with("content-length:")) length = std::stoul(line.substr(15));
      // Expects exactly one space after the colon.
      if (lower.starts_with("content-type:")) r.contentType = line.substr(line.find(':') + 2);
    }
    std::string body = data.substr(headEnd);
    if (body.size() < length) {
      body.resize(length);
      // Reads only what is still due: with a length of 10 and 4 bytes already here, 6 go in at
      // offset 4.
      boost::asio::read(sock, boost::asio::buffer(body.data() + (data.size() - headEnd), length - (data.size() - headEnd)), ec);
    }
    r.body = body;
    std::pair<int, std::string> reply{404, "{\"error\":\"not found\"}"};
    {
      std::lock_guard lock(mu_);
      // Recorded before the reply is sent, so a client that has its answer will find its request
      // in requests().
      requests_.push_back(r);
      if (auto it = routes_.find(r.target); it != routes_.end()) reply = it->second;
    }
    const std::string out = "HTTP/1.1 " + std::to_string(reply.first) +
                            " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(reply.second.size()) + "\r\n\r\n" + reply.second;
    boost::asio::write(sock, boost::asio::buffer(out), ec);
    sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> routes_;
  std::vector<Recorded> requests_;
  // Declared last, so it is destroyed and joined first, while the members serve() uses still
  // exist.
  std::jthread thread_;
};

}  // namespace vt::shell::testing
