/*
 * Exercises the WebSocket client against an in-process fake server, and the pure helpers (accept
 * value, frame encoding, WAMP parsing, URI filter) without a connection. A connected test gives
 * the fake its script before dialling, because the steps play out as soon as the upgrade is done.
 * It then checks both ends: what the client returned or queued, and the frames the fake recorded.
 * The recording happens concurrently, so a test waits for an expected frame before it looks.
 */
#include "lcu/ws.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_client/fake_client.h"
#include "net/encoding.h"

namespace vt::lcu {
namespace {

using namespace std::chrono_literals;
using fake::FakeClient;
using fake::Step;
using fake::WsScript;
using fake::wsFrame;

Credentials credsFor(const FakeClient& f) { return {f.port(), f.token(), f.protocol(), 0, "lockfile"}; }

// Trusts the fake's own CA, and the five-second limit makes a stuck handshake fail the test
// instead of hanging it.
Result<std::unique_ptr<WSClient>> dial(const FakeClient& f) {
  return DialWS(Ctx::within(5s), credsFor(f), LoopbackTrust{f.caPem()});
}

std::string event(std::string_view uri, std::string_view data = "{}") {
  return fake::wampEvent(uri, "Update", data);
}

TEST(WsPure, AcceptValueAndFrameLengthForms) {
  EXPECT_EQ(computeWSAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  const std::string key = "\x01\x02\x03\x04";
  // `head` is two fixed bytes, the extended length and the four-byte key: 2+0+4 = 6 up to 125,
  // 2+2+4 = 8 up to 65535, 2+8+4 = 14 beyond. `code` is the mask bit 0x80 plus the 7-bit length or
  // the marker 126 or 127, hence 0xfe and 0xff.
  struct Case {
    std::size_t len;
    std::size_t head;
    unsigned char code;
  } cases[] = {{0, 6, 0x80}, {125, 6, 0x80 | 125}, {126, 8, 0xfe}, {65535, 8, 0xfe}, {65536, 14, 0xff}};
  for (const Case& c : cases) {
    std::string frame = encodeClientFrame(1, std::string(c.len, 'a'), key);
    EXPECT_EQ(frame.size(), c.head + c.len) << c.len;
    // The final bit 0x80 plus text opcode 1.
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x81);
    EXPECT_EQ(static_cast<unsigned char>(frame[1]), c.code);
    if (c.len == 65536) {
      // 65536 is 0x10000, big-endian in eight bytes. The explicit size 8 is needed because the
      // literal would otherwise end at its first NUL.
      EXPECT_EQ(frame.substr(2, 8), std::string("\0\0\0\0\0\x01\0\0", 8));
    }
    if (c.len == 65535) {
      EXPECT_EQ(frame.substr(2, 2), "\xff\xff");
    }
    if (c.len > 0) {
      // The first payload byte is XORed with the first key byte. An empty payload has no byte at
      // this offset, hence the guard.
      EXPECT_EQ(frame[c.head], static_cast<char>('a' ^ 0x01));
    }
  }
}

TEST(WsPure, WampEventsAndTheFilters) {
  // The id is above the signed 64-bit maximum and beyond what a double holds exactly, so comparing
  // Data as text shows that its digits survive. The URI comes without its leading slash and must
  // gain one.
  auto ok = ParseWAMPEvent(R"( [8,"OnJsonApiEvent",{"uri":"lol-gameflow/v1/session","eventType":"Delete","data":{"id":12345678901234567890}}] )");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Topic, "OnJsonApiEvent");
  EXPECT_EQ(ok->URI, "/lol-gameflow/v1/session");
  EXPECT_EQ(ok->EventType, "Delete");
  EXPECT_EQ(ok->Data, R"({"id":12345678901234567890})");
  // The type must be the integer 8, so "8", 8.0 and 5 fail. So do a missing third element, a
  // non-string topic, a non-object payload, and truncated or surrounding text.
  for (std::string_view bad : {R"(["8","T",{}])", R"([8.0,"T",{}])", R"([8,"T"])", R"([8,5,{}])", R"([8,"T",5])",
                               R"([5,"T",{}])", "[8", "x[8,\"T\",{}]", R"([8,"T",{}] x)"}) {
    EXPECT_FALSE(ParseWAMPEvent(bad)) << bad;
  }
  Json j = *ok;
  EXPECT_EQ(j.dump(), R"({"topic":"OnJsonApiEvent","uri":"/lol-gameflow/v1/session","eventType":"Delete","data":{"id":12345678901234567890}})");
  // Null is accepted where a wrong type is refused, and leaves the fields empty; a fourth element
  // is ignored.
  auto nulls = ParseWAMPEvent(R"([8,null,null,"extra"])");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->Topic, "");
  EXPECT_EQ(nulls->URI, "");

