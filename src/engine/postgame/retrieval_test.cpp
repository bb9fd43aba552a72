// The post-game retrieval: the order of its reads and waits, the blocks it
// takes and the ids it trusts, on the post-game part alone; the cases of a
// session's start and end, an account switch and the root's idle test run
// on the whole engine.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine_support/engine_peer.h"
#include "engine_support/postgame.h"
#include "engine_support/postgame_part.h"

namespace vt::engine {
namespace {

using namespace testing;
using std::chrono::milliseconds;

constexpr const char* kEog = "/lol-end-of-game/v1/eog-stats-block";
constexpr const char* kGcEog = "/lol-end-of-game/v1/gameclient-eog-stats-block";
constexpr const char* kList = "/lol-match-history/v1/products/lol/current-summoner/matches?begIndex=0&endIndex=39";
std::string gamePath(const std::string& id) { return "/lol-match-history/v1/games/" + id; }

// Counts the retrieval's waits instead of sleeping through them.
struct CountingSleeper {
  std::mutex mu;
  std::vector<milliseconds> waits;
  PostGameSleeper fn() {
    return [this](const Ctx& ctx, milliseconds d) {
      std::lock_guard lock(mu);
      waits.push_back(d);
      return !ctx.done();
    };
  }
};

// Holds every wait until released or the task's scope ends.
struct GateSleeper {
  std::mutex mu;
  std::condition_variable_any cv;
  int entered = 0;
  bool open = false;
  PostGameSleeper fn() {
    return [this](const Ctx& ctx, milliseconds) {
      std::unique_lock lock(mu);
      ++entered;
      cv.notify_all();
      std::stop_token token = ctx.token();
      cv.wait(lock, token, [this] { return open; });
      return !ctx.done();
    };
  }
  void waitEntered(int n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

class RetrievalTest : public PostGameTest {
 protected:
  void SetUp() override {
    PostGameTest::SetUp();
    ASSERT_TRUE(engine->SetAutoRecordSolo(true));
  }
  // The post-game part alone, solo games counted as the engine's above.
  std::unique_ptr<PostGamePart> part(const std::string& name, bool shortWaits = true) {
    auto p = makePart(name, shortWaits);
    p->solo = true;
    return p;
  }
  ClientPair lcu;
};

// Eight failed end-of-game rounds, the direct detail with its back-offs,
// then the match list, which finds the expected game.
TEST_F(RetrievalTest, FallbackOrderWithAnExpectedGame) {
  auto p = part("waits", /*shortWaits=*/false);
  CountingSleeper sleeper;
  setSleeper(sleeper.fn());
  std::atomic<int> detailReads{0};
  const std::string detail = matchDetail("700", fiveSeats(), nowMs - 1'800'000);
  lcu.fake.route(gamePath("700"), [&](const fake::RecordedRequest&) {
    return ++detailReads <= 4 ? fake::odd::notFound() : fake::odd::json(detail);
  });
  lcu.fake.route(kList, fake::odd::json(matchList({{"699", 450}, {"700", 450}})));
  p->games.noteActive(gid("700"), /*queried=*/false);
  p->post.retrieve(Ctx::background(), lcu.client);

  std::vector<std::string> want;
  for (int i = 0; i < 8; ++i) {
    want.push_back(kEog);
    want.push_back(kGcEog);
  }
  for (int i = 0; i < 4; ++i) want.push_back(gamePath("700"));
  want.push_back(kList);
  want.push_back(gamePath("700"));
  EXPECT_EQ(lcu.paths(), want);
  std::vector<milliseconds> waits(8, milliseconds(1000));
  for (int ms : {500, 1000, 2000, 3000}) waits.push_back(milliseconds(ms));
  EXPECT_EQ(sleeper.waits, waits);
  ASSERT_EQ(p->rounds().size(), 1u);
  EXPECT_EQ(p->rounds()[0].GameID, "700");
  EXPECT_EQ(p->rounds()[0].PlayedAtMs, nowMs - 1'800'000) << "played at the game's creation";
  EXPECT_EQ(p->room.ingestsOf("700"), 1);
}

// Without an expected game the direct detail is skipped and the list scan
// takes the first counted game neither seen nor captured, in list order.
TEST_F(RetrievalTest, ListScanWithoutAnExpectedGame) {
  auto p = part("scan");
  CountingSleeper sleeper;
  setSleeper(sleeper.fn());
  ASSERT_TRUE(p->deliver(record("601", fiveSeats()), nowMs));  // captured this session
  p->games.setSettled(false);                                   // a new game began since
  lcu.fake.route(kList, fake::odd::json(matchList({{"600", 420}, {"601", 450}, {"0", 450}, {"602", 450}, {"603", 450}})));
  lcu.fake.route(gamePath("602"), fake::odd::json(matchDetail("602", fiveSeats(), nowMs)));
  p->post.retrieve(Ctx::background(), lcu.client);
  auto paths = lcu.paths();
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths[paths.size() - 2], kList);
  EXPECT_EQ(paths.back(), gamePath("602"));
  EXPECT_EQ(sleeper.waits.size(), 8u) << "only the end-of-game rounds waited";
  ASSERT_EQ(p->rounds().size(), 2u);
  EXPECT_EQ(p->room.ingestsOf("602"), 1);
  EXPECT_EQ(p->room.ingestsOf("603"), 0);

  // The game is settled and no fresh game is known: the next retrieval stops at once.
  const auto before = lcu.paths().size();
  p->post.retrieve(Ctx::background(), lcu.client);
  EXPECT_EQ(lcu.paths().size(), before);
}

// On the whole engine: a game of a mode that does not count is closed by the
// root's own step, which the later blocks read.
TEST_F(RetrievalTest, EndOfGameBlocks) {
  EngineTestPeer::Games(*engine).noteActive(gid("800"), /*queried=*/false);
  // Another game's block is no answer for this one.
  EXPECT_FALSE(EngineTestPeer::Post(*engine).processEog(Ctx::background(), lcu.client, value(eogBlock("799", fiveSeats())), gid("800")));
  EXPECT_TRUE(rounds().empty());
  // A non-counted expected game is closed once.
  EXPECT_TRUE(EngineTestPeer::Post(*engine).processEog(Ctx::background(), lcu.client,
                                        value(eogBlock("800", fiveSeats(), false, 420)), gid("800")));
  EXPECT_TRUE(EngineTestPeer::Games(*engine).captured(gid("800")));
  EXPECT_TRUE(logged("info 刚结束的这局是"));
  EXPECT_FALSE(EngineTestPeer::Post(*engine).processEog(Ctx::background(), lcu.client,
                                         value(eogBlock("800", fiveSeats(), false, 420)), gid("800")))
      << "closed already: no longer the expected game";
  const auto lines = logs();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("不是大乱斗") != std::string::npos; }),
            1);
  // Without an expected game any counted, fresh block is delivered; an
  // old game's block is stopped by the captured set.
  EXPECT_TRUE(EngineTestPeer::Post(*engine).processEog(Ctx::background(), nullptr, value(eogBlock("801", fiveSeats())), std::nullopt));
  EXPECT_EQ(rounds().size(), 1u);
  EXPECT_TRUE(EngineTestPeer::Post(*engine).processEog(Ctx::background(), nullptr, value(eogBlock("801", fiveSeats())), std::nullopt))
      << "settled: handled";
  EXPECT_EQ(rounds().size(), 1u);
  // A classic ARAM game is never backfilled.
  EXPECT_TRUE(lcu.paths().empty());
}

