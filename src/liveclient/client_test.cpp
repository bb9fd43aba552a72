/*
 * Drives Client against a fake HTTPS server and, for the connect cases, against bare loopback
 * sockets, to check what a sample yields and how its failures are told apart. Most tests build a
 * Fixture, set the fake's answer with serve, status, oversize or stall, and then fetch, so the
 * answer must be in place before the call. The certificate and refusal tests leave the transport
 * out and so run on the default one. The last test fetches nothing and checks which endpoints
 * NewClient takes.
 */
#include "liveclient/client.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <chrono>
#include <cstdint>
#include <thread>
#include <string>

#include "fake_live/fake_live.h"
#include "lcu/rest.h"
#include "lcu_support/test_support.h"
#include "liveclient/telemetry.h"

namespace vt::liveclient {
namespace {

using namespace std::chrono_literals;

// The order of the members matters: client is built from live's endpoint and certificate, so live
// must come first. It is also destroyed last, so the server outlives its client.
struct Fixture {
  fake::FakeLive live;
  Client client = *NewClient(live.endpoint(), lcu::NewLoopbackTransport({live.caPem()}));
};

TEST(LiveClient, FetchesAndDecodesASample) {
  Fixture f;
  f.live.serve(R"({"activePlayer":{"summonerName":"Me"},"allPlayers":[{"summonerName":"Me","team":"ORDER"}],
                   "gameData":{"gameMode":"ARAM","gameTime":12.5,"mapNumber":12}})");
  auto got = f.client.FetchAllGameData(net::Ctx::within(5s));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->activePlayer.summonerName, "Me");
  ASSERT_EQ(got->allPlayers.size(), 1u);
  EXPECT_EQ(got->gameData.mapNumber, 12);
  const auto reqs = f.live.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/liveclientdata/allgamedata");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  // An empty value here means that the request carried no credentials.
  EXPECT_EQ(reqs[0].header("Authorization"), "");
}

TEST(LiveClient, RealSampleOverTheWireIntoTelemetry) {
  const auto path = lcu::testing::realFixture("liveclientdata-allgamedata.riot-classic.json");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no real fixture " << path;
  Fixture f;
  f.live.serve(lcu::testing::readFile(path));
  auto got = f.client.FetchAllGameData(net::Ctx::within(5s));
  ASSERT_TRUE(got) << got.error().message;
  // No clock is passed, so the checks below look at the shape of UpdatedAt and not at its value.
  const LiveTelemetryPayload p = BuildTelemetry(&*got, nullptr, false, "mikehpoo");
  EXPECT_TRUE(p.Active);
  EXPECT_EQ(p.Players->size(), 5u);
  EXPECT_EQ(p.RecentEvents->size(), 6u);
  EXPECT_EQ(p.UpdatedAt.size(), 20u);  // 2026-05-01T20:15:09Z
  EXPECT_EQ(p.UpdatedAt.back(), 'Z');
}

TEST(LiveClient, StatusBodyAndSizeErrors) {
  Fixture f;
  f.live.status(404);
  auto got = f.client.FetchAllGameData(net::Ctx::within(5s));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "liveclient HTTP 404");

  // The body is valid JSON, but allPlayers is a string where a list is read, which fails the whole
  // sample.
  f.live.serve(R"({"allPlayers":"nobody"})");
  EXPECT_FALSE(f.client.FetchAllGameData(net::Ctx::within(5s)));

  // One byte over the cap, 4194305 bytes, must end as a transport error and not reach the decoder
  // as a cut body.
  f.live.oversize(kMaxSampleBytes + 1);
  got = f.client.FetchAllGameData(net::Ctx::within(5s));
  ASSERT_FALSE(got);
  EXPECT_TRUE(net::isNetError(got.error(), net::NetErrc::kBodyTooLarge)) << got.error().message;

  f.live.oversize(kMaxSampleBytes);  // exactly at the cap still reads
  EXPECT_TRUE(f.client.FetchAllGameData(net::Ctx::within(5s)));
}

TEST(LiveClient, StallEndsAtTheTwoSecondLimit) {
  Fixture f;
  f.live.stall();
  const auto start = std::chrono::steady_clock::now();
  // The context allows 10 s, so an end near 2 s can come from the client's own limit alone.
  const auto got = f.client.FetchAllGameData(net::Ctx::within(10s));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_TRUE(net::isTimeout(got.error())) << got.error().message;
  // The lower bound leaves 100 ms for timer slack; the upper one stays far below the context's 10
  // s.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 4s);
}

