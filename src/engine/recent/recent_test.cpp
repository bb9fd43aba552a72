// The recent list, the pulls and the table import against a fake game
// client serving a night and a half of games: the part on its own, and the
// few steps that go through the engine's root.

#include "engine/recent/recent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/json.h"
#include "damage/engine.h"
#include "damage_support/test_support.h"
#include "engine/postgame/coplay_warmup.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/crew_keys.h"
#include "engine/postgame/delivered.h"
#include "engine/postgame/game_record.h"
#include "engine/status.h"
#include "engine_support/client_state.h"
#include "engine_support/engine_peer.h"
#include "engine_support/fake_services.h"
#include "engine_support/session_stubs.h"
#include "fake_client/fake_client.h"
#include "lcu/coerce.h"

namespace vt::engine {
namespace {

using namespace std::chrono_literals;
using testing::FakeServices;
using testing::StubNight;
using testing::StubSession;
using fake::FakeClient;
using testing::attachClient;
using fake::Reply;

// Runs the recent-match part against a local fake client whose routes the tests set, and checks
// the answers, the score board, the log lines and the number of requests made. A base fixture
// holds the fake and the forty-game night; one derived fixture builds the part directly over a
// stub session and night, the other builds a whole engine and goes in by its entry points. A test
// sets its routes, attaches a client, then calls; setting a route again replaces its answer for
// the requests that follow. Clock texts are expected in the China time zone, which the base
// fixture sets.
std::string readTestdata(const char* name) {
  std::ifstream in(std::filesystem::path(VT_TESTDATA_DIR) / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The crew rule of these tests: players named 友… are the crew, 疑… are
// people seen before but not confirmed; a custom lobby is a custom table.
CrewEvaluation testVerdict(const std::string&, std::int64_t, bool custom, bool,
                           const std::vector<MatchIngestPlayer>& players) {
  CrewEvaluation e;
  // Settled before any name is read, so a custom game with 友 players still counts as custom. Its
  // size is everyone in the list, the local player included.
  if (custom) {
    e.Kind = CrewVerdictKind::kCustom;
    e.Source = "L2_custom";
    e.BadgeLabel = "自定义内战";
    e.BadgeKind = "custom";
    e.CrewSize = static_cast<int>(players.size());
    return e;
  }
  // Index 0 is taken to be the local player, who is never his own crew and comes back as the + 1
  // in CrewSize. An empty list skips the loop and ends as solo with a size of 1.
  for (std::size_t i = 1; i < players.size(); ++i) {
    const auto& p = players[i];
    const std::string shown = displayShortName(p.SummonerName);
    if (shown.starts_with("友")) {
      // Both the PUUID and the normalized name are recorded, because tableMembers matches a
      // co-player by PUUID and turns to the name where there is none.
      e.CrewPUUIDs.insert(p.PUUID);
      e.CrewNames.insert(normCrewName(p.SummonerName));
      e.CrewDisplay.push_back(shown);
    } else if (shown.starts_with("疑")) {
      e.SuspectedRefs.push_back({p.PUUID, shown});
      e.SuspectedNames.push_back(shown);
    }
  }
  // One confirmed friend outranks any number of suspected players: with one 友 and two 疑 the
  // verdict is confirmed with a size of 2, while the two suspects stay listed in SuspectedRefs.
  if (!e.CrewDisplay.empty()) {
    e.Kind = CrewVerdictKind::kConfirmed;
    e.Source = "L3_friends";
    e.BadgeLabel = "好友车队";
    e.BadgeKind = "crew";
    e.CrewSize = static_cast<int>(e.CrewDisplay.size()) + 1;
  } else if (!e.SuspectedRefs.empty()) {
    e.Kind = CrewVerdictKind::kSuspected;
    e.Source = "L4_coplay";
    e.BadgeLabel = "疑似车友";
    e.BadgeKind = "suspected";
    e.CrewSize = static_cast<int>(e.SuspectedRefs.size()) + 1;
  } else {
    e.Kind = CrewVerdictKind::kSolo;
    e.BadgeLabel = "单排";
    e.BadgeKind = "solo";
    e.CrewSize = 1;
  }
  return e;
}

// Hands the same rule to both fixtures: one passes it to the part's constructor, the other gives
// it to the engine as an option.
struct TestVerdicts final : ListVerdicts {
  CrewEvaluation listVerdict(const std::string& gameID, std::int64_t refTimeMs, bool custom, bool remake,
                             const std::vector<MatchIngestPlayer>& players) override {
    return testVerdict(gameID, refTimeMs, custom, remake, players);
  }
};

// The client's list holds only the local player of each game; the detail
// holds everyone.
Json listOnlyLocal(Json list) {
  // Works on its own copy, so the caller's full games stay whole for the detail routes. Both
  // arrays are cut to index 0, which must be the local player in each, so that the participant and
  // the identity left over still belong together.
  for (auto& g : list["games"]["games"]) {
    g["participants"] = Json::array({g["participants"][0]});
    g["participantIdentities"] = Json::array({g["participantIdentities"][0]});
  }
  return list;
}

// The fake game client serving the games, and a REST client trusting it.
struct RecentServed : ::testing::Test {
  // Serves the 40 games: the list, and every detail but the newest five.
  void serveNight() {
    // Kept in the fixture, since later tests build altered lists from it and compare results with
    // its raw values.
    night = parseJson(readTestdata("recent_matches_40.json")).value();
    fake.route(kRecentMatchListPath, Reply::text(200, dumpCompact(listOnlyLocal(night))));
    int i = 0;
    for (const auto& g : night["games"]["games"]) {
      const std::string id = std::to_string(g["gameId"].get<std::int64_t>());
      // The games come newest first, so the counter withholds the details of gid(40) down to
      // gid(36). Those are the games the list then reports as pending.
      fake.route(kGameDetailPathPrefix + id, i++ < 5 ? fake::odd::notFound() : Reply::text(200, dumpCompact(g)));
    }
  }

  static LCUClientPtr clientOf(const FakeClient& f) {
    // Port, token, protocol and certificate come from the fake passed in, so a test can run a
    // second fake beside the fixture's and attach to that one instead.
    return std::make_shared<const lcu::Client>(lcu::Credentials{f.port(), f.token(), f.protocol(), 0, "lockfile"}, 4s,
                                               lcu::LoopbackTrust{f.caPem()});
  }

  int requestsFor(const std::string& target) const {
    int n = 0;
    // Compares the whole target, query included. The cache tests rely on this count: a read that
    // leaves it unchanged was answered without the client.
    for (const auto& r : fake.requests()) n += r.target == target ? 1 : 0;
    return n;
  }

  // Each use starts a new 20 s budget, so a slow step does not take time from the ones after it.
  Ctx ctx() const { return Ctx::child(Ctx::background(), 20s); }

  // Declared first, so the zone is in force while every other member is built and until they are
  // gone.
  damage::ScopedTZ tz{damage::kChinaTZ};
  // As a base member it outlives the boards and the engine of the derived fixtures, which keep
  // their files in it.
  damage::TempDir dir{"vt_recent_"};
  FakeClient fake;
  Json night;
};

// The recent-match part on its own. The fixture plays the rest of the
// engine: the client session (the client the test attaches and its
// logged-in summoner; no dictionaries), a room with nothing bound, and the
// root's few steps; the post-game part and the co-play warm-up the part
// works with are the real ones, over the same crew record and night.
struct RecentTest : RecentServed, RoomSink, PostGame::Host, RecentMatches::Host {
  // The tasks the parts started end before the parts go.
  void TearDown() override { services.stopTasks(); }

  void connect() { attach(clientOf(fake), LocalIdentity{"p-self", 0, "我", "CN1", 3494, 200}); }
  // A connected session's client and its logged-in summoner; none: no client runs.
  void attach(LCUClientPtr c, LocalIdentity me) {
    // The view is built while c is still held here. The move below may leave c empty, so with the
    // two steps swapped a connected session could show as not running. A null client gives a view
    // that is not connected, so the two agree.
    session.setView(SessionView{std::string(c ? lcu::kStatusConnected : lcu::kStatusClientNotRunning), 0, "None",
                                c != nullptr, nullptr, std::move(me)});
    session.setClient(std::move(c));
  }

  // A game pulled by its id, which the root has parsed.
  Result<MatchIngestPayload> pull(const std::string& id) {
    const auto parsed = GameId::parse(id);
    // An ASSERT cannot be used in a function that returns a value. After an id that does not parse
    // the call therefore goes on with no id, which pulls the newest game; the failure is recorded
    // here first.
    EXPECT_TRUE(parsed) << id;
    return recent.pullByID(ctx(), parsed);
  }

  // The very board the part writes into, not a copy. The reference holds as long as the night
  // keeps this board.
  damage::Engine& board() const { return *tonight.damage(); }

  bool logged(const std::string& message) const {
    // Looks through all lines since the fixture was built and wants the whole message equal, so a
    // changed number or separator counts as not logged.
    for (const auto& l : services.lines()) {
      if (l.message == message) return true;
    }
    return false;
  }

  // ---- the room: nothing bound, so no game goes there
  [[nodiscard]] RoomTarget target() const override { return {}; }
  // Queueing and pushing both report failure in this fixture, so a game sent to the room by
  // mistake could not pass for a delivered one.
  Status queue(const std::string&, const RoomTarget&, const MatchIngestPayload&) override {
    return fail("未绑定房间");
  }
  Status queuePending(const std::string&, const RoomTarget&, const MatchIngestPayload&, Json) override {
    return fail("未绑定房间");
  }
  Status remove(const std::string&, const std::string&) override { return Status{}; }
  Outcome push(const std::string&, const RoomTarget&, const OutboxEntry&,
               const std::function<std::string(const std::string&)>&, std::string*) override {
    return Outcome::kFailed;
  }
  void failed() override {}
  void letGo(const std::string&) override {}
  Result<IngestResponse> pushOnce(const RoomTarget&, const MatchIngestPayload&) override { return fail("未绑定房间"); }

  // ---- the root
  void skipNonCountedGame(const std::string&, const lcu::GameModeVerdict&) override {}
  void endLiveView() override {}
  [[nodiscard]] bool autoRecordSolo() const override { return false; }  // the settings' default
  // As the status shows it: a connected session's named summoner.
  [[nodiscard]] std::optional<LocalIdentity> statusSummoner() const override {
    // Read from the session at each call, so a later attach changes the answer. A connected
    // session whose summoner has no name yet counts as having none.
    const SessionView v = session.view();
    if (!v.connected || v.local.name.empty()) return std::nullopt;
    return v.local;
  }

  // The order of these members matters. Each part keeps references to the ones above it, so those
  // must be built first, and the part under test, declared last, is the first to be destroyed.
  StubSession session;
  StubNight tonight{std::make_shared<damage::Engine>("_manual", (dir.path() / "session.json").string(),
                                                     (dir.path() / "remarks.json").string(), false)};
  FakeServices services;
  // Asks the fake services at each call, so the crew evidence and the other parts share one clock.
  CrewEvidence crew{[this] { return services.now(); }};
  GameRecord games;
  LastDelivered delivered{[] { return std::string("00:00:00"); }};
  PostGame post{services, session, tonight, *this, *this, games, delivered, crew, PostGame::Waits{}};
  CoplayWarmup coplay{services, crew, session, CoplayWarmup::Timings{}};
  TestVerdicts verdicts;
  RecentMatches recent{services, session, tonight, post, coplay, crew, delivered, *this, verdicts};
};

// The steps that go through the engine's root: a pulled id as the root
// reads it, the session's seats and summoner checks, an account switch.
struct RecentRootTest : RecentServed {
  void SetUp() override {
    EngineOptions o;
    o.DataDir = dir.path().string();
    // The path is captured by value because the callback runs after this statement is over. It
    // names a file in the temporary directory.
    o.ConfigureUpdater = [exe = (dir.path() / "vantorell").string()](updater::ManagerOptions& mo) { mo.exePath = exe; };
    o.RecentVerdicts = std::make_shared<TestVerdicts>();
    eng = Engine::New(std::move(o));
  }
  // Background work ends while the fake client and the directory still exist; the engine object
  // itself is released later, still ahead of the base fixture's members.
  void TearDown() override { eng->StopBackground(); }

  void connect() { attachClient(*eng, clientOf(fake), LocalIdentity{"p-self", 0, "我", "CN1", 3494, 200}); }

  bool logged(const std::string& message) const {
    for (const auto& l : eng->Snapshot().Logs) {
      if (l.Message == message) return true;
    }
    return false;
  }

  std::shared_ptr<Engine> eng;
};

// Higher numbers are newer games: gid(7) is 10060900007 and gid(40) the newest of the night. The
// values are beyond 32 bits, so the sum is made in 64.
std::string gid(int n) { return std::to_string(10060900000LL + n); }

TEST_F(RecentTest, FortyGamesGiveTheirTablesVerdictsAndSkippedModes) {
  serveNight();
  connect();
  auto got = recent.list(ctx());
  ASSERT_TRUE(got) << got.error().message;
  const RecentMatchesResult& r = *got;

  // The 40 games split into 30 listed and 10 skipped, and the summary's counts give the same ten:
  // 4 + 2 + 2 + 1 + 1. Labels with equal counts stand in byte order, which puts 斗 before 极 and 其
  // before 无.
  EXPECT_EQ(r.Matches.size(), 30u);
  EXPECT_EQ(r.SkippedOtherCount, 10);
  EXPECT_EQ(r.SkippedSummary, "召唤师峡谷 ×4、斗魂竞技场 ×2、极地大乱斗人机 ×2、其他模式自定义 ×1、无限火力 ×1");
  // The 30 listed games add up by outcome: 5 pending, 2 solo, 1 aborted, and 22 in the tables
  // below (9 + 2 + 2 + 3 + 5, plus one remake).
  EXPECT_EQ(r.PendingMatches, (std::vector<std::string>{gid(40), gid(39), gid(38), gid(37), gid(36)}));
  EXPECT_EQ(r.SoloMatches, (std::vector<std::string>{gid(21), gid(20)}));
  EXPECT_EQ(r.AbortedMatches, (std::vector<std::string>{gid(22)}));
  ASSERT_TRUE(r.Summoner);
  EXPECT_EQ(r.Summoner->name, "我");

  struct Want {
    std::string id, kind, title, timeRange, splitReason, mergeNote, evidence, mode;
    int games, remakes;
    std::vector<std::string> core, sub;
  };
  // Newest table first. A split reason compares a table with the older one in the next row: 12-21
  // 03:45 to 21:05 is the 17 hours 20 minutes of the first row, and 22:05 to 00:35 the 2 hours 30
  // of the fourth. The oldest has nothing before it, so its reason is empty. Tables that begin
  // after midnight still carry the date of the evening before in their ids, as the one from 12-21
  // 00:35 does with 20261220.
  const std::vector<Want> want = {
      {"tbl_20261221_1", "crew", "5人车队 · 极地大乱斗", "12-21 21:05–12-22 00:00",
       "距上一桌间隔 17 小时 20 分 · 2 人离桌、4 人新进", "9 局连排 · 核心连排（含 1 位中途替补） · 局间间隔约 5 分钟",
       "含好友", "2+2+1", 9, 0, {"友丙", "友乙", "友甲", "友丁"}, {"友戊"}},
      {"sus_20261220_2", "suspected", "疑似车友 (3人) · 极地大乱斗", "12-21 03:00–03:45",
       "玩法切换：自定义内战 → 匹配车队", "2 局连排 · 阵容 100% 相同 · 局间间隔约 5 分钟", "非好友连同 2 场（待确认）",
       "solo", 2, 0, {"疑一", "疑二"}, {}},
      {"tbl_20261220_2", "custom", "10人自定义内战 · 极地大乱斗", "12-21 01:50–02:45", "玩法切换：匹配车队 → 自定义内战",
       "2 局连排 · 阵容 100% 相同 · 局间间隔约 5 分钟", "自定义内战 · 2 局全员重合", "custom10", 2, 0, {}, {}},
      {"tbl_20261220_3", "crew", "5人车队 · 极地大乱斗", "12-21 00:35–01:45",
       "距上一桌间隔 2 小时 30 分 · 更换了 1 位队友", "3 局连排 · 阵容 100% 相同 · 局间间隔约 5 分钟", "含好友 · 3 局零换人",
       "2+2+1", 3, 0, {"友丙", "友乙", "友戊", "友甲"}, {}},
      {"tbl_20261220_4", "crew", "5人车队 · 极地大乱斗", "12-20 20:00–22:05", "",
       "有效 5 局 + 重开 1 局 · 阵容 100% 相同 · 局间间隔 2–5 分钟", "含好友 · 5 局零换人", "2+2+1", 5, 1,
       {"友丁", "友丙", "友乙", "友甲"}, {}},
  };
  ASSERT_EQ(r.Tables.size(), want.size());
  // Four of the five: the custom table counts as confirmed, the suspected one does not.
  EXPECT_EQ(r.ConfirmedTableCount, 4);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& t = r.Tables[i];
    const auto& w = want[i];
    SCOPED_TRACE(w.id);
    EXPECT_EQ(t.ID, w.id);
    EXPECT_EQ(t.Kind, w.kind);
    EXPECT_EQ(t.Title, w.title);
    EXPECT_EQ(t.TimeRange, w.timeRange);
    EXPECT_EQ(t.SplitReason, w.splitReason);
    EXPECT_EQ(t.MergeNote, w.mergeNote);
    EXPECT_EQ(t.EvidenceLabel, w.evidence);
    EXPECT_EQ(t.SuggestedMode ? std::string(modeText(*t.SuggestedMode)) : "", w.mode);
    EXPECT_EQ(t.GameCount, w.games);
    EXPECT_EQ(t.RemakeCount, w.remakes);
    // The rows leave the names of a custom table empty; its crew is checked by size further down.
    if (w.kind != "custom") {
      EXPECT_EQ(t.CoreCrew, w.core);
      EXPECT_EQ(t.SubCrew, w.sub);
    }
  }
  // Nine for a lobby of ten, because the local player is not in his own crew.
  EXPECT_EQ(r.Tables[2].CoreCrew.size(), 9u);  // a custom lobby counts everyone in it
  // Within a table the games run oldest first, the reverse of the tables themselves. The remake
  // gid(10) keeps its place, which makes six ids for a GameCount of 5.
  EXPECT_EQ(r.Tables[4].GameIDs,
            (std::vector<std::string>{gid(7), gid(8), gid(9), gid(10), gid(11), gid(12)}));

  std::map<std::string, const RecentMatchSummary*> byID;
  // The pointers stay valid because the result is not changed afterwards. Lookups use at(), so an
  // id missing from the list throws instead of giving a null pointer.
  for (const auto& m : r.Matches) byID[m.GameID] = &m;
  const auto& remake = *byID.at(gid(10));
  EXPECT_TRUE(remake.IsRemake);
  EXPECT_EQ(remake.TableID, "tbl_20261220_4");
  const auto& alone = *byID.at(gid(22));
  EXPECT_TRUE(alone.AbortedSolo);
  // The game belongs to no table, yet it has a label of its own and a size of 1, with no names.
  EXPECT_EQ(alone.CrewLabel, "单人自定义(未成桌)");
  EXPECT_EQ(alone.CrewSize, 1);
  EXPECT_TRUE(alone.CrewNames.empty());
  const auto& crewGame = *byID.at(gid(7));
  EXPECT_EQ(crewGame.CreatedAt, "12-20 20:00");
  EXPECT_EQ(crewGame.EndAt, "20:20");
  EXPECT_EQ(crewGame.CrewLabel, "好友车队");
  EXPECT_EQ(crewGame.CrewNames, (std::vector<std::string>{"友甲", "友乙", "友丙", "友丁"}));
  EXPECT_EQ(crewGame.Kills, 4);
  EXPECT_EQ(crewGame.Damage, 21000);
  // Checked as JSON, because this is about which keys are written: a pending game leaves out its
  // empty crew label and table id, but states a false alreadyImported.
  const Json pending = Json(*byID.at(gid(40)));
  EXPECT_FALSE(pending.contains("crewLabel"));
  EXPECT_FALSE(pending.contains("tableId"));
  EXPECT_EQ(pending["alreadyImported"], false);
}

TEST_F(RecentTest, AListOfGamesWithoutTheWrappingObjectReadsTheSame) {
  // The string is neither listed nor counted as skipped: the one skipped game is number 8. Game 7
  // is the only ARAM game.
  const Json games = Json::array({Json{{"gameId", 7}, {"queueId", 450}, {"gameMode", "ARAM"}, {"gameDuration", 600}},
                                  Json{{"gameId", 8}, {"queueId", 420}, {"gameMode", "CLASSIC"}}, Json("not a game")});
  for (const Json& list : {Json{{"games", games}}, Json{{"games", Json{{"games", games}}}}}) {
    SCOPED_TRACE(dumpCompact(list));
    // No detail route is set on either fake, so game 7 has to stay pending in both rounds and no
    // table can form.
    FakeClient f;
    f.route(kRecentMatchListPath, Reply::text(200, dumpCompact(list)));
    attach(clientOf(f), LocalIdentity{"p-self", 0, "我", ""});
    auto got = recent.list(ctx());
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->Matches.size(), 1u);
    EXPECT_EQ(got->Matches[0].GameID, "7");
    EXPECT_EQ(got->PendingMatches, std::vector<std::string>{"7"});
    EXPECT_EQ(got->SkippedOtherCount, 1);
    EXPECT_EQ(got->SkippedSummary, "召唤师峡谷 ×1");
    EXPECT_TRUE(got->Tables.empty());
  }
}

TEST_F(RecentTest, ADurationMissingFromTheListComesFromTheCoplayRecord) {
  serveNight();
  Json list = listOnlyLocal(night);
  // Index 5 is gid(35), the newest game with a served detail. Any index below it would leave no
  // record to take the duration from.
  list["games"]["games"][5].erase("gameDuration");  // 12-21 23:45, 15 minutes by its detail
  fake.route(kRecentMatchListPath, Reply::text(200, dumpCompact(list)));
  connect();
  auto got = recent.list(ctx());
  ASSERT_TRUE(got) << got.error().message;
  const auto it = std::find_if(got->Matches.begin(), got->Matches.end(),
                               [](const RecentMatchSummary& m) { return m.GameID == gid(35); });
  ASSERT_NE(it, got->Matches.end());
  EXPECT_EQ(it->DurationSec, 900);
  // 900 seconds after 23:45 is midnight, so the end time comes out right only if it is worked out
  // from the duration that was filled in.
  EXPECT_EQ(it->EndAt, "00:00");
}

// No client is ever attached here. The texts differ by operation: the list and the table import
// also ask the player to log in, the two pulls only to start the client, and the backdrop answers
// in English.
TEST_F(RecentTest, WithoutAClientEveryOperationSaysSo) {
  EXPECT_EQ(recent.list(ctx()).error().message, "未检测到运行中的英雄联盟客户端，请先启动并登录游戏客户端");
  EXPECT_EQ(recent.pullLatest(ctx()).error().message, "未检测到运行中的英雄联盟客户端，请先启动游戏客户端");
  EXPECT_EQ(pull("123").error().message, "未检测到运行中的英雄联盟客户端，请先启动游戏客户端");
  EXPECT_EQ(recent.importTable(ctx(), {"123"}, false, "").error().message,
            "未检测到运行中的英雄联盟客户端，请先启动并登录游戏客户端");
  EXPECT_EQ(recent.backdrop(ctx()).error().message, "LCU not connected");
}

TEST_F(RecentTest, AListTheClientCannotGiveFails) {
  fake.route(kRecentMatchListPath, fake::odd::serverError());
  connect();
  auto got = recent.list(ctx());
  ASSERT_FALSE(got);
  // Only the start is compared; the rest is the cause that was passed on.
  EXPECT_TRUE(got.error().message.starts_with("读取客户端近期战绩失败: ")) << got.error().message;
}


TEST_F(RecentTest, CrewMembersFollowTheVerdict) {
  lcu::MatchCoplayRecord rec;
  rec.GameID = "1";
  auto member = [](std::string puuid, std::string name) {
    lcu::CoplayMember m;
    m.PUUID = std::move(puuid);
    m.DisplayName = std::move(name);
    return m;
  };
  // Covers the shapes an identity can take: a PUUID, none at all, the same PUUID twice under two
  // names, and the all-zero UUID. The repeat folds into the first entry and keeps the name Ann;
  // Dee's zero UUID counts as none, so Dee is keyed by name.
  rec.CoPlayers = {member("p-a", "Ann"), member("", "Bob"), member("p-c", "Cid"), member("p-a", "Ann again"),
                   member("00000000-0000-0000-0000-000000000000", "Dee")};
  auto keys = [](const std::vector<tableMember>& ms) {
    std::vector<std::string> out;
    // Key, PUUID and name go into one string, so a single comparison checks all three and the
    // order of the members as well.
    for (const auto& m : ms) out.push_back(m.PersonKey + "|" + m.PUUID + "|" + m.DisplayName);
    return out;
  };
  auto verdict = [](CrewVerdictKind kind) {
    CrewEvaluation e;
    e.Kind = kind;
    return e;
  };
  struct Case {
    std::string name;
    CrewEvaluation eval;
    std::vector<std::string> want;
  };
  CrewEvaluation byPUUID = verdict(CrewVerdictKind::kConfirmed);
  byPUUID.CrewPUUIDs = {"p-a"};
  // Cid's name is listed, but he has the PUUID p-c, which this verdict does not name, so he stays
  // out. Bob has no PUUID and gets in by name. In the next case the verdict holds names alone, and
  // Cid joins. Names in a verdict are in normalized form, hence the lower case.
  byPUUID.CrewNames = {"bob", "cid"};
  CrewEvaluation byName = verdict(CrewVerdictKind::kConfirmed);
  byName.CrewNames = {"bob", "cid", "ann"};
  CrewEvaluation suspected = verdict(CrewVerdictKind::kSuspected);
  // Neither of the two is in the record, so finding them in the result shows that suspected
  // members are taken from the verdict itself.
  suspected.SuspectedRefs = {{"p-x", "Xu"}, {"", "Yan"}};
  const std::vector<Case> cases = {
      {"custom: everyone once, zero UUID dropped",
       verdict(CrewVerdictKind::kCustom),
       {"puuid:p-a|p-a|Ann", "name:bob||Bob", "puuid:p-c|p-c|Cid", "name:dee||Dee"}},
      // A co-player with a PUUID joins by name only when the verdict names no PUUID.
      {"confirmed by PUUID, names only for those without one", byPUUID, {"puuid:p-a|p-a|Ann", "name:bob||Bob"}},
      {"confirmed by names alone", byName, {"puuid:p-a|p-a|Ann", "name:bob||Bob", "puuid:p-c|p-c|Cid"}},
      {"suspected: its references", suspected, {"puuid:p-x|p-x|Xu", "name:yan||Yan"}},
      {"solo: nobody", verdict(CrewVerdictKind::kSolo), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keys(recent.tableMembers(rec, c.eval)), c.want);
  }
  // Without a record nobody is counted, even for a custom game, which otherwise takes everyone.
  EXPECT_TRUE(recent.tableMembers(std::nullopt, verdict(CrewVerdictKind::kCustom)).empty());
}

TEST_F(RecentRootTest, APulledIdMustBeDecimalDigits) {
  serveNight();
  connect();
  // Other number readers might accept a sign, a leading number or full-width digits, and a slash
  // or percent escape would alter the request path behind the prefix. Each must be refused as a
  // whole.
  for (const std::string id : {"12a", "１２３", "1 2", "-5", "+7", "../../lol-summoner/v1/current-summoner", "7%2F8"}) {
    SCOPED_TRACE(id);
    // The outer spaces are trimmed before the check, so the error quotes the bare id, while the
    // inner space of "1 2" remains and makes it invalid.
    auto got = eng->PullMatchByID(ctx(), " " + id + " ");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "无效的对局 ID: " + id);
    auto table = eng->ImportTable(ctx(), {id}, false, "");
    // A bad id does not fail the import as a call: it becomes one failed entry, with the id in
    // front of the same message the pull gives.
    ASSERT_TRUE(table) << table.error().message;
    EXPECT_EQ(table->FailedCount, 1);
    ASSERT_EQ(table->Errors.size(), 1u);
    EXPECT_EQ(table->Errors[0], id + ": 无效的对局 ID: " + id);
  }
  for (const auto& r : fake.requests()) {
    // The search starts right behind the prefix; finding no character other than a digit gives
    // npos, so every game request must end in digits alone.
    EXPECT_TRUE(r.target.find("/lol-match-history/v1/games/") == std::string::npos ||
                r.target.find_first_not_of("0123456789", std::string(kGameDetailPathPrefix).size()) ==
                    std::string::npos)
        << r.target;
  }
}

TEST_F(RecentTest, PullingOneGameSettlesItWithoutThePush) {
  serveNight();
  connect();
  auto got = pull(gid(27));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->GameID, gid(27));
  EXPECT_EQ(got->Players.size(), 5u);
  const auto snap = board().Snapshot();
  ASSERT_EQ(snap.History.size(), 1u);
  EXPECT_EQ(snap.History[0].GameID, gid(27));
  Snapshot status;
  // The payload does not tell whether a game was pushed, so this is read from the status that the
  // last delivered game fills in.
  delivered.fillStatus(status);
  EXPECT_TRUE(logged("手动导入历史战绩（仅写入本地算分板）：极地大乱斗 (gameId=" + gid(27) + " · 5人)"));
  EXPECT_FALSE(status.LastIngestPushed);

