/*
 * Checks BuildTelemetry and its name and text rules on samples written in place, on a testdata
 * file with a golden output, and on recorded games where these are present. The samples pass
 * through decodeAllGameData first, so the JSON literals exercise the decoder as well.
 * BuildTelemetry gets the fixed clock kNow, which keeps the golden text the same from run to run.
 * Expected summaries are compared as whole strings, so a change in wording, rounding or team
 * labels shows up here.
 */
#include "liveclient/telemetry.h"

#include "lcu_support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace vt {
// GoogleTest finds these printers by argument-dependent lookup, so they stand in the namespace of
// the records and not in the anonymous one below. A failed comparison then prints JSON instead of
// raw bytes.
inline void PrintTo(const LiveTelemetryPlayer& p, std::ostream* os) { *os << dumpCompact(Json(p)); }
inline void PrintTo(const LiveTelemetryEvent& e, std::ostream* os) { *os << dumpCompact(Json(e)); }
}  // namespace vt

namespace vt::liveclient {
namespace {

using lcu::testing::readFile;
using lcu::testing::realFixture;

// VT_UPDATE_GOLDEN=1 rewrites the file after a deliberate change.
void expectGolden(const std::string& got, const char* name) {
  const auto path = std::filesystem::path(VT_TESTDATA_DIR) / name;
  if (const char* u = std::getenv("VT_UPDATE_GOLDEN"); u != nullptr && std::string_view(u) == "1") {
    // The stream is a temporary and closes at the end of this statement, so the comparison below
    // already reads the new text. Binary mode keeps line ends as they are on each platform.
    std::ofstream(path, std::ios::binary) << got;
  }
  EXPECT_EQ(got, readFile(path)) << "golden " << name << "; rerun with VT_UPDATE_GOLDEN=1 to accept a change";
}

// Uses EXPECT because ASSERT needs a function that returns void. After a failed decode the test
// goes on with an empty sample, so its later failures may just follow from this one.
AllGameData sample(std::string_view body) {
  auto d = decodeAllGameData(body);
  EXPECT_TRUE(d) << (d ? "" : d.error().message);
  return d ? *std::move(d) : AllGameData{};
}

AllGameData testdata(const char* name) { return sample(readFile(std::filesystem::path(VT_TESTDATA_DIR) / name)); }

// A fixed time for UpdatedAt. With 999 ms at its end, cutting to whole seconds and rounding to
// them would give different results.
const NowFn kNow = [] { return fromUnixMillis(1777666509999); };

// The entries set no floor themselves; the tests expect "Me", the second entry, on floor 2. The
// first two carry a tag, and the third has a champion in its place.
lcu::FloorSnapshotPtr aramFloors() {
  std::vector<lcu::FloorEntry> entries(3);
  entries[0].SummonerName = "Twin";
  entries[0].TagLine = "A1";
  entries[1].SummonerName = "Me";
  entries[1].TagLine = "CN1";
  entries[2].SummonerName = "Ashley";
  entries[2].ChampionName = "Ashe";
  return lcu::RebuildFloorSnapshot(std::move(entries));
}

// Needs a payload built from a sample: without one RecentEvents is unset and must not be
// dereferenced.
std::vector<std::string> summaries(const LiveTelemetryPayload& p) {
  std::vector<std::string> out;
  for (const auto& e : *p.RecentEvents) out.push_back(e.Summary);
  return out;
}

TEST(Telemetry, NoSampleIsInactive) {
  // A sender is passed but does not show up in the output, because BuildTelemetry returns before
  // it sets that field.
  const LiveTelemetryPayload p = BuildTelemetry(nullptr, nullptr, false, "Me", nullptr, kNow);
  EXPECT_EQ(dumpCompact(Json(p)),
            R"({"active":false,"phase":"None","source":"liveclient","gameMode":"","mapName":"","gameTimeSec":0,)"
            R"("damageAvailable":false,"players":null,"recentEvents":null})");
}

TEST(Telemetry, GoldenLocalTeam) {
  const AllGameData d = testdata("allgamedata_aram.json");
  const auto floors = aramFloors();
  // Prices listed here take the place of the sample's own for the same item id.
  const lcu::ItemPrices prices = {{3089, 3600}, {9999, 1}};
  const LiveTelemetryPayload p = BuildTelemetry(&d, floors.get(), false, "Sender", &prices, kNow);
  expectGolden(dumpIndented(Json(p)) + "\n", "telemetry_aram.golden.json");
}

TEST(Telemetry, SameNameOnBothTeamsSplitsPentakillsByAceAndKillVotes) {
  const AllGameData d = testdata("allgamedata_aram.json");
  // With both teams kept, the two players named Twin each get a line, and their pentakills have to
  // be told apart.
  const LiveTelemetryPayload p = BuildTelemetry(&d, nullptr, true, "", nullptr, kNow);
  ASSERT_EQ(p.Players->size(), 5u);  // all teams, order of the sample
  const auto& lines = *p.Players;
  EXPECT_EQ(lines[1].SummonerName, "Twin#A1");
  EXPECT_EQ(lines[1].Pentakills, 1);  // the kills before the second penta outvote its Ace
  EXPECT_EQ(lines[3].SummonerName, "Twin#B2");
  EXPECT_EQ(lines[3].Pentakills, 1);  // the first penta, placed by an Ace 1.5 s later
  EXPECT_EQ(lines[3].Floor, 0);
  EXPECT_EQ(lines[4].DamageDealtToChampions, std::nullopt);
  // A reported 0 stays a value, unlike the missing damage checked just before.
  EXPECT_EQ(lines[1].DamageDealtToChampions, 0);
  // Twin is on both teams and so carries a side, while "Me" is on one and does not. The second
  // pentakill is put on blue by the kills before it, although the Ace a second later names red.
  EXPECT_EQ(summaries(p), (std::vector<std::string>{
                              "🔥 五杀！Twin [红方] (10:10)",
                              "团灭 (Ace) · Twin [红方] (10:12)",
                              "🔥 五杀！Twin [蓝方] (15:00)",
                              "团灭 (Ace) · Twin [红方] (15:01)",
                              "推掉防御塔 · 小兵 (16:40)",
                              "三杀 · Me (18:20)",
                          }));
}

// An Ace places a pentakill whose killer's name is on both teams only within
// 2 s of it, either side, the ends included.
TEST(Telemetry, AceWithinTwoSecondsPlacesAnAmbiguousPentakill) {
  struct Case {
    const char* aceTime;
    bool placed;
  };
  // The times are text, so they enter the JSON as written. The quarter seconds are exact in
  // binary, so the cases just outside the 2 s limit do not hang on rounding.
  const Case cases[] = {{"600", true},    {"602", true},     {"598", true},
                        {"602.25", false}, {"597.75", false}, {"603", false}};
  for (const auto& c : cases) {
    // There are no ChampionKill events, so no votes are cast and the Ace decides alone. Its team
    // is in lower case, which canonicalTeam has to accept.
    const AllGameData d = sample(std::string(R"({"allPlayers":[
        {"riotId":"Twin#A1","riotIdGameName":"Twin","riotIdTagLine":"A1","summonerName":"Twin#A1","team":"ORDER"},
        {"riotId":"Twin#B2","riotIdGameName":"Twin","riotIdTagLine":"B2","summonerName":"Twin#B2","team":"CHAOS"}],
      "events":{"Events":[{"EventName":"Multikill","EventTime":600,"KillerName":"Twin","KillStreak":5},
                          {"EventName":"Ace","EventTime":)") + c.aceTime + R"(,"Acer":"Twin","AcingTeam":"chaos"}]}})");
    const LiveTelemetryPayload p = BuildTelemetry(&d, nullptr, true, "", nullptr, kNow);
    ASSERT_EQ(p.Players->size(), 2u) << c.aceTime;
    // The ORDER player gets nothing in any case: a pentakill that cannot be placed goes to neither
    // player of that name.
    EXPECT_EQ((*p.Players)[0].Pentakills, 0) << c.aceTime;
    EXPECT_EQ((*p.Players)[1].Pentakills, c.placed ? 1 : 0) << c.aceTime;
    EXPECT_EQ(p.RecentEvents->front().Summary, c.placed ? "🔥 五杀！Twin [红方] (10:00)" : "🔥 五杀！Twin (10:00)")
        << c.aceTime;
  }
}

TEST(Telemetry, LastSixEventsWhileEarlierPentakillsCount) {
  std::string events;
  // Nine multikills a minute apart, from 60 s to 540 s; the first is the pentakill and the other
  // eight are triple kills.
  for (int i = 0; i < 9; ++i) {
    if (!events.empty()) events += ",";
    events += R"({"EventName":"Multikill","KillerName":"Solo","KillStreak":)" + std::to_string(i == 0 ? 5 : 3) +
              R"(,"EventTime":)" + std::to_string(60 * (i + 1)) + "}";
  }
  const AllGameData d = sample(R"({"activePlayer":{"summonerName":"Solo"},
      "allPlayers":[{"summonerName":"Solo","team":"ORDER","championName":"Jinx"},
                    {"summonerName":"Other","team":"CHAOS","championName":"Vi"}],
      "events":{"Events":[)" + events + "]}}");
  const LiveTelemetryPayload p = BuildTelemetry(&d, nullptr, false, "", nullptr, kNow);
  ASSERT_EQ(p.RecentEvents->size(), 6u);
  // The last six of nine start with the fourth event, at 4 × 60 = 240 s.
  EXPECT_EQ(p.RecentEvents->front().EventTimeSec, 240);
  EXPECT_EQ(p.RecentEvents->back().Summary, "三杀 · Solo (09:00)");
  ASSERT_EQ(p.Players->size(), 1u);
  // The pentakill at 60 s is no longer among the records shown, yet it is still in the player's
  // count.
  EXPECT_EQ(p.Players->front().Pentakills, 1);
  EXPECT_FALSE(p.DamageAvailable);
  EXPECT_EQ(p.GameMode, "ARAM");  // blank mode
  // The ARAM default for the mode does not reach the map title, which is taken from the sample's
  // own blank fields.
  EXPECT_EQ(p.MapName, "英雄联盟对局");
}

