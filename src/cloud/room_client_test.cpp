#include "cloud/room_client.h"

#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/text.h"
#include "fake_http/test_ca.h"
#include "fake_room/fake_room.h"

namespace vt::cloud {
namespace {

using fake::FakeRoomServer;
using fake::RecordedRequest;
using fake::Reply;
using fake::RoomReply;
using fake::ServerOptions;

// Asks for presence, not value, so a header sent empty is not taken for one left out.
bool has(const RecordedRequest& r, std::string_view name) { return net::hasHeader(r.headers, name); }

// A client whose proxy rule is the test's, counting how often it is asked.
struct Rule {
  // Atomic because the test with many callers runs the rule from several threads at once.
  std::atomic<int> asked{0};
  // Left at its default, a remote request goes straight to its server. It is a plain field, so
  // change it only while no call is running.
  ProxyChoice answer;
  // The returned function keeps a pointer to this object and reads the answer when it is called,
  // so a test can change the answer after the client exists. The object must outlive the client
  // and stay where it is.
  Client::ProxyRule fn() {
    return [this](std::string_view) {
      ++asked;
      return answer;
    };
  }
};

Client clientWith(Rule& rule, net::Trust trust = {}) { return Client(Client::Options{rule.fn(), std::move(trust)}); }

// The rooms the tests use: ABCD without a PIN, PINS with "4321".
struct RoomClientTest : ::testing::Test {
  FakeRoomServer local;                                    // loopback
  FakeRoomServer remote{ServerOptions{.host = "127.0.0.2"}};  // counts as a remote server
  // Declared before the client: it must exist when the client takes its function, and it is
  // destroyed after the client.
  Rule rule;
  Client client = clientWith(rule);
  // No stop token and no deadline, so calls that use it are not limited by the caller.
  CallContext ctx;

