/*
 * Checks what becomes of a held-back game once the user answers, along with the roster gate and
 * the solo switch that read the same crew record. The first group delivers a game so that the
 * engine holds it, sends the answer, and then compares the rounds, the fake room's ingests, the
 * snapshot and the log lines. The tests at the end replace the engine with SwitchingRoot, one
 * object that plays session, night, room and host and lets an account switch land at a chosen
 * moment. What matters there is order: settling and queueing share one hold of the account lock,
 * and a waiting switch lands when it ends.
 */
#include <gtest/gtest.h>

#include "common/text.h"
#include "engine/postgame/annotate.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/delivered.h"
#include "engine/postgame/game_record.h"
#include "engine/postgame/postgame.h"
#include "engine/session/mode_gate.h"
#include "engine_support/crew.h"
#include "engine_support/engine_peer.h"
#include "engine_support/fake_services.h"
#include "engine_support/postgame.h"
#include "platform/atomic_file.h"

namespace vt::engine {
namespace {

using namespace testing;

// Both helpers assert that the game really ended up held. An ASSERT inside a helper ends only the
// helper, so after a failed hold the test body still runs on, and the first failure reported is
// the one to read.
class CrewConfirmTest : public PostGameTest {
 protected:
  // Holds game `id` back as suspected: the second and third players (the
  // third without a PUUID) played with the local player once before.
  void holdSuspected(const std::string& id, Engine& e, std::vector<Seat> seats = fiveSeats()) {
    // The earlier game gets its own id by a leading "1", so holding "11" records "111" and the
    // delivered game is not mistaken for its own history. It lies one hour (3,600,000 ms) back.
    lcu::MatchCoplayRecord earlier;
    earlier.GameID = "1" + id;
    earlier.CreatedAtMs = nowMs - 3'600'000;
    // The second player is known by PUUID and name, the third by name alone, so each way of
    // recognising a co-player has to work for both to be suspected.
    earlier.CoPlayers = {lcu::CoplayMember{seats[1].puuid, seats[1].gameName, "", text::toLower(seats[1].gameName), 0},
                         lcu::CoplayMember{"", seats[2].gameName, "", text::toLower(seats[2].gameName), 0}};
    // Must come before the delivery: the verdict is formed from the co-play records known when the
    // game arrives.
    EngineTestPeer::Crew(e).recordCoplayRecord(earlier);
    seats[2].puuid = "00000000-0000-0000-0000-000000000000";
    ASSERT_TRUE(deliverTo(e, record(id, seats)));
    ASSERT_TRUE(EngineTestPeer::Post(e).pendingConfirm()) << id;
  }
  void holdSolo(const std::string& id, const std::vector<Seat>& seats = fiveSeats()) {
    ASSERT_TRUE(deliver(record(id, seats)));
    // noteSoloSkip writes the id only together with the payload, so finding the id here means the
    // game can be accepted later, not just that a notice is showing.
    ASSERT_EQ(engine->getCrewStatusFlags().LastSoloSkipGameID, id);
  }
};

// Walks one pending game through a wrong id, an accepting answer and a repeated answer, in that
// order, because the accepting one empties the slot.
TEST_F(CrewConfirmTest, AcceptSettlesAsCrewAndPushes) {
  holdSuspected("11", *engine);
  // takePendingConfirm compares the id before it takes anything, so an answer for game "12" costs
  // game "11" nothing.
  auto wrong = engine->ResolvePendingCrewConfirm(Ctx::background(), "12", true);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "当前没有待确认的疑似车友对局");
  ASSERT_TRUE(EngineTestPeer::Post(*engine).pendingConfirm()) << "another game's id leaves the pending game in place";