TEST_F(RetrievalTest, AugmentModeGamesAreBackfilled) {
  auto p = part("augments");
  // The KIWI block names no augments; the game client's own block does.
  const std::string bare = R"({"gameId":810,"queueId":2400,"gameMode":"KIWI","gameLength":1200,)"
                           R"("localPlayer":{"puuid":"pu-me","teamId":100,"stats":{"WIN":1}},)"
                           R"("teams":[{"teamId":100,"isWinningTeam":true,"players":[)"
                           R"({"puuid":"pu-me","riotIdGameName":"Me","riotIdTagLine":"CN1","championId":1,"stats":{"TOTAL_DAMAGE_DEALT_TO_CHAMPIONS":100}},)"
                           R"({"puuid":"pu-ann","riotIdGameName":"Ann","riotIdTagLine":"T","championId":2,"stats":{"TOTAL_DAMAGE_DEALT_TO_CHAMPIONS":90}}]}]})";
  std::string rich = bare;
  rich.replace(rich.find(R"("championId":1,)"), 15, R"("championId":1,"augments":[1025,7],)");
  lcu.fake.route(kGcEog, fake::odd::json(rich));
  EXPECT_TRUE(p->post.processEog(Ctx::background(), lcu.client, value(bare), gid("810")));
  EXPECT_TRUE(p->logged("info 已从客户端实时结算块回填海克斯强化（检出禁选海克斯 ×1）"));
  const auto bodies = p->room.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["players"][0]["augments"], Json::parse("[1025,7]"));
}

