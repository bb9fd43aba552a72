#include <gtest/gtest.h>

#include <fmt/format.h>

#include "damage/engine.h"
#include "damage_support/test_support.h"
#include "engine/live/live_gate.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/game_record.h"
#include "engine/session/client_session.h"
#include "engine/status.h"
#include "engine_support/engine_peer.h"
#include "engine_support/fake_services.h"
#include "engine_support/live.h"
#include "engine_support/session_host.h"
#include "engine_support/session_stubs.h"
#include "fake_client/fake_client.h"
#include "lcu/rest.h"
#include "lcu/value.h"

namespace vt::engine {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::HeldPush;
using testing::LiveEngineTest;

// One member of the local team, in the short form that `session` turns into client JSON.
struct Seat {
  std::string name;  // empty: the member has no name at all
  int championID;
};

// Cells are numbered from 0 in list order and cell 0 is the local player. {"Ann", 99} becomes
// cellId 0, gameName Ann, tagLine CN1, championId 99; a seat with an empty name gets only its cell
// and champion.
lcu::Value session(const std::vector<Seat>& seats) {
  std::string team;
  int cell = 0;
  for (const auto& s : seats) {
    if (!team.empty()) team += ",";
    team += s.name.empty() ? fmt::format(R"({{"cellId":{},"championId":{}}})", cell, s.championID)
                           : fmt::format(R"({{"cellId":{},"gameName":"{}","tagLine":"CN1","championId":{}}})", cell,
                                         s.name, s.championID);
    ++cell;
  }
  auto v = lcu::parseValue(R"({"localPlayerCellId":0,"myTeam":[)" + team + "]}");
  EXPECT_TRUE(v.has_value());
  // A parse failure is recorded by the expectation above; the empty value only keeps the
  // dereference from being reached.
  return v ? *v : lcu::Value();
}

// The full team most tests start from. Ann comes first, which makes her the local player in cell
// 0.
const std::vector<Seat> kFive = {{"Ann", 99}, {"Ben", 86}, {"Cat", 22}, {"Dan", 1}, {"Eve", 11}};

class ChampSelectTest : public LiveEngineTest {
 protected:
  // The local name is set by hand because no client is connected to supply it. It matches the
  // first seat and is what the telemetry reports as the sender.
  void bindChampSelect(Engine& e) {
    bind(e, "ChampSelect");
    EngineTestPeer::Session(e).updateLocal([](LocalIdentity& me) { me.name = "Ann"; });
  }
  // Empty when there is no telemetry or it has no player list, so a comparison with the wanted
  // names fails instead of crashing.
  static std::vector<std::string> shownNames(const Engine& e) {
    std::vector<std::string> out;
    const auto live = e.Snapshot().LiveTelemetry;
    if (live && live->Players) {
      for (const auto& p : *live->Players) out.push_back(p.SummonerName);
    }
    return out;
  }
};

// The client session alone: what it makes of a champion-select session
// object (the seats it stores, the names it asks for, what it hands on).
class ChampSelectSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.attach(session);
    session.notePhase("ChampSelect");
    session.updateLocal([](LocalIdentity& me) { me = LocalIdentity{.puuid = "p-me", .name = "Ann", .tagLine = "CN1"}; });
  }
  // Runs before the fixture's members are destroyed, so the tasks end while the session they may
  // use still exists.
  void TearDown() override { services.stopTasks(); }
  [[nodiscard]] Snapshot status() const {
    Snapshot s;
    session.fillStatus(s);
    return s;
  }

  // Declared before the damage engine that keeps its files there; members are destroyed in reverse
  // order, so the directory goes last.
  damage::TempDir dir{"vt_champsel_"};
  testing::FakeServices services;
  testing::StubNight night{std::make_shared<damage::Engine>("_manual", (dir.path() / "session.json").string(),
                                                            (dir.path() / "remarks.json").string(), false)};
  CrewEvidence crew;
  GameRecord games;
  testing::RecordingSessionHost host;
  // Stays the last member: it is built from the ones above and has to be destroyed before them.
  ClientSession session{services, night, crew, games, host, ClientSession::Options{}};
};

