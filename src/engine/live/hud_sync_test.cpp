/*
 * Checks the HUD's text lines, the record built from them and the filtered copy of the last game.
 * The line functions get rounds built by hand, while HUDSyncTest drives a whole engine through its
 * test peer and compares the record with golden files. The HUDRecord test builds a HudSync alone
 * from stubs, and LastGameTest runs the player filter against a damage engine with a chosen
 * roster. In the tests that use a controller, the state has to be in place before the refresh or
 * sync, because the controller is read back afterwards for what it was handed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/hud_state.h"
#include "damage/engine.h"
#include "damage_support/test_support.h"
#include "engine/engine.h"
#include "engine/live/hud_lines.h"
#include "engine/live/hud_sync.h"
#include "engine/live/live_telemetry.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/delivered.h"
#include "engine/postgame/game_record.h"
#include "engine/room/setup_sync.h"
#include "engine_support/client_state.h"
#include "engine_support/engine_peer.h"
#include "engine_support/fake_services.h"
#include "engine_support/room_stubs.h"
#include "engine_support/session_stubs.h"
#include "hud/cairo_canvas.h"
#include "lcu/value.h"
#include "liveclient/livedata.h"
#include "platform/secret.h"

namespace vt::engine {
namespace {

using namespace std::chrono_literals;

// ---- the lines of a round ---------------------------------------------------

damage::SettledHook hook(std::string winnerID, std::string winnerName, bool singleRound = false) {
  // The ratio is the same for each hook, so the expected lines differ only by winner and kind.
  damage::SettledHook h;
  h.RatioLabel = "1:1.5";
  h.WinnerID = std::move(winnerID);
  h.WinnerName = std::move(winnerName);
  h.SingleRound = singleRound;
  return h;
}

// The second group scores half of the first, so a line that read the wrong group would show: a top
// score of 123456 leaves 61728 for the second.
damage::RoundResult round(std::string mode, std::vector<std::string> labels, std::int64_t topScore) {
  damage::RoundResult r;
  r.Mode = std::move(mode);
  r.WinnerLabels = std::move(labels);
  damage::SettledGroup top;
  top.ScoredDamage = topScore;
  damage::SettledGroup second;
  second.ScoredDamage = topScore / 2;
  r.Groups = {top, second};
  return r;
}

TEST(HUDLines, WinnerLine) {
  // The remake is given a hook on purpose: the expected line proves that the hook is passed over,
  // not that there was none.
  auto remake = round("2+2+1", {}, 0);
  remake.IsRemake = true;
  remake.HookResults = {hook("p1", "Ann")};
  auto twoLabels = round("2+2+1", {"A", "B"}, 123456);
  auto solo = round("solo", {"Ann"}, 4200);
  auto draw = round("2+2", {"A"}, 10);
  draw.HookResults = {hook("draw", "平局")};
  auto twoHooks = round("2+2", {"A"}, 10);
  twoHooks.HookResults = {hook("p1", "Ann", true), hook("p2", "Ben")};
  // An empty winner ID must behave like a draw and leave 胜 off, although a name is present.
  auto blankWinner = round("2+2", {"A"}, 10);
  blankWinner.HookResults = {hook("", "未分胜负")};
  auto noLabels = round("2+2+1", {}, 5);
  auto noGroups = round("2+2+1", {"A"}, 0);
  // The helper always adds two groups, so they have to be removed to reach the fallback score of
  // 0.
  noGroups.Groups.clear();

  // The table holds pointers to the rounds above, so these must be complete before the loop and
  // stay in scope until it ends.
  struct Case {
    const char* name;
    const damage::RoundResult* round;
    std::string want;
  } cases[] = {
      {"no round", nullptr, ""},
      {"remake, hooks never shown", &remake, "本局判定提前重开 · 自动作废（个人系数保留）"},
      {"no winner labels", &noLabels, ""},
      {"two labels, the top group's score", &twoLabels, "🏆 胜出：A / B · 计分 123456"},
      {"solo", &solo, "🏆 个人第1：Ann · 计分 4200"},
      {"a draw hook shows its name alone", &draw, "🏆 胜出：A · 计分 10 | 把挂(1:1.5) 平局"},
      {"only the first of two hooks", &twoHooks, "🏆 胜出：A · 计分 10 | 单局单挑(1:1.5) Ann胜"},
      {"a hook without winner id", &blankWinner, "🏆 胜出：A · 计分 10 | 把挂(1:1.5) 未分胜负"},
      {"a round without groups scores 0", &noGroups, "🏆 胜出：A · 计分 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(hudWinnerSummary(c.round), c.want) << c.name;
}

TEST(HUDLines, SoloRowsOnlyForASettledSoloRound) {
  auto solo = round("solo", {"Ann"}, 4200);
  damage::SettledSoloPlayer first;
  first.Rank = 1;
  first.IsWinner = true;
  first.Player.Name = "Ann";
  first.Player.ChampionName = "Lux";
  first.Player.Kills = 7;
  first.Player.Deaths = 2;
  first.Player.Assists = 9;
  first.Player.RawDamage = 30000;
  first.Player.ScoredDamage = 42000;
  // The second player is a copy of the first; only rank, winner flag and name are changed.
  damage::SettledSoloPlayer second = first;
  second.Rank = 2;
  second.IsWinner = false;
  second.Player.Name = "Ben";
  solo.SoloRanking = {first, second};

  const auto rows = hudSoloRows(&solo);
  ASSERT_EQ(rows.size(), 2u);
  // Kills, deaths, assists and the two damage values all differ (7, 2, 9, 30000, 42000), so a
  // mix-up of two fields in the row would fail here.
  EXPECT_EQ(rows[0], (HUDSoloRow{1, "Ann", "Lux", 7, 2, 9, 30000, 42000, true}));
  EXPECT_EQ(rows[1].Name, "Ben");
  EXPECT_FALSE(rows[1].IsWinner);

  // Both copies keep the filled ranking, so the empty result can only come from the checks on the
  // labels and the mode.
  auto unsettled = solo;
  unsettled.WinnerLabels.clear();
  auto team = solo;
  team.Mode = "2+2+1";
  EXPECT_TRUE(hudSoloRows(&unsettled).empty());
  EXPECT_TRUE(hudSoloRows(&team).empty());
  EXPECT_TRUE(hudSoloRows(nullptr).empty());
}

TEST(HUDLines, BannedAlert) {
  EXPECT_EQ(hudBannedAlert({}), "");
  // The second hit has an empty second field and is still listed; the alert uses only the player's
  // name and the augment's name, joined by 、.
  EXPECT_EQ(hudBannedAlert({{"Ann", "p1", 1025, "禁A"}, {"Ben", "", 2032, "禁B"}}), "⚠ 禁选海克斯：Ann(禁A)、Ben(禁B)");
}

// ---- the engine's HUD record --------------------------------------------------

MatchIngestPlayer gamePlayer(std::string name, std::string puuid, std::int64_t damage, std::int64_t floor) {
  // Most values follow from the floor, which makes players easy to tell apart in the golden files:
  // floor 2 gives 英雄2, 2 kills and 4 assists.
  MatchIngestPlayer p;
  p.SummonerName = std::move(name);
  p.PUUID = std::move(puuid);
  p.ChampionName = "英雄" + std::to_string(floor);
  p.Floor = floor;
  p.Team10p = "blue";
  p.Damage = damage;
  p.Kills = floor;
  p.Deaths = 3;
  p.Assists = 2 * floor;
  return p;
}

// Damage rises by 3000 with each name, from 13000 for the first to 25000 for the fifth, so there
// are no ties and the last name has dealt the most. The PUUIDs stay empty, which leaves the names
// as the only identity to match by.
MatchIngestPayload crewGame(std::string id, std::vector<std::string> names) {
  MatchIngestPayload g;
  g.Source = "lcu";
  g.GameID = std::move(id);
  g.QueueName = "极地大乱斗";
  g.GameDurationSec = 1100;
  g.MatchOutcome = "win";
  std::int64_t floor = 1;
  for (const auto& n : names) {
    g.Players.push_back(gamePlayer(n, "", 10000 + 3000 * floor, floor));
    ++floor;
  }
  return g;
}

class HUDSyncTest : public ::testing::Test {
 protected:
  // The key directory is a process-wide setting. It points to a temporary folder during the test
  // and is reset in TearDown, which runs before the fixture's members, and with them the folder,
  // are destroyed.
  void SetUp() override { platform::setSecretKeyDirForTesting(keys.path().string()); }
  void TearDown() override { platform::setSecretKeyDirForTesting(""); }

  // `room`: the room the program was started with.
  std::shared_ptr<Engine> make(std::string room = "") {
    EngineOptions o;
    o.RoomCode = std::move(room);
    o.DataDir = dir.path().string();
    // A fixed clock keeps times in the record from changing the golden files between runs.
    o.Now = [] { return fromUnixMillis(1'798'300'000'000); };
    // The engine shares this controller with the fixture, which is how a test can read back the
    // record the engine handed over.
    o.HUD = overlay;
    return Engine::New(std::move(o));
  }
  // What syncHUD handed to the overlay, as JSON.
  std::string handed(Engine& e) {
    e.RefreshHUD();
    return dumpIndented(Json(overlay->State()));
  }
  // Takes the two steps a finished game needs here: the damage engine applies it, which gives the
  // round, and the delivered record then shows it as the last game. A failed ASSERT leaves only
  // this helper, and the calling test goes on.
  void deliver(Engine& e, const MatchIngestPayload& g) {
    auto r = EngineTestPeer::Damage(e).ApplyMatchIngestWithOptions(g, {});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EngineTestPeer::Delivered(e).show(std::make_shared<const Json>(Json(g)), g.GameID, LastDelivered::Push::kPushed);
  }
  static liveclient::AllGameData sample() {
    const auto path = std::filesystem::path(VT_SOURCE_DIR) / "../liveclient/testdata/allgamedata_aram.json";
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    auto j = parseJson(ss.str());
    EXPECT_TRUE(j.has_value());
    liveclient::AllGameData d;
    readStrict(*j, d);
    return d;
  }

  // The time zone is pinned for the same reason as the clock. As the first member it is set before
  // the others are built and restored after they are gone.
  damage::ScopedTZ tz{damage::kChinaTZ};
  damage::TempDir dir{"vt_hud_"};
  damage::TempDir keys{"vt_keys_"};
  std::shared_ptr<IdleHUDController> overlay = std::make_shared<IdleHUDController>();
};

TEST_F(HUDSyncTest, Idle) {
  auto e = make();
  damage::expectGolden("hud/idle.json", handed(*e));
}

// The roster knows three of the five cells. Dan is not on it, and the last cell has neither a name
// nor a champion, so the golden file covers both cases beside the known players.
TEST_F(HUDSyncTest, ChampionSelect) {
  auto e = make();
  ASSERT_TRUE(EngineTestPeer::Damage(*e).SetManualRoster({"Ann", "Ben", "Cat"}, 0).has_value());
  testing::clientFound(*e, "connected", 50123);
  EngineTestPeer::Session(*e).notePhase("ChampSelect");
  testing::loggedIn(*e, LocalIdentity{.name = "Ann", .tagLine = "CN1"});
  auto session = lcu::parseValue(R"({"localPlayerCellId":0,"myTeam":[
    {"cellId":0,"gameName":"Ann","tagLine":"CN1","championId":99},
    {"cellId":1,"gameName":"Ben","tagLine":"CN1","championId":86},
    {"cellId":2,"gameName":"Cat","tagLine":"CN1","championId":22},
    {"cellId":3,"gameName":"Dan","tagLine":"CN1","championId":1},
    {"cellId":4,"championId":0}]})");
  ASSERT_TRUE(session.has_value());
  EngineTestPeer::Session(*e).captureChampSelect(Ctx::background(), nullptr, *session);
  damage::expectGolden("hud/champ_select.json", handed(*e));
}

// No game has been delivered here, so the record rests on the room, the connection and the live
// sample alone.
TEST_F(HUDSyncTest, LiveTable) {
  auto e = make("ROOM1234");
  testing::clientFound(*e, "connected", 50123);
  EngineTestPeer::Session(*e).notePhase("InProgress");
  testing::loggedIn(*e, LocalIdentity{.name = "Me"});
  EngineTestPeer::Live(*e).apply(Ctx::background(), sample());
  const std::string got = handed(*e);
  damage::expectGolden("hud/live.json", got);
  // The overlay's picture of it, to look at by hand.
  const auto png = std::filesystem::path(::testing::TempDir()) / "vt_hud_live.png";
  // The image is only checked for being written and larger than 1000 bytes; its pixels are not
  // compared, and the golden file above carries the exact check.
  ASSERT_TRUE(hud::writeHUDPNG(png.string(), 410, 258, 96, overlay->State()).has_value());
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
}

// The delivered copy of the game has no detected hits of its own, only Ben's augment 1025. The
// alert must therefore come from the round, not from the fallback to the last game.
TEST_F(HUDSyncTest, LastResultWithWinnerLineAndBannedAugment) {
  auto e = make();
  ASSERT_TRUE(EngineTestPeer::Damage(*e).SetManualRoster({"Ann", "Ben", "Cat", "Dan", "Eve"}, 0).has_value());
  auto g = crewGame("7001", {"Ann", "Ben", "Cat", "Dan", "Eve"});
  g.Players[1].Augments = {1025};
  deliver(*e, g);
  const std::string got = handed(*e);
  damage::expectGolden("hud/last_result.json", got);
  const auto st = overlay->State();
  // Only the fixed starts are compared here; the full text is left to the golden file.
  EXPECT_TRUE(st.WinnerSummary.starts_with("🏆 胜出：")) << st.WinnerSummary;
  EXPECT_TRUE(st.BannedAlert.starts_with("⚠ 禁选海克斯：Ben(")) << st.BannedAlert;
}

TEST_F(HUDSyncTest, SoloRanking) {
  auto e = make();
  ASSERT_TRUE(EngineTestPeer::Damage(*e).SetManualRoster({"Ann", "Ben", "Cat"}, 0).has_value());
  // The mode is set before the game is delivered, because the rows depend on the mode stored in
  // the round and not on the current setting.
  ASSERT_TRUE(EngineTestPeer::Damage(*e).SetMode("solo").has_value());
  deliver(*e, crewGame("7002", {"Ann", "Ben", "Cat"}));
  damage::expectGolden("hud/solo.json", handed(*e));
  const auto st = overlay->State();
  // All three players get a row, winners or not, and the first row must hold rank 1.
  ASSERT_EQ(st.SoloRows.size(), 3u);
  EXPECT_EQ(st.SoloRows[0].Rank, 1);
  EXPECT_TRUE(st.SoloRows[0].IsWinner);
}

// A room, a result, a banned augment and a live view are all put in place before the engine goes
// offline. Their absence from the record then shows that they were cleared, not that they were
// never there.
TEST_F(HUDSyncTest, OfflineCheckoutShowsNeitherTheLiveNorTheLastGame) {
  auto e = make("ROOM1234");
  ASSERT_TRUE(EngineTestPeer::Damage(*e).SetManualRoster({"Ann", "Ben", "Cat", "Dan", "Eve"}, 0).has_value());
  auto g = crewGame("7003", {"Ann", "Ben", "Cat", "Dan", "Eve"});
  g.Players[0].Augments = {1025};
  deliver(*e, g);
  testing::clientFound(*e, "connected", 50123);
  EngineTestPeer::Session(*e).notePhase("InProgress");
  EngineTestPeer::Live(*e).apply(Ctx::background(), sample());
  EngineTestPeer::Workspace(*e).goOffline();
  damage::expectGolden("hud/offline.json", handed(*e));
}

TEST_F(HUDSyncTest, NoRoundTakesTheAlertFromTheLastGame) {
  auto e = make();
  auto g = crewGame("7004", {"Ann", "Ben"});
  g.BannedAugmentsDetected = {{"Ben", "", 1025, "禁选甲"}};
  // The game goes straight to the delivered record and bypasses the damage engine, so there is no
  // round and both the winner line and the rows stay empty.
  EngineTestPeer::Delivered(*e).show(std::make_shared<const Json>(Json(g)), g.GameID, LastDelivered::Push::kNotYet);
  e->RefreshHUD();
  const auto st = overlay->State();
  EXPECT_EQ(st.WinnerSummary, "");
  EXPECT_TRUE(st.SoloRows.empty());
  EXPECT_EQ(st.BannedAlert, "⚠ 禁选海克斯：Ben(禁选甲)");
}

// The phase decides which label counts: the live label shows even in the lobby, while the session
// label is ignored there and shows in champion select.
TEST_F(HUDSyncTest, SkipLabelsReplaceTheSetupLines) {
  auto e = make();
  struct Case {
    const char* name;
    std::string phase, liveLabel, sessionLabel;
    std::string title;
  } cases[] = {
      {"live label in the lobby", "Lobby", "极地大乱斗人机", "", "本局是极地大乱斗人机 · 不是大乱斗"},
      {"session label in the lobby is not shown", "Lobby", "", "匹配模式", ""},
      {"session label in champion select", "ChampSelect", "", "匹配模式", "本局是匹配模式 · 不是大乱斗"},
  };
  for (const auto& c : cases) {
    EngineTestPeer::Session(*e).notePhase(c.phase);
    (void)EngineTestPeer::Session(*e).modes().noteLive(c.liveLabel);
    // One engine serves all rows, so each row notes both labels anew, blank ones included.
    // Otherwise the first row's live label would still be set in the second, which expects an
    // empty title.
    const auto session = c.sessionLabel.empty() ? lcu::GameModeVerdict{true, false, true, "极地大乱斗"}
                                                : lcu::GameModeVerdict{false, false, true, c.sessionLabel};
    (void)EngineTestPeer::Session(*e).modes().noteSession(session, "");
    e->RefreshHUD();
    const auto st = overlay->State();
    EXPECT_EQ(st.SetupTitle, c.title) << c.name;
    EXPECT_EQ(st.SetupGroups, c.title.empty() ? "" : "不计入结算，也不推送到网页") << c.name;
  }
}

// ---- the HUD's record on its own --------------------------------------------------

// The live telemetry's room and settings: no room to push to.
class NoLiveRoom final : public LiveTelemetry::Host {
 public:
  LiveRoomTarget liveRoom() const override { return {}; }
  bool pauseLiveTelemetry(const std::string&, bool) override { return true; }
  bool autoRecordSolo() const override { return true; }
};

TEST(HUDRecord, TheConnectionTheSkipLabelAndTheOfflineCheckout) {
  damage::TempDir dir{"vt_hudpart_"};
  auto dmg = std::make_shared<damage::Engine>("_t", (dir.path() / "s.json").string(),
                                              (dir.path() / "r.json").string(), false);
  // An empty payload is enough, since the test only asks whether the live view is present.
  auto shownLive = std::make_shared<const LiveTelemetryPayload>();
  // What the HUD shows of the client session.
  struct Session {
    std::string status;
    int port = 0;
    std::string phase;
    std::string skipLabel;  // the game being played does not count
  };
  // An empty title means that no override is expected, and the setup title is then compared with
  // the night's own line.
  struct Case {
    const char* what;
    Session session;
    bool offline;
    std::string title, groups, detail, room;
    bool live;
  } cases[] = {
      {"connected", {"connected", 50123, "InProgress", ""}, false, "", "", "已连上本机 LOL 客户端 (端口 50123)",
       "ROOM1234", true},
      {"no client", {"client_not_running", 0, "None", ""}, false, "", "", "", "ROOM1234", true},
      {"a game that does not count", {"connected", 50123, "InProgress", "无限火力"}, false, "本局是无限火力 · 不是大乱斗",
       "不计入结算，也不推送到网页", "已连上本机 LOL 客户端 (端口 50123)", "ROOM1234", true},
      {"the offline checkout shows neither room nor live data", {"connected", 50123, "InProgress", "无限火力"}, true,
       "离线清分 · 仅主面板只读展示", "重新登录客户端后将自动切换对应账号数据", "英雄联盟客户端已关闭（离线清分）", "",
       false},
  };
  // The stubs are rebuilt for each row, so no label or count carries over, and exactly one
  // announcement is expected per sync.
  for (const auto& c : cases) {
    auto ctrl = std::make_shared<IdleHUDController>();
    testing::FakeServices services;
    testing::StubNight night{dmg};
    night.offline = c.offline;
    testing::StubSession session{SessionView{c.session.status, c.session.port, c.session.phase,
                                             c.session.status == "connected", nullptr, {}}};
    (void)session.modes().noteLive(c.session.skipLabel);
    CrewEvidence crew;
    GameRecord games;
    LastDelivered delivered{[] { return std::string("12:00"); }};
    NoLiveRoom noRoom;
    LiveTelemetry live(services, session, night, crew, games, noRoom, {});
    // The live view is filled in each row, so its absence in the offline row is the work of the
    // checkout.
    live.showDemo(shownLive);
    testing::RoomCodeOnly room("ROOM1234");
    // The HUD record keeps references to the objects above. Being declared last, it is also the
    // first to be destroyed.
    HudSync hud(services, night, session, crew, delivered, live, room, ctrl);
    hud.sync();
    const HUDState st = ctrl->State();
    EXPECT_EQ(services.changes, 1) << c.what;
    EXPECT_EQ(st.OfflineCheckout, c.offline) << c.what;
    EXPECT_EQ(st.Phase, c.session.phase) << c.what;
    if (!c.title.empty()) {
      EXPECT_EQ(st.SetupTitle, c.title) << c.what;
      EXPECT_EQ(st.SetupGroups, c.groups) << c.what;
    } else {
      EXPECT_EQ(st.SetupTitle, hudSetupLines(dmg->Snapshot()).title) << c.what;  // the night's own lines
    }
    EXPECT_EQ(st.StatusDetail, c.detail) << c.what;
    EXPECT_EQ(st.RoomCode, c.room) << c.what;
    EXPECT_EQ(st.Live != nullptr, c.live) << c.what;
  }
}

// ---- the last game's copy -----------------------------------------------------

class LastGameTest : public ::testing::Test {
 protected:
  // Each call destroys the engine made by the call before, so a reference from an earlier call
  // must not be used any more.
  damage::Engine& fresh() {
    dmg = std::make_unique<damage::Engine>("_t", (dir.path() / "s.json").string(), (dir.path() / "r.json").string(),
                                           false);
    return *dmg;
  }
  static std::vector<std::string> names(const MatchIngestPayload& g) {
    std::vector<std::string> out;
    for (const auto& p : g.Players) out.push_back(p.SummonerName);
    return out;
  }
  damage::TempDir dir{"vt_lastgame_"};
  std::unique_ptr<damage::Engine> dmg;
};

TEST_F(LastGameTest, StrangersBesideAKnownSmallCrewAreDropped) {
  const auto five = crewGame("1", {"Ann", "Ben", "Cat", "Xavier", "Yolanda"});
  using V = std::vector<std::string>;

  auto& untouched = fresh();
  // On an untouched default roster nobody counts as a stranger, so all five names come back in
  // their order.
  EXPECT_EQ(names(hudLastGame(five, nullptr, untouched, untouched.Snapshot().Players.size())), names(five));

  auto& crew = fresh();
  ASSERT_TRUE(crew.SetManualRoster({"Ann", "Ben", "Cat"}, 0).has_value());
  // Five players exceed the roster of 3 and stay within the limit of 5, so the two unmatched names
  // are dropped.
  EXPECT_EQ(names(hudLastGame(five, nullptr, crew, 3)), (V{"Ann", "Ben", "Cat"}));

  // Ten players: nobody is a stranger to drop.
  auto ten = crewGame("2", {"Ann", "Ben", "Cat", "D", "E", "F", "G", "H", "I", "J"});
  EXPECT_EQ(hudLastGame(ten, nullptr, crew, 3).Players.size(), 10u);

  // A one-player roster is no crew.
  EXPECT_EQ(hudLastGame(five, nullptr, crew, 1).Players.size(), 5u);
}

TEST_F(LastGameTest, ExcludedPlayersOfThisRoundAreLeftOut) {
  auto& crew = fresh();
  ASSERT_TRUE(crew.SetManualRoster({"Ann", "Ben", "Cat", "Dan", "Eve"}, 0).has_value());
  auto g = crewGame("3", {"Ann", "Ben", "Cat", "Dan", "Eve"});
  g.Players[3].PUUID = "p-dan";  // the game knows Dan's id, the round only his name
  g.Players[4].PUUID = "p-eve";

  damage::RoundResult r;
  r.GameID = "3";
  damage::SettledPlayer dan;
  dan.Name = "Dan";
  damage::SettledPlayer eve;
  eve.Name = "Eve";
  eve.PUUID = "p-other";  // excluded with another id: Eve of this game stays
  r.ExcludedPlayers = {dan, eve};
  using V = std::vector<std::string>;
  // Dan is removed by name because his excluded entry has no PUUID, even though the game has one
  // for him. Eve has a PUUID on both sides and they differ, so her name is not considered.
  EXPECT_EQ(names(hudLastGame(g, &r, crew, 5)), (V{"Ann", "Ben", "Cat", "Eve"}));

  // A round of another game excludes nobody here.
  r.GameID = "4";
  // The same exclusions are still in the round; only the changed game ID makes them lapse, and Dan
  // is back among the five.
  EXPECT_EQ(hudLastGame(g, &r, crew, 5).Players.size(), 5u);
}

}  // namespace
}  // namespace vt::engine