  // Listed again, it shows as imported.
  auto list = recent.list(ctx());
  ASSERT_TRUE(list);
  for (const auto& m : list->Matches) {
    if (m.GameID == gid(27)) {
      EXPECT_TRUE(m.AlreadyImported);
      // Ties the list to the board: the round named here is the one the pull has just made.
      EXPECT_EQ(m.ImportedRoundID, snap.History[0].ID);
    }
  }
  // gid(27) belongs to the newest table, so that table now counts one imported game.
  EXPECT_EQ(list->Tables[0].ImportedCount, 1);

  // The detail of gid(1) is served, so this refusal comes from the game's mode and not from a
  // failed read, unlike gid(40) on the next line.
  EXPECT_EQ(pull(gid(1)).error().message, "该局是召唤师峡谷，不是极地大乱斗 / 海克斯大乱斗，无法导入");
  EXPECT_TRUE(pull(gid(40)).error().message.starts_with("读取对局 " + gid(40) + " 详情失败: "));
  // A good status with an empty object counts as a failed read, not as a game without players.
  fake.route(kGameDetailPathPrefix + std::string("77"), Reply::text(200, "{}"));
  EXPECT_TRUE(pull("77").error().message.starts_with("读取对局 77 详情失败: "));
}

// An ARAM end-of-game block of one game of five.
std::string aramEog(std::int64_t gameID, const std::string& mode) {
  Json players = Json::array();
  const char* names[] = {"我", "友甲", "友乙", "友丙", "友丁"};
  for (int i = 0; i < 5; ++i) {
    // The players get p-self and p-1 to p-4. The first must be the PUUID that localPlayer names
    // below, and his team 100 is the one marked as winning.
    players.push_back(Json{{"puuid", i == 0 ? std::string("p-self") : "p-" + std::to_string(i)},
                           {"riotIdGameName", names[i]},
                           {"championId", 10 + i},
                           {"stats", Json{{"TOTAL_DAMAGE_DEALT_TO_CHAMPIONS", 10000 + i}}}});
  }
  // The queue id follows the mode, 450 for ARAM and 420 otherwise, so the two never contradict
  // each other.
  return dumpCompact(Json{{"gameId", gameID},
                          {"gameMode", mode},
                          {"queueId", mode == "ARAM" ? 450 : 420},
                          {"gameLength", 1000},
                          {"localPlayer", Json{{"puuid", "p-self"}, {"teamId", 100}}},
                          {"teams", Json::array({Json{{"teamId", 100}, {"isWinningTeam", true}, {"players", players}}})}});
}