TEST_F(ChampSelectTest, SameSeatsWithinFourSecondsAreNotPushedAgain) {
  HeldPush push(/*holdFirst=*/false);
  auto e = make(push.fn());
  bindChampSelect(*e);
  const Ctx ctx = Ctx::background();
  EngineTestPeer::Session(*e).captureChampSelect(ctx, nullptr, session(kFive));
  ASSERT_TRUE(eventually([&] { return push.pushed().size() == 1; }));
  // The sequence number moves when telemetry is installed, so an equal value later shows that
  // nothing was rebuilt.
  const auto seq = EngineTestPeer::Live(*e).seq();

  // One millisecond short of the rebuild time. The seats are still stored on this call; only the
  // telemetry is skipped.
  nowMs += 3'999;
  EngineTestPeer::Session(*e).captureChampSelect(ctx, nullptr, session(kFive));
  EXPECT_EQ(EngineTestPeer::Live(*e).seq(), seq);  // not rebuilt
  ASSERT_TRUE(e->Snapshot().Floors);
  EXPECT_EQ(e->Snapshot().Floors->size(), 5u);

  // 3,999 + 1 = 4,000 ms since the first build, which meets the limit exactly; the comparison
  // includes equality.
  nowMs += 1;
  EngineTestPeer::Session(*e).captureChampSelect(ctx, nullptr, session(kFive));
  ASSERT_TRUE(eventually([&] { return push.pushed().size() == 2; }));
  e->StopBackground();
  // Counted again after the stop, so an extra push that came late would show.
  EXPECT_EQ(push.pushed().size(), 2u);
  // Three captures but one line: from the second on, seats were already stored.
  EXPECT_EQ(logCount(*e, "已捕获选人楼层顺序（共 5 楼，用于分组与楼层精准匹配）"), 1);

  const auto first = push.pushed().front();
  EXPECT_TRUE(first.Active);
  EXPECT_EQ(first.Phase, "ChampSelect");
  EXPECT_EQ(first.MapName, "嚎哭深渊 · 海克斯大乱斗");
  EXPECT_EQ(first.SenderName, "Ann");
  EXPECT_EQ(first.UpdatedAt, "2026-12-26T15:46:40Z");
  // Champion select leaves the events unset, which is different from an empty list.
  EXPECT_FALSE(first.RecentEvents.has_value());
}

TEST_F(ChampSelectTest, APickChangeCancelsThePendingPush) {
  // The first push is held open, so it is still under way when the second capture arrives.
  HeldPush push(/*holdFirst=*/true);
  auto e = make(push.fn());
  bindChampSelect(*e);
  const Ctx ctx = Ctx::background();
  EngineTestPeer::Session(*e).captureChampSelect(ctx, nullptr, session(kFive));
  ASSERT_TRUE(eventually([&] { return push.pushed().size() == 1; }));

  auto changed = kFive;
  // Cat's pick goes from 22 to 51. That alone alters the seat signature, so the rebuild happens
  // although the clock has not moved.
  changed[2].championID = 51;
  EngineTestPeer::Session(*e).captureChampSelect(ctx, nullptr, session(changed));
  ASSERT_TRUE(eventually([&] { return push.firstCancelled() && push.pushed().size() == 2; }));
  e->StopBackground();
  const auto pushed = push.pushed();
  ASSERT_EQ(pushed.size(), 2u);
  // Both payloads are kept as they were pushed: the later pick does not alter the first one.
  EXPECT_NE((*pushed[0].Players)[2].ChampionName, (*pushed[1].Players)[2].ChampionName);
  // A cancelled push may have reached the room: a later clear withdraws.
  EXPECT_TRUE(EngineTestPeer::Live(*e).roomHolds());
}

