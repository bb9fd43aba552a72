/*
 * Checks what the room receives and when it receives it. The payload tests call the pure builders
 * on a small hand-made table. The others count requests at a fake room server, either with the
 * sync alone between stubs or through the whole engine, where binding, the change fan-out and the
 * tick are the real ones. Pushes run on other threads, so an expected request is polled for, and
 * an unwanted one is given a fixed sleep in which to show up. The 40 s window follows a clock
 * moved by hand, while the debounce passes in real time.
 */
#include "engine/room/setup_sync.h"

#include <gtest/gtest.h>

#include "cloud/room_client.h"
#include "engine/room/room_call.h"
#include "engine/room/room_link.h"
#include "engine_support/engine_peer.h"
#include "engine_support/fake_services.h"
#include "engine_support/session_stubs.h"
#include "engine_support/workspace.h"

namespace vt::engine::testing {
namespace {

damage::Player seat(std::string id, std::string name, bool excluded = false) {
  damage::Player p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  // Copied from the field, because the parameter has already been moved from.
  p.GameName = p.Name;
  p.Excluded = excluded;
  return p;
}

// Built to hit the edge cases: BLUE lists p2 before p1, so group order differs from roster order;
// RED names a player who does not exist; the excluded p4 sits in the outside group; and the second
// hook points at a removed player.
damage::StateSnapshot table(std::string mode) {
  damage::StateSnapshot s;
  s.Mode = std::move(mode);
  s.RosterSource = "manual";
  s.Rev = 7;
  s.ModeFormula = "公式";
  s.Players = {seat("p1", "甲"), seat("p2", "乙"), seat("p3", "丙"), seat("p4", "丁", true)};
  s.Groups = {damage::Group{.ID = "BLUE", .Label = "蓝队", .Multiplier = 1, .PlayerIDs = {"p2", "p1"}},
              damage::Group{.ID = "RED", .Label = "红队", .Multiplier = 2, .PlayerIDs = {"p3", "gone"}},
              damage::Group{.ID = "X", .Label = "场外把挂位", .Multiplier = 1, .OutsideMain = true,
                            .PlayerIDs = {"p4"}}};
  s.Hooks = {damage::SideHook{.ID = "h1", .PlayerAID = "p1", .PlayerBID = "p3", .RatioA = 100, .RatioB = 150,
                              .Active = true},
             damage::SideHook{.ID = "h2", .PlayerAID = "p1", .PlayerBID = "removed"}};
  return s;
}

TEST(SetupPayload, GroupsFirstThenTheRestAndOnlyHooksOfPlayersThatExist) {
  const AssistantSetupPayload p = buildAssistantSetupFrom(table("2+2"));
  EXPECT_TRUE(p.Active);
  EXPECT_EQ(p.ModeLabel, "2+2");
  ASSERT_TRUE(p.Players);
  std::vector<std::string> names;
  for (const auto& l : *p.Players) names.push_back(l.Name + "/" + l.Group + "/" + std::to_string(l.Multiplier));
  // "gone" leaves no line, and p4 keeps its group although it is excluded. Only RED's multiplier
  // of 2 differs from the default of 1.
  EXPECT_EQ(names, (std::vector<std::string>{"乙/BLUE/1", "甲/BLUE/1", "丙/RED/2", "丁/X/1"}));
  ASSERT_EQ(p.Hooks.size(), 1u);
  EXPECT_EQ(p.Hooks[0].RatioLabel, "1 : 1.5");

  // Solo: no groups or multipliers; an excluded player outside every group
  // is shown as not counted.
  damage::StateSnapshot solo = table("solo");
  // Drops the outside group, so p4 is in no group and is added by the pass over the rest of the
  // roster, after the grouped players.
  solo.Groups.pop_back();
  const AssistantSetupPayload q = buildAssistantSetupFrom(solo);
  for (const auto& l : *q.Players) {
    EXPECT_EQ(l.Multiplier, 1) << l.Name;
    EXPECT_EQ(l.Group, "") << l.Name;
  }
  EXPECT_EQ(q.Players->back().GroupLabel, "路人（不计）");
  EXPECT_EQ(q.ModeLabel, "各自为战");
}

TEST(SetupPayload, WhenASetupIsInactiveAndWhatItsSignatureIgnores) {
  // Each case starts from a fresh table, so the changes do not add up.
  auto inactive = [](auto change) {
    damage::StateSnapshot s = table("2+2");
    change(s);
    return !buildAssistantSetupFrom(s).Active;
  };
  EXPECT_TRUE(inactive([](auto& s) { s.IsDemo = true; }));
  EXPECT_TRUE(inactive([](auto& s) { s.Placeholder = true; }));
  EXPECT_TRUE(inactive([](auto& s) { s.ReadOnly = true; }));
  EXPECT_TRUE(inactive([](auto& s) { s.Players.clear(); }));
  EXPECT_TRUE(inactive([](auto& s) {
    s.RosterSource = "lcu";
    // With p4 already excluded this leaves p1 alone, one short of the two a client roster needs.
    s.Players[1].Excluded = s.Players[2].Excluded = true;
  }));
  // The same source with three active players, which shows that the count decides and not the
  // source.
  EXPECT_FALSE(inactive([](auto& s) { s.RosterSource = "lcu"; }));

  AssistantSetupPayload a = buildAssistantSetupFrom(table("2+2"));
  AssistantSetupPayload b = a;
  b.Rev = 99;
  b.SenderName = "Ann";
  b.UpdatedAt = "2026-12-26T15:00:00Z";
  EXPECT_EQ(setupSignature(a), setupSignature(b));
  // A factor is part of what the room shows, so it has to change the signature.
  b.Players->front().FactorPct = 150;
  EXPECT_NE(setupSignature(a), setupSignature(b));
}

TEST(SetupPayload, HUDLines) {
  const HUDSetupLines teams = hudSetupLines(table("2+2"));
  EXPECT_EQ(teams.title, "当前模式 2+2 · 尚未抽签");
  EXPECT_EQ(teams.groups, "蓝 乙/甲 | 红 丙(×2)");  // the outside group has no active member

  damage::StateSnapshot s = table("2+2");
  // Multipliers of 1 are not printed, and p4, no longer excluded, brings the outside group into
  // the line.
  s.Groups[0].Multiplier = 1;
  s.Groups[1].Multiplier = 1;
  s.Players[3].Excluded = false;
  s.GroupsLocked = true;
  EXPECT_EQ(hudSetupLines(s).groups, "蓝 乙/甲 | 红 丙 | 场外 丁");
  EXPECT_EQ(hudSetupLines(s).title, "当前模式 2+2 · 已抽签锁定");

  damage::StateSnapshot solo = table("solo");
  solo.IsDemo = true;
  // Three and not four: the excluded p4 is neither counted nor named.
  EXPECT_EQ(hudSetupLines(solo).title, "示例数据 · 各自为战 · 3 人各自排名");
  EXPECT_EQ(hudSetupLines(solo).groups, "甲 / 乙 / 丙");

  damage::StateSnapshot alone = table("2+2+1");
  // The team mode has no effect on the title, since the lone-player hint is chosen before the
  // mode.
  alone.RosterSource = "lcu";
  alone.Players = {seat("p1", "甲")};
  EXPECT_EQ(hudSetupLines(alone).title, "当前仅你 1 人，等待车友进房");
  // A placeholder wins even over the lone-player hint and leaves both lines empty.
  alone.Placeholder = true;
  EXPECT_EQ(hudSetupLines(alone).title, "");
}

// The setup pushes the room server saw, and the last one's body.
int setupPushes(const fake::FakeRoomServer& room) {
  // Counts requests, not successes: a push the room answered with an error is included, which the
  // failure tests rely on.
  int n = 0;
  for (const auto& r : room.requests()) n += r.target.ends_with("/assistant-setup") ? 1 : 0;
  return n;
}
Json lastSetupPush(const fake::FakeRoomServer& room) {
  // Stays null when no setup was pushed.
  Json last;
  for (const auto& r : room.requests()) {
    if (r.target.ends_with("/assistant-setup")) last = Json::parse(r.body);
  }
  return last;
}

// The setup sync on its own: a room link bound to the fake room, one night,
// the sender's name, and the room client's push. The fixture takes the
// root's steps: a bind resets the sync and pushes at once, and a change of
// the night pushes after the debounce.
class SetupSyncTest : public ::testing::Test {
 protected:
  void SetUp() override { room.addRoom("ROOMA", "", "甲房"); }
  // Push tasks use the sync, the client and the fake room, so they are stopped before the members
  // are destroyed.
  void TearDown() override { services.stopTasks(); }