TEST(Telemetry, EventRecords) {
  struct Case {
    const char* event;
    const char* summary;  // empty: no record
    const char* killer;
  };
  // The times also cover the clock text: 75.5 s rounds to 76 and shows as 01:16, 59.5 s carries
  // over to 01:00, a negative time becomes 00:00 and an hour stays 60:00.
  const std::vector<Case> cases = {
      {R"({"EventName":"FirstBlood","EventTime":75.5,"Recipient":" ","KillerName":"A"})", "一血 · A (01:16)", "A"},
      {R"({"EventName":"FirstBlood","EventTime":1})", "", ""},
      {R"({"EventName":"TurretKilled","EventTime":59.5,"KillerName":"Turret_T2_L_01"})", "推掉防御塔 · 防御塔 (01:00)",
       "防御塔"},
      {R"({"EventName":"TurretKilled","EventTime":-5,"KillerName":"SRU_Baron"})", "推掉防御塔 · 中立单位 (00:00)",
       "中立单位"},
      {R"({"EventName":"TurretKilled","EventTime":3600,"KillerName":"ha_Snowball"})", "推掉防御塔 · 中立单位 (60:00)",
       "中立单位"},
      {R"({"EventName":"Ace","EventTime":10,"Acer":"","AcingTeam":"ORDER"})", "团灭 (Ace) · 未知 (00:10)", "未知"},
      {R"({"EventName":"Multikill","EventTime":10,"KillerName":"A","KillStreak":2})", "", ""},
      {R"({"EventName":"Multikill","EventTime":10,"KillerName":"A","KillStreak":4})", "四杀！A (00:10)", "A"},
      {R"({"EventName":"ChampionKill","EventTime":10,"KillerName":"A"})", "", ""},
  };
  for (const auto& c : cases) {
    const AllGameData d = sample(std::string(R"({"events":{"Events":[)") + c.event + "]}}");
    // The sample has no players, so no name is on two teams and no summary has a side label.
    const LiveTelemetryPayload p = BuildTelemetry(&d, nullptr, false, "", nullptr, kNow);
    if (*c.summary == '\0') {
      EXPECT_TRUE(p.RecentEvents->empty()) << c.event;
      continue;
    }
    ASSERT_EQ(p.RecentEvents->size(), 1u) << c.event;
    EXPECT_EQ(p.RecentEvents->front().Summary, c.summary) << c.event;
    EXPECT_EQ(p.RecentEvents->front().KillerName, c.killer) << c.event;
  }
}