TEST_F(RecentTest, PullingTheNewestGameTakesEndOfGameDataFirst) {
  // The match list is not served here, so a pull that went to the history could not succeed.
  fake.route("/lol-end-of-game/v1/eog-stats-block", Reply::text(200, aramEog(555, "ARAM")));
  connect();
  // Taken before the call as the lower bound for the recorded time; the check below allows a
  // further second of slack.
  const auto before = std::chrono::system_clock::now();
  auto got = recent.pullLatest(ctx());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->GameID, "555");
  const auto snap = board().Snapshot();
  ASSERT_EQ(snap.History.size(), 1u);
  // Played now, not at some time the block does not tell.
  EXPECT_GE(snap.History[0].PlayedAtMs,
            std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count() - 1000);
  EXPECT_TRUE(logged("手动拉取客户端最近战绩：极地大乱斗 (gameId=555 · 5人)"));
}

TEST_F(RecentRootTest, AnIdOfOnlyZerosNamesNoGameAndPullsTheNewest) {
  fake.route("/lol-end-of-game/v1/eog-stats-block", Reply::text(200, aramEog(555, "ARAM")));
  connect();
  // A table import refuses the same "0" as invalid, while a single pull reads it as no id. In the
  // second round game 555 is already on the board, and the pull still succeeds.
  for (const char* id : {"00", " 0 "}) {
    auto got = eng->PullMatchByID(ctx(), id);
    ASSERT_TRUE(got) << id << ": " << got.error().message;
    EXPECT_EQ(got->GameID, "555") << id;
  }
}