  int pushes() const { return setupPushes(room); }
  Json lastPush() const { return lastSetupPush(room); }
  void bound() {
    const auto [workspace, target] = link.bind(room.origin(), "ROOMA", false, "");
    RoomSummary summary;
    summary.Room.Name = "甲房";
    // Has to land before the push is scheduled, because a push sends nothing while the link is not
    // connected.
    ASSERT_TRUE(link.checked(RoomLink::Check::kBind, workspace, target.room, summary).landed);
    sync.reset();
    sync.schedule(0ms);
  }
  // A change of the night, as the engine's fan-out hears it.
  void changed() { sync.schedule(SetupSync::Timings{}.debounce); }
  void seatFive() {
    ASSERT_TRUE(board().SetManualRoster({"甲", "乙", "丙", "丁", "戊"}, 0));
    changed();
  }
  damage::Engine& board() { return *night.damage(); }
  std::string status() const { return sync.statusFor(link.target().room, link.connected()); }
  void advance(std::chrono::milliseconds d) { clockMs += d.count(); }

  damage::ScopedTZ tz{damage::kChinaTZ};
  damage::TempDir dir{"vt_setup_"};
  fake::FakeRoomServer room;
  // Atomic because push tasks read the clock on their own threads while the test moves it. It is
  // declared before the services, which read it.
  std::atomic<std::int64_t> clockMs{1'798'300'000'000};
  FakeServices services{[this] { return fromUnixMillis(clockMs.load()); }};
  RoomLink link{services, "", ""};
  StubSession session{SessionView{"connected", 0, "None", true, nullptr, {"pu-ann", 1, "Ann", "CN1"}}};
  StubNight night{std::make_shared<damage::Engine>("_manual", (dir.path() / "session.json").string(),
                                                   (dir.path() / "remarks.json").string(), false)};
  std::shared_ptr<cloud::Client> cloud = std::make_shared<cloud::Client>(
      cloud::Client::Options{[](std::string_view) { return cloud::ProxyChoice{}; }, {}});
  // Declared last and so destroyed first: its timer thread ends while the services, link and stubs
  // it refers to still exist.
  SetupSync sync{services, link, session, night,
                 [this](const Ctx& ctx, const RoomTarget& t, AssistantSetupPayload payload) {
                   return cloud->PushAssistantSetup(roomCall(ctx), t.server, t.room, t.pin, std::move(payload));
                 }};
};

// The steps through the engine's root: its fan-out of the night's changes
// and its tick, a bind, and the offline checkout.
class SetupSyncRootTest : public WorkspaceTest {
 protected:
  int pushes() const { return setupPushes(room); }
  Json lastPush() const { return lastSetupPush(room); }
  void bound() {
    make();
    ASSERT_TRUE(engine->BindRoom(Ctx::background(), "", "ROOMA", "", std::nullopt));
  }
  void seatFive() { ASSERT_TRUE(EngineTestPeer::Damage(*engine).SetManualRoster({"甲", "乙", "丙", "丁", "戊"}, 0)); }
  std::string firstID() { return EngineTestPeer::Damage(*engine).Snapshot().Players.front().ID; }
};

TEST_F(SetupSyncRootTest, ABurstOfChangesEndsInOnePushAfterTheDebounce) {
  bound();
  seatFive();
  // Waits for the seating's own push, which would otherwise merge with the burst below and spoil
  // the count.
  ASSERT_TRUE(eventually([&] { return pushes() == 1; }));
  const auto id = firstID();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(EngineTestPeer::Damage(*engine).RenamePlayer(id, "改名" + std::to_string(i)));
  ASSERT_TRUE(eventually([&] { return pushes() == 2; }));
  // Measured from before the first rename, with 10 ms of slack under the 300 ms debounce.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
  // Longer than the debounce, so a second push left over from the burst would have arrived by now.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(pushes(), 2);
  // The payload is built when the push runs, so it carries the last of the ten names.
  EXPECT_EQ(lastPush()["players"][0]["name"], "改名9");
  EXPECT_EQ(engine->Snapshot().SetupSync, "synced");
}

TEST_F(SetupSyncTest, AnUnchangedSetupWaitsFortySeconds) {
  bound();
  seatFive();
  ASSERT_TRUE(eventually([&] { return pushes() == 1; }));
  const std::string firstAt = lastPush()["updatedAt"];
  sync.schedule(0ms);  // what the tick does
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(pushes(), 1);
  // A change that leaves the setup as it was: a new revision, no request.
  (void)board().SetLedgerRule("元", 100, 100, false);
  changed();
  // 300 ms of debounce and 150 ms more for a request to arrive.
  std::this_thread::sleep_for(450ms);
  EXPECT_EQ(pushes(), 1);

  // One second past the window. The setup is still the same, so only the elapsed time lets it
  // through, with a new "updatedAt".
  advance(41s);
  sync.schedule(0ms);
  ASSERT_TRUE(eventually([&] { return pushes() == 2; }));
  EXPECT_NE(lastPush()["updatedAt"], firstAt);
}

TEST_F(SetupSyncRootTest, TheTickResendsTheSetup) {
  EngineOptions o;
  // The tick runs in real time, so it is shortened here; the 40 s window still follows the test's
  // clock.
  o.Timings.setupSync.tick = 100ms;
  make(o);
  ASSERT_TRUE(engine->BindRoom(Ctx::background(), "", "ROOMA", "", std::nullopt));
  seatFive();
  ASSERT_TRUE(eventually([&] { return pushes() >= 1; }));
  std::this_thread::sleep_for(250ms);  // ticks within the 40 s send nothing new
  const int sent = pushes();
  advance(41s);
  ASSERT_TRUE(eventually([&] { return pushes() > sent; }));
}

TEST_F(SetupSyncTest, AnInactiveSetupIsSentOnlyToWithdrawAnActiveOne) {
  bound();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pushes(), 0);  // a fresh waiting roster is inactive: nothing to withdraw