  void SetUp() override {
    // Both servers hold the same rooms, so a test picks loopback or remote by the origin alone.
    for (FakeRoomServer* s : {&local, &remote}) {
      s->addRoom("ABCD");
      s->addRoom("PINS", "4321", "口令房");
    }
  }
};

// The room code is trimmed and put in capitals before it enters the path. The lookup says the room
// has no PIN, so the given "9999" is ignored and no second request checks it.
TEST_F(RoomClientTest, RoomWithoutPinTakesOneGet) {
  auto got = client.VerifyRoom(ctx, local.origin(), " abcd ", "9999");
  ASSERT_TRUE(got) << got.error().fullText();
  EXPECT_EQ(got->RoomCode, "ABCD");
  EXPECT_FALSE(got->HasPin);
  EXPECT_EQ(got->Room.Name, "测试房间");

  auto seen = local.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/rooms/ABCD");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  // Without SetAppVersion the User-Agent still names a built-in version, while X-Assistant-Version
  // is left out altogether.
  EXPECT_EQ(seen[0].header("User-Agent"), "Vantorell/2.5.2 (OfficialReadOnly)");
  EXPECT_FALSE(has(seen[0], "X-Room-Pin"));
  EXPECT_FALSE(has(seen[0], "X-Assistant-Version"));
  EXPECT_FALSE(has(seen[0], "Content-Type"));
  EXPECT_EQ(rule.asked, 0) << "a loopback origin never asks for a proxy";
}

TEST_F(RoomClientTest, RoomWithPinChecksIt) {
  for (const char* blank : {"", "   "}) {
    auto got = client.VerifyRoom(ctx, local.origin(), "pins", blank);
    ASSERT_FALSE(got);
    // The client makes this 403 itself: the lookup shows that the room wants a PIN, and a blank
    // one is not worth sending.
    EXPECT_EQ(asHTTPError(got.error()), (HTTPError{403, "该房间已设置编辑口令 PIN，请填写口令后再绑定"}));
    EXPECT_EQ(got.error().message, "HTTP 403: 该房间已设置编辑口令 PIN，请填写口令后再绑定");
  }
  EXPECT_EQ(local.requests().size(), 2u) << "only the two lookups, no PIN check";

  auto ok = client.VerifyRoom(ctx, local.origin(), "pins", " 4321 ");
  ASSERT_TRUE(ok) << ok.error().fullText();
  EXPECT_EQ(ok->Room.Name, "口令房");
  auto seen = local.requests();
  // The two blank rounds left entries 0 and 1, so this call's lookup is entry 2 and its PIN check
  // entry 3.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].method, "POST");
  EXPECT_EQ(seen[3].target, "/api/rooms/PINS/verify-pin");
  EXPECT_EQ(seen[3].body, "{}");
  EXPECT_EQ(seen[3].header("X-Room-Pin"), "4321");
  EXPECT_EQ(seen[3].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_FALSE(has(seen[2], "X-Room-Pin")) << "the lookup never carries the PIN";

  auto wrong = client.VerifyRoom(ctx, local.origin(), "pins", "1111");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(asHTTPError(wrong.error()), (HTTPError{403, "口令校验未通过: 编辑口令错误"}));
}

// A failed lookup names its status only in the text, so asHTTPError finds nothing in it. That sets
// it apart from a refused PIN, which does carry an HTTPError.
TEST_F(RoomClientTest, LookupFailures) {
  local.script("GET", "/api/rooms/EMPT", RoomReply{Reply::text(204, "", "")});
  local.script("GET", "/api/rooms/TEXT", RoomReply{Reply::text(200, "<html>hi</html>", "text/html")});
  local.script("GET", "/api/rooms/ERRS", RoomReply{Reply::text(502, R"({"message":" ","error":"上游不可用"})")});
  struct Case {
    std::string room;
    std::string want;  // the error's full text, or its start when it ends in "*"
  };
  // A 204 counts as a failure here although it is a 2xx status, since a lookup needs a room in its
  // answer. In the last case the message is blank, so the text comes from the error field.
  const std::vector<Case> cases = {
      {"ab", "房间码格式无效: \"ab\""},
      {"zzzz", "房间校验失败 (HTTP 404): 房间不存在"},
      {"empt", "房间校验失败 (HTTP 204): "},
      {"text", "解析房间信息失败: *"},
      {"errs", "房间校验失败 (HTTP 502): 上游不可用"},
  };
  for (const Case& c : cases) {
    auto got = client.VerifyRoom(ctx, local.origin(), c.room, "");
    ASSERT_FALSE(got) << c.room;
    std::string text = got.error().fullText();
    if (c.want.ends_with("*")) {
      // Drops the "*" itself and compares the rest as a prefix, because what follows is the
      // parser's own wording.
      EXPECT_TRUE(text.starts_with(c.want.substr(0, c.want.size() - 1))) << text;
    } else {
      EXPECT_EQ(text, c.want) << c.room;
    }
    EXPECT_FALSE(asHTTPError(got.error())) << "a failed lookup is a plain error: " << c.room;
  }
  // Five cases but four requests: "ab" is turned down before anything is sent.
  EXPECT_EQ(local.requests().size(), cases.size() - 1) << "an invalid code sends nothing";

  // The dead proxy's address serves here as a server that nobody answers at. The caller sees a
  // general message, and the connection error stays reachable beneath it.
  auto gone = client.VerifyRoom(ctx, fake::deadProxyURL(), "abcd", "");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "连接云端服务器失败");
  EXPECT_TRUE(net::isNetError(gone.error(), net::NetErrc::kConnect)) << gone.error().fullText();
}

TEST_F(RoomClientTest, AnErrorBodyThatIsNotUtf8IsShownValidAndCut) {
  // The first three bytes are a whole character; the next two begin another that never ends, so
  // they must be replaced while the text on both sides survives.
  local.script("GET", "/api/rooms/BADU", RoomReply{Reply::text(500, "\xe6\x88\x91\xe6\x88 oops", "text/plain")});
  // If each of the 400 bad bytes becomes a three-byte U+FFFD, cutting to 160 bytes before the
  // replacement would give 480. The limit therefore has to hold afterwards, and without splitting
  // a character.
  local.script("GET", "/api/rooms/LONG", RoomReply{Reply::text(502, std::string(400, '\xff'), "text/plain")});
  local.script("POST", "/api/rooms/ABCD/ingest", RoomReply{Reply::text(500, "\xc3(", "text/plain")});
  for (const char* room : {"badu", "long"}) {
    auto got = client.VerifyRoom(ctx, local.origin(), room, "");
    ASSERT_FALSE(got) << room;
    const std::string& text = got.error().message;
    EXPECT_TRUE(text::isValidUtf8(text)) << room;
    EXPECT_LE(text.size(), std::string_view("房间校验失败 (HTTP 502): ").size() + 160) << room;
  }
  auto badu = client.VerifyRoom(ctx, local.origin(), "badu", "");
  // Only the start and the end are compared, which leaves open how many replacement characters the
  // two stray bytes turn into.
  EXPECT_TRUE(badu.error().message.starts_with("房间校验失败 (HTTP 500): 我\uFFFD")) << badu.error().message;
  EXPECT_TRUE(badu.error().message.ends_with(" oops")) << badu.error().message;

  auto pushed = client.PushMatchIngest(ctx, local.origin(), "abcd", "", MatchIngestPayload{});
  ASSERT_FALSE(pushed);
  EXPECT_EQ(asHTTPError(pushed.error()), (HTTPError{500, "\uFFFD("}));
}

// An HTTP server drops blanks around a header's value by itself, but not a
// wide space: the client trims the PIN before it becomes a header.
TEST_F(RoomClientTest, ThePinIsTrimmedBeforeItTravels) {
  const std::string wide = "\u3000 4321\u3000";
  ASSERT_TRUE(client.VerifyRoom(ctx, local.origin(), "pins", wide));
  ASSERT_TRUE(client.PushLiveTelemetry(ctx, local.origin(), "pins", wide, LiveTelemetryPayload{}));
  ASSERT_TRUE(client.PushAssistantSetup(ctx, local.origin(), "abcd", "\u3000", AssistantSetupPayload{}));
  const auto seen = local.requests();
  ASSERT_GE(seen.size(), 3u);
  // The last entry, the setup push, is left to the checks below. Lookups carry no PIN header,
  // hence the test for presence first.
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    if (has(seen[i], "X-Room-Pin")) {
      EXPECT_EQ(seen[i].header("X-Room-Pin"), "4321") << seen[i].target;
    }
  }
  EXPECT_EQ(seen[seen.size() - 2].header("X-Room-Pin"), "4321");
  EXPECT_FALSE(has(seen.back(), "X-Room-Pin")) << "a PIN of wide space is no PIN";
}

// A version set on the client goes into the headers, and into a record that has none of its own.
// Blanks around the version and the PIN are removed.
TEST_F(RoomClientTest, PushesSendTheirRecordWithTheExactHeaders) {
  client.SetAppVersion(" 2.6.0 ");
  LiveTelemetryPayload frame;
  frame.Active = true;
  frame.Phase = "InProgress";
  ASSERT_TRUE(client.PushLiveTelemetry(ctx, local.origin(), "pins", " 4321 ", frame));

  AssistantSetupPayload setup;
  setup.Mode = "2+2";
  setup.AssistantVersion = "9.9.9";  // a record that carries its own version keeps it
  ASSERT_TRUE(client.PushAssistantSetup(ctx, local.origin(), "abcd", "   ", setup));

  auto seen = local.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/rooms/PINS/live-telemetry");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), "Vantorell/2.6.0 (OfficialReadOnly)");
  EXPECT_EQ(seen[0].header("X-Assistant-Version"), "2.6.0");
  EXPECT_EQ(seen[0].header("X-Room-Pin"), "4321");
  // The payload was passed by value, so the version was filled into the client's copy. The local
  // frame needs the same value before the bodies can be compared.
  frame.AssistantVersion = "2.6.0";
  EXPECT_EQ(seen[0].body, dumpCompact(Json(frame)));

  EXPECT_EQ(seen[1].target, "/api/rooms/ABCD/assistant-setup");
  EXPECT_FALSE(has(seen[1], "X-Room-Pin")) << "a PIN of white space is no PIN";
  EXPECT_EQ(seen[1].body, dumpCompact(Json(setup)));
}

TEST_F(RoomClientTest, PushStatuses) {
  struct Case {
    int status;
    std::string body;
    std::optional<HTTPError> want;  // none: success
  };
  // The page is 12 + 480 + 14 = 506 bytes long. The expected message is its first 160, counted
  // after the surrounding blanks are dropped.
  std::string page = "<html><body>" + std::string(480, 'x') + "</body></html>";
  // The text of a refusal is the message field, or the error field when the message is blank. A
  // key's case does not matter, and a message that is not blank keeps its outer blanks, as the 429
  // shows. A message of the wrong type, like the number 7, makes the whole body the text.
  const std::vector<Case> cases = {
      {201, "", std::nullopt},
      {204, "", std::nullopt},
      {299, "whatever", std::nullopt},
      {403, R"({"message":"需要编辑口令"})", HTTPError{403, "需要编辑口令"}},
      {423, R"({"message":"  ","error":"房间已锁定"})", HTTPError{423, "房间已锁定"}},
      {429, R"({"Message":" 太快了 "})", HTTPError{429, " 太快了 "}},
      {404, R"({"message":"未知的房间接口"})", HTTPError{404, "未知的房间接口"}},
      {405, R"({"error":"未知的房间接口"})", HTTPError{405, "未知的房间接口"}},
      {500, "  " + page + "  ", HTTPError{500, page.substr(0, 160)}},
      {502, R"({"message":7,"error":"x"})", HTTPError{502, R"({"message":7,"error":"x"})"}},
      {503, "", HTTPError{503, ""}},
  };
  for (const Case& c : cases) {
    // Scripting the same path again puts this round's reply in place of the last one.
    local.script("POST", "/api/rooms/ABCD/assistant-setup", RoomReply{Reply::text(c.status, c.body)});
    Status got = client.PushAssistantSetup(ctx, local.origin(), "abcd", "", AssistantSetupPayload{});
    if (!c.want) {
      EXPECT_TRUE(got) << c.status << ": " << got.error().fullText();
      continue;
    }
    ASSERT_FALSE(got) << c.status;
    EXPECT_EQ(asHTTPError(got.error()), c.want) << c.status;
    EXPECT_EQ(got.error().message, c.want->text());
  }
  // With an empty message the colon goes too.
  EXPECT_EQ((HTTPError{503, ""}.text()), "HTTP 503");

  Status bad = client.PushLiveTelemetry(ctx, local.origin(), "a-b", "", LiveTelemetryPayload{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "无效房间码: \"a-b\"");
}

// The status alone decides success; the body only adds detail. Pushing the same game twice is no
// error: the second answer is marked as a duplicate and names the first one's id.
TEST_F(RoomClientTest, MatchIngestReadsTheAnswerLeniently) {
  MatchIngestPayload game;
  game.GameID = "7001";
  auto first = client.PushMatchIngest(ctx, local.origin(), "abcd", "", game);
  ASSERT_TRUE(first) << first.error().fullText();
  EXPECT_FALSE(first->Duplicate);
  EXPECT_EQ(first->Ingest.ID, "ing_1");
  auto again = client.PushMatchIngest(ctx, local.origin(), "abcd", "", game);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Duplicate);
  EXPECT_EQ(again->Ingest.ID, "ing_1");

  // A field of the wrong type has the same effect as a body that is no JSON at all: the push
  // succeeds with a default response.
  for (const char* body : {"", "not json", R"({"duplicate":"yes"})"}) {
    local.script("POST", "/api/rooms/ABCD/ingest", RoomReply{Reply::text(200, body)});
    auto got = client.PushMatchIngest(ctx, local.origin(), "abcd", "", game);
    ASSERT_TRUE(got) << body;
    EXPECT_EQ(*got, IngestResponse{}) << body;
  }

  // The answer is read only up to 128 KiB; a longer one is cut, not waited for.
  std::string huge = R"({"duplicate":true,"ingest":{"id":"x"},"pad":")" + std::string(200 << 10, 'p') + "\"}";
  local.script("POST", "/api/rooms/ABCD/ingest", RoomReply{Reply::text(201, huge)});
  // The padding alone is 200 KiB, so the cut falls inside its string and the JSON never closes.
  // Even the duplicate flag at the front is then lost.
  auto cut = client.PushMatchIngest(ctx, local.origin(), "abcd", "", game);
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, IngestResponse{});
}