TEST(Telemetry, NameAndTextRules) {
  EXPECT_EQ(formatMMSS(-5), "00:00");
  EXPECT_EQ(formatMMSS(75.5), "01:16");
  EXPECT_EQ(formatMMSS(59.5), "01:00");
  // Two digits are a minimum for the minutes, not a limit.
  EXPECT_EQ(formatMMSS(6000), "100:00");
  EXPECT_EQ(formatMMSS(std::numeric_limits<double>::quiet_NaN()), "00:00");

  EXPECT_EQ(fullRiotIDKey(" Ab#C1 ", "x", "y"), "ab#c1");
  // "Ab" has no tag and so gives no full key, which leaves the choice to the game name and tag
  // line.
  EXPECT_EQ(fullRiotIDKey("Ab", " Game ", " T1 "), "game#t1");
  EXPECT_EQ(fullRiotIDKey("", "Game#T1", ""), "game#t1");
  EXPECT_EQ(fullRiotIDKey("", "Game", ""), "");
  // The same cut as every other name key: blanks around the "#" do not
  // count, a "#" that stands first belongs to the name, and a name with
  // nothing after its "#" gives way to the game name and tag.
  EXPECT_EQ(fullRiotIDKey(" Ab # C1 ", "", ""), "ab#c1");
  EXPECT_EQ(fullRiotIDKey("#Ab", "", ""), "");
  EXPECT_EQ(fullRiotIDKey("Ab#", "Ab", "C1"), "ab#c1");
  EXPECT_EQ(fullRiotIDKey("", "Game # T1", ""), "game#t1");

  LivePlayer p;
  p.summonerName = " Sum ";
  p.riotIdTagLine = " T1 ";
  EXPECT_EQ(displayPlayerName(p), "Sum#T1");
  // The game name now goes ahead of the summoner name, and since it holds a "#" already, T1 is not
  // added.
  p.riotIdGameName = "Game#X";
  EXPECT_EQ(displayPlayerName(p), "Game#X");
  ActivePlayer a;
  a.riotId = "R#1";
  a.riotIdTagLine = "T";
  // The tag line "T" is set but plays no part, as the active player's name is shown without
  // appending it.
  EXPECT_EQ(activePlayerDisplayName(a), "R#1");

  EXPECT_EQ(formatEventActor("MINION_x"), "小兵");
  EXPECT_EQ(formatEventActor(" Faker "), "Faker");

  struct MapCase {
    const char* mode;
    std::int64_t map;
    const char* name;
    const char* want;
  };
  // The rows follow the order of the tests in mapDisplayName: KIWI wins over the map number, map
  // 12 over the map's name, and ARAM over another map number. After these the sample's map name is
  // used, or the general title if it is blank.
  for (const MapCase& c : std::vector<MapCase>{
           {"KIWI", 11, "Map11", "嚎哭深渊 · 海克斯大乱斗"},
           {" kiwi2 ", 12, "", "嚎哭深渊 · 海克斯大乱斗"},
           {"CLASSIC", 12, "Map11", "嚎哭深渊 · 极地大乱斗"},
           {"aram", 30, "", "嚎哭深渊 · 极地大乱斗"},
           {"CLASSIC", 11, " ", "英雄联盟对局"},
           {"CLASSIC", 11, "Map11", "Map11"},
       }) {
    LiveGameData g;
    g.gameMode = c.mode;
    g.mapNumber = c.map;
    g.mapName = c.name;
    EXPECT_EQ(mapDisplayName(g), c.want) << c.mode << " " << c.map;
  }
}