  // An empty id stands for whichever game is pending.
  auto got = engine->ResolvePendingCrewConfirm(Ctx::background(), "", true);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->CrewSource, "confirm_banner");
  // The count is the suspected players plus the local one: two refs + 1 = 3.
  EXPECT_EQ((*got)->CrewSummary, "3人车队 · 已确认车友");
  EXPECT_FALSE(EngineTestPeer::Post(*engine).pendingConfirm());
  EXPECT_EQ(rounds().size(), 1u);
  EXPECT_EQ(ingestsOf("11"), 1);
  auto s = engine->Snapshot();
  EXPECT_TRUE(s.LastIngestPushed);
  EXPECT_EQ(s.PushedCount, 1);
  EXPECT_EQ(s.LastIngest->at("gameId"), "11");
  EXPECT_EQ(s.LastIngest->at("assistantModeLabel"), ModeLabel((*got)->Mode)) << "annotated";
  // The game is marked as seen after a push that went through;
  // PushFailureKeepsTheRoundAndTheRepushOpen checks the opposite case.
  EXPECT_TRUE(EngineTestPeer::Games(*engine).seen(gid("11")));
  EXPECT_TRUE(logged("ok 已确认车友并计入：第 1 局胜出 "));
  EXPECT_TRUE(logged("ok 已同步至云端房间 ROOM1（3人车队 · 已确认车友）"));
  // Both co-players became known crew of the confirmation banner.
  EXPECT_TRUE(EngineTestPeer::Damage(*engine).IsLocalAcquaintance("pu-ann", "Ann#T").first);
  // Bob is looked up with no PUUID, so it has to be his name that was taken into the known crew.
  EXPECT_TRUE(EngineTestPeer::Damage(*engine).IsLocalAcquaintance("", "Bob").first);

  // The second answer finds the slot empty and gets the same message as an answer that never had a
  // game.
  auto again = engine->ResolvePendingCrewConfirm(Ctx::background(), "", true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "当前没有待确认的疑似车友对局");
}

TEST_F(CrewConfirmTest, IgnoreLeavesTonightAlone) {
  holdSuspected("21", *engine);
  // The blanks around the id are there to be trimmed before the comparison.
  auto got = engine->ResolvePendingCrewConfirm(Ctx::background(), " 21 ", false);
  ASSERT_TRUE(got);
  // An ignored game is a success with an empty value, which keeps it apart from an error and from
  // a settled round.
  EXPECT_FALSE(got->has_value());
  EXPECT_TRUE(rounds().empty());
  EXPECT_EQ(ingestsOf("21"), 0);
  EXPECT_TRUE(logged("info 已按路人忽略本局 (gameId=21)，未计入今晚总榜"));
}

TEST_F(CrewConfirmTest, DuplicateAnswerAndUnboundRoom) {
  // Another member already pushed the game: seen and pushed, not counted.
  auto first = makeEngine("first");
  // With the switch on, this engine counts and pushes game "31" without asking, so the room
  // already has it when the second engine confirms its own copy.
  ASSERT_TRUE(first->SetAutoRecordSolo(true));
  ASSERT_TRUE(deliverTo(*first, record("31", fiveSeats())));
  holdSuspected("31", *engine);
  ASSERT_TRUE(engine->ResolvePendingCrewConfirm(Ctx::background(), "31", true));
  auto s = engine->Snapshot();
  EXPECT_TRUE(s.LastIngestPushed);
  // The room took the push but had the game before, so the push flag is set while the counter
  // stays at 0.
  EXPECT_EQ(s.PushedCount, 0);
  EXPECT_TRUE(EngineTestPeer::Games(*engine).seen(gid("31")));

  (void)EngineTestPeer::Room(*engine).bind(room.origin(), "", true, "");
  // The confirmation above made the default second and third players known crew, so this game
  // brings in other players who have not been confirmed.
  holdSuspected("32", *engine,
                {{"Me", "CN1", "pu-me"}, {"Eve", "T", "pu-eve"}, {"Fay", "T", "pu-fay"}, {"Gus", "T", "pu-gus"},
                 {"Hal", "T", "pu-hal"}});
  // Counted after the hold, so that requests sent while delivering the game do not blur the
  // comparison.
  const auto before = room.requests().size();
  ASSERT_TRUE(engine->ResolvePendingCrewConfirm(Ctx::background(), "32", true));
  // Without a room code goesToRoom says no, and the record is neither queued nor pushed.
  EXPECT_EQ(room.requests().size(), before);
  EXPECT_FALSE(engine->Snapshot().LastIngestPushed);
  // The game is shown locally all the same, since recordAndPushAccepted shows the record before it
  // looks at the room.
  EXPECT_EQ(engine->Snapshot().LastIngest->at("gameId"), "32");
}

