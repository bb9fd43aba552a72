/*
 * Checks the runtime file, the lease on it and the handoff between two starts. The file tests work
 * in a scratch folder, partly with raw bytes that the encoder would not produce. The handoff tests
 * add a fake server on a real loopback port that gives prepared answers and keeps the requests it
 * received. The opener callback stores addresses instead of starting a browser, so both what was
 * posted and what was opened can be compared.
 */
#include "shell/handoff.h"

#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "shell_support/test_support.h"

namespace vt::shell {
namespace {

using testing::FakeInstanceServer;

// A ping answer that matches by default; a test changes the pid or the app name to break it.
std::string pingBody(int pid, const std::string& app = "Vantorell") {
  return R"({"ok":true,"app":")" + app + R"(","pid":)" + std::to_string(pid) + R"(,"version":"2.5.3"})";
}

// Gives each test its own data folder path, with a last part that the first test expects
// writeRuntimeMeta to create.
class RuntimeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dataDir_ = testing::scratchDir("vt-runtime") + "/Vantorell";
    path_ = runtimeMetaPath(dataDir_);
  }
  // Writes bytes as they are, past the encoder, for broken files and numbers beyond int.
  void writeRaw(const std::string& bytes) {
    (void)platform::makeDirs(dataDir_);
    ASSERT_TRUE(platform::writeFileSynced(path_, bytes, 0600, platform::CreateMode::kTruncate).has_value());
  }
  std::string dataDir_, path_;
};

TEST_F(RuntimeFile, WrittenCompactOwnerOnlyAndRemovedOnlyByItsOwner) {
  EXPECT_EQ(path_, dataDir_ + "/runtime.json");
  ASSERT_TRUE(writeRuntimeMeta(path_, {24680, 1234}).has_value());  // the folder is created
  EXPECT_EQ(testing::slurp(path_), R"({"port":24680,"pid":1234})");
  // Readable and writable by the owner only.
  EXPECT_EQ(platform::statPath(path_)->mode, 0600u);
  const auto back = readRuntimeMeta(path_);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Port, 24680);
  EXPECT_EQ(back->PID, 1234);

  removeRuntimeMetaIfOwned(path_, 999);  // another instance took over: left alone
  EXPECT_TRUE(platform::exists(path_));
  removeRuntimeMetaIfOwned(path_, 1234);
  EXPECT_FALSE(platform::exists(path_));
  removeRuntimeMetaIfOwned(path_, 1234);  // nothing there: nothing happens

  writeRaw("not json");
  // 0 is the default PID of a RuntimeMeta, so a broken file taken for an empty entry would be
  // deleted here.
  removeRuntimeMetaIfOwned(path_, 0);
  EXPECT_TRUE(platform::exists(path_));
  EXPECT_FALSE(readRuntimeMeta(path_).has_value());
}

TEST_F(RuntimeFile, NumbersPastIntReadAsZeroRatherThanCut) {
  struct Case {
    const char* bytes;
    int port, pid;
  };
  // The second row does the same from below: -4294942616 plus 2^32 is 24680, and 2^64-1 cut to int
  // is -1. The last two rows hold the limits of int and a negative port, which are read unchanged;
  // judging the port is left to the handoff.
  const std::vector<Case> cases = {
      {R"({"port":4294991976,"pid":4294968530})", 0, 0},  // cut to int: 24680 and 1234
      {R"({"port":-4294942616,"pid":18446744073709551615})", 0, 0},
      {R"({"port":65535,"pid":2147483647})", 65535, 2147483647},
      {R"({"port":-1,"pid":-2147483648})", -1, -2147483648},
  };
  for (const auto& c : cases) {
    writeRaw(c.bytes);
    const auto got = readRuntimeMeta(path_);
    // Numbers out of range do not make the file unreadable; just the field stays 0.
    ASSERT_TRUE(got.has_value()) << c.bytes;
    EXPECT_EQ(got->Port, c.port) << c.bytes;
    EXPECT_EQ(got->PID, c.pid) << c.bytes;
  }
}