TEST_F(RoomClientTest, PinWithControlCharactersNeverLeaves) {
  // The literals are split so that an escape does not swallow the digits after it: "\034" would be
  // one octal character. The explicit length 5 keeps the NUL from ending the string. The last PIN
  // holds U+0085, a control character beyond ASCII.
  for (std::string pin : {std::string("12\r\nX-Evil: 1"), std::string("12\n34"), std::string("12\0" "34", 5),
                          std::string("12\t34"), std::string("12\x7f"), std::string("1\xc2\x85" "2")}) {
    auto verify = client.VerifyRoom(ctx, local.origin(), "pins", pin);
    ASSERT_FALSE(verify);
    EXPECT_EQ(verify.error().message, "房间口令含有控制字符，请检查后重新填写");
    Status push = client.PushLiveTelemetry(ctx, remote.origin(), "pins", pin, LiveTelemetryPayload{});
    ASSERT_FALSE(push);
    EXPECT_EQ(push.error().message, "房间口令含有控制字符，请检查后重新填写");
  }
  EXPECT_TRUE(local.requests().empty());
  EXPECT_TRUE(remote.requests().empty());
  // Characters beyond ASCII are fine.
  EXPECT_FALSE(client.PushLiveTelemetry(ctx, local.origin(), "pins", "口令", LiveTelemetryPayload{}));
  // The push fails because the room's PIN is "4321", yet the request did leave, with the header's
  // bytes unchanged.
  ASSERT_EQ(local.requests().size(), 1u);
  EXPECT_EQ(local.requests()[0].header("X-Room-Pin"), "口令");
}

