// The co-play warm-up on its own, with a real crew record, against an
// instrumented fake client: how many requests are in flight, the pace after
// the first twenty, the stop after throttled answers, and a reset in the
// middle.

#include "engine/postgame/coplay_warmup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/postgame/crew_evidence.h"
#include "engine_support/crew.h"
#include "engine_support/fake_services.h"
#include "engine_support/session.h"
#include "engine_support/session_stubs.h"

namespace vt::engine {
namespace {

using namespace testing;

// A match-history game with the local player and one teammate.
std::string gameDetail(const std::string& id) {
  return R"({"gameId":)" + id + R"(,"queueId":450,"gameType":"MATCHED_GAME","participants":[)"
         R"({"participantId":1,"teamId":100},{"participantId":2,"teamId":100},{"participantId":3,"teamId":200}],)"
         R"("participantIdentities":[{"participantId":1,"player":{"puuid":"pu-me","gameName":"Me"}},)"
         R"({"participantId":2,"player":{"puuid":"pu-b","gameName":"Bee"}},)"
         R"({"participantId":3,"player":{"puuid":"pu-x","gameName":"Ex"}}]})";
}

// An answer held back for `delay` without holding up the fake's other
// connections.
fake::Reply delayed(int status, const std::string& body, std::chrono::milliseconds delay) {
  const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(fake::reasonPhrase(status)) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n";
  return fake::Reply::script({fake::Step::pause(delay), fake::Step::write(head + body), fake::Step::close()});
}

// Serves games and notes when each request came.
struct HistoryServer {
  explicit HistoryServer(ScriptedClient& c) : client(c) {}

  // Routes ids [from, to]; `status` may throttle an id (0: a good answer).
  void serve(int from, int to, std::function<int(int)> status = {}) {
    for (int i = from; i <= to; ++i) {
      client.fake.route("/lol-match-history/v1/games/" + std::to_string(i), [this, i, status](const fake::RecordedRequest&) {
        {
          std::lock_guard lock(mu);
          starts.push_back(std::chrono::steady_clock::now());
        }
        const int code = status ? status(i) : 0;
        return code != 0 ? delayed(code, "{}", delay) : delayed(200, gameDetail(std::to_string(i)), delay);
      });
    }
  }
  std::vector<std::chrono::steady_clock::time_point> times() {
    std::lock_guard lock(mu);
    return starts;
  }

  ScriptedClient& client;
  std::chrono::milliseconds delay{30};
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> starts;
};

std::vector<std::string> ids(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(std::to_string(i));
  return out;
}

// The warm-up takes the engine's services and the crew record on the test's
// clock, and the session's logged-in summoner.
class WarmupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = c.client();
    fake::routeFriends(c.fake, fake::FriendsReply::kWithNull);
  }
  // The warm-up's task ends before the crew record and the fake client go.
  void TearDown() override { services.stopTasks(); }

  std::size_t stored() {
    return CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.coplayByGameID.size(); });
  }
  bool warming() {
    return CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.warming; });
  }

  ScriptedClient c;
  ManualClock clock;
  FakeServices services{clock.fn()};
  CrewEvidence crew{clock.fn()};
  StubSession session{SessionView{"connected", 0, "None", true, nullptr, {kLocalPUUID, 7, "Me", "CN1", 3, 30}}};
  CoplayWarmup warmup{services, crew, session, CoplayWarmup::Timings{.pace = 100ms}};
  LCUClientPtr client;
};

TEST_F(WarmupTest, TwoInFlightFirstTwentyUnpacedThenPaced) {
  HistoryServer h(c);
  h.serve(1, 24);
  warmup.warm(Ctx::background(), client, ids(1, 24), 20s, /*replaceOrder=*/false);
  EXPECT_FALSE(warming());
  EXPECT_EQ(stored(), 24u);
  const auto t = h.times();
  ASSERT_EQ(t.size(), 24u);
  // Two at a time: a third request waits for one of the two before it.
  bool overlapped = false;
  for (std::size_t i = 0; i + 2 < 20; ++i) {
    EXPECT_GE(t[i + 2] - t[i], h.delay - 5ms) << "requests " << i + 1 << " and " << i + 3;
    overlapped = overlapped || t[i + 1] - t[i] < h.delay - 5ms;
  }
  EXPECT_TRUE(overlapped);
  // The rest are paced (seen at the fake, give or take a handshake).
  for (std::size_t i = 20; i < t.size(); ++i) EXPECT_GE(t[i] - t[i - 1], 80ms) << "game " << i + 1;
  // The first twenty went out as fast as two slots allow.
  EXPECT_LT(t[19] - t[0], 100ms * 10);
  // The friends list was refreshed by the same task.
  EXPECT_EQ(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.friendsCount; }), 3);
  // Nothing missing and friends fresh: returns at once, asks nothing.
  const auto before = c.fake.requests().size();
  warmup.warm(Ctx::background(), client, ids(1, 24), 20s, /*replaceOrder=*/false);
  EXPECT_EQ(c.fake.requests().size(), before);
}