// A game id from the client's own answers joins a client path only when it
// is digits: "1/../x" would reach another endpoint with the client's token.
TEST_F(RetrievalTest, GameIdsThatAreNotDigitsNeverJoinAClientPath) {
  auto p = part("digits");
  CountingSleeper sleeper;
  setSleeper(sleeper.fn());
  lcu.fake.route(kList, fake::odd::json(matchList({{R"("1/../x")", 450}, {"604", 450}})));
  lcu.fake.route(gamePath("604"), fake::odd::json(matchDetail("604", fiveSeats(), nowMs)));
  p->post.retrieve(Ctx::background(), lcu.client);
  EXPECT_EQ(p->room.ingestsOf("604"), 1);

  const std::string kiwi = R"({"gameId":"9/../x","queueId":2400,"gameMode":"KIWI","gameLength":1200,)"
                           R"("localPlayer":{"puuid":"pu-me","teamId":100,"stats":{"WIN":1}},)"
                           R"("teams":[{"teamId":100,"isWinningTeam":true,"players":[)"
                           R"({"puuid":"pu-me","riotIdGameName":"Me","riotIdTagLine":"CN1","championId":1,"stats":{"TOTAL_DAMAGE_DEALT_TO_CHAMPIONS":100}},)"
                           R"({"puuid":"pu-ann","riotIdGameName":"Ann","riotIdTagLine":"T","championId":2,"stats":{"TOTAL_DAMAGE_DEALT_TO_CHAMPIONS":90}}]}]})";
  (void)p->post.processEog(Ctx::background(), lcu.client, value(kiwi), std::nullopt);
  for (const auto& path : lcu.paths()) {
    EXPECT_EQ(path.find("/lol-match-history/v1/games/") == 0 && path != gamePath("604"), false) << path;
  }
}

TEST_F(RetrievalTest, ARemakeWithoutPlayersIsStillDelivered) {
  auto p = part("remake");
  const std::string block = R"({"gameId":820,"queueId":450,"gameMode":"ARAM","gameEndedInEarlySurrender":true,)"
                            R"("localPlayer":{"puuid":"pu-me","teamId":100},"teams":[{"teamId":100,"players":[]}]})";
  EXPECT_TRUE(p->post.processEog(Ctx::background(), nullptr, value(block), gid("820")));
  EXPECT_TRUE(p->games.captured(gid("820")));
  EXPECT_TRUE(p->logged("检测到单人自定义中止局 (gameId=820)"));
}

