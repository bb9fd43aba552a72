// The phase machine, the client events and the counted-mode gates of the
// client session built alone, driven through the fake game client one report
// at a time; the night is a real damage engine in a temp folder.

#include "engine/session/client_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <shared_mutex>

#include "damage/engine.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/game_record.h"
#include "engine/status.h"
#include "engine_support/crew.h"
#include "engine_support/engine_peer.h"
#include "engine_support/fake_services.h"
#include "engine_support/session.h"
#include "engine_support/session_host.h"
#include "engine_support/session_stubs.h"
#include "lcu/coerce.h"
#include "lcu/value.h"
#include "liveclient/livedata.h"

namespace vt::engine {
namespace {

using namespace testing;

lcu::Value value(std::string_view text) {
  auto v = lcu::parseValue(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : lcu::Value();
}

std::int64_t floorOf(damage::Engine& d, const std::string& puuid) {
  for (const auto& p : d.Snapshot().Players) {
    if (p.PUUID == puuid) return p.Floor;
  }
  return -1;
}

class PhaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.attach(session);
    client = c.client();
    // The logged-in summoner is known, as after hydration.
    setLocal({kLocalPUUID, 7, "Me", "CN1", 3, 30});
  }
  void TearDown() override { services.stopTasks(); }

  void setLocal(LocalIdentity me) {
    session.updateLocal([&](LocalIdentity& local) { local = me; });
  }
  // One report of the phase, as the tick makes it.
  bool poll(const std::string& phase) {
    c.setPhase(phase);
    return session.pollPhase(ctx, client, prev);
  }
  void event(const std::string& uri, const std::string& type, const std::string& data) {
    session.handleEvent(ctx, client, prev, lcu::WSEvent{"OnJsonApiEvent", uri, type, data});
  }
  int logs(const std::string& message) const { return services.count(message); }
  int phaseLogs(const std::string& phase) const { return logs("客户端阶段切换: " + phase); }
  [[nodiscard]] std::string modeNotice() const {
    Snapshot s;
    session.fillStatus(s);
    return s.ModeNotice;
  }
  damage::Engine& night() { return *nightAccess.damage(); }

  damage::ScopedTZ tz{damage::kChinaTZ};
  damage::TempDir dir{"vt_phase_"};
  ManualClock clock;
  FakeServices services{clock.fn()};
  StubNight nightAccess{std::make_shared<damage::Engine>("_manual", (dir.path() / "session.json").string(),
                                                         (dir.path() / "remarks.json").string(), false)};
  CrewEvidence crew{clock.fn()};
  GameRecord games;
  RecordingSessionHost host;
  ClientSession session{services, nightAccess, crew, games, host, ClientSession::Options{}};
  ScriptedClient c;
  LCUClientPtr client;
  Ctx ctx = Ctx::background();
  std::string prev;
};

// The root's close of a finished game that does not count, after the
// session's post-game phase: the whole engine.
class PhaseEngineTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    e = make();
    client = c.client();
    (void)e->applyCurrentSummoner(Ctx::background(), kLocalPUUID, 7, "Me", "CN1", 3, 30);
  }
  void TearDown() override {
    e->StopBackground();
    SessionTest::TearDown();
  }
  bool poll(const std::string& phase) {
    c.setPhase(phase);
    return EngineTestPeer::Session(*e).pollPhase(ctx, client, prev);
  }

  ScriptedClient c;
  std::shared_ptr<Engine> e;
  LCUClientPtr client;
  Ctx ctx = Ctx::background();
  std::string prev;
};

TEST_F(PhaseTest, RepeatedPhaseLogsOnceButRepeatsItsSteps) {
  c.setLobby(lobbyBody(450));
  const std::string lobbyPath = "/lol-lobby/v2/lobby";
  EXPECT_FALSE(poll("Lobby"));
  EXPECT_EQ(c.count(lobbyPath), 1);  // polled at once on arrival
  const auto logs = services.lines().size();
  EXPECT_FALSE(poll("Lobby"));
  EXPECT_EQ(c.count(lobbyPath), 1);  // not again within 5 s
  EXPECT_EQ(services.lines().size(), logs);
  clock.advance(5s);
  EXPECT_FALSE(poll("Lobby"));
  EXPECT_EQ(c.count(lobbyPath), 2);
  EXPECT_EQ(phaseLogs("Lobby"), 1);
  EXPECT_EQ(prev, "Lobby");
}