TEST_F(ChampSelectTest, TheGateClosingCancelsThePendingPushAndWithdraws) {
  HeldPush push(/*holdFirst=*/true);
  auto e = make(push.fn());
  bindChampSelect(*e);
  // A roster of the local player and somebody not seated: no crew evidence.
  ASSERT_TRUE(EngineTestPeer::Damage(*e).SetManualRoster({"Ann", "Zed"}, 0).has_value());
  const Ctx ctx = Ctx::background();
  EngineTestPeer::Session(*e).captureChampSelect(ctx, nullptr, session(kFive));
  ASSERT_TRUE(eventually([&] { return push.pushed().size() == 1; }));

  // Switched off only after the first push has started, so the gate was open for that one and
  // closes on the next capture.
  ASSERT_TRUE(e->SetAutoRecordSolo(false));
  auto changed = kFive;
  // The clock stands still here, so without a changed pick the second capture would stop at the
  // signature check and never reach the gate.
  changed[0].championID = 51;
  EngineTestPeer::Session(*e).captureChampSelect(ctx, nullptr, session(changed));
  ASSERT_TRUE(eventually([&] { return push.pushed().size() == 2; }));
  e->StopBackground();
  const auto pushed = push.pushed();
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_TRUE(push.firstCancelled());
  EXPECT_FALSE(pushed[1].Active);  // the withdrawal, not the new seats
  // The withdrawal went through, so the room is no longer taken to hold anything of this engine.
  EXPECT_FALSE(EngineTestPeer::Live(*e).roomHolds());
  EXPECT_EQ(e->Snapshot().LiveTelemetryCloudPauseReason, kLiveGateRecognising);
}

// Runs the labelling rules as a table. In the first case 3 roster names match 3 of 5 seats, so the
// other two are strangers. In the third only 1 seat matches, below the two needed. In the last the
// roster of 5 is not smaller than the team, so the only label comes from the exclusion.
TEST_F(ChampSelectTest, SeatNames) {
  const Ctx ctx = Ctx::background();
  struct Case {
    const char* name;
    std::vector<std::string> roster;  // empty: the untouched default roster
    std::string excluded;             // a roster name set not counted
    std::vector<Seat> seats;
    std::vector<std::string> want;
  } cases[] = {
      {"three crew and two strangers",
       {"Ann", "Ben", "Cat"},
       "",
       kFive,
       {"Ann", "Ben", "Cat", "Dan (路人)", "Eve (路人)"}},
      {"untouched default roster marks nobody", {}, "", kFive, {"Ann", "Ben", "Cat", "Dan", "Eve"}},
      {"one match is not a known group", {"Ann", "Zed"}, "", {{"Ann", 99}, {"Ben", 86}, {"Cat", 22}},
       {"Ann", "Ben", "Cat"}},
      {"an excluded roster player", {"Ann", "Ben", "Cat", "Dan", "Eve"}, "Ben", kFive,
       {"Ann", "Ben (路人不算)", "Cat", "Dan", "Eve"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine for each case: the roster, the last signature and the build time of one case
    // would otherwise affect the next.
    auto e = make();
    bindChampSelect(*e);
    // An empty list must not be set as a roster, since the case depends on the default one being
    // untouched.
    if (!c.roster.empty()) {
      ASSERT_TRUE(EngineTestPeer::Damage(*e).SetManualRoster(c.roster, 0).has_value());
    }
    if (!c.excluded.empty()) {
      // Exclusion goes by player id, which is known only once the roster exists, so the name is
      // looked up in the snapshot.
      for (const auto& p : EngineTestPeer::Damage(*e).Snapshot().Players) {
        if (p.Name == c.excluded) {
          ASSERT_TRUE(EngineTestPeer::Damage(*e).SetPlayerExcluded(p.ID, true).has_value());
        }
      }
    }
    EngineTestPeer::Session(*e).captureChampSelect(ctx, nullptr, session(c.seats));
    // No waiting needed: the telemetry is installed within the capture call, and only the room
    // push is a task.
    EXPECT_EQ(shownNames(*e), c.want);
    e->StopBackground();
  }
}

// Four seats cover the lookup's branches: nothing missing, a missing tag with no usable id, no
// name at all with a PUUID, and a name without a tag with a summoner id.
TEST_F(ChampSelectSessionTest, MissingNamesAreAskedOfTheClient) {
  fake::FakeClient client;
  // The path has no spaces while the seat's PUUID does, so this route answers only if the id is
  // trimmed first.
  client.route("/lol-summoner/v2/summoners/puuid/p-dan", fake::odd::json(R"({"gameName":"Dan","tagLine":"CN9"})"));
  // The profile's name differs from the seat's "Kept" on purpose: only the tag may be taken from
  // it.
  client.route("/lol-summoner/v1/summoners/77", fake::odd::json(R"({"gameName":"Eve","tagLine":"CN7"})"));
  const auto rest = std::make_shared<const lcu::Client>(
      lcu::Credentials{client.port(), client.token(), client.protocol(), 0, "lockfile"}, 4s,
      lcu::LoopbackTrust{client.caPem()});
  auto v = lcu::parseValue(R"({"myTeam":[
    {"cellId":0,"gameName":"Ann","tagLine":"CN1","championId":99},
    {"cellId":1,"gameName":"Ben","championId":86,"puuid":"00000000-0000-0000-0000-000000000000"},
    {"cellId":2,"puuid":"  p-dan ","championId":22},
    {"cellId":3,"riotIdGameName":"Kept","summonerId":77,"championId":1}]})");
  ASSERT_TRUE(v.has_value());
  session.captureChampSelect(Ctx::background(), rest, *v);
  const auto floors = status().Floors;
  ASSERT_TRUE(floors);
  ASSERT_EQ(floors->size(), 4u);
  EXPECT_EQ((*floors)[1]["summonerName"], "Ben");  // the all-zero id asks nobody
  EXPECT_EQ((*floors)[2]["summonerName"], "Dan");
  EXPECT_EQ((*floors)[2]["tagLine"], "CN9");
  EXPECT_EQ((*floors)[3]["summonerName"], "Kept");  // a name given is never replaced
  EXPECT_EQ((*floors)[3]["tagLine"], "CN7");
}