TEST_F(CrewConfirmTest, PushFailureKeepsTheRoundAndTheRepushOpen) {
  holdSuspected("41", *engine);
  // Scripted after the hold, so the 500 meets the push of the confirmation.
  room.script("POST", "/api/rooms/ROOM1/ingest", fake::RoomReply{fake::Reply::text(500, R"({"message":"忙"})")});
  auto got = engine->ResolvePendingCrewConfirm(Ctx::background(), "41", true);
  // The push outcome does not reach the caller: once the round is settled, the answer is a success
  // whatever the room says.
  ASSERT_TRUE(got);
  EXPECT_EQ(rounds().size(), 1u);
  EXPECT_FALSE(engine->Snapshot().LastIngestPushed);
  // Had the failed game been marked as seen, a later push could take it for done.
  EXPECT_FALSE(EngineTestPeer::Games(*engine).seen(gid("41")));
  EXPECT_TRUE(logged("error 云端战绩同步失败（稍后自动重推，也可点「补推最近战绩」）: "));
}

TEST_F(CrewConfirmTest, SettlementFailureClearsTheSlotAndStaysSilent) {
  PendingCrewConfirmation broken;
  broken.GameID = "51";
  broken.payload = record("51", {});  // the damage engine refuses a game without players
  // Written straight into the record, because this game is meant to fail at settlement and not on
  // its way into the slot.
  CrewEvidenceProbe::edit(EngineTestPeer::Crew(*engine), [&](CrewRecord& r) { r.pendingConfirm = broken; });
  // Taken before the answer: the failing path returns ahead of the log line and the change notice,
  // so the number must stand still.
  const auto seq = engine->StatusSeq();
  auto got = engine->ResolvePendingCrewConfirm(Ctx::background(), "51", true);
  ASSERT_FALSE(got);
  EXPECT_EQ(engine->StatusSeq(), seq) << "nothing recorded, nothing announced";
  // The game is taken out before it is settled and is not put back when settling fails, so a
  // second answer finds nothing.
  EXPECT_FALSE(EngineTestPeer::Post(*engine).pendingConfirm());
  auto again = engine->ResolvePendingCrewConfirm(Ctx::background(), "51", true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "当前没有待确认的疑似车友对局");
}