TEST_F(RecentTest, PullingTheNewestGameFallsBackToTheHistory) {
  // End-of-game data of a game of another mode is passed over.
  fake.route("/lol-end-of-game/v1/eog-stats-block", Reply::text(200, aramEog(556, "CLASSIC")));
  serveNight();
  // The newest ARAM game of the history is a one-person remake: skipped too.
  Json list = night;
  // Built from a full game with a served detail, then given an id of its own, a start one hour
  // later (3,600,000 ms) and a single participant with his matching identity.
  Json remake = night["games"]["games"][5];  // 12-21 23:45, detail served
  remake["gameId"] = 10060999999LL;
  remake["gameCreation"] = remake["gameCreation"].get<std::int64_t>() + 3'600'000;
  remake["endOfGameResult"] = "Abort_TooFewPlayers";
  remake["participants"] = Json::array({remake["participants"][0]});
  remake["participantIdentities"] = Json::array({remake["participantIdentities"][0]});
  // Placed at the front of the list with its detail served below, so it is passed over for what it
  // holds and not for a failed read.
  list["games"]["games"].insert(list["games"]["games"].begin(), remake);
  // Has to come after serveNight, whose list route it replaces.
  fake.route(kRecentMatchListPath, Reply::text(200, dumpCompact(listOnlyLocal(list))));
  fake.route(kGameDetailPathPrefix + std::string("10060999999"), Reply::text(200, dumpCompact(remake)));
  connect();

  auto got = recent.pullLatest(ctx());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->GameID, gid(35));  // the five newest have no detail, then the remake is passed over
  const auto snap = board().Snapshot();
  ASSERT_EQ(snap.History.size(), 1u);
  // A game from the history keeps its own start time, where one from end-of-game data is recorded
  // as played now.
  EXPECT_EQ(snap.History[0].PlayedAtMs, night["games"]["games"][5]["gameCreation"].get<std::int64_t>());

  // A second client with an empty list and no end-of-game data: with both sources used up, the
  // answer names the modes that do not count.
  FakeClient empty;
  empty.route(kRecentMatchListPath, Reply::text(200, R"({"games":{"games":[]}})"));
  attach(clientOf(empty), LocalIdentity{"p-self", 0, "我", ""});
  EXPECT_EQ(recent.pullLatest(ctx()).error().message,
            "最近 40 局里没有极地大乱斗 / 海克斯大乱斗（召唤师峡谷、斗魂竞技场、人机等其他模式不计入）");
}