TEST_F(RoomClientTest, DeadProxyLeadsToOneDirectRetry) {
  rule.answer = fake::deadProxyURL();
  ASSERT_TRUE(client.PushLiveTelemetry(ctx, remote.origin(), "abcd", "", LiveTelemetryPayload{}));
  // The direct retry does not consult the rule again.
  EXPECT_EQ(rule.asked, 1);
  EXPECT_EQ(remote.requests().size(), 1u);

  // Both attempts fail: the first attempt's failure is what the caller sees.
  std::string dead = fake::deadProxyURL();
  auto gone = client.VerifyRoom(ctx, "http://127.0.0.2" + dead.substr(dead.rfind(':')), "abcd", "");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "连接云端服务器失败");
  EXPECT_NE(gone.error().fullText().find("127.0.0.1"), std::string::npos)
      << "the proxy's failure, not the direct one: " << gone.error().fullText();
}

TEST_F(RoomClientTest, NoRetryAfterAnAnswerAStopOrOnLoopback) {
  // A server that hangs up without answering: a transport failure.
  auto hangUp = RoomReply{Reply::script({fake::Step::close()}), 1};

  // The 1 spends the hang-up on the first request, so a retry meets the room's ordinary reply. The
  // rule names no proxy here, so the retry does not depend on one.
  remote.script("POST", "/api/rooms/ABCD/live-telemetry", hangUp);
  ASSERT_TRUE(client.PushLiveTelemetry(ctx, remote.origin(), "abcd", "", LiveTelemetryPayload{}));
  EXPECT_EQ(remote.requests().size(), 2u) << "remote: one failure, one direct retry";

  local.script("POST", "/api/rooms/ABCD/live-telemetry", hangUp);
  EXPECT_FALSE(client.PushLiveTelemetry(ctx, local.origin(), "abcd", "", LiveTelemetryPayload{}));
  EXPECT_EQ(local.requests().size(), 1u) << "loopback: never retried";

  // Also used once: a retry would succeed and hide the 500, so the failure below shows that there
  // was none.
  remote.script("POST", "/api/rooms/ABCD/assistant-setup", RoomReply{Reply::text(500, "{}"), 1});
  Status status = client.PushAssistantSetup(ctx, remote.origin(), "abcd", "", AssistantSetupPayload{});
  ASSERT_FALSE(status);
  EXPECT_EQ(asHTTPError(status.error())->StatusCode, 500);
  EXPECT_EQ(remote.requests().size(), 3u) << "an HTTP status is an answer: no retry";

  // The stop is requested before the call begins, so nothing is sent and the count stays at 3.
  std::stop_source stopped;
  stopped.request_stop();
  Status cancelled = client.PushLiveTelemetry(CallContext{stopped.get_token(), {}}, remote.origin(), "abcd", "",
                                              LiveTelemetryPayload{});
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(net::isCancelled(cancelled.error()));
  EXPECT_EQ(remote.requests().size(), 3u);

  // A slow server and a caller whose deadline passes: the call ends with the
  // deadline. Every answer stalls, so a reused connection that the server had
  // already dropped (a fast failure, then the direct retry) still times out.
  remote.script("POST", "/api/rooms/ABCD/live-telemetry",
                RoomReply{Reply::script({fake::Step::pause(std::chrono::milliseconds(3000))}), 0});
  // 300 ms against a stall of 3000 ms, so the deadline passes long before the server would go on.
  CallContext hurried{{}, std::chrono::steady_clock::now() + std::chrono::milliseconds(300)};
  Status late = client.PushLiveTelemetry(hurried, remote.origin(), "abcd", "", LiveTelemetryPayload{});
  ASSERT_FALSE(late);
  EXPECT_TRUE(net::isTimeout(late.error())) << late.error().fullText();
  // Three requests from before, and at most two attempts for this call.
  EXPECT_LE(remote.requests().size(), 5u);
}