TEST(Telemetry, UnknownActivePlayerKeepsEveryoneAndSeatsThem) {
  const AllGameData d = testdata("allgamedata_aram.json");
  AllGameData anon = d;
  // Without an active player no local team can be found, so all five players are kept although
  // allTeams is false, and each of them is looked up in the floors.
  anon.activePlayer = {};
  const auto floors = aramFloors();
  const LiveTelemetryPayload p = BuildTelemetry(&anon, floors.get(), false, "", nullptr, kNow);
  ASSERT_EQ(p.Players->size(), 5u);
  EXPECT_EQ((*p.Players)[0].Floor, 2);  // Me, not sorted: five lines but not all seated
  EXPECT_EQ((*p.Players)[3].SummonerName, "Twin#B2");
  EXPECT_EQ((*p.Players)[3].Floor, 0);  // the floors' Twin has tag A1
}

TEST(Telemetry, RealClassicGame) {
  const auto path = realFixture("liveclientdata-allgamedata.riot-classic.json");
  // The recorded game may not be present on a machine, in which case the test is skipped and does
  // not fail.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no real fixture " << path;
  const AllGameData d = sample(readFile(path));
  // These two counts confirm that the recording is the expected one before the detailed values are
  // compared.
  ASSERT_EQ(d.allPlayers.size(), 10u);
  EXPECT_EQ(d.events.Events.size(), 127u);

  const LiveTelemetryPayload p = BuildTelemetry(&d, nullptr, false, "mikehpoo", nullptr, kNow);
  EXPECT_TRUE(p.Active);
  EXPECT_EQ(p.ActivePlayerName, "mikehpoo");
  EXPECT_EQ(p.GameMode, "CLASSIC");
  EXPECT_EQ(p.MapName, "Map11");
  EXPECT_EQ(p.GameTimeSec, 1680);
  EXPECT_FALSE(p.DamageAvailable);
  // The active player's team, ORDER, in the game's order.
  std::vector<std::string> names;
  for (const auto& l : *p.Players) {
    names.push_back(l.SummonerName);
    EXPECT_EQ(l.Team10p, "blue");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"wezznco", "piperx", "Zero Damage ADC", "ntalice", "mikehpoo"}));
  EXPECT_EQ((*p.Players)[2].Kills, 7);
  EXPECT_EQ((*p.Players)[2].Deaths, 10);
  EXPECT_EQ((*p.Players)[4].ItemGold, 2950);
  // The killer's name is on one team, so no side is shown. The pentakill is listed although that
  // player's own line is left out of this payload, because events are not filtered by team.
  EXPECT_EQ(summaries(p), (std::vector<std::string>{
                              "🔥 五杀！MoRice651 (21:52)",
                              "团灭 (Ace) · MoRice651 (21:52)",
                              "推掉防御塔 · Japudi (22:02)",
                              "推掉防御塔 · Japudi (22:11)",
                              "团灭 (Ace) · MoRice651 (25:40)",
                              "推掉防御塔 · GhostBig (26:29)",
                          }));

  // The same sample with both teams kept: the opponents' lines follow, and the pentakill can be
  // seen on its player.
  const LiveTelemetryPayload all = BuildTelemetry(&d, nullptr, true, "", nullptr, kNow);
  ASSERT_EQ(all.Players->size(), 10u);
  EXPECT_EQ((*all.Players)[6].SummonerName, "MoRice651");
  EXPECT_EQ((*all.Players)[6].Kills, 23);
  EXPECT_EQ((*all.Players)[6].Pentakills, 1);
  EXPECT_EQ((*all.Players)[6].Team10p, "red");
}

