/*
 * Tunes TCP sockets and probes loopback ports. The two option setters work on a socket the caller
 * owns and ignore failures, so a connection goes on with its defaults; the probe opens and closes
 * a socket of its own.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vt::platform {

void setTcpKeepAlive(std::intptr_t socketHandle, std::chrono::seconds period) {
  int fd = static_cast<int>(socketHandle);
  int on = 1;
  // One period serves both as the idle time before the first probe and as the gap between probes,
  // in whole seconds.
  int secs = static_cast<int>(period.count());
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

void avoidPacing(std::intptr_t socketHandle) {
  // Reno is built into every kernel and allowed to every user.
  static constexpr char kReno[] = "reno";
  ::setsockopt(static_cast<int>(socketHandle), IPPROTO_TCP, TCP_CONGESTION, kReno, sizeof kReno - 1);
}

// True only for a definite refusal. An address that is not loopback, a connection that succeeds
// and one still undecided all give false, and the call never waits.
bool loopbackPortRefuses(std::string_view ip, std::uint16_t port) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  const std::string text(ip);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) return false;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return false;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof *v6;
  } else {
    return false;
  }
  const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool refused = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    if (errno == ECONNREFUSED) {
      refused = true;
    } else if (errno == EINPROGRESS) {
      // On loopback the answer to the handshake is usually in by now.
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t errLen = sizeof err;
      // A zero timeout only looks; SO_ERROR then holds the result of the connection attempt.
      if (::poll(&p, 1, 0) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0) {
        refused = err == ECONNREFUSED;
      }
    }
  }
  ::close(fd);
  return refused;
}

}  // namespace vt::platform
