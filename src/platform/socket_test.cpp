#include "platform/socket.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

namespace vt::platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A loopback port with nothing on it: bound once by the system's choice, then let go.
std::uint16_t closedPort() {
  asio::io_context ioc;
  tcp::acceptor a(ioc, {asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

TEST(LoopbackPortRefusesTest, OnlyAConnectRefusedAtOnce) {
  asio::io_context ioc;
  tcp::acceptor listening(ioc, {asio::ip::address_v4::loopback(), 0});
  const std::uint16_t open = listening.local_endpoint().port();
  const std::uint16_t closed = closedPort();

  EXPECT_TRUE(loopbackPortRefuses("127.0.0.1", closed));
  EXPECT_FALSE(loopbackPortRefuses("127.0.0.1", open));
  // Not a loopback literal: never tried, so never "refused".
  for (const char* ip : {"192.0.2.1", "localhost", "", "127.0.0.1:80", "::ffff:10.0.0.1"}) {
    EXPECT_FALSE(loopbackPortRefuses(ip, closed)) << ip;
  }

  boost::system::error_code ec;
  tcp::acceptor six(ioc);
  six.open(tcp::v6(), ec);
  if (!ec) six.bind({asio::ip::address_v6::loopback(), 0}, ec);
  if (!ec) six.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) GTEST_SKIP() << "no IPv6 loopback";
  EXPECT_FALSE(loopbackPortRefuses("::1", six.local_endpoint().port()));
  const std::uint16_t sixPort = six.local_endpoint().port();
  six.close();
  EXPECT_TRUE(loopbackPortRefuses("::1", sixPort));
}

}  // namespace
}  // namespace vt::platform