  // A prefix match is not enough: "/lobby/members" passes but "/lobbyx" does not, and the session
  // resource takes no trailing slash. Outer spaces and a missing leading slash do not matter.
  struct Case {
    std::string uri;
    bool allowed;
  } cases[] = {{"/lol-lobby/v2/lobby", true},        {"lol-lobby/v2/lobby/members", true},
               {"/lol-lobby/v2/lobbyx", false},      {"/lol-gameflow/v1/session/", false},
               {" /lol-summoner/v1/current-summoner ", true}, {"/lol-chat/v1/me", false},
               {"/lol-end-of-game/v1/eog-stats-block", true}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsAllowedWSEventURI(c.uri), c.allowed) << c.uri;
  EXPECT_EQ(NormalizeEventURI("  "), "");
  EXPECT_FALSE(MatchesAllowedWSFrame("lol-lobby/v2/lob"));   // 16 bytes, no fragment
  EXPECT_FALSE(MatchesAllowedWSFrame("lol-summoner/v1"));    // 15 bytes
  // The raw frame is searched for the fragment at any position, so this test is looser than the
  // URI check.
  EXPECT_TRUE(MatchesAllowedWSFrame("xlol-lobby/v2/lobby"));
}

TEST(WsClient, HandshakeChecks) {
  FakeClient good;
  auto client = dial(good);
  ASSERT_TRUE(client) << client.error().message;
  auto req = good.requests().at(0);
  EXPECT_EQ(req.target, "/");
  EXPECT_EQ(req.header("Host"), "127.0.0.1:" + std::to_string(good.port()));
  EXPECT_EQ(req.header("Upgrade"), "websocket");
  EXPECT_EQ(req.header("Connection"), "Upgrade");
  EXPECT_EQ(req.header("Sec-WebSocket-Version"), "13");
  // Sixteen bytes in base64 make six groups of four characters, 24 in all.
  EXPECT_EQ(req.header("Sec-WebSocket-Key").size(), 24u);
  EXPECT_EQ(req.header("Authorization"), "Basic " + net::base64Encode("riot:" + good.token()));

  FakeClient wrong;
  wrong.websocket({.wrongAccept = true});
  EXPECT_EQ(dial(wrong).error().message, "invalid Sec-WebSocket-Accept header");

  FakeClient refusing;
  refusing.websocket({.status = 403});
  EXPECT_EQ(dial(refusing).error().message, "LCU WebSocket upgrade failed: HTTP 403");
  // Only the password differs from the good dial, so TLS succeeds and the refusal arrives as an
  // HTTP status.
  Credentials badToken = credsFor(good);
  badToken.Password = "nope";
  EXPECT_EQ(DialWS(Ctx::within(5s), badToken, LoopbackTrust{good.caPem()}).error().message,
            "LCU WebSocket upgrade failed: HTTP 401");

  // TLS leads to the client's root unless told otherwise; a foreign CA is refused.
  auto foreign = DialWS(Ctx::within(5s), credsFor(good));
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(net::isNetError(foreign.error(), net::NetErrc::kUntrusted)) << foreign.error().message;
  // Error texts may be shown or logged, so the token must not appear in them.
  EXPECT_EQ(foreign.error().message.find(good.token()), std::string::npos);
  // A CA that merely resembles the built-in root must be refused like an unrelated one.
  FakeClient poser({.caPosingAs = std::string(riotRootCertificate())});
  auto posing = DialWS(Ctx::within(5s), credsFor(poser));
  ASSERT_FALSE(posing);
  EXPECT_TRUE(net::isNetError(posing.error(), net::NetErrc::kUntrusted)) << posing.error().message;

  FakeClient plain({.tls = false});
  plain.websocket({.sameWrite = wsFrame(1, event("/lol-gameflow/v1/gameflow-phase", "\"Lobby\""))});
  auto overTcp = dial(plain);
  ASSERT_TRUE(overTcp) << overTcp.error().message;
  // An event sent in the same write as the 101 is not lost.
  auto first = (*overTcp)->readNextMessage();
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("gameflow-phase"), std::string::npos);
  Credentials tlsToPlain = credsFor(plain);
  // An empty protocol still means TLS, since only exactly "http" selects plain TCP. The short
  // limit bounds the wait for a TLS answer from a plain server.
  tlsToPlain.Protocol = "";
  EXPECT_FALSE(DialWS(Ctx::within(300ms), tlsToPlain, LoopbackTrust{plain.caPem()}));
}