  seatFive();
  ASSERT_TRUE(eventually([&] { return pushes() == 1; }));
  // Demo data makes the setup inactive. Its signature is new, so the 40 s window does not delay
  // the withdrawal.
  ASSERT_TRUE(board().LoadDemoPreset("5p"));
  changed();
  ASSERT_TRUE(eventually([&] { return pushes() == 2; }));
  const Json withdrawn = lastPush();
  EXPECT_EQ(withdrawn["active"], false);
  EXPECT_TRUE(withdrawn["players"].is_null());
  EXPECT_FALSE(withdrawn.contains("hooks"));
  EXPECT_FALSE(withdrawn.contains("formula"));

  ASSERT_TRUE(board().LoadDemoPreset("2+2"));
  changed();
  // Moves past the window, so that only the rule about withdrawing can be what stops this second
  // inactive setup.
  advance(41s);
  sync.schedule(0ms);
  std::this_thread::sleep_for(450ms);
  EXPECT_EQ(pushes(), 2);
}

TEST_F(SetupSyncRootTest, ARoomServerWithoutTheEndpointIsLatchedUntilRebound) {
  room.script("POST", "/api/rooms/ROOMA/assistant-setup",
              {fake::Reply::text(404, R"({"error":"未知的房间接口"})"), 0});
  bound();
  seatFive();
  ASSERT_TRUE(eventually([&] { return pushes() == 1; }));
  ASSERT_TRUE(eventually([&] { return logged("云端网页版本较旧，暂不支持实时同步分组"); }));
  // The new name changes the signature, so the 40 s check would let this push through; only the
  // latch holds it back.
  ASSERT_TRUE(EngineTestPeer::Damage(*engine).RenamePlayer(firstID(), "新名"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(pushes(), 1);
  EXPECT_EQ(engine->Snapshot().SetupSync, "unsupported");

  // The same room again: the bind resets the sync and clears the latch. The second request shows
  // that the room is asked anew.
  ASSERT_TRUE(engine->BindRoom(Ctx::background(), "", "ROOMA", "", std::nullopt));
  ASSERT_TRUE(eventually([&] { return pushes() == 2; }));  // tried once more
}

TEST_F(SetupSyncTest, ARunOfFailuresLogsOnceAndTheRecoveryOnce) {
  // Three failures, so the fourth attempt is the one that succeeds and logs the recovery.
  room.script("POST", "/api/rooms/ROOMA/assistant-setup", {fake::Reply::text(500, R"({"error":"坏了"})"), 3});
  bound();
  seatFive();
  ASSERT_TRUE(eventually([&] { return pushes() == 1; }));
  for (int attempt = 2; attempt <= 4; ++attempt) {
    // The clock does not need to move: a failed push records no signature, so the window does not
    // apply to the retry.
    sync.schedule(0ms);
    ASSERT_TRUE(eventually([&] { return pushes() == attempt; }));
    std::this_thread::sleep_for(200ms);  // the answer is recorded before the next attempt
  }
  ASSERT_TRUE(eventually([&] { return services.logged("分组已重新同步到云端房间"); }));
  int warnings = 0;
  for (const auto& l : services.lines()) warnings += l.message.find("同步分组到云端房间失败") != std::string::npos ? 1 : 0;
  // Only the first failure found no earlier error; the next two just replaced its message.
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(status(), "synced");
}

TEST_F(SetupSyncRootTest, NothingIsSentWhileTheCheckoutIsShown) {
  make();
  ASSERT_TRUE(saveAccountCloudBinding(dir.path().string(), kAnnPUUID, {"", "ROOMA", "", "", false}, {}));
  login(kAnnPUUID, "Ann");
  ASSERT_TRUE(eventually([&] { return engine->Snapshot().CloudStatus == "connected"; }));
  playRounds(1);
  ASSERT_TRUE(eventually([&] { return pushes() >= 1; }));
  // Ending the client session is what brings up the offline checkout here.
  engine->ClientSessionEnded();
  const int before = pushes();
  // Rules out the 40 s window as the reason that nothing is sent.
  advance(41s);
  engine->scheduleSetupPush(0ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(pushes(), before);
}

}  // namespace
}  // namespace vt::engine::testing