// An end-of-game event racing the retrieval: the game is settled and
// pushed once, and the retrieval stops.
TEST_F(RetrievalTest, EventRacingTheRetrieval) {
  lcu.fake.route(kEog, fake::odd::json(eogBlock("830", fiveSeats())));
  lcu.fake.route(kGcEog, fake::odd::json(eogBlock("830", fiveSeats())));
  engine->beginPostGameSession(lcu.client);
  EngineTestPeer::Games(*engine).noteActive(gid("830"), /*queried=*/false);
  for (int i = 0; i < 3; ++i) {
    engine->onEndOfGameEvent(value(eogBlock("830", fiveSeats())));
    engine->startPostGameRetrieval();
  }
  for (int i = 0; i < 200 && !(EngineTestPeer::Games(*engine).seen(gid("830")) && engine->IsSafeToAutoInstall()); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  engine->StopBackground();
  EXPECT_EQ(rounds().size(), 1u);
  EXPECT_EQ(ingestsOf("830"), 1);
  EXPECT_FALSE(engine->startPostGameRetrieval()) << "settled: no further retrieval";
}

// A session's tasks end with it: the in-flight flag does not block the
// next session, and the old task never delivers through the old client.
TEST_F(RetrievalTest, TasksBelongToTheirSession) {
  GateSleeper gate;
  setSleeper(gate.fn());
  ClientPair next;
  engine->beginPostGameSession(lcu.client);
  EngineTestPeer::Session(*engine).notePhase("EndOfGame");
  EngineTestPeer::Games(*engine).noteActive(gid("900"), /*queried=*/false);
  EXPECT_FALSE(engine->IsSafeToAutoInstall()) << "a finished game is not settled yet";
  ASSERT_TRUE(engine->startPostGameRetrieval());
  gate.waitEntered(1);
  EXPECT_FALSE(engine->startPostGameRetrieval()) << "one at a time";
  EXPECT_FALSE(engine->IsSafeToAutoInstall()) << "a retrieval runs";
  // The old client would now answer, too late.
  lcu.fake.route(kEog, fake::odd::json(eogBlock("900", fiveSeats())));

  engine->endPostGameSession();
  const auto oldReads = lcu.paths().size();
  engine->beginPostGameSession(next.client);
  EngineTestPeer::Games(*engine).noteActive(gid("900"), /*queried=*/false);
  next.fake.route(kEog, fake::odd::json(eogBlock("900", fiveSeats())));
  ASSERT_TRUE(engine->startPostGameRetrieval()) << "the stale task does not block the new session";
  for (int i = 0; i < 300 && !EngineTestPeer::Games(*engine).seen(gid("900")); ++i) std::this_thread::sleep_for(milliseconds(10));
  gate.release();
  engine->StopBackground();
  EXPECT_EQ(rounds().size(), 1u);
  EXPECT_EQ(ingestsOf("900"), 1);
  EXPECT_EQ(lcu.paths().size(), oldReads) << "the old client is not read after its session";
  EXPECT_TRUE(engine->IsSafeToAutoInstall()) << "settled";
}

TEST_F(RetrievalTest, AStoppedEngineEndsTheRetrievalWithoutDelivering) {
  GateSleeper gate;
  setSleeper(gate.fn());
  engine->beginPostGameSession(lcu.client);
  EngineTestPeer::Games(*engine).noteActive(gid("910"), /*queried=*/false);
  ASSERT_TRUE(engine->startPostGameRetrieval());
  gate.waitEntered(1);
  lcu.fake.route(kEog, fake::odd::json(eogBlock("910", fiveSeats())));
  const auto t0 = std::chrono::steady_clock::now();
  engine->StopBackground();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_TRUE(rounds().empty());
  EXPECT_EQ(ingestsOf("910"), 0);
  EXPECT_TRUE(engine->IsSafeToAutoInstall());
}

// The client restarts after the game was delivered: the new session
// forgets its sets, but the game is not settled twice.
TEST_F(RetrievalTest, ClientRestartAfterDelivery) {
  lcu.fake.route(kEog, fake::odd::json(eogBlock("920", fiveSeats())));
  engine->beginPostGameSession(lcu.client);
  EngineTestPeer::Games(*engine).noteActive(gid("920"), /*queried=*/false);
  EngineTestPeer::Post(*engine).retrieve(Ctx::background(), lcu.client);
  ASSERT_EQ(rounds().size(), 1u);
  engine->endPostGameSession();
  engine->beginPostGameSession(lcu.client);
  EngineTestPeer::Games(*engine).noteActive(gid("920"), /*queried=*/false);
  EngineTestPeer::Post(*engine).retrieve(Ctx::background(), lcu.client);
  EXPECT_EQ(rounds().size(), 1u);
  EXPECT_EQ(engine->Snapshot().PushedCount, 1) << "the room answers the second push as a duplicate";
}

// A retrieval started for one account stops when another account logs in
// on the same client: its game never lands in the new account's night.
TEST_F(RetrievalTest, AnAccountSwitchEndsTheOldAccountsRetrieval) {
  GateSleeper gate;
  setSleeper(gate.fn());
  engine->beginPostGameSession(lcu.client);
  EngineTestPeer::Games(*engine).noteActive(gid("930"), /*queried=*/false);
  ASSERT_TRUE(engine->startPostGameRetrieval());
  gate.waitEntered(1);
  (void)engine->applyCurrentSummoner(Ctx::background(), "pu-other", 77, "Other", "X", 1, 1);
  lcu.fake.route(kEog, fake::odd::json(eogBlock("930", fiveSeats())));
  gate.release();
  for (int i = 0; i < 50 && rounds().empty(); ++i) std::this_thread::sleep_for(milliseconds(10));
  engine->StopBackground();
  EXPECT_TRUE(rounds().empty()) << "the old account's game went into the new night";
  EXPECT_EQ(ingestsOf("930"), 0);
}

// An account switch or a client close while the end-of-game answer is still
// on its way: the game is named in the log and left unseen for its account,
// whose next session takes it from the match list while the night lasts.
TEST_F(RetrievalTest, AGameCutOffWhileItsAnswerArrivesIsNamedAndTakenByItsAccountsNextSession) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "client closed" : "account switched");
    const std::string id = close ? "971" : "970";
    GateSleeper gate;
    setSleeper(gate.fn());
    (void)engine->applyCurrentSummoner(Ctx::background(), "pu-me", 42, "Me", "CN1", 1, 1);
    const std::size_t before = rounds().size();
    engine->beginPostGameSession(lcu.client);
    EngineTestPeer::Games(*engine).noteActive(gid(id), /*queried=*/false);
    ASSERT_TRUE(engine->startPostGameRetrieval());
    gate.waitEntered(1);
    if (close) {
      engine->resetLCUSessionState();
    } else {
      (void)engine->applyCurrentSummoner(Ctx::background(), "pu-other", 77, "Other", "X", 1, 1);
    }
    gate.release();
    EXPECT_TRUE(logged("warn 客户端已关闭或已切换账号，本局 (gameId=" + id +
                       ") 没有记进今晚；可在「最近战绩」里手动拉取"));
    ASSERT_EQ(rounds().size(), before);

    // The account's next session: its history holds the game and an older one.
    if (close) engine->beginPostGameSession(lcu.client);
    (void)engine->applyCurrentSummoner(Ctx::background(), "pu-me", 42, "Me", "CN1", 1, 1);
    lcu.fake.route(kList, fake::odd::json(matchList({{id, 450}, {"960", 450}})));
    lcu.fake.route(gamePath(id), fake::odd::json(matchDetail(id, fiveSeats(), nowMs)));
    ASSERT_TRUE(EngineTestPeer::Session(*engine).seedSeenMatches(Ctx::background(), lcu.client));
    EXPECT_TRUE(EngineTestPeer::Games(*engine).seen(gid("960")));
    EXPECT_FALSE(EngineTestPeer::Games(*engine).seen(gid(id))) << "marked seen for the account that never took it";
    EngineTestPeer::Post(*engine).retrieve(Ctx::background(), lcu.client);
    ASSERT_EQ(rounds().size(), before + 1);
    EXPECT_EQ(rounds().back().GameID, id);
    // Counted once: the next session of the account marks it seen again.
    (void)engine->applyCurrentSummoner(Ctx::background(), "pu-other", 77, "Other", "X", 1, 1);
    (void)engine->applyCurrentSummoner(Ctx::background(), "pu-me", 42, "Me", "CN1", 1, 1);
    ASSERT_TRUE(EngineTestPeer::Session(*engine).seedSeenMatches(Ctx::background(), lcu.client));
    EXPECT_TRUE(EngineTestPeer::Games(*engine).seen(gid(id)));
    engine->endPostGameSession();
  }
}