TEST(WsClient, FramesFragmentsPingsAndLimits) {
  const std::string exact(kWSMaxMessage, 'e');
  const std::string over(kWSMaxMessage + 1, 'o');
  // The ping sits between fragments: it must be answered without disturbing the message being
  // assembled.
  std::string first = wsFrame(1, "Hel", false) + wsFrame(0, "lo, ", false) + wsFrame(9, "0123456789") + wsFrame(0, "world");
  std::string script = wsFrame(2, exact);
  script += wsFrame(1, over);                                                          // one frame: skipped
  // The second fragment is 16777217 - 10 = 16777207 bytes, within the limit by itself, so only the
  // running total can reveal the excess.
  script += wsFrame(1, over.substr(0, 10), false) + wsFrame(0, over.substr(10));      // fragments: skipped
  script += wsFrame(0, std::string(1 << 20, 'c'));                                    // orphan continuation
  // Frames with the reserved opcodes 3 and 11 are skipped, even in the middle of a fragmented
  // message.
  script += wsFrame(3, "reserved") + wsFrame(1, "start", false) + wsFrame(11, "rsv") + wsFrame(0, "+end");
  script += wsFrame(10, "pong") + wsFrame(1, "after");
  FakeClient f;
  // Reading a frame between the writes holds back the rest of the script until the pong has
  // arrived.
  f.websocket({.steps = {Step::write(first), Step::readWsFrame(), Step::write(script)}});
  auto client = dial(f);
  ASSERT_TRUE(client) << client.error().message;
  WSClient& ws = **client;
  EXPECT_EQ(*ws.readNextMessage(), "Hello, world");
  ASSERT_TRUE(f.server().waitUntil([&] { return !f.wsFrames().empty(); }, 5s));
  fake::WsFrame pong = f.wsFrames().at(0);
  EXPECT_EQ(pong.opcode, 10);
  EXPECT_TRUE(pong.masked);
  EXPECT_TRUE(pong.fin);
  EXPECT_EQ(pong.payload, "0123456789");
  auto big = ws.readNextMessage();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), kWSMaxMessage);
  // Getting this message right after the 16 MiB one shows that both oversized messages and the
  // orphan continuation were dropped without ending the stream.
  EXPECT_EQ(*ws.readNextMessage(), "start+end");
  EXPECT_EQ(*ws.readNextMessage(), "after");

  // The first case sends a header alone, so the client must refuse on the announced length without
  // waiting for a payload. The ping is one byte over the 125 allowed for control frames.
  for (const std::string& bad : {fake::wsFrameHeader(2, kWSMaxFrame + 1), wsFrame(9, std::string(126, 'p'))}) {
    FakeClient g;
    g.websocket({.steps = {Step::write(bad)}});
    auto c = dial(g);
    ASSERT_TRUE(c);
    auto res = (*c)->readNextMessage();
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().message == "websocket frame exceeds 256MB hard cap" ||
                res.error().message == "websocket control frame exceeds 125 bytes")
        << res.error().message;
  }
}