TEST_F(RoomClientTest, ProxyThatAnswersIsTheAnswer) {
  // To a plain-http server the proxy forwards the request itself, so what it
  // says is an HTTP answer: an error status, no direct retry.
  for (int status : {502, 407, 503}) {
    fake::FailingProxy proxy(status);
    // Each proxy lives for one round, so the rule is pointed at the new one; the same client picks
    // it up on its next call.
    rule.answer = proxy.url();
    Status got = client.PushLiveTelemetry(ctx, remote.origin(), "abcd", "4321", LiveTelemetryPayload{});
    ASSERT_FALSE(got) << status;
    EXPECT_EQ(asHTTPError(got.error())->StatusCode, status);
    auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    // A proxy gets the full URL as the target, since it has to learn from it which server to
    // forward to.
    EXPECT_EQ(seen[0].target, remote.origin() + "/api/rooms/ABCD/live-telemetry");
  }
  EXPECT_TRUE(remote.requests().empty());
}

TEST_F(RoomClientTest, PinStaysWithItsOrigin) {
  // Same host as the remote server but another port, so the test shows that the port is part of an
  // origin.
  FakeRoomServer other{ServerOptions{.host = "127.0.0.2"}};
  other.addRoom("ABCD");
  // A 307 keeps the method, so the push arrives at its new address as a POST. The reply is used
  // once, which lets the second hop reach an ordinary room.
  auto moved = [](std::string to) {
    Reply r = Reply::text(307, "");
    r.headers.emplace_back("Location", std::move(to));
    return RoomReply{r, 1};
  };

  // Within the origin the PIN follows the hop.
  remote.script("POST", "/api/rooms/PINS/live-telemetry", moved("/api/rooms/PINS/live-telemetry?v=2"));
  ASSERT_TRUE(client.PushLiveTelemetry(ctx, remote.origin(), "pins", "4321", LiveTelemetryPayload{}));
  auto seen = remote.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].header("X-Room-Pin"), "4321");

  // To another origin the request goes on without it.
  remote.script("POST", "/api/rooms/PINS/live-telemetry", moved(other.origin() + "/api/rooms/ABCD/live-telemetry"));
  // The redirect leads to ABCD, which has no PIN, so the push can succeed without the header.
  ASSERT_TRUE(client.PushLiveTelemetry(ctx, remote.origin(), "pins", "4321", LiveTelemetryPayload{}));
  auto there = other.requests();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_FALSE(has(there[0], "X-Room-Pin"));
  EXPECT_EQ(there[0].header("Accept"), "application/json");
  // Two pushes of two hops each.
  EXPECT_EQ(rule.asked, 4) << "each hop asks the proxy rule for itself";

  // Hops are bounded.
  remote.script("GET", "/api/rooms/LOOP", RoomReply{Reply::text(302, "", "")});
  Reply loop = Reply::text(302, "");
  // The room redirects to itself every time, so the client's own limit has to end the chain.
  loop.headers.emplace_back("Location", "/api/rooms/LOOP");
  remote.script("GET", "/api/rooms/LOOP", RoomReply{loop});
  auto looped = client.VerifyRoom(ctx, remote.origin(), "loop", "");
  ASSERT_FALSE(looped);
  EXPECT_TRUE(net::isNetError(looped.error(), net::NetErrc::kRedirect)) << looped.error().fullText();
}