TEST(Telemetry, RealSpectatorSample) {
  const auto path = realFixture("liveclientdata-allgamedata.tencent-spectator.json");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no real fixture " << path;
  const AllGameData d = sample(readFile(path));
  const LiveTelemetryPayload p = BuildTelemetry(&d, nullptr, false, "", nullptr, kNow);
  // A spectator has no active player: everybody is kept.
  EXPECT_EQ(p.ActivePlayerName, "");
  ASSERT_EQ(p.Players->size(), 10u);
  // The tag is part of the displayed name here.
  EXPECT_EQ((*p.Players)[0].SummonerName, "test#31019");
  EXPECT_EQ((*p.Players)[0].ChampionName, "天启者");
  EXPECT_EQ((*p.Players)[1].Kills, 12);
  EXPECT_EQ((*p.Players)[9].Team10p, "red");
  EXPECT_EQ(p.GameTimeSec, 1617);
  ASSERT_FALSE(p.RecentEvents->empty());
  EXPECT_EQ(p.RecentEvents->back().EventName, "TurretKilled");
}

TEST(Telemetry, AbsurdItemCountsAndPricesStayAtTheLargestTotal) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* items;
    const lcu::ItemPrices* prices;
    std::int64_t want;
  };
  // Case holds a pointer to this table, so it has to live as long as the loop that uses the cases.
  const lcu::ItemPrices hugePrice = {{7, kMax}};
  // In turn: 2 × 2^62 is one more than the largest value; both factors are at the maximum; two
  // prices fit singly but not as a sum; the table's price replaces the 1 before it is multiplied
  // by 3. In the last row the lowest possible count is taken as one item at 5 and the negative
  // price is passed over, which gives 5.
  const Case cases[] = {
      {R"([{"itemID":1,"count":2,"price":4611686018427387904}])", nullptr, kMax},
      {R"([{"itemID":1,"count":9223372036854775807,"price":9223372036854775807}])", nullptr, kMax},
      {R"([{"itemID":1,"price":9223372036854775000},{"itemID":2,"price":9223372036854775000}])", nullptr, kMax},
      {R"([{"itemID":7,"count":3,"price":1}])", &hugePrice, kMax},
      {R"([{"itemID":1,"count":-9223372036854775808,"price":5},{"itemID":2,"count":2,"price":-9}])", nullptr, 5},
  };
  for (const Case& c : cases) {
    const AllGameData d = sample(std::string(R"({"allPlayers":[{"team":"ORDER","items":)") + c.items + "}]}");
    const LiveTelemetryPayload p = BuildTelemetry(&d, nullptr, true, "Me", c.prices, kNow);
    ASSERT_EQ(p.Players->size(), 1u);
    EXPECT_EQ((*p.Players)[0].ItemGold, c.want) << c.items;
  }
}

TEST(LiveData, MistypedValuesFailTheSample) {
  EXPECT_FALSE(decodeAllGameData(R"({"allPlayers":[{"level":"12"}]})"));
  // A fraction in an integer field is an error and is not cut to 1.
  EXPECT_FALSE(decodeAllGameData(R"({"allPlayers":[{"scores":{"kills":1.5}}]})"));
  EXPECT_FALSE(decodeAllGameData(R"({"gameData":[]})"));
  EXPECT_FALSE(decodeAllGameData("{"));
  // The unknown keys "error" and "extra" are ignored and the null list reads as empty, so a
  // spectator's answer of this form still decodes.
  const auto ok = decodeAllGameData(R"({"activePlayer":{"error":"spectator"},"allPlayers":null,"extra":1})");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->allPlayers.empty());
}

}  // namespace
}  // namespace vt::liveclient