TEST(LiveClient, UntrustedCertificateFails) {
  fake::FakeLive live;
  live.serve("{}");
  auto client = NewClient(live.endpoint());  // trusts only the game client's root
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->FetchAllGameData(net::Ctx::within(5s)));
  // The handshake fails before any HTTP is sent, so the server has no request on record.
  EXPECT_TRUE(live.requests().empty());
}

// While nothing listens a sample fails as a refused connect; a game that
// comes up afterwards is reached by the next sample, and one that goes
// away fails as refused again.
TEST(LiveClient, RefusedUntilTheGameListens) {
  // Port 0 lets the system pick a free port. The acceptor closes at the end of the block, which
  // leaves a port number with no listener behind it.
  std::uint16_t port = 0;
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::address_v4::loopback(), 0});
    port = a.local_endpoint().port();
  }
  auto client = NewClient("https://127.0.0.1:" + std::to_string(port) + "/liveclientdata/allgamedata");
  ASSERT_TRUE(client);
  // The second round checks that a sample taken after a refusal fails in the same way as the
  // first.
  for (int i = 0; i < 2; ++i) {
    const auto got = client->FetchAllGameData(net::Ctx::within(5s));
    ASSERT_FALSE(got);
    EXPECT_TRUE(net::isNetError(got.error(), net::NetErrc::kConnect)) << got.error().message;
  }
  {
    // Takes the connection and closes it: the transfer got past the connect.
    boost::asio::io_context ioc;
    // The port listens as soon as the acceptor is built, so the connect succeeds even if the
    // thread has not reached accept yet. The thread is declared last and therefore joined before
    // the acceptor and its context go away.
    boost::asio::ip::tcp::acceptor game(ioc, {boost::asio::ip::address_v4::loopback(), port});
    std::jthread closer([&] {
      // The overload with an error code does not throw; an exception leaving the thread would end
      // the whole test program.
      boost::system::error_code ec;
      auto s = game.accept(ec);
    });
    const auto got = client->FetchAllGameData(net::Ctx::within(5s));
    ASSERT_FALSE(got);
    EXPECT_FALSE(net::isNetError(got.error(), net::NetErrc::kConnect)) << got.error().message;
  }
  const auto got = client->FetchAllGameData(net::Ctx::within(5s));
  ASSERT_FALSE(got);
  EXPECT_TRUE(net::isNetError(got.error(), net::NetErrc::kConnect)) << got.error().message;
}

TEST(LiveClient, EndpointMustBeLoopback) {
  const auto def = NewClient("  ");
  ASSERT_TRUE(def);
  EXPECT_EQ(def->endpoint(), "https://127.0.0.1:2999/liveclientdata/allgamedata");
  for (const char* ok : {"https://127.0.0.1:2999/liveclientdata/allgamedata", "https://127.0.0.2:1/x",
                         "https://[::1]:2999/liveclientdata/allgamedata", "http://127.1.2.3/"}) {
    EXPECT_TRUE(NewClient(ok)) << ok;
  }
  // Near misses of a loopback address: names that need resolving, even localhost; the address as
  // the start of a longer host name; an IPv4-mapped address; user info before the host; a bad
  // port; an encoded dot; a missing scheme.
  for (const char* bad : {"https://192.0.2.1:2999/liveclientdata/allgamedata", "https://localhost:2999/",
                          "https://example.com/", "https://127.0.0.1.example.com/", "https://[::ffff:10.0.0.1]/",
                          "127.0.0.1:2999/liveclientdata/allgamedata", "https://user@10.0.0.1/",
                          "https://127.0.0.1\\@evil.example/", "https://127.0.0.1:2999.evil.example/",
                          "https://127.0.0.1%2eevil/", "not a url"}) {
    const auto got = NewClient(bad);
    ASSERT_FALSE(got) << bad;
    // The message has to say that a loopback address is required, so a failure for another reason
    // does not pass.
    EXPECT_NE(got.error().message.find("本机回环地址"), std::string::npos) << got.error().message;
  }
}

}  // namespace
}  // namespace vt::liveclient