TEST_F(RuntimeFile, LeaseRemovesOnlyWhileItStillNamesThisProcess) {
  {
    // The inner block ends the lease, so its destructor has run before the file is looked for.
    auto lease = RuntimeFileLease::publish(dataDir_, 40000, 4242, false);
    EXPECT_TRUE(lease.published());
    EXPECT_EQ(readRuntimeMeta(path_)->PID, 4242);
  }
  EXPECT_FALSE(platform::exists(path_));

  {
    auto lease = RuntimeFileLease::publish(dataDir_, 40000, 4242, false);
    // A relaunched instance records itself before the old one has gone.
    ASSERT_TRUE(writeRuntimeMeta(path_, {40001, 4343}).has_value());
  }
  // The old lease's destructor found 4343 instead of its own 4242 and left the file.
  EXPECT_EQ(readRuntimeMeta(path_)->PID, 4343);
}

TEST_F(RuntimeFile, DemoInstanceNeverReplacesOrRemovesARealInstancesEntry) {
  ASSERT_TRUE(writeRuntimeMeta(path_, {24680, 1111}).has_value());
  {
    auto demo = RuntimeFileLease::publish(dataDir_, 50000, 2222, true);
    EXPECT_FALSE(demo.published());
    EXPECT_EQ(testing::slurp(path_), R"({"port":24680,"pid":1111})");
    // An explicit release of an unpublished lease must leave the file alone too, as must the
    // destructor after it.
    demo.release();
  }
  EXPECT_EQ(testing::slurp(path_), R"({"port":24680,"pid":1111})");
}

TEST(Handoff, PingMatchAndConnectBody) {
  const auto ok = decodePingAnswer(pingBody(77));
  EXPECT_TRUE(isMatchingAssistantPing(200, ok, 77));
  EXPECT_FALSE(isMatchingAssistantPing(500, ok, 77));
  EXPECT_FALSE(isMatchingAssistantPing(200, ok, 78));  // someone else's instance
  // No pid in the answer is not the same as pid 0, even when 0 is expected.
  EXPECT_FALSE(isMatchingAssistantPing(200, decodePingAnswer(R"({"ok":true,"app":"Vantorell","version":"1"})"), 0));
  // The app name is compared with case.
  EXPECT_FALSE(isMatchingAssistantPing(200, decodePingAnswer(pingBody(77, "vantorell")), 77));
  EXPECT_FALSE(isMatchingAssistantPing(
      200, decodePingAnswer(R"({"ok":true,"app":"Vantorell","pid":77,"version":"  "})"), 77));
  // The string "true" is not a boolean, so ok stays false.
  EXPECT_FALSE(isMatchingAssistantPing(
      200, decodePingAnswer(R"({"ok":"true","app":"Vantorell","pid":77,"version":"2"})"), 77));
  EXPECT_FALSE(isMatchingAssistantPing(200, decodePingAnswer("[1,2]"), 0));
  // 2^64-1 would wrap to the pid -1 a runtime file may name.
  EXPECT_FALSE(decodePingAnswer(R"({"ok":true,"app":"Vantorell","pid":18446744073709551615,"version":"2"})").pid);

  // The quote in the link shows that the body is escaped as JSON, not pasted together.
  HandoffRequest req{.link = "vantorell://connect?room=ab\"c", .server = "https://s", .room = "ROOM",
                     .pin = "12", .showHud = true};
  EXPECT_EQ(connectRequestBody(req),
            R"({"pin":"12","roomInput":"ROOM","serverUrl":"https://s","showHud":true,"uri":"vantorell://connect?room=ab\"c"})");
}

// Adds a handoff call to the file fixture and keeps the opened addresses in order.
class HandoffToInstance : public RuntimeFile {
 protected:
  bool handoff(const HandoffRequest& req) {
    return tryHandoffToRunningInstance(req, dataDir_, [this](const std::string& url) { opened_.push_back(url); });
  }
  std::vector<std::string> opened_;
};

TEST_F(HandoffToInstance, EveryUnusableFileOrAnswerMeansANormalStart) {
  FakeInstanceServer server;
  const int pid = 5150;
  struct Case {
    const char* name;
    std::string file;
    int status;
    std::string ping;
  };
  const std::string port = std::to_string(server.port());
  // Each row spoils one thing and leaves the rest able to match. In the "answer over 4 KiB" row
  // the padding alone is 4096 bytes, so the whole body passes the limit although its fields are
  // right. In the last row the file names 5151 while 5150 answers.
  const Case cases[] = {
      {"no file", "", 200, pingBody(pid)},
      {"port 0", R"({"port":0,"pid":5150})", 200, pingBody(pid)},
      {"not json", "{port", 200, pingBody(pid)},
      {"foreign app", R"({"port":)" + port + R"(,"pid":5150})", 200, pingBody(pid, "Other")},
      {"no ok", R"({"port":)" + port + R"(,"pid":5150})", 200, R"({"app":"Vantorell","pid":5150,"version":"2"})"},
      {"error status", R"({"port":)" + port + R"(,"pid":5150})", 503, pingBody(pid)},
      {"answer over 4 KiB", R"({"port":)" + port + R"(,"pid":5150})", 200,
       R"({"ok":true,"app":"Vantorell","pid":5150,"version":"2","pad":")" + std::string(4096, 'x') + "\"}"},
      {"another pid answers", R"({"port":)" + port + R"(,"pid":5151})", 200, pingBody(pid)},
  };
  // Carries a link, a room and a PIN, so a wrongly accepted answer would lead to a post that the
  // check at the end sees.
  HandoffRequest req{.link = "vantorell://connect?server=https%3A%2F%2Fs&room=R&pin=9", .room = "R", .pin = "9"};
  for (const auto& c : cases) {
    (void)platform::removeFile(path_);
    // The file was removed just above, so an empty entry really means no file and not the one from
    // the row before.
    if (!c.file.empty()) writeRaw(c.file);
    server.answer("/api/ping", c.status, c.ping);
    EXPECT_FALSE(handoff(req)) << c.name;
  }
  EXPECT_TRUE(opened_.empty());
  // The server keeps its requests across all rows, so one pass at the end covers them.
  for (const auto& r : server.requests()) EXPECT_NE(r.target, "/api/connect-uri") << "the link went to a stranger";
}