TEST_F(CrewConfirmTest, AcceptTheLastSoloSkippedGame) {
  auto none = engine->AcceptLastSoloSkip(Ctx::background(), "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "当前没有待补记的被拦截对局，请点击「导入近期战绩」手动选取");

  holdSolo("61");
  // As with the suspected game, a wrong id leaves the stopped game in place, which the next line
  // confirms.
  ASSERT_FALSE(engine->AcceptLastSoloSkip(Ctx::background(), "62"));
  EXPECT_EQ(engine->getCrewStatusFlags().LastSoloSkipGameID, "61");
  auto got = engine->AcceptLastSoloSkip(Ctx::background(), "61");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->CrewSource, "solo_accept");
  EXPECT_EQ(got->CrewSummary, "手动确认开黑");
  // Taking the game also clears its notice, so the user is not offered a game that is already
  // counted.
  EXPECT_EQ(engine->getCrewStatusFlags().LastSoloSkip, "");
  EXPECT_EQ(ingestsOf("61"), 1);
  EXPECT_TRUE(logged("ok 已补记该局至今晚算分板：第 1 局胜出 "));
  EXPECT_TRUE(logged("ok 已补推该局战绩至云端房间 ROOM1"));
  EXPECT_FALSE(engine->AcceptLastSoloSkip(Ctx::background(), ""));

  // A dismissed notice can no longer be counted; dismissing announces.
  holdSolo("63", {{"Me", "CN1", "pu-me"}, {"Eve", "T", "pu-eve"}, {"Fay", "T", "pu-fay"}, {"Gus", "T", "pu-gus"},
                  {"Hal", "T", "pu-hal"}});
  const auto seq = engine->StatusSeq();
  engine->DismissSoloSkipNotice();
  EXPECT_GT(engine->StatusSeq(), seq);
  // Dismissing drops the kept payload along with the notice, so even the right id finds nothing to
  // count.
  EXPECT_FALSE(engine->AcceptLastSoloSkip(Ctx::background(), "63"));
  const auto seq2 = engine->StatusSeq();
  engine->DismissSoloSkipNotice();
  EXPECT_GT(engine->StatusSeq(), seq2) << "announced with nothing to dismiss too";
}

// Sets up one piece of crew evidence at a time and asks whether the roster may be filled from the
// seats; evidence of a lone player closes the gate, no evidence leaves it open.
TEST_F(CrewConfirmTest, RosterBootstrapGate) {
  const TimePoint t = fromUnixMillis(nowMs);
  // One member in a lobby that is not custom makes the snapshot solo-confirmed. The member is also
  // what makes the dereference valid, since makeLobbyHandoff returns nothing for an empty lobby.
  auto soloLobby = [&](std::chrono::seconds age) {
    LobbySnapshot l;
    LobbyMember me;
    me.PUUID = "pu-me";
    l.Members = {me};
    return *makeLobbyHandoff(l, t - age);
  };
  struct Case {
    const char* what;
    std::function<void(CrewRecord&)> set;
    bool want;
  };
  // The age limit on the latest lobby is inclusive: 900 s still counts as solo, 901 s no longer
  // does. The active lobby has no such limit, hence the case of five hours.
  const std::vector<Case> cases{
      {"nothing known", [](CrewRecord&) {}, true},
      {"solo latest lobby 900 s ago", [&](CrewRecord& r) { r.latestLobby = soloLobby(std::chrono::seconds(900)); }, false},
      {"solo latest lobby 901 s ago", [&](CrewRecord& r) { r.latestLobby = soloLobby(std::chrono::seconds(901)); }, true},
      {"solo active lobby of any age",
       [&](CrewRecord& r) { r.activeMatchLobby = soloLobby(std::chrono::hours(5)); }, false},
      {"party of one",
       [](CrewRecord& r) {
         // Both lists hold one entry. A second entry in either of them would speak against a solo
         // queue.
         lcu::SessionPartySnapshot p;
         p.HasPartyData = true;
         p.SamePartyPUUIDs = {"pu-me"};
         p.SamePartyNames = {"me"};
         r.activeSessionParty = p;
       },
       false},
      {"party without party data",
       [](CrewRecord& r) {
         // HasPartyData stays unset, so the single PUUID proves nothing and the gate remains open.
         lcu::SessionPartySnapshot p;
         p.SamePartyPUUIDs = {"pu-me"};
         r.activeSessionParty = p;
       },
       true},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty record; otherwise a solo lobby from one case would decide the
    // next.
    EngineTestPeer::Crew(*engine).resetCrewState();
    CrewEvidenceProbe::edit(EngineTestPeer::Crew(*engine), c.set);
    EXPECT_EQ(engine->canBootstrapRosterFromFloors(), c.want) << c.what;
  }
  // A lobby one second old would close the gate, so the open gate below can only come from the
  // switch.
  CrewEvidenceProbe::edit(EngineTestPeer::Crew(*engine), [&](CrewRecord& r) { r.activeMatchLobby = soloLobby(std::chrono::seconds(1)); });
  ASSERT_TRUE(engine->SetAutoRecordSolo(true));
  EXPECT_TRUE(engine->canBootstrapRosterFromFloors()) << "the switch lets a lone player's seats through";
}