// The client closes while a game is on its way from capture to settlement:
// nothing lands in the manual workspace that takes over.
TEST_F(RetrievalTest, ClosingTheClientBeforeTheSettlementSettlesNothingElsewhere) {
  (void)engine->applyCurrentSummoner(Ctx::background(), "pu-me", 42, "Me", "CN1", 1, 1);
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false, answer = false;
  lcu.fake.route("/lol-chat/v1/friends", [&](const fake::RecordedRequest&) {
    std::unique_lock lock(mu);
    asked = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return answer; });
    return fake::odd::json("[]");
  });
  engine->beginPostGameSession(lcu.client);
  std::jthread delivering(
      [&] { (void)EngineTestPeer::Post(*engine).processEog(Ctx::background(), lcu.client, value(eogBlock("940", fiveSeats())), std::nullopt); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return asked; }));
  }
  engine->endPostGameSession();
  engine->ClientSessionEnded();  // no rounds tonight: the manual workspace
  {
    std::lock_guard lock(mu);
    answer = true;
    cv.notify_all();
  }
  delivering.join();
  EXPECT_EQ(engine->Snapshot().Account.Mode, "manual");
  EXPECT_TRUE(rounds().empty()) << "settled into the manual workspace";
  EXPECT_TRUE(logged("本局 (gameId=940) 没有记进今晚"));
}