TEST_F(WarmupTest, ThreeThrottledAnswersInARowStopTheBatch) {
  HistoryServer h(c);
  h.serve(1, 12, [](int) { return 429; });
  warmup.warm(Ctx::background(), client, ids(1, 12), 20s, /*replaceOrder=*/false);
  EXPECT_LE(h.times().size(), 4u);  // the third 429 stops launching; one may be under way
  EXPECT_EQ(stored(), 0u);
}

TEST_F(WarmupTest, ASuccessBetweenThrottledAnswersResetsTheRun) {
  HistoryServer h(c);
  // Two throttled, two good, one throttled, two good, ...: never three in
  // a row, whichever of the two in flight answers first.
  h.serve(1, 10, [](int i) { return i == 5 ? 503 : i == 1 || i == 2 || i == 8 ? 429 : 0; });
  warmup.warm(Ctx::background(), client, ids(1, 10), 20s, /*replaceOrder=*/false);
  EXPECT_EQ(h.times().size(), 10u);
  EXPECT_EQ(stored(), 6u);
}

TEST_F(WarmupTest, ResetDuringWarmupDropsItsResults) {
  HistoryServer h(c);
  h.delay = 40ms;
  h.serve(1, 30);
  warmup.warm(Ctx::background(), client, ids(1, 30), 0ms, /*replaceOrder=*/false);
  ASSERT_TRUE(warming());
  auto latch = CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.warmDoneCh; });
  ASSERT_NE(latch, nullptr);
  ASSERT_TRUE(eventually([&] { return h.times().size() >= 2; }));
  crew.resetCrewState();
  // The waiting caller is released when the cancelled task ends.
  EXPECT_TRUE(latch->waitUntil({}, std::chrono::steady_clock::now() + 5s));
  EXPECT_FALSE(warming());
  EXPECT_EQ(stored(), 0u);
  EXPECT_LT(h.times().size(), 30u);
}

TEST_F(WarmupTest, JoinersQueueOnlyMissingIdsAndOrderRules) {
  HistoryServer h(c);
  h.delay = 30ms;
  h.serve(1, 8);
  warmup.warm(Ctx::background(), client, ids(1, 4), 0ms, /*replaceOrder=*/false);
  ASSERT_TRUE(warming());
  // A joiner while it runs: its missing ids are queued once and it waits on
  // the running warm-up.
  warmup.warm(Ctx::background(), client, {" 3 ", "5", "6", "5", "0", "", "../x", "7a"}, 20s,
              /*replaceOrder=*/true);
  EXPECT_FALSE(warming());
  EXPECT_EQ(stored(), 6u);
  EXPECT_EQ(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.recentGameOrder; }),
            (std::vector<std::string>{"3", "5", "6"}));
  for (const auto& t : c.targets()) EXPECT_EQ(t.find(".."), std::string::npos) << t;
  // No ids: the warm-up works on the recent order, which it keeps.
  CrewEvidenceProbe::edit(crew, [](CrewRecord& r) { r.coplayByGameID.erase("6"); });
  warmup.warm(Ctx::background(), client, {}, 20s, /*replaceOrder=*/false);
  EXPECT_EQ(stored(), 6u);
  EXPECT_EQ(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.recentGameOrder; }),
            (std::vector<std::string>{"3", "5", "6"}));
}

TEST_F(WarmupTest, StaleFriendsAloneStartAWarmup) {
  HistoryServer h(c);
  h.serve(1, 2);
  warmup.warm(Ctx::background(), client, ids(1, 2), 20s, /*replaceOrder=*/false);
  const auto friendsReads = [&] { return c.count("/lol-chat/v1/friends"); };
  ASSERT_EQ(friendsReads(), 1);
  clock.advance(119s);
  warmup.warm(Ctx::background(), client, ids(1, 2), 20s, /*replaceOrder=*/false);
  EXPECT_EQ(friendsReads(), 1);
  clock.advance(1s);
  warmup.warm(Ctx::background(), client, ids(1, 2), 20s, /*replaceOrder=*/false);
  EXPECT_EQ(friendsReads(), 2);
  EXPECT_EQ(h.times().size(), 2u);  // no game fetched again
}

}  // namespace
}  // namespace vt::engine