// Turning the switch on lifts a live pause at once and saves the setting; turning it off leaves
// the pause as it is.
TEST_F(CrewConfirmTest, SoloGuardSwitch) {
  CrewEvidenceProbe::edit(EngineTestPeer::Crew(*engine), [](CrewRecord& r) {
    r.liveCloudPaused = true;
    r.livePauseReason = "单排";
  });
  ASSERT_TRUE(engine->SetAutoRecordSolo(true));
  EXPECT_FALSE(engine->getCrewStatusFlags().LiveCloudPaused);
  EXPECT_EQ(engine->getCrewStatusFlags().LivePauseReason, "");
  EXPECT_TRUE(logged("info 已开启「单排也自动算分与推送云端」"));
  EXPECT_NE(damage::readFile(dir.path() / "main" / "config.json").find("\"autoRecordSolo\": true"), std::string::npos);

  // The pause is set again because turning the switch on has just cleared it; without this the
  // next check would prove nothing.
  CrewEvidenceProbe::edit(EngineTestPeer::Crew(*engine), [](CrewRecord& r) { r.liveCloudPaused = true; });
  ASSERT_TRUE(engine->SetAutoRecordSolo(false));
  EXPECT_TRUE(engine->getCrewStatusFlags().LiveCloudPaused) << "the live gate decides again itself";
  EXPECT_TRUE(logged("info 已恢复默认单排防污染门禁（纯单排局仅本机 HUD 显示，不自动计入与推云端）"));
  EXPECT_FALSE(engine->Snapshot().AutoRecordSolo);
}

// An account switch that lands while the user decides on a held-back game.
// It waits for the account lock while the post-game part holds it, and
// otherwise lands at the part's first read of the session, the room, the
// workspace or the night.
struct SwitchingRoot final : SessionReads, NightAccess, RoomSink, PostGame::Host {
  // The part is built in the constructor body, when the members handed to it already exist. The
  // four *this arguments are the interfaces this struct implements.
  SwitchingRoot() {
    post = std::make_unique<PostGame>(services, *this, *this, *this, *this, games, delivered, crew, PostGame::Waits{});
  }
  // Tasks stop before the part is released, since one started by the part could still use it.
  ~SwitchingRoot() {
    services.stopTasks();
    post.reset();
  }

  // ---- the client session
  [[nodiscard]] SessionView view() const override { return {}; }
  [[nodiscard]] LCUClientPtr client() const override { return nullptr; }
  [[nodiscard]] LocalIdentity local() const override {
    reading();
    return LocalIdentity{"pu-me", 42, "Me", "CN1"};
  }
  [[nodiscard]] std::string phase() const override { return {}; }
  [[nodiscard]] lcu::FloorSnapshotPtr floors() const override { return nullptr; }
  [[nodiscard]] std::shared_ptr<const lcu::ChampionLookup> champions() const override { return nullptr; }
  [[nodiscard]] std::shared_ptr<const lcu::ItemPriceLookup> itemPrices() const override { return nullptr; }
  [[nodiscard]] ModeGate& modes() override { return modeGate; }
  void ensureSummonerHydrated(const Ctx&, const LCUClientPtr&, bool) override {}
  void liveDataSeen() override {}
  std::string liveDataGone() override { return {}; }