TEST_F(PhaseTest, EmptyPhaseIsIgnored) {
  EXPECT_FALSE(poll("Lobby"));
  EXPECT_FALSE(poll(""));
  EXPECT_EQ(prev, "Lobby");
  EXPECT_EQ(session.phase(), "Lobby");
  EXPECT_EQ(logs("客户端阶段切换: "), 0);
}

TEST_F(PhaseTest, MatchmakingTwiceLatchesWithForceOnlyTheFirstTime) {
  c.setLobby(lobbyBody(450, "ARAM", 12, "party-old"));
  EXPECT_FALSE(poll("Lobby"));
  EXPECT_FALSE(poll("Matchmaking"));
  auto activeParty = [&] {
    return CrewEvidenceProbe::read(crew, [](const CrewRecord& r) {
      return r.activeMatchLobby ? r.activeMatchLobby->PartyID : std::string("<none>");
    });
  };
  EXPECT_EQ(activeParty(), "party-old");
  // A newer lobby is seen while still queueing: the latched one stays.
  session.captureLobby(ctx, client, value(lobbyBody(450, "ARAM", 12, "party-new")));
  EXPECT_FALSE(poll("Matchmaking"));
  EXPECT_EQ(activeParty(), "party-old");
  EXPECT_EQ(phaseLogs("Matchmaking"), 1);
}

TEST_F(PhaseTest, GameIDAndSeatsComeFromTheSession) {
  c.setLobby(lobbyBody(450));
  EXPECT_FALSE(poll("Lobby"));
  c.setSession(sessionBody("8001", "InProgress"));
  EXPECT_FALSE(poll("InProgress"));
  EXPECT_EQ(games.activeGameID(), "8001");
  EXPECT_EQ(games.freshExpected(), "8001");
  ASSERT_NE(session.floors(), nullptr);
  EXPECT_EQ(session.floors()->Entries().size(), 2u);
  EXPECT_EQ(logs("已从对局会话恢复楼层顺序（共 2 楼，用于 212 分组与结算匹配）"), 1);
  // The seats reach the damage engine's roster.
  EXPECT_EQ(floorOf(night(), "pu-me"), 1);
  EXPECT_EQ(floorOf(night(), "pu-b"), 2);
  // With a fresh id and two seats the session is not read again.
  const int reads = c.count("/lol-gameflow/v1/session");
  EXPECT_FALSE(poll("InProgress"));
  EXPECT_EQ(c.count("/lol-gameflow/v1/session"), reads);
  // The lobby went into the history under the game id.
  EXPECT_TRUE(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.handoffByGameID.contains("8001"); }));
}

TEST_F(PhaseTest, DodgeBackToLobbyDropsSeatsAndPollsAtOnce) {
  c.setLobby(lobbyBody(450));
  EXPECT_FALSE(poll("Lobby"));
  c.setSession(sessionBody("8002", "InProgress"));
  EXPECT_FALSE(poll("InProgress"));
  ASSERT_NE(session.floors(), nullptr);
  ASSERT_EQ(floorOf(night(), "pu-b"), 2);
  const int lobbyReads = c.count("/lol-lobby/v2/lobby");
  EXPECT_FALSE(poll("Lobby"));
  EXPECT_EQ(session.floors(), nullptr);
  EXPECT_EQ(floorOf(night(), "pu-b"), 0);
  EXPECT_EQ(c.count("/lol-lobby/v2/lobby"), lobbyReads + 1);
}

TEST_F(PhaseEngineTest, FinishedGameSkippedOnceStaysSettled) {
  c.setSession(sessionBody("8003", "EndOfGame"));
  EXPECT_FALSE(poll("ChampSelect"));
  // A post-game phase starts the one retrieval; the game's id is fresh.
  EXPECT_FALSE(poll("EndOfGame"));
  EXPECT_EQ(e->getFreshExpectedGameID(), "8003");
  // Once the game is skipped (or delivered) no retrieval is due any more.
  e->skipNonCountedGame("8003", lcu::GameModeVerdict{false, false, true, "召唤师峡谷"});
  e->skipNonCountedGame("8003", lcu::GameModeVerdict{false, false, true, "召唤师峡谷"});
  EXPECT_EQ(countLogs(*e, "刚结束的这局是召唤师峡谷，不是大乱斗：不计入结算，也不推送到网页"), 1);
  EXPECT_EQ(e->getFreshExpectedGameID(), "");
}