// The session ends while the game's push waits for the room: the push is
// not the session's, and the room takes the game.
TEST_F(RetrievalTest, ThePushOutlivesTheClientSession) {
  (void)engine->applyCurrentSummoner(Ctx::background(), "pu-me", 42, "Me", "CN1", 1, 1);
  (void)EngineTestPeer::Room(*engine).bind(room.origin(), "ROOM1", false, "");
  const std::string ok = R"({"duplicate":false,"ingest":{"id":"ing_9"}})";
  room.script("POST", "/api/rooms/ROOM1/ingest",
              {fake::Reply::script({fake::Step::pause(milliseconds(400)),
                                    fake::Step::write("HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n"
                                                      "Content-Length: " + std::to_string(ok.size()) + "\r\n\r\n" + ok)}),
               1});
  engine->beginPostGameSession(lcu.client);
  engine->onEndOfGameEvent(value(eogBlock("950", fiveSeats())));
  auto pushing = [&] { return ingestsOf("950") > 0; };
  for (int i = 0; i < 500 && !pushing(); ++i) std::this_thread::sleep_for(milliseconds(5));
  ASSERT_TRUE(pushing());
  engine->endPostGameSession();
  for (int i = 0; i < 200 && engine->Snapshot().PushedCount == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(engine->Snapshot().PushedCount, 1);
  EXPECT_EQ(engine->Snapshot().PendingPushCount, 0);
  EXPECT_EQ(rounds().size(), 1u);
}

}  // namespace
}  // namespace vt::engine