  // ---- the night
  [[nodiscard]] const std::shared_ptr<damage::Engine>& damage() const override {
    // The switch may land inside this call, before the choice is made, so a read outside the lock
    // already gets the new account's night.
    reading();
    return landed ? nightB : nightA;
  }
  [[nodiscard]] std::string active() const override {
    reading();
    return landed ? "B" : "A";
  }
  [[nodiscard]] bool offlineCheckout() const override { return false; }
  // Stands in for the lock with a flag: reads made inside fn only mark the switch as due, and it
  // lands right after fn, before the caller goes on.
  void underAccountLock(const std::function<void()>& fn) override {
    held = true;
    fn();
    held = false;
    if (due) land();
  }

  // ---- the room
  [[nodiscard]] RoomTarget target() const override {
    reading();
    // Both accounts share this room, so the workspace name is what tells in whose outbox a record
    // went.
    return RoomTarget{"https://room.test", "ROOM1", ""};
  }
  Status queue(const std::string& workspace, const RoomTarget&, const MatchIngestPayload& r) override {
    // The outbox open is the landed account's: it refuses the old one's.
    if (outboxFollowsSwitch && landed && workspace != "B") return fail("账号工作区已切换");
    queuedIn.push_back(workspace);
    lastQueued = r;
    return Status{};
  }
  Status queuePending(const std::string& workspace, const RoomTarget&, const MatchIngestPayload&, Json) override {
    // The suffix keeps pending entries apart from settled ones, so a test can check the order of
    // the two writes.
    queuedIn.push_back(workspace + " pending");
    return Status{};
  }
  Status remove(const std::string&, const std::string&) override { return Status{}; }
  Outcome push(const std::string&, const RoomTarget&, const OutboxEntry&,
               const std::function<std::string(const std::string&)>&, std::string*) override {
    // Acknowledged without a request, so these tests turn on where the game is queued and not on
    // the push.
    return Outcome::kAcked;
  }
  void failed() override {}
  void letGo(const std::string&) override {}
  Result<IngestResponse> pushOnce(const RoomTarget&, const MatchIngestPayload&) override { return IngestResponse{}; }

  // ---- the root
  void skipNonCountedGame(const std::string&, const lcu::GameModeVerdict&) override {}
  void endLiveView() override {}
  [[nodiscard]] bool autoRecordSolo() const override { return true; }

  // The moment a switch can strike. Under the lock it has to wait and is marked as due; outside it
  // lands at once, so a settlement that read night or room before taking the lock would be caught.
  void reading() const {
    if (!armed) return;
    if (held) {
      due = true;
    } else {
      land();
    }
  }
  void land() const {
    // Several reads may ask for the switch, yet it happens once; a second reset would wipe
    // evidence of the new account.
    if (landed) return;
    landed = true;
    crew.resetCrewState();  // the old account's held games go with it
    (void)games.endWork();
  }

  // Declared ahead of the two nights because their initialisers build paths from it.
  damage::TempDir dir{"vt_held_switch_"};
  // Each night has its own state file, a.json or b.json, while both are given the same r.json.
  std::shared_ptr<damage::Engine> nightA = std::make_shared<damage::Engine>(
      "A", (dir.path() / "a.json").string(), (dir.path() / "r.json").string(), false);
  std::shared_ptr<damage::Engine> nightB = std::make_shared<damage::Engine>(
      "B", (dir.path() / "b.json").string(), (dir.path() / "r.json").string(), false);
  // A switch lands from the fake's reads, which the part calls as const.
  mutable bool held = false, due = false, landed = false;
  // When set, queue refuses any workspace but "B" after the switch, so a record queued too late
  // for "A" is an error and not just an entry.
  bool outboxFollowsSwitch = false;
  mutable bool armed = true;  // off: no switch comes until a test arms it
  std::vector<std::string> queuedIn;
  std::optional<MatchIngestPayload> lastQueued;
  FakeServices services{[] { return TimePoint{}; }};
  ModeGate modeGate;
  mutable GameRecord games;
  LastDelivered delivered{[] { return std::string("00:00:00"); }};
  mutable CrewEvidence crew{[] { return TimePoint{}; }};
  std::unique_ptr<PostGame> post;
};