TEST_F(PhaseTest, ChampSelectReadsItsSessionWhileTheStreamIsDown) {
  c.fake.route("/lol-champ-select/v1/session",
               fake::odd::json(R"({"gameId":9,"localPlayerCellId":0,"myTeam":[)"
                               R"({"cellId":0,"puuid":"pu-me","summonerId":7,"championId":1},)"
                               R"({"cellId":1,"puuid":"pu-b","summonerId":8,"championId":2}]})"));
  c.setSession(sessionBody("9", "ChampSelect"));
  EXPECT_FALSE(poll("ChampSelect"));
  EXPECT_FALSE(poll("ChampSelect"));
  EXPECT_FALSE(poll("ChampSelect"));
  // No event stream (this test has none): every report reads the seats.
  EXPECT_EQ(c.count("/lol-champ-select/v1/session"), 3);
  EXPECT_EQ(logs("客户端阶段切换: ChampSelect"), 1);
  ASSERT_NE(session.floors(), nullptr);
  EXPECT_EQ(session.floors()->Entries().size(), 2u);
}

TEST_F(PhaseTest, LobbyEventsFollowThePhase) {
  c.setLobby(lobbyBody(450));
  EXPECT_FALSE(poll("Lobby"));
  ASSERT_EQ(night().Snapshot().Players.size(), 2u);

  // A Delete while a game is on changes nothing.
  (void)poll("ChampSelect");
  event("/lol-lobby/v2/lobby", "Delete", "null");
  EXPECT_EQ(night().Snapshot().Players.size(), 2u);
  // Data that is not an object: the lobby is read instead.
  const int reads = c.count("/lol-lobby/v2/lobby");
  event("lol-lobby/v2/lobby", "Update", "null");
  event("/lol-lobby/v2/lobby/members", "Update", "{}");
  EXPECT_EQ(c.count("/lol-lobby/v2/lobby"), reads + 2);

  // In the lobby a Delete empties the roster taken from it.
  (void)poll("Lobby");
  event("/lol-lobby/v2/lobby", "DELETE", "");
  EXPECT_EQ(logs("已离开客户端游戏房间，名单已同步清空"), 1);
  EXPECT_FALSE(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.latestLobby.has_value(); }));
}

TEST_F(PhaseTest, EventsReachTheirHandlers) {
  event("/lol-gameflow/v1/gameflow-phase", "Update", R"("Lobby")");
  EXPECT_EQ(session.phase(), "Lobby");
  event("/lol-gameflow/v1/gameflow-phase", "Update", "not json");
  EXPECT_EQ(session.phase(), "Lobby");
  event("/lol-gameflow/v1/session", "Update", sessionBody("8100", "GameStart"));
  EXPECT_EQ(games.activeGameID(), "8100");
  // A summoner without identity is ignored; a new one reloads and reads
  // the lobby.
  const int lobbyReads = c.count("/lol-lobby/v2/lobby");
  event("/lol-summoner/v1/current-summoner", "Update",
        R"({"puuid":"00000000-0000-0000-0000-000000000000","summonerId":0,"gameName":"Ghost"})");
  EXPECT_EQ(c.count("/lol-lobby/v2/lobby"), lobbyReads);
  event("/lol-summoner/v1/current-summoner", "Update", R"({"puuid":"pu-other","summonerId":9,"gameName":"Other"})");
  EXPECT_EQ(c.count("/lol-lobby/v2/lobby"), lobbyReads + 1);
}

TEST_F(PhaseTest, HistorySeedingNeverMarksTheCurrentGame) {
  c.setSession(sessionBody("700", "InProgress"));
  EXPECT_FALSE(poll("InProgress"));
  c.setHistory(R"({"games":[{"gameId":700,"queueId":450},{"gameId":701,"queueId":420},{"gameId":"0"},)"
               R"({"gameId":702,"gameMode":"ARAM"}]})");
  ASSERT_TRUE(session.seedSeenMatches(ctx, client));
  EXPECT_EQ(games.freshExpected(), "700");
  EXPECT_EQ(CrewEvidenceProbe::read(crew, [](const CrewRecord& r) { return r.recentGameOrder; }),
            (std::vector<std::string>{"700", "702"}));
  c.setHistory("[1,2]");
  EXPECT_TRUE(session.seedSeenMatches(ctx, client) == false);
}