TEST_F(RecentTest, ImportingATableCountsWhatItDid) {
  serveNight();
  connect();
  // Blanks, a repeat and an empty id leave one game, and "0" is refused; a
  // failure in the middle does not stop the rest.
  auto first = recent.importTable(ctx(), {" " + gid(27) + " ", gid(27), "", "0"}, false, "");
  ASSERT_TRUE(first) << first.error().message;
  // The spaced and the plain gid(27) are one game after trimming, and the empty id is dropped, so
  // only "0" is left to count as a failure.
  EXPECT_EQ(first->ImportedCount, 1);
  EXPECT_EQ(first->FailedCount, 1);
  EXPECT_EQ(Json(*first)["damage"]["history"].size(), 1u);

  // Each id meets another outcome: 27 is already on the board, 28 is new, 40 has no detail, and 29
  // is new again. The last one shows that the failure before it did not end the loop.
  auto second = recent.importTable(ctx(), {gid(27), gid(28), gid(40), gid(29)}, false, "");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->ImportedCount, 2);
  EXPECT_EQ(second->SkippedImported, 1);
  EXPECT_EQ(second->FailedCount, 1);
  ASSERT_EQ(second->Errors.size(), 1u);
  // The id appears twice because the import puts it in front of the pull's own message, which
  // names the game too.
  EXPECT_TRUE(second->Errors[0].starts_with(gid(40) + ": 读取对局 " + gid(40) + " 详情失败")) << second->Errors[0];
  EXPECT_EQ(services.lines().back().message, "已整桌导入 2 局战绩（跳过已导入 1 局、已存档 0 局）");

  // When nothing is left after trimming, the whole call fails; an id that is present but invalid
  // is only counted as failed.
  EXPECT_EQ(recent.importTable(ctx(), {" ", ""}, false, "").error().message, "没有可导入的对局编号");

  // Archive first with nothing new: nothing is archived, and nothing logged.
  const auto logsBefore = services.lines().size();
  auto skipped = recent.importTable(ctx(), {gid(27), gid(28)}, true, "");
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->SkippedImported, 2);
  // Games 27, 28 and 29 are all still on the board.
  EXPECT_EQ(skipped->Damage.History.size(), 3u);
  EXPECT_EQ(services.lines().size(), logsBefore);

  // An id that names no game is refused before anything is archived.
  for (const char* bad : {"12a", "１２３", "-5", "0", "00"}) {
    auto refused = recent.importTable(ctx(), {bad}, true, "");
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(refused->FailedCount, 1) << bad;
    ASSERT_EQ(refused->Errors.size(), 1u);
    EXPECT_EQ(refused->Errors[0], std::string(bad) + ": 无效的对局 ID: " + bad);
    EXPECT_EQ(refused->Damage.History.size(), 3u) << bad << ": tonight was archived";
  }

  // Archive first with a new game: tonight becomes an archived night, even
  // when the new game then fails, and the last delivered game is forgotten.
  auto archived = recent.importTable(ctx(), {gid(40)}, true, "");
  ASSERT_TRUE(archived) << archived.error().message;
  EXPECT_EQ(archived->FailedCount, 1);
  EXPECT_TRUE(archived->Damage.History.empty());
  EXPECT_TRUE(board().ArchivedGameDate(gid(27)).has_value());
  EXPECT_EQ(delivered.record(), nullptr);
  auto again = recent.importTable(ctx(), {gid(27)}, false, "");
  ASSERT_TRUE(again);
  // The game is gone from tonight's board but is found in an archived night, so it is skipped
  // under a count of its own and not scored a second time.
  EXPECT_EQ(again->SkippedArchived, 1);
}