TEST_F(ChampSelectSessionTest, NoSeatsNoEffect) {
  session.captureChampSelect(Ctx::background(), nullptr, *lcu::parseValue(R"({"myTeam":[]})"));
  // An array instead of an object skips the name filling and gives no seats, the same end as an
  // empty team.
  session.captureChampSelect(Ctx::background(), nullptr, *lcu::parseValue("[]"));
  EXPECT_TRUE(host.champSelects().empty());  // the live telemetry is not asked
  EXPECT_FALSE(status().Floors);
  EXPECT_EQ(session.floors(), nullptr);
  EXPECT_FALSE(services.loggedPrefix("已捕获选人楼层顺序"));
}

TEST_F(ChampSelectTest, RealSessionsGiveSeatsAndTelemetry) {
  const auto dir = std::filesystem::path(VT_SHARED_DIR) / "fixtures/real";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "shared fixtures absent";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("champ-select-session")) continue;
    SCOPED_TRACE(name);
    auto v = lcu::parseValue(testing::readText(entry.path()));
    ASSERT_TRUE(v.has_value());
    const std::size_t team = (*v)["myTeam"].items().size();
    // An empty team yields no seats and so no telemetry; such a file does not count as seen.
    if (team == 0) continue;
    ++seen;
    auto e = make();
    bindChampSelect(*e);
    EngineTestPeer::Session(*e).captureChampSelect(Ctx::background(), nullptr, *v);
    ASSERT_TRUE(e->Snapshot().Floors);
    // Each team member must become a seat, also one whose name the session leaves out.
    EXPECT_EQ(e->Snapshot().Floors->size(), team);
    EXPECT_EQ(shownNames(*e).size(), team);
    // Even a seat without a name shows something, because a blank name is replaced by its floor
    // label.
    for (const auto& shown : shownNames(*e)) EXPECT_FALSE(shown.empty());
    e->StopBackground();
  }
  // Reported as skipped, so a run that checked no session does not look like a pass.
  if (seen == 0) GTEST_SKIP() << "no champion-select sessions with a team among the fixtures";
}

}  // namespace
}  // namespace vt::engine
