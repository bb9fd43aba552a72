// The delivery of a finished game: its gates, notices, duplicates and the
// record it hands to the room, on the post-game part alone; what the room's
// answer does to the counts and the root's idle test run on the whole engine.

#include <gtest/gtest.h>

#include <thread>

#include "engine/postgame/annotate.h"
#include "engine_support/crew.h"
#include "engine_support/engine_peer.h"
#include "engine_support/postgame.h"
#include "engine_support/postgame_part.h"

namespace vt::engine {
namespace {

using namespace testing;

// The crew evidence a game meets at delivery. arrange() sets up each verdict, and kSolo is what
// comes out when it adds no evidence.
enum class Verdict { kSoloLobby, kSolo, kSuspected, kConfirmed };
// kAutoSolo turns on the part's solo switch, kHandTyped types a roster into the damage engine, and
// kDefault leaves both alone.
enum class Setting { kAutoSolo, kHandTyped, kDefault };
// The three exits are told apart by their traces: a round in the history, a solo notice with no
// round, or a game waiting for confirmation with no round.
enum class Exit { kSettled, kHeldBack, kPending };

// Makes the next verdict on game `id` come out as `v`.
void arrange(CrewEvidence& crew, Verdict v, const std::string& id, std::int64_t nowMs) {
  // Call this before the game is delivered, since the delivery judges by the evidence it finds.
  // Only the solo lobby case uses `id`; the friend and co-play evidence is tied to a player and
  // would also count for later games of the same part.
  switch (v) {
    case Verdict::kSoloLobby:
      // The lobby handoff is filed under this game's id and holds one member, the player alone.
      // That is positive proof of a solo queue, which weighs more than the mere lack of evidence
      // in kSolo.
      CrewEvidenceProbe::edit(crew, [&](CrewRecord& r) {
        LobbySnapshot l;
        LobbyMember me;
        me.PUUID = "pu-me";
        me.GameName = "Me";
        l.Members = {me};
        r.handoffByGameID[id] = *makeLobbyHandoff(l, fromUnixMillis(nowMs));
      });
      break;
    case Verdict::kSolo:
      break;
    case Verdict::kSuspected: {
      lcu::MatchCoplayRecord earlier;
      earlier.GameID = "100";
      // 3'600'000 ms puts the earlier game one hour before the delivery.
      earlier.CreatedAtMs = nowMs - 3'600'000;
      lcu::CoplayMember ann;
      ann.PUUID = "pu-ann";
      ann.DisplayName = "Ann";
      ann.NormName = "ann";
      // One shared earlier game with Ann is enough for a suspicion, but not for a confirmed crew.
      earlier.CoPlayers = {ann};
      crew.recordCoplayRecord(earlier);
      break;
    }
    case Verdict::kConfirmed:
      // A friend entry alone confirms the crew, and the settled round then names L3_friends as its
      // source.
      CrewEvidenceProbe::edit(crew, [](CrewRecord& r) { r.friendsByPUUID["pu-ann"] = lcu::FriendInfo{"pu-ann", "Ann"}; });
      break;
  }
}

// The delivery's gates: verdict × solo switch × hand-typed roster, remakes included.
TEST_F(PostGameTest, GateTable) {
  struct Case {
    Verdict verdict;
    Setting setting;
    bool remake;
    Exit exit;
    const char* crewSource;  // of the settled round
  };
  // The first twelve rows cross the four verdicts with the three settings; the last five are
  // selected remakes. A hand-typed roster lets a plain solo verdict settle but not a proven solo
  // lobby, and a suspected game waits for confirmation only when neither setting is on.
  const std::vector<Case> cases{
      {Verdict::kSoloLobby, Setting::kAutoSolo, false, Exit::kSettled, "solo_override"},
      {Verdict::kSoloLobby, Setting::kHandTyped, false, Exit::kHeldBack, ""},
      {Verdict::kSoloLobby, Setting::kDefault, false, Exit::kHeldBack, ""},
      {Verdict::kSolo, Setting::kAutoSolo, false, Exit::kSettled, "solo_override"},
      {Verdict::kSolo, Setting::kHandTyped, false, Exit::kSettled, ""},
      {Verdict::kSolo, Setting::kDefault, false, Exit::kHeldBack, ""},
      {Verdict::kSuspected, Setting::kAutoSolo, false, Exit::kSettled, ""},
      {Verdict::kSuspected, Setting::kHandTyped, false, Exit::kSettled, ""},
      {Verdict::kSuspected, Setting::kDefault, false, Exit::kPending, ""},
      {Verdict::kConfirmed, Setting::kAutoSolo, false, Exit::kSettled, "L3_friends"},
      {Verdict::kConfirmed, Setting::kHandTyped, false, Exit::kSettled, "L3_friends"},
      {Verdict::kConfirmed, Setting::kDefault, false, Exit::kSettled, "L3_friends"},
      {Verdict::kSolo, Setting::kAutoSolo, true, Exit::kSettled, ""},
      {Verdict::kSolo, Setting::kHandTyped, true, Exit::kSettled, ""},
      {Verdict::kSoloLobby, Setting::kHandTyped, true, Exit::kHeldBack, ""},
      {Verdict::kSolo, Setting::kDefault, true, Exit::kHeldBack, ""},
      {Verdict::kConfirmed, Setting::kDefault, true, Exit::kSettled, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The label, the game id and the folder name take the same number, because n moves on only
    // when the part is made: the first row is case 0, game 5000, folder gate0. A fresh part per
    // row keeps evidence from leaking into the next one.
    const std::string what = fmt::format("case {}", n);
    const std::string id = std::to_string(5000 + n);
    auto p = makePart("gate" + std::to_string(n++));
    p->solo = c.setting == Setting::kAutoSolo;
    if (c.setting == Setting::kHandTyped) {
      ASSERT_TRUE(p->damage().SetManualRoster({"Me", "Ann", "Bob", "Cat", "Dan"}, 0));
    }
    arrange(p->crew, c.verdict, id, nowMs);
    // Held-back and pending games return success too, so the exit has to be read from the state
    // afterwards.
    ASSERT_TRUE(p->deliver(record(id, fiveSeats(), c.remake ? "remake" : "win"), nowMs)) << what;

    const auto history = p->damage().Snapshot().History;
    const auto flags = p->post.crewFlags();
    switch (c.exit) {
      case Exit::kSettled:
        ASSERT_EQ(history.size(), 1u) << what;
        EXPECT_EQ(history[0].IsRemake, c.remake) << what;
        // The source is compared for played games only; the remake rows leave it blank in the
        // table, even the one with a confirmed crew.
        if (!c.remake) {
          EXPECT_EQ(history[0].CrewSource, c.crewSource) << what;
        }
        EXPECT_TRUE(flags.LastSoloSkip.empty()) << what;
        EXPECT_EQ(p->room.ingestsOf(id), c.remake ? 0 : 1) << what << ": remakes never reach the room";
        break;
      case Exit::kHeldBack:
        EXPECT_TRUE(history.empty()) << what;
        EXPECT_FALSE(flags.LastSoloSkip.empty()) << what;
        EXPECT_EQ(flags.LastSoloSkipGameID, c.remake ? "" : id) << what << ": a remake keeps only the notice";
        EXPECT_EQ(p->room.ingestsOf(id), 0) << what;
        break;
      case Exit::kPending:
        EXPECT_TRUE(history.empty()) << what;
        // Must be an ASSERT, as the next line dereferences the pending game.
        ASSERT_TRUE(p->post.pendingConfirm()) << what;
        EXPECT_EQ(p->post.pendingConfirm()->GameID, id) << what;
        break;
    }
    // The game counts as captured after each of the three exits, not just when it settles.
    EXPECT_TRUE(p->games.captured(gid(id))) << what;
  }
}

// On the whole engine: the push's count and the game seen are the room
// pushes' answer.
TEST_F(PostGameTest, NoticesAndTheirTexts) {
  // The solo switch is off and no friend is known yet, so the game is held back, and the delivery
  // still succeeds.
  ASSERT_TRUE(deliver(record("61", fiveSeats())));
  auto flags = engine->getCrewStatusFlags();
  EXPECT_EQ(flags.LastSoloSkip,
            "刚才的极地大乱斗判定为单排(全路人)，已自动拦截未计入今晚总榜与云端房间（若实际为开黑可点右侧「立刻计入」）");
  EXPECT_TRUE(logged("info 单排防污染门禁已拦截本局 (61 · 未检测到同房车友、好友或常玩队友，判定为单排路人局)：不计入总榜也不推云端"));
  const Json status = Json(engine->Snapshot());
  EXPECT_EQ(status["lastSoloSkipGameId"], "61");
  // With nothing to confirm, the key is left out of the JSON instead of being written as null.
  EXPECT_FALSE(status.contains("pendingCrewConfirm"));
  EXPECT_EQ(status["crewStats"]["coplayGamesCount"], 1) << "the finished game's own co-play record";

  // A crew game replaces the solo notice.
  CrewEvidenceProbe::edit(EngineTestPeer::Crew(*engine), [](CrewRecord& r) { r.friendsByPUUID["pu-ann"] = lcu::FriendInfo{"pu-ann", "Ann"}; });
  ASSERT_TRUE(deliver(record("62", fiveSeats())));
  flags = engine->getCrewStatusFlags();
  EXPECT_EQ(flags.LastSoloSkip, "");
  EXPECT_EQ(flags.LastSoloSkipGameID, "");
  // Game 61 was held back and took no round number, so 62 is round 1. The pushed count below is 1
  // for the same reason.
  EXPECT_TRUE(logged("ok 赛后伤害已自动结算：第 1 局胜出"));
  EXPECT_TRUE(logged("ok 赛后精准战绩已同步至云端房间 ROOM1（极地大乱斗 · 5人 · 禁选海克斯检出 0 条）"));
  EXPECT_EQ(engine->Snapshot().PushedCount, 1);
  EXPECT_TRUE(EngineTestPeer::Games(*engine).seen(gid("62")));
}

TEST_F(PostGameTest, SuspectedReplacesAnOlderPendingGame) {
  auto p = makePart("suspected");
  arrange(p->crew, Verdict::kSuspected, "71", nowMs);
  ASSERT_TRUE(p->deliver(record("71", fiveSeats()), nowMs));
  ASSERT_TRUE(p->post.pendingConfirm());
  // Another table: only Eve, seen once before, comes back.
  const std::vector<Seat> seats{{"Me", "CN1", "pu-me", 30'000},
                                {"Eve", "T", "pu-eve", 25'000},
                                {"Fay", "T", "pu-fay", 20'000},
                                {"Gus", "T", "pu-gus", 15'000},
                                {"Hal", "T", "pu-hal", 10'000}};
  // Half an hour earlier (1'800'000 ms), with Eve as the one co-player of the new table.
  lcu::MatchCoplayRecord earlier;
  earlier.GameID = "101";
  earlier.CreatedAtMs = nowMs - 1'800'000;
  earlier.CoPlayers = {lcu::CoplayMember{"pu-eve", "Eve", "", "eve", 0}};
  p->crew.recordCoplayRecord(earlier);
  ASSERT_TRUE(p->deliver(record("72", seats), nowMs));
  auto pending = p->post.pendingConfirm();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->GameID, "72");
  // Ann is still in the evidence from the first game, but she does not sit at this table, so Eve
  // alone is named.
  EXPECT_EQ(pending->SuspectedNames, (std::vector<std::string>{"Eve"}));
  EXPECT_EQ(pending->CreatedAt, "23:46");
  EXPECT_EQ(pending->PlayerCount, 5);
  // The 2 counts the earlier game 101 and the game just delivered.
  EXPECT_TRUE(p->logged("warn 检测到疑似车友（Eve · 连同 2 场）：等待顶部确认条确认后再计入"));
  const Json j = Json(p->status())["pendingCrewConfirm"];
  // Compared as text, so the order of the keys is checked as well. The reason is copied from the
  // pending game, which leaves its wording free.
  EXPECT_EQ(dumpCompact(j),
            R"({"gameId":"72","queueName":"极地大乱斗","suspectedNames":["Eve"],"reason":")" + pending->Reason +
                R"(","createdAt":"23:46","playerCount":5})");
}

TEST_F(PostGameTest, RemakesAndAborts) {
  auto p = makePart("remakes");
  p->solo = true;
  // One seat and a remake result: this is dropped with a log line even though the solo switch is
  // on, and leaves no round.
  ASSERT_TRUE(p->deliver(record("81", {fiveSeats()[0]}, "remake"), nowMs));
  EXPECT_TRUE(p->logged("info 检测到单人自定义中止局 (gameId=81)，未计入今晚总榜"));
  EXPECT_TRUE(p->rounds().empty());

  ASSERT_TRUE(p->deliver(record("82", fiveSeats(), "remake"), nowMs));
  ASSERT_EQ(p->rounds().size(), 1u);
  EXPECT_TRUE(p->rounds()[0].IsRemake);
  EXPECT_TRUE(p->logged("warn 检测到客户端提前重开，已自动作废本局（不计场次与胜场，个人系数原样保留）"));
  EXPECT_EQ(p->room.ingestsOf("82"), 0);
  // A remake is shown as the last game although the room was never sent it.
  EXPECT_EQ(p->status().LastIngest->at("gameId"), "82");

  p->solo = false;
  ASSERT_TRUE(p->deliver(record("83", fiveSeats(), "remake"), nowMs));
  EXPECT_EQ(p->post.crewFlags().LastSoloSkip, "刚才的极地大乱斗重开局判定为单排(全路人)，已自动拦截未计入今晚总榜");
  // Still the one round from game 82; with the switch off, 83 was held back.
  EXPECT_EQ(p->rounds().size(), 1u);
}

TEST_F(PostGameTest, EmptyRecordsDuplicatesAndHandImports) {
  auto p = makePart("duplicates");
  MatchIngestPayload empty = record("90", {});
  // A record without players is an error, unlike a held-back game. It is not marked as captured
  // either, so the same id is not used up by it.
  auto refused = p->deliver(empty, nowMs);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "战绩中没有玩家数据");
  EXPECT_FALSE(p->games.captured(gid("90")));

  p->solo = true;
  // The same game delivered from two tasks at once: one settles, one push.
  std::vector<std::thread> racers;
  // All four calls must return success, including the ones that find the game already taken.
  for (int i = 0; i < 4; ++i) racers.emplace_back([&] { EXPECT_TRUE(p->deliver(record("91", fiveSeats()), nowMs)); });
  // The joins come before the counts are read, so no delivery is still running when they are
  // compared.
  for (auto& t : racers) t.join();
  EXPECT_EQ(p->rounds().size(), 1u);
  EXPECT_EQ(p->room.ingestsOf("91"), 1);
  const auto lines = p->logs();
  const auto settledLines = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("赛后伤害已自动结算") != std::string::npos;
  });
  EXPECT_EQ(settledLines, 1);

  // A hand import passes the duplicate test; the damage engine shows the
  // stored round again, and no push is asked for.
  ASSERT_TRUE(p->deliver(record("91", fiveSeats()), nowMs, /*handImport=*/true, /*push=*/false));
  EXPECT_EQ(p->rounds().size(), 1u);
  EXPECT_EQ(p->room.ingestsOf("91"), 1);
  EXPECT_TRUE(p->logged("info 已导入历史战绩到本地算分板（极地大乱斗 · 5人，未自动推送至云端房；如需同步可点「补推最近战绩」）"));
}

// On the whole engine: the room's answers reach the count, the seen games
// and the room link.
TEST_F(PostGameTest, PushOutcomes) {
  ASSERT_TRUE(engine->SetAutoRecordSolo(true));
  // The 500 meets the push of game 95; by game 96 the room answers normally again.
  room.script("POST", "/api/rooms/ROOM1/ingest", fake::RoomReply{fake::Reply::text(500, R"({"message":"坏了"})"), 1});
  // A failed push does not fail the delivery: the round is settled locally and the error shows up
  // in the log and the push state.
  ASSERT_TRUE(deliver(record("95", fiveSeats())));
  EXPECT_EQ(rounds().size(), 1u);
  auto s = engine->Snapshot();
  EXPECT_FALSE(s.LastIngestPushed);
  EXPECT_EQ(s.PushedCount, 0);
  EXPECT_FALSE(EngineTestPeer::Games(*engine).seen(gid("95")));
  EXPECT_TRUE(logged("error 云端战绩同步失败（稍后自动重推，也可点「补推最近战绩」）: "));
  // The failed game is not delivered again: it stays captured.
  const int pushes = ingestsOf("95");
  ASSERT_TRUE(deliver(record("95", fiveSeats())));
  EXPECT_EQ(rounds().size(), 1u);
  // Compared with the count taken before the second delivery, so the check is that this call added
  // no push.
  EXPECT_EQ(ingestsOf("95"), pushes);

  ASSERT_TRUE(deliver(record("96", fiveSeats())));
  EXPECT_EQ(engine->Snapshot().PushedCount, 1);
  // The room already has it (another member pushed it): seen, pushed, not counted.
  auto other = makeEngine("other");
  // The second engine has its own counts and seen games but talks to the same room, which already
  // holds 96.
  ASSERT_TRUE(other->SetAutoRecordSolo(true));
  ASSERT_TRUE(deliverTo(*other, record("96", fiveSeats())));
  EXPECT_TRUE(other->Snapshot().LastIngestPushed);
  EXPECT_EQ(other->Snapshot().PushedCount, 0);
  EXPECT_TRUE(EngineTestPeer::Games(*other).seen(gid("96")));

  (void)EngineTestPeer::Room(*other).bind(room.origin(), "x", false, "");
  ASSERT_TRUE(deliverTo(*other, record("97", fiveSeats())));
  EXPECT_EQ(ingestsOf("97"), 0);
  EXPECT_EQ(other->Snapshot().LastIngest->at("gameId"), "97") << "settled all the same";
  bool local = false;
  // Searched in the other engine's own log, as the delivery ran there.
  for (const auto& l : other->Snapshot().Logs) local = local || l.Message == "本局精准伤害（5人）已自动录入本地结算台";
  EXPECT_TRUE(local);
}

// What the room receives: the annotated record.
TEST_F(PostGameTest, PushedRecordCarriesTheAnnotation) {
  auto p = makePart("annotated");
  p->solo = true;
  ASSERT_TRUE(p->deliver(record("98", fiveSeats()), nowMs));
  const auto bodies = p->room.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  const Json& b = bodies[0];
  const auto rounds = p->rounds();
  // Expected values come from the settled round, so the pushed record and the local night are
  // checked against each other, not against fixed text.
  EXPECT_EQ(b["assistantMode"], rounds[0].Mode);
  EXPECT_EQ(b["assistantModeLabel"], ModeLabel(rounds[0].Mode));
  EXPECT_EQ(b["winnerLabels"], Json(rounds[0].WinnerLabels));
  ASSERT_EQ(b["players"].size(), 5u);
  for (const auto& pl : b["players"]) {
    // A missing flag reads as false, so leaving it out of the record is fine too.
    EXPECT_FALSE(pl.value("excluded", false)) << pl.dump();
    EXPECT_EQ(pl["factorPct"], 100) << pl.dump();
  }
  EXPECT_FALSE(b.value("forceRepush", false));
  EXPECT_EQ(*p->status().LastIngest, b) << "the panel shows what the room got";
}

}  // namespace
}  // namespace vt::engine

namespace vt::engine {
namespace {

using namespace testing;

// An automatic install never interrupts a delivery: not while its push is
// on the way.
TEST_F(PostGameTest, NoInstallWhileADeliveryRuns) {
  // Without the switch the game would be held back as solo and no push would start.
  ASSERT_TRUE(engine->SetAutoRecordSolo(true));
  // The stalled answer keeps the push on its way until the context is cancelled, which gives the
  // loop below time to look.
  room.script("POST", "/api/rooms/ROOM1/ingest", fake::RoomReply{fake::odd::stall()});
  Ctx call = Ctx::background();
  std::thread delivery([&] {
    EXPECT_TRUE(EngineTestPeer::Post(*engine).deliver(call, nullptr, record("99", fiveSeats()), false, nowMs, "",
                                                          true));
  });
  bool sawBusy = false;
  // Waits at most about three seconds (300 tries of 10 ms) and stops at the first busy sight.
  for (int i = 0; i < 300 && !sawBusy; ++i) {
    // Both must hold in the same pass: the room has received the request, and the engine refuses
    // an install.
    sawBusy = ingestsOf("99") > 0 && !engine->IsSafeToAutoInstall();
    if (!sawBusy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Cancel before joining, as the delivery is waiting on an answer that stalls. The result is
  // checked only after the join, so a failed expectation cannot leave the thread running.
  call.cancel();
  delivery.join();
  EXPECT_TRUE(sawBusy);
  // The refusal ends with the delivery, even one whose push was cancelled.
  EXPECT_TRUE(engine->IsSafeToAutoInstall());
  EXPECT_FALSE(engine->Snapshot().LastIngestPushed);
}

}  // namespace
}  // namespace vt::engine