TEST_F(HandoffToInstance, NothingListening) {
  int freePort = 0;
  {
    // The server is started just to learn a port number; it is gone at the end of the block, so
    // the connection should be refused.
    FakeInstanceServer gone;
    freePort = gone.port();
  }
  writeRaw(R"({"port":)" + std::to_string(freePort) + R"(,"pid":1})");
  EXPECT_FALSE(handoff({.room = "R"}));
}

TEST_F(HandoffToInstance, MatchingInstanceGetsTheLinkAndOpensItsPanel) {
  FakeInstanceServer server;
  server.answer("/api/ping", 200, pingBody(6000));
  server.answer("/api/connect-uri", 200, R"({"ok":true})");
  ASSERT_TRUE(writeRuntimeMeta(path_, {server.port(), 6000}).has_value());
  const std::string panel = "http://127.0.0.1:" + std::to_string(server.port()) + "/";

  // A room link with -hud: everything posted, showHud true.
  HandoffRequest linked{.link = "vantorell://connect?room=AB12&pin=77", .server = "https://room.example",
                        .room = "AB12", .pin = "77", .showHud = true, .uiQuery = "?theme=light"};
  EXPECT_TRUE(handoff(linked));
  auto reqs = server.requests();
  // One ping and one post, in this order: the link follows the identity check.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/api/ping");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].target, "/api/connect-uri");
  EXPECT_EQ(reqs[1].contentType, "application/json");
  EXPECT_EQ(reqs[1].body,
            R"({"pin":"77","roomInput":"AB12","serverUrl":"https://room.example","showHud":true,"uri":"vantorell://connect?room=AB12&pin=77"})");
  EXPECT_EQ(opened_, std::vector<std::string>{panel + "?theme=light"});

  // Only -server: nothing to post, the panel still opens.
  EXPECT_TRUE(handoff({.server = "https://room.example"}));
  reqs = server.requests();
  // The list keeps growing, so three means that this handoff added a ping and no post.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].target, "/api/ping");
  EXPECT_EQ(opened_.back(), panel);

  // A failing connect request still hands over.
  server.answer("/api/connect-uri", 500, R"({"error":"x"})");
  // A room without a link is enough to post; the fields not given go out as empty strings and
  // false, not left out.
  EXPECT_TRUE(handoff({.room = "ZZ"}));
  EXPECT_EQ(server.requests().back().body,
            R"({"pin":"","roomInput":"ZZ","serverUrl":"","showHud":false,"uri":""})");
}

}  // namespace
}  // namespace vt::shell
