#pragma once
// A listening socket on 127.0.0.1 kept for the run, and a server on it that
// lives only for one input: each connection gets its request head read and
// one of the input's answers written back verbatim, then is closed.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vt::fuzz {

class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
      std::abort();
    }
    socklen_t len = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) std::abort();
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackListener() { ::close(fd_); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Serves from construction to destruction; the n-th connection gets
// answers[n], the last answer once they run out. Keeps every request head.
class OneCallServer {
 public:
  OneCallServer(const LoopbackListener& listener, std::vector<std::string> answers) : answers_(std::move(answers)) {
    if (::pipe2(wake_.data(), O_CLOEXEC) != 0) std::abort();
    thread_ = std::jthread([this, fd = listener.fd()] { run(fd); });
  }
  ~OneCallServer() {
    ::close(wake_[1]);  // wakes the server at once
    thread_.join();
    ::close(wake_[0]);
  }
  OneCallServer(const OneCallServer&) = delete;
  OneCallServer& operator=(const OneCallServer&) = delete;

  [[nodiscard]] std::vector<std::string> heads() const {
    std::lock_guard lock(mu_);
    return heads_;
  }

 private:
  void run(int fd) {
    std::size_t served = 0;
    for (;;) {
      std::array<pollfd, 2> p{{{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}}};
      if (::poll(p.data(), p.size(), -1) < 0) continue;
      if (p[1].revents != 0) return;
      if ((p[0].revents & POLLIN) == 0) continue;
      const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head = readHead(c);
      {
        std::lock_guard lock(mu_);
        heads_.push_back(std::move(head));
      }
      const std::string_view answer =
          answers_.empty() ? std::string_view() : std::string_view(answers_[std::min(served, answers_.size() - 1)]);
      ++served;
      std::size_t sent = 0;
      while (sent < answer.size()) {
        const ssize_t n = ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(c, SHUT_WR);
      ::close(c);
    }
  }

  // The request line and headers, and whatever of the body came with them.
  static std::string readHead(int c) {
    std::string head;
    std::array<char, 4096> buf{};
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 262144) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      head.append(buf.data(), static_cast<std::size_t>(n));
    }
    return head.substr(0, head.find("\r\n\r\n"));
  }

  std::vector<std::string> answers_;
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  std::array<int, 2> wake_{-1, -1};
  std::jthread thread_;
};

}  // namespace vt::fuzz
