// A peer that takes connections and never says a word: the system completes
// the handshake into the listen queue and nobody reads, so a request to it
// waits for its caller's own limit.
#pragma once

#include <string>

#include <boost/asio.hpp>

namespace vt::fake {

class SilentPeer {
 public:
  SilentPeer() : acceptor_(ioc_, {boost::asio::ip::address_v4::loopback(), 0}) {}
  [[nodiscard]] int port() const { return acceptor_.local_endpoint().port(); }
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace vt::fake