// Runs both kinds of held game through an armed switch. A read before the game is taken would land
// the switch, empty the crew record and make the accept fail.
TEST(HeldGameSwitch, TheGameSettlesInTheNightItWasHeldFor) {
  struct Case {
    const char* what;
    std::function<void(CrewRecord&, const MatchIngestPayload&)> hold;
    std::function<bool(PostGame&)> accept;
  };
  const std::vector<Case> cases = {
      {"a suspected-crew game confirmed",
       [](CrewRecord& r, const MatchIngestPayload& g) {
         PendingCrewConfirmation pc;
         pc.GameID = g.GameID;
         pc.payload = g;
         r.pendingConfirm = pc;
       },
       [](PostGame& p) { return p.resolvePendingConfirm("", true).has_value(); }},
      {"a game the solo guard stopped, counted after all",
       [](CrewRecord& r, const MatchIngestPayload& g) {
         r.lastSoloSkipGameID = g.GameID;
         r.lastSoloSkipPayload = g;
       },
       [](PostGame& p) { return p.acceptLastSoloSkip("").has_value(); }},
  };
  for (const auto& c : cases) {
    // A switch lands once per root, so each case needs a fresh one.
    SwitchingRoot root;
    // The switch lands as the settlement lets the lock go: the game must be
    // in the old account's outbox by then.
    root.outboxFollowsSwitch = true;
    const auto g = record("71", fiveSeats());
    CrewEvidenceProbe::edit(root.crew, [&](CrewRecord& r) { c.hold(r, g); });
    ASSERT_TRUE(c.accept(*root.post)) << c.what;
    EXPECT_TRUE(root.landed) << c.what;
    EXPECT_EQ(root.nightA->Snapshot().History.size(), 1u) << c.what;
    EXPECT_TRUE(root.nightB->Snapshot().History.empty()) << c.what << ": never in the new account's night";
    // One entry under "A" shows that the game was queued before the switch landed, and that it was
    // queued once.
    EXPECT_EQ(root.queuedIn, std::vector<std::string>{"A"}) << c.what << ": on its way to the old account's room";
  }
}

// A switch that waits for the account lock while the delivery settles: the
// old account's outbox gets the annotated record in the settlement's own
// step, and the switch is no error.
TEST(HeldGameSwitch, ASwitchRightAfterTheSettlementLeavesTheAnnotatedRecordInTheOldOutbox) {
  SwitchingRoot root;
  root.outboxFollowsSwitch = true;
  // A delivery may read session and night before it settles; disarmed, those reads do not bring
  // the switch in too early.
  root.armed = false;
  root.nightA->SetFileWriter([&root](const std::string& path, std::string_view bytes, unsigned mode) {
    // Setting due as well makes the switch land at the end of the locked step even when no further
    // read follows the write.
    root.armed = root.due = true;  // the switch asks for the lock while the round is written
    return platform::atomicWriteFile(path, bytes, mode);
  });
  ASSERT_TRUE(root.post->deliver(Ctx::background(), nullptr, record("72", fiveSeats()), false, 0, "", true));
  EXPECT_TRUE(root.landed);
  EXPECT_EQ(root.nightA->Snapshot().History.size(), 1u);
  // The unsettled record goes in first and the annotated one after it, both under the old account.
  EXPECT_EQ(root.queuedIn, (std::vector<std::string>{"A pending", "A"}));
  ASSERT_TRUE(root.lastQueued.has_value());
  // The mode is filled in by the annotation, so an empty one would mean the last record queued was
  // the one from before the settlement.
  EXPECT_FALSE(root.lastQueued->AssistantMode.empty()) << "the record from before the settlement stayed";
  for (const auto& l : root.services.lines()) EXPECT_EQ(l.message.find("保存待推送战绩失败"), std::string::npos) << l.message;
}

}  // namespace
}  // namespace vt::engine