TEST_F(RecentTest, ATableIsSettledUnderAnExactModeOnly) {
  serveNight();
  connect();
  auto exact = recent.importTable(ctx(), {gid(27)}, false, "2+2");
  ASSERT_TRUE(exact) << exact.error().message;
  // Unlike a game id, the mode is not trimmed. The trailing space makes it unknown, which is no
  // error: the game is settled under the board's own mode.
  auto blank = recent.importTable(ctx(), {gid(28)}, false, "2+2 ");
  ASSERT_TRUE(blank) << blank.error().message;
  const auto history = board().Snapshot().History;
  ASSERT_EQ(history.size(), 2u);
  std::map<std::string, std::string> modeOf;
  for (const auto& r : history) modeOf[r.GameID] = r.Mode;
  EXPECT_EQ(modeOf[gid(27)], "2+2");
  // Needed beside the next check, which would also pass if the first import had left the whole
  // board in "2+2".
  EXPECT_NE(modeOf[gid(28)], "2+2");
  EXPECT_EQ(modeOf[gid(28)], board().Mode());
}

// A game pulled by hand is matched to the champion-select seats as a game
// the client hands over by itself: floors set, players in seat order.
TEST_F(RecentRootTest, APulledGameTakesTheChampionSelectSeats) {
  serveNight();
  connect();
  // Floors are the cell ids plus one, so cell 0 (友丁) becomes floor 1 and the local player in cell
  // 2 becomes floor 3.
  auto seats = lcu::parseValue(
      R"({"localPlayerCellId":2,"myTeam":[{"cellId":0,"gameName":"友丁","tagLine":"CN1","championId":45},)"
      R"({"cellId":1,"gameName":"友丙","tagLine":"CN1","championId":38},{"cellId":2,"gameName":"我","tagLine":"CN1","championId":17},)"
      R"({"cellId":3,"gameName":"友乙","tagLine":"CN1","championId":31},{"cellId":4,"gameName":"友甲","tagLine":"CN1","championId":24}]})");
  ASSERT_TRUE(seats);
  EngineTestPeer::Session(*eng).captureChampSelect(ctx(), nullptr, *seats);
  // Makes sure the seats were taken in before the pull, so a failure further down lies in the
  // matching.
  ASSERT_TRUE(eng->Floors());
  auto got = eng->PullMatchByID(ctx(), gid(27));
  ASSERT_TRUE(got) << got.error().message;
  std::vector<std::int64_t> floors;
  for (const auto& p : got->Players) floors.push_back(p.Floor);
  EXPECT_EQ(floors, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  // The fixture's games put the local player first, so 友丁 at the front shows that the players were
  // really moved into seat order.
  EXPECT_TRUE(got->Players[0].SummonerName.starts_with("友丁"));
}

// Another account's images are not served from the cache of the last one.
TEST_F(RecentRootTest, AnAccountSwitchEmptiesTheImageCache) {
  fake.route("/lol-game-data/assets/v1/profile-icons/1.jpg", Reply::text(200, "PNG1", "image/png"));
  connect();
  ASSERT_TRUE(eng->FetchLCUProfileIcon(ctx(), 1));
  ASSERT_TRUE(eng->FetchLCUProfileIcon(ctx(), 1));
  // Two reads and one request: the second was answered from the cache.
  EXPECT_EQ(requestsFor("/lol-game-data/assets/v1/profile-icons/1.jpg"), 1);
  (void)eng->applyCurrentSummoner(ctx(), "pu-someone-else", 9, "他", "CN1", 1, 1);
  // The icon was fresh a moment ago, so the second request counted below comes from the cache
  // emptied by the switch.
  ASSERT_TRUE(eng->FetchLCUProfileIcon(ctx(), 1));
  EXPECT_EQ(requestsFor("/lol-game-data/assets/v1/profile-icons/1.jpg"), 2);
}

// The current summoner counts as checked only once the client answered: a
// failed check is made again at the next phase report.
TEST_F(RecentRootTest, AFailedSummonerCheckIsNotTakenForADoneOne) {
  constexpr const char* kMe = "/lol-summoner/v1/current-summoner";
  fake.route("/lol-gameflow/v1/gameflow-phase", Reply::text(200, R"("Lobby")"));
  fake.route(kMe, Reply::text(500, R"({"message":"busy"})"));
  connect();
  const auto client = std::make_shared<const lcu::Client>(
      lcu::Credentials{fake.port(), fake.token(), fake.protocol(), 0, "lockfile"}, 4s, lcu::LoopbackTrust{fake.caPem()});
  // Handed to each poll in turn. The phase served stays Lobby throughout, so a change of phase is
  // not what brings the later requests.
  std::string prev;
  (void)EngineTestPeer::Session(*eng).pollPhase(ctx(), client, prev);
  const int afterFirst = requestsFor(kMe);
  // At least one, not exactly one: the checks that follow compare counts before and after a poll,
  // so the starting number does not matter.
  ASSERT_GE(afterFirst, 1);
  (void)EngineTestPeer::Session(*eng).pollPhase(ctx(), client, prev);
  EXPECT_GT(requestsFor(kMe), afterFirst) << "a failed check was taken for a done one";

  fake.route(kMe, Reply::text(200, R"({"puuid":"p-self","summonerId":5,"gameName":"我","tagLine":"CN1"})"));
  (void)EngineTestPeer::Session(*eng).pollPhase(ctx(), client, prev);
  const int afterSuccess = requestsFor(kMe);
  (void)EngineTestPeer::Session(*eng).pollPhase(ctx(), client, prev);
  EXPECT_EQ(requestsFor(kMe), afterSuccess) << "checked again within 10 s of a check that worked";
}

TEST_F(RecentTest, ImagesComeFromASmallCache) {
  auto png = [](int n) {
    Reply r = Reply::text(200, "PNG" + std::to_string(n), "image/png");
    return r;
  };
  // Stops at 97 on purpose: icon 98 has no route and serves as the failed fetch at the end.
  for (int i = 1; i <= 97; ++i) fake.route("/lol-game-data/assets/v1/profile-icons/" + std::to_string(i) + ".jpg", png(i));
  fake.route("/lol-game-data/assets/v1/champion-icons/5.png", png(500));
  connect();

  auto icon = recent.profileIcon(ctx(), 1);
  ASSERT_TRUE(icon) << icon.error().message;
  EXPECT_EQ(icon->bytes, "PNG1");
  EXPECT_EQ(icon->contentType, "image/png");
  // A fresh entry needs no client and no time left.
  const Ctx over = Ctx::child(Ctx::background(), 0ms);
  ASSERT_TRUE(recent.profileIcon(over, 1));
  EXPECT_EQ(requestsFor("/lol-game-data/assets/v1/profile-icons/1.jpg"), 1);
  EXPECT_EQ(recent.championIcon(ctx(), 5)->bytes, "PNG500");

  // Zero and negative ids are refused before the client is asked, so the total number of requests
  // must not move.
  const auto asked = fake.requests().size();
  EXPECT_EQ(recent.profileIcon(ctx(), 0).error().message, "invalid icon id");
  EXPECT_EQ(recent.championIcon(ctx(), -3).error().message, "invalid champion id");
  EXPECT_EQ(fake.requests().size(), asked);

  // 96 entries are the most: the next distinct image starts a fresh cache.
  for (int i = 2; i <= 95; ++i) ASSERT_TRUE(recent.profileIcon(ctx(), i));
  // Icons 1 to 95 and the one champion icon share the cache and make exactly 96 entries, so this
  // read still finds its image.
  ASSERT_TRUE(recent.profileIcon(ctx(), 1));
  EXPECT_EQ(requestsFor("/lol-game-data/assets/v1/profile-icons/1.jpg"), 1);  // 96 held, 1 among them
  ASSERT_TRUE(recent.profileIcon(ctx(), 97));
  ASSERT_TRUE(recent.profileIcon(ctx(), 97));
  // The 97th image empties the cache and is then stored itself, so its second read needs no
  // request.
  EXPECT_EQ(requestsFor("/lol-game-data/assets/v1/profile-icons/97.jpg"), 1);
  ASSERT_TRUE(recent.profileIcon(ctx(), 1));
  // Icon 1 went with the rest when the cache was emptied, so it is fetched a second time.
  EXPECT_EQ(requestsFor("/lol-game-data/assets/v1/profile-icons/1.jpg"), 2);

  // A failed fetch stores nothing.
  EXPECT_FALSE(recent.profileIcon(ctx(), 98));
  EXPECT_FALSE(recent.profileIcon(ctx(), 98));
  EXPECT_EQ(requestsFor("/lol-game-data/assets/v1/profile-icons/98.jpg"), 2);
}

TEST_F(RecentTest, TheBackdropIsKeptPerSummoner) {
  // The first backdrop takes two requests: the profile gives skin 268001, and the picture is then
  // read from the folder of champion 268.
  fake.route("/lol-summoner/v1/current-summoner/summoner-profile", Reply::text(200, R"({"backgroundSkinId":268001})"));
  fake.route("/lol-game-data/assets/v1/champion-splashes/268/268001.jpg", Reply::text(200, "JPG", "image/jpeg"));
  connect();
  ASSERT_EQ(recent.backdrop(ctx())->bytes, "JPG");
  ASSERT_TRUE(recent.backdrop(ctx()));
  EXPECT_EQ(requestsFor("/lol-summoner/v1/current-summoner/summoner-profile"), 1);
  auto client = std::make_shared<const lcu::Client>(
      lcu::Credentials{fake.port(), fake.token(), fake.protocol(), 0, "lockfile"}, 4s, lcu::LoopbackTrust{fake.caPem()});
  // The server behind the client is the same and only the summoner differs, so the new request
  // shows that the cache key depends on the summoner.
  attach(client, LocalIdentity{"p-other", 0, "他", "CN1"});
  ASSERT_TRUE(recent.backdrop(ctx()));
  EXPECT_EQ(requestsFor("/lol-summoner/v1/current-summoner/summoner-profile"), 2);
  // An image was kept just before, yet without a client the backdrop is an error and not the last
  // picture.
  attach(nullptr, {});
  EXPECT_EQ(recent.backdrop(ctx()).error().message, "LCU not connected");
}

TEST(ImageCache, KeepsAnImageForItsLifetimeAndNoFailure) {
  TimePoint now{std::chrono::hours(1000)};
  // The clock reads the local variable by reference, so the steps below can move time forward
  // without waiting.
  FakeServices services([&now] { return now; });
  ImageCache cache(services);
  int asked = 0;
  bool fails = false;
  auto fetch = [&]() -> Result<lcu::Binary> {
    // Counted before the outcome is decided, so failed reads use up a number too: the image after
    // the failure is png4, not png3.
    ++asked;
    if (fails) return fail("client gone");
    return lcu::Binary{"png" + std::to_string(asked), "image/png"};
  };
  struct Step {
    const char* what;
    std::chrono::seconds advance;
    bool fails;
    bool clearFirst;
    std::string want;  // the bytes served; empty: an error
    int wantAsked;
  };
  // The steps build on each other, so their order counts. With a lifetime of 60 s: fetched at 0,
  // still fresh at 59, expired at 61 and stored anew, expired again at 122 where the read fails,
  // asked once more at 122, and emptied before the last read.
  const std::vector<Step> steps = {
      {"the first read asks the client", 0s, false, false, "png1", 1},
      {"within its lifetime it is served from the cache", 59s, false, false, "png1", 1},
      {"past its lifetime the client is asked again", 2s, false, false, "png2", 2},
      {"a failed read is not kept", 61s, true, false, "", 3},
      {"so the next read asks again", 0s, false, false, "png4", 4},
      {"emptied (the session or the account went)", 0s, false, true, "png5", 5},
  };
  for (const auto& s : steps) {
    // Time, failure and clearing are set before the read, since all three decide what it finds.
    now += s.advance;
    fails = s.fails;
    if (s.clearFirst) cache.clear();
    const auto got = cache.get("k", 60s, fetch);
    // An error is compared as an empty string, which no successful step expects.
    EXPECT_EQ(got ? got->bytes : "", s.want) << s.what;
    EXPECT_EQ(asked, s.wantAsked) << s.what;
  }
}

TEST(ImageCache, AFullCacheStartsOver) {
  // The clock stands still, so no entry can expire and only the size of the cache decides.
  FakeServices services([] { return TimePoint{}; });
  ImageCache cache(services);
  int asked = 0;
  auto fetch = [&]() -> Result<lcu::Binary> { return lcu::Binary{std::to_string(++asked), "image/png"}; };
  // Fills k0 to k95, one fetch each, which is the full 96 without going over.
  for (std::size_t i = 0; i < ImageCache::kCap; ++i) ASSERT_TRUE(cache.get("k" + std::to_string(i), 60s, fetch));
  ASSERT_TRUE(cache.get("k0", 60s, fetch));
  EXPECT_EQ(asked, static_cast<int>(ImageCache::kCap)) << "still held";
  ASSERT_TRUE(cache.get("one more", 60s, fetch));
  ASSERT_TRUE(cache.get("k0", 60s, fetch));
  // 96 fetches to fill, one for the new key, and one for k0, which was dropped: 98 in all.
  EXPECT_EQ(asked, static_cast<int>(ImageCache::kCap) + 2) << "the full cache was emptied for the new image";
}

}  // namespace
}  // namespace vt::engine