TEST(WsClient, ListenDeliversOnlyAllowedEventsUntilTheClientCloses) {
  FakeClient f;
  // Unwanted resources, a truncated event and a non-event text are dropped and the stream goes on;
  // just the last two events reach the queue before the close frame.
  std::string frames = wsFrame(1, event("/lol-chat/v1/me")) + wsFrame(1, event("/lol-lobby/v2/lobbyx")) +
                       wsFrame(1, "[8,\"OnJsonApiEvent\",") + wsFrame(1, "short") +
                       wsFrame(1, event("/lol-lobby/v2/lobby/members", "[1]")) +
                       wsFrame(1, fake::wampEvent("lol-gameflow/v1/session", "Delete", "null")) + wsFrame(8, "");
  f.websocket({.steps = {Step::readWsFrame(), Step::write(frames)}});
  auto client = dial(f);
  ASSERT_TRUE(client);
  WSEventQueue queue(kWSQueueSize);
  // A default stop token can never be triggered, so the server's close frame has to end this call.
  Status st = (*client)->Listen({}, queue);
  ASSERT_FALSE(st);
  EXPECT_TRUE(isWSEndOfStream(st.error())) << st.error().message;
  auto subscribe = f.wsFrames().at(0);
  EXPECT_EQ(subscribe.opcode, 1);
  EXPECT_TRUE(subscribe.masked);
  EXPECT_EQ(subscribe.payload, R"([5,"OnJsonApiEvent"])");
  ASSERT_EQ(queue.size(), 2u);
  auto a = *queue.tryPop();
  EXPECT_EQ(a.URI, "/lol-lobby/v2/lobby/members");
  EXPECT_EQ(a.Data, "[1]");
  auto b = *queue.tryPop();
  EXPECT_EQ(b.URI, "/lol-gameflow/v1/session");
  EXPECT_EQ(b.EventType, "Delete");
  EXPECT_TRUE((*client)->Close());
  EXPECT_TRUE((*client)->Close());
}

TEST(WsClient, StopEndsListenWhileReadingOrWaitingOnAFullQueue) {
  for (bool fullQueue : {false, true}) {
    SCOPED_TRACE(fullQueue ? "full queue" : "waiting for data");
    FakeClient f;
    std::string events;
    // Five events against a queue of one leave Listen blocked on the second push. In the other
    // round the string stays empty and Listen waits for data.
    for (int i = 0; fullQueue && i < 5; ++i) events += wsFrame(1, event("/lol-gameflow/v1/gameflow-phase", "\"Lobby\""));
    f.websocket({.steps = {Step::readWsFrame(), Step::write(events), Step::readWsUntilClose()}});
    auto client = dial(f);
    ASSERT_TRUE(client);
    WSEventQueue queue(1);
    std::stop_source stop;
    Status result;
    // `result` is written on this thread and read only after the join.
    std::jthread listener([&] { result = (*client)->Listen(stop.get_token(), queue); });
    if (fullQueue) {
      for (int i = 0; i < 500 && queue.size() < 1; ++i) std::this_thread::sleep_for(10ms);
      ASSERT_EQ(queue.size(), 1u);
    }
    // Gives Listen time to block, so that the stop has to wake it rather than be noticed
    // beforehand.
    std::this_thread::sleep_for(100ms);
    auto asked = std::chrono::steady_clock::now();
    stop.request_stop();
    listener.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    ASSERT_FALSE(result);
    EXPECT_TRUE(net::isCancelled(result.error())) << result.error().message;
    EXPECT_TRUE((*client)->Close());
    // One close frame, whichever of the watcher and the caller came first.
    ASSERT_TRUE(f.server().waitUntil([&] { return f.wsFrames().size() >= 2; }, 2s));
    int closes = 0;
    for (const auto& frame : f.wsFrames()) closes += frame.opcode == 8 ? 1 : 0;
    EXPECT_EQ(closes, 1);
  }
}

TEST(WsClient, CloseFromAnotherThreadEndsListen) {
  FakeClient f;
  f.websocket({.steps = {Step::readWsFrame(), Step::readWsUntilClose()}});
  auto client = dial(f);
  ASSERT_TRUE(client);
  WSEventQueue queue(kWSQueueSize);
  Status result;
  std::jthread listener([&] { result = (*client)->Listen({}, queue); });
  // The subscription frame proves that Listen is running before Close is called from the other
  // thread.
  ASSERT_TRUE(f.server().waitUntil([&] { return !f.wsFrames().empty(); }, 5s));
  std::jthread closer([&] { (void)(*client)->Close(); });
  closer.join();
  listener.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(f.server().waitUntil([&] { return f.wsFrames().size() == 2; }, 2s));
  EXPECT_EQ(f.wsFrames().back().opcode, 8);
  EXPECT_EQ(f.wsFrames().back().payload, "");
}

}  // namespace
}  // namespace vt::lcu