TEST_F(PhaseTest, ProfileCacheRemembersMissesForTenSeconds) {
  fake::routeSummoners(c.fake);
  const std::string missPath = "/lol-summoner/v2/summoners/puuid/pu-nobody";
  EXPECT_EQ(session.lookupProfile(ctx, client.get(), "pu-nobody", 0), std::nullopt);
  EXPECT_EQ(session.lookupProfile(ctx, client.get(), "pu-nobody", 0), std::nullopt);
  EXPECT_EQ(c.count(missPath), 1);
  clock.advance(10s);
  EXPECT_EQ(session.lookupProfile(ctx, client.get(), "pu-nobody", 0), std::nullopt);
  EXPECT_EQ(c.count(missPath), 2);

  auto found = session.lookupProfile(ctx, client.get(), "pu-alice", 0);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->GameName, "Alice");
  clock.advance(1h);
  EXPECT_EQ(session.lookupProfile(ctx, client.get(), "pu-alice", 0), found);
  EXPECT_EQ(c.count("/lol-summoner/v2/summoners/puuid/pu-alice"), 1);
  // Without PUUID or summoner id nothing is asked.
  EXPECT_EQ(session.lookupProfile(ctx, client.get(), "00000000-0000-0000-0000-000000000000", 0),
            std::nullopt);
}

TEST_F(PhaseTest, ChampionNamesLoadOnceAndZeroKeepsTrying) {
  session.hydrate(ctx, client, false, false);
  EXPECT_TRUE(services.loggedPrefix("已加载客户端本地英雄名映射 ("));
  const int reads = c.count("/lol-game-data/assets/v1/champion-summary.json");
  session.hydrate(ctx, client, false, false);
  EXPECT_EQ(c.count("/lol-game-data/assets/v1/champion-summary.json"), reads);

  fake::FakeClient empty;
  auto other = std::make_shared<const lcu::Client>(lcu::Credentials{empty.port(), empty.token(), "https", 1, "lockfile"},
                                                   std::chrono::milliseconds(4000), lcu::LoopbackTrust{empty.caPem()});
  (void)session.reset();
  session.hydrate(ctx, other, false, false);
  session.hydrate(ctx, other, false, false);
  int asked = 0;
  for (const auto& r : empty.requests()) asked += r.target == "/lol-game-data/assets/v1/champion-summary.json";
  EXPECT_EQ(asked, 2);
}

std::atomic<int> heldAcrossCall{0};

// Every request of these tests passes the check; here it is shown to bite.
TEST_F(PhaseTest, ClientRequestUnderTheSessionLockIsCaught) {
  heldAcrossCall = 0;
  auto prevHandler = setLockRankViolationHandler([](std::string_view what, int, int) {
    if (what == "a game-client request") ++heldAcrossCall;
  });
  RankedMutex sessionMu(LockRank::kSession, "engine.session");
  lcu::Value v;
  (void)client->GetJSON(net::Ctx::within(2000ms), "/lol-gameflow/v1/gameflow-phase", v);
  EXPECT_EQ(heldAcrossCall.load(), 0);
  {
    std::lock_guard held(sessionMu);
    (void)client->GetJSON(net::Ctx::within(2000ms), "/lol-gameflow/v1/gameflow-phase", v);
  }
  EXPECT_EQ(heldAcrossCall.load(), 1);
  setLockRankViolationHandler(prevHandler);
}

// The client's own game-flow sessions: an ARAM game in progress gives its id
// and five seats; a URF one is labelled and gives none.
TEST_F(PhaseTest, RealSessionsGiveGameIDAndSeats) {
  const std::filesystem::path real = std::filesystem::path(VT_SHARED_DIR) / "fixtures/real";
  const auto aramPath = real / "gameflow-session.aram-inprogress.tencent.json";
  if (!std::filesystem::exists(aramPath)) GTEST_SKIP() << "no real fixtures";
  const std::string aram = damage::readFile(aramPath);
  const lcu::Value parsed = value(aram);
  const std::string me = lcu::asString(parsed["gameData"]["teamOne"].items()[0]["puuid"]);
  setLocal({me, 0, "", "", 0, 0});

  c.setSession(aram);
  EXPECT_FALSE(poll("InProgress"));
  EXPECT_EQ(games.freshExpected(), "8709264597");
  ASSERT_NE(session.floors(), nullptr);
  ASSERT_EQ(session.floors()->Entries().size(), 5u);
  EXPECT_EQ(session.floors()->Entries()[0].PUUID, me);
  EXPECT_EQ(modeNotice(), "");

  EXPECT_FALSE(poll("None"));
  EXPECT_EQ(session.floors(), nullptr);
  c.setSession(damage::readFile(real / "gameflow-session.urf-inprogress.tencent.json"));
  EXPECT_FALSE(poll("InProgress"));
  EXPECT_EQ(games.activeGameID(), "8711825988");
  EXPECT_EQ(session.floors(), nullptr);
  EXPECT_EQ(modeNotice(), "这局是无限火力，不是大乱斗：不计入结算，也不推送到网页");
}

// ---- counted-mode gating ----