TEST_F(RoomClientTest, ServesManyCallersAtOnce) {
  // Set before the threads start, because the version must not change while calls are running.
  client.SetAppVersion("2.6.0");
  std::atomic<int> failures{0};
  {
    // Leaving the inner block destroys the vector, which joins the threads, so the totals below
    // are read when all calls are done.
    std::vector<std::jthread> callers;
    for (int t = 0; t < 4; ++t) {
      // The thread number is captured by value because the loop changes it while earlier threads
      // are still running.
      callers.emplace_back([&, t] {
        for (int i = 0; i < 10; ++i) {
          MatchIngestPayload game;
          // Gives 0 to 9, 100 to 109 and so on, so no two pushes carry the same game.
          game.GameID = std::to_string(t * 100 + i);
          FakeRoomServer& target = i % 2 == 0 ? local : remote;
          if (!client.PushMatchIngest(ctx, target.origin(), "pins", "4321", game)) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures, 0);
  // 4 threads with 10 games each; a retried push would raise the total.
  EXPECT_EQ(local.requests().size() + remote.requests().size(), 40u);
}

TEST(RoomClientTls, NonLoopbackServersAreVerified) {
  fake::TestCA ca;
  // The certificate names the server's address, so the issuer is the only thing the first client
  // can object to.
  fake::CertPair cert = ca.issue("room", {"127.0.0.2", "127.0.0.1"});
  FakeRoomServer tls{ServerOptions{.host = "127.0.0.2", .tls = true, .certPem = cert.certPem, .keyPem = cert.keyPem}};
  tls.addRoom("ABCD");
  CallContext ctx;

  Client plain(Client::Options{[](std::string_view) { return ProxyChoice{}; }, {}});
  auto refused = plain.VerifyRoom(ctx, tls.origin(), "abcd", "");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(net::isNetError(refused.error(), net::NetErrc::kUntrusted)) << refused.error().fullText();
  EXPECT_TRUE(tls.requests().empty()) << "nothing is sent to a server we cannot trust";

  // Differs from the first client only in its trust anchor.
  Client trusting(Client::Options{[](std::string_view) { return ProxyChoice{}; }, net::Trust{ca.certPem()}});
  auto ok = trusting.VerifyRoom(ctx, tls.origin(), "abcd", "");
  ASSERT_TRUE(ok) << ok.error().fullText();
  EXPECT_EQ(ok->RoomCode, "ABCD");
  EXPECT_EQ(tls.requests().size(), 1u);
}

TEST(RoomClientTls, ProxyRefusingTheTunnelLeadsToTheDirectRetry) {
  // To an https server the proxy is only asked for a tunnel; refusing it
  // leaves the request unsent, which the direct retry then sends.
  fake::TestCA ca;
  fake::CertPair cert = ca.issue("room", {"127.0.0.2"});
  FakeRoomServer tls{ServerOptions{.host = "127.0.0.2", .tls = true, .certPem = cert.certPem, .keyPem = cert.keyPem}};
  tls.addRoom("PINS", "4321");
  CallContext ctx;
  for (int status : {407, 502, 503}) {
    fake::FailingProxy proxy(status);
    // The rule refers to this round's proxy, so the client is made after it and destroyed before
    // it.
    Client client(Client::Options{[&](std::string_view) { return ProxyChoice(proxy.url()); }, net::Trust{ca.certPem()}});
    // The room has a PIN, so the direct retry must carry it for the push to succeed.
    ASSERT_TRUE(client.PushLiveTelemetry(ctx, tls.origin(), "pins", "4321", LiveTelemetryPayload{})) << status;
    auto asked = proxy.requests();
    ASSERT_EQ(asked.size(), 1u) << status;
    EXPECT_EQ(asked[0].method, "CONNECT");
    EXPECT_EQ(asked[0].target, tls.origin().substr(8));
    EXPECT_FALSE(net::hasHeader(asked[0].headers, "X-Room-Pin")) << "a tunnel request carries no PIN";
  }
  // One direct request for each of the three statuses.
  EXPECT_EQ(tls.requests().size(), 3u);
}

}  // namespace
}  // namespace vt::cloud