TEST_F(PhaseTest, NonCountedLobbyIsSkippedWithOneNotice) {
  const std::string notice = "当前大厅是召唤师峡谷，不是大乱斗：名单暂不跟随，切到大乱斗后自动同步";
  EXPECT_FALSE(poll("Lobby"));
  session.captureLobby(ctx, client, value(lobbyBody(430, "CLASSIC", 11)));
  session.captureLobby(ctx, client, value(lobbyBody(430, "CLASSIC", 11)));
  EXPECT_EQ(logs(notice), 1);
  EXPECT_FALSE(services.loggedPrefix("已同步客户端大厅成员"));
  EXPECT_EQ(modeNotice(), notice);

  // Back to an ARAM lobby: the notice goes and the roster follows.
  const auto seq = services.redraws.load();
  session.captureLobby(ctx, client, value(lobbyBody(450)));
  EXPECT_GT(services.redraws.load(), seq);
  EXPECT_EQ(modeNotice(), "");
  EXPECT_EQ(logs("已同步客户端大厅成员（共 2 人）"), 1);
}

TEST_F(PhaseTest, NonCountedSessionGivesNoSeatsAndAnInGameNotice) {
  c.setSession(sessionBody("8200", "InProgress", 900, "URF"));
  EXPECT_FALSE(poll("InProgress"));
  EXPECT_EQ(games.activeGameID(), "8200");
  EXPECT_EQ(session.floors(), nullptr);
  EXPECT_EQ(modeNotice(), "这局是无限火力，不是大乱斗：不计入结算，也不推送到网页");

  // A counted ARAM lobby clears the session label too.
  EXPECT_FALSE(poll("Lobby"));
  EXPECT_NE(modeNotice(), "");  // the lobby notice falls back to the session label
  session.captureLobby(ctx, client, value(lobbyBody(450)));
  EXPECT_EQ(modeNotice(), "");
}

TEST_F(PhaseTest, NonCountedChampSelectReadsTheSessionOncePerGame) {
  c.setSession(sessionBody("8300", "ChampSelect", 430, "CLASSIC"));
  const lcu::Value cs = value(R"({"gameId":8300,"myTeam":[{"cellId":0,"puuid":"pu-me"},{"cellId":1,"puuid":"pu-b"}]})");
  EXPECT_TRUE(session.champSelectSkipped(ctx, client.get(), cs));
  EXPECT_TRUE(session.champSelectSkipped(ctx, client.get(), cs));
  EXPECT_EQ(c.count("/lol-gameflow/v1/session"), 1);
  EXPECT_EQ(session.floors(), nullptr);
  // Another champion select (a new game id) asks once more.
  const lcu::Value next = value(R"({"gameId":8301,"myTeam":[]})");
  EXPECT_TRUE(session.champSelectSkipped(ctx, client.get(), next));
  EXPECT_TRUE(session.champSelectSkipped(ctx, client.get(), next));
  EXPECT_EQ(c.count("/lol-gameflow/v1/session"), 2);
}

TEST_F(PhaseTest, LiveGameLabels) {
  // The running game's label as the live loop asks for it.
  auto labelOf = [&](const liveclient::AllGameData& d) {
    return session.modes().liveLabelFor(liveGameVerdict(d), parseGamePhase(session.phase()));
  };
  liveclient::AllGameData live;
  live.gameData.gameMode = "ARAM";
  live.gameData.mapNumber = 12;
  live.allPlayers.resize(2);
  EXPECT_EQ(labelOf(live), "");
  live.allPlayers[1].isBot = true;
  EXPECT_EQ(labelOf(live), "极地大乱斗人机");
  EXPECT_TRUE(session.modes().noteLive("极地大乱斗人机"));
  EXPECT_FALSE(session.modes().noteLive("极地大乱斗人机"));
  EXPECT_EQ(modeNotice(), "这局是极地大乱斗人机，不是大乱斗：不计入结算，也不推送到网页");
  (void)session.modes().clearLive();
  EXPECT_EQ(modeNotice(), "");

  // Live data that looks counted: the session's label holds while in game.
  live.allPlayers[1].isBot = false;
  c.setSession(sessionBody("8400", "InProgress", 900, "URF"));
  EXPECT_FALSE(poll("InProgress"));
  EXPECT_EQ(labelOf(live), "无限火力");
  // Unknown live mode outside a game: no label.
  EXPECT_FALSE(poll("None"));
  liveclient::AllGameData unknown;
  EXPECT_EQ(labelOf(unknown), "");
}

}  // namespace
}  // namespace vt::engine
