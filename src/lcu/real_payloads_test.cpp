// The readers against payloads captured from real game clients (beside the
// repository; each test skips when they are absent).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lcu/classify.h"
#include "lcu/coerce.h"
#include "lcu/eog.h"
#include "lcu/floors.h"
#include "lcu/normalize.h"
#include "lcu_support/test_support.h"

namespace vt::lcu {
namespace {

using testing::json;

// The readers' results are discarded, so this test fails only on a crash, an unparsable file or
// too few files; the tests below check values. Each document also goes to readers meant for other
// kinds of payload, so a reader must cope with fields that are absent or of another shape.
TEST(RealPayloads, EveryFileThroughEveryReaderWithoutACrash) {
  const auto dir = testing::realFixture("");
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no real fixtures";
  ChampionLookup champs;
  int read = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    if (f.path().extension() != ".json") continue;
    auto v = parseValue(testing::readFile(f.path()));
    ASSERT_TRUE(v.has_value()) << f.path() << ": " << v.error().message;
    ++read;
    // An event capture keeps its payload under "data", while a plain capture is the payload
    // itself.
    const Value& doc = v->contains("data") ? (*v)["data"] : *v;
    (void)UnwrapEogPayload(doc);
    (void)ClassifyGame(doc);
    (void)IsRemake(doc);
    // The pointer is passed on unchecked through get(), so both normalizers must accept null
    // floors, as the later tests do with an explicit nullptr.
    auto floors = ExtractChampSelectFloors(doc, &champs);
    (void)ExtractSessionTeamFloors(doc, "", 4016690740, &champs);
    // The tests below all pass false as the last argument, so true is exercised only here.
    for (bool all : {false, true}) {
      (void)NormalizeEogStatsBlockWithLocal(doc, "", 4016690740, floors.get(), &champs, all);
      (void)NormalizeMatchDetail(doc, "", 4016690740, floors.get(), &champs, all);
    }
  }
  // Catches a folder that exists but holds few or no .json files, where the loop would pass having
  // checked nothing.
  EXPECT_GE(read, 15);
}

TEST(RealPayloads, CustomGameEndOfGameBlock) {
  VT_LOAD_REAL(eog, "eog-stats-block.overwolf-custom.json");
  ChampionLookup champs;
  // With an empty puuid, the numeric summoner id is the only identity given to match the player
  // by.
  const auto m = NormalizeEogStatsBlockWithLocal(eog, "", 78474202, nullptr, &champs, false);
  EXPECT_EQ(m.GameID, "2371440758");
  EXPECT_EQ(m.GameDurationSec, 1092);
  EXPECT_EQ(m.MatchOutcome, "custom");
  EXPECT_EQ(m.QueueName, "自定义内战");
  ASSERT_EQ(m.Players.size(), 1u);  // team 200 is empty
  const auto& p = m.Players[0];
  EXPECT_EQ(p.SummonerName, "eransharv");
  EXPECT_EQ(p.ChampionName, "德莱厄斯");
  EXPECT_EQ(p.ProfileIconID, 3546);
  EXPECT_EQ(p.Team10p, "blue");
  // The zero is the expected reading; the non-zero figures below show that the statistics were
  // found at all.
  EXPECT_EQ(p.Damage, 0);
  EXPECT_EQ(p.DamageTaken, 11724);
  EXPECT_EQ(p.Gold, 3811);
  EXPECT_EQ(p.Deaths, 5);
  EXPECT_EQ(p.Healing, 120);
  EXPECT_FALSE(IsRemake(eog));
  // The mode text names the map, while QueueName above names the custom queue, so neither can
  // stand in for the other.
  EXPECT_EQ(ClassifyGame(eog), (GameModeVerdict{false, false, true, "召唤师峡谷"}));
}

TEST(RealPayloads, RankedEndOfGameBlock) {
  VT_LOAD_REAL(eog, "eog-stats-block.overwolf-ranked-abridged.json");
  ChampionLookup champs;
  const auto m = NormalizeEogStatsBlockWithLocal(eog, "", 45367382, nullptr, &champs, false);
  EXPECT_EQ(m.GameID, "4385639801");
  EXPECT_EQ(m.GameDurationSec, 2002);
  EXPECT_EQ(m.MatchOutcome, "win");
  EXPECT_EQ(m.QueueName, "极地大乱斗");
  ASSERT_EQ(m.Players.size(), 1u);
  const auto& p = m.Players[0];
  EXPECT_EQ(p.SummonerName, "Kreed58");
  EXPECT_EQ(p.ChampionName, "卡莎");
  // The side is the team's (200), not the player's own team id (100).
  EXPECT_EQ(p.Team10p, "red");
  EXPECT_EQ(p.Damage, 40292);
  EXPECT_EQ(p.Kills, 23);
  EXPECT_EQ(p.Gold, 19996);
  // QueueName reads as ARAM although this verdict does not. The two are derived separately, so one
  // must not be inferred from the other.
  EXPECT_FALSE(ClassifyGame(eog).IsAram);
}

// The capture is a bare statistics object, so the test builds a small end-of-game block around it:
// one team with id 100, holding one player whose puuid "p" is the one asked for.
TEST(RealPayloads, ModernPlayerStatistics) {
  VT_LOAD_REAL(stats, "eog-stats-block.player-stats-only.riot.json");
  Value player = json(R"({"summonerName":"x","puuid":"p"})");
  // Must come before the block is built, because the array below takes a copy of the player as it
  // is then.
  player.set("stats", stats);
  const Value eog(Value::Object{
      {"teams", Value(Value::Array{Value(Value::Object{{"teamId", Value(100)},
                                                        {"players", Value(Value::Array{player})}})})}});
  // Runs with neither floors nor a champion table, so the figures below must not depend on either.
  const auto m = NormalizeEogStatsBlockWithLocal(eog, "p", 0, nullptr, nullptr, false);
  ASSERT_EQ(m.Players.size(), 1u);
  EXPECT_EQ(m.Players[0].Damage, 15244);
  EXPECT_EQ(m.Players[0].Gold, 8743);
  EXPECT_EQ(m.Players[0].Kills, 4);
  EXPECT_EQ(m.Players[0].Assists, 11);
  EXPECT_TRUE(m.Players[0].Augments.empty());  // the six slots hold 0
  // The hand-made team and player carry no result, so "win" can only come from the captured
  // statistics.
  EXPECT_EQ(m.MatchOutcome, "win");
  EXPECT_FALSE(IsRemake(eog));
}

TEST(RealPayloads, MatchHistoryGame) {
  VT_LOAD_REAL(list, "match-history-current-summoner-matches.tencent-abridged.json");
  // The reply nests the array as games.games; the size check below guards the reads of games[0].
  const auto games = asSlice(list["games"]["games"]);
  ASSERT_EQ(games.size(), 1u);
  ChampionLookup champs;
  const auto m = NormalizeMatchDetail(games[0], "c7f7a19c-b63f-5718-9829-7dec9cda458d", 0, nullptr, &champs, false);
  EXPECT_EQ(m.GameID, "10060902308");
  EXPECT_EQ(m.GameDurationSec, 2068);
  EXPECT_EQ(m.MatchOutcome, "win");
  ASSERT_EQ(m.Players.size(), 1u);
  const auto& p = m.Players[0];
  EXPECT_EQ(p.SummonerName, "犀利哥#56399");
  EXPECT_EQ(p.PUUID, "c7f7a19c-b63f-5718-9829-7dec9cda458d");
  EXPECT_EQ(p.ProfileIconID, 3494);
  EXPECT_EQ(p.ChampionName, "阿兹尔");
  EXPECT_EQ(p.Team10p, "blue");
  EXPECT_EQ(p.Kills, 5);
  EXPECT_EQ(p.Deaths, 7);
  EXPECT_EQ(p.Assists, 10);
  // Found by the account's 16-digit summoner id too.
  EXPECT_EQ(NormalizeMatchDetail(games[0], "", 2438639679219808, nullptr, nullptr, false).Players.size(), 1u);
  EXPECT_EQ(ClassifyGame(games[0]), (GameModeVerdict{false, false, true, "召唤师峡谷"}));
}

TEST(RealPayloads, ArenaParticipantAugments) {
  VT_LOAD_REAL(stats, "match-history-game.participant-stats.cherry.tencent.json");
  Value participant = json(R"({"participantId":1,"teamId":0,"championId":157})");
  participant.set("stats", stats);
  const Value game(Value::Object{{"gameMode", Value("CHERRY")}, {"gameId", Value::number("10060902309")},
                                 {"participants", Value(Value::Array{participant})}});
  // An empty puuid and a zero summoner id name nobody, yet the single participant is still
  // returned.
  const auto m = NormalizeMatchDetail(game, "", 0, nullptr, nullptr, false);
  ASSERT_EQ(m.Players.size(), 1u);
  // Vector equality also checks the order and that no empty or extra slot is left in the list.
  EXPECT_EQ(m.Players[0].Augments, (std::vector<std::int64_t>{11, 152, 181, 251}));
  EXPECT_EQ(m.Players[0].Damage, 36609);
  EXPECT_EQ(m.Players[0].DamageTaken, 69247);
  EXPECT_EQ(m.Players[0].Healing, 27807);
  EXPECT_EQ(m.MatchOutcome, "win");
  EXPECT_EQ(ClassifyGame(game), (GameModeVerdict{false, false, true, "斗魂竞技场"}));
}

// Follows one account through three captured sessions: the same summoner id must lead to the same
// display name, but to a different floor and champion in each.
TEST(RealPayloads, GameFlowSessions) {
  ChampionLookup champs;
  const struct {
    const char* file;
    std::int64_t localFloor;
    const char* champion;
    GameModeVerdict mode;
  } cases[] = {
      {"gameflow-session.aram-inprogress.tencent.json", 4, "库奇", {true, false, true, "极地大乱斗"}},
      {"gameflow-session.normal-endofgame.tencent.json", 1, "永恩", {false, false, true, "召唤师峡谷"}},
      {"gameflow-session.urf-inprogress.tencent.json", 3, "塔莉垭", {false, false, true, "无限火力"}},
  };
  for (const auto& c : cases) {
    VT_LOAD_REAL(session, c.file);
    auto s = ExtractSessionTeamFloors(session, "", 4016690740, &champs);
    ASSERT_NE(s, nullptr) << c.file;
    ASSERT_EQ(s->Entries().size(), 5u) << c.file;
    const std::int64_t floor = ResolveFloor(s.get(), "", 4016690740, "", 0, "");
    EXPECT_EQ(floor, c.localFloor) << c.file;
    // Floors count from 1 and entries from 0, so floor 4 in the first case is index 3.
    EXPECT_EQ(s->Entries()[static_cast<std::size_t>(floor - 1)].SummonerName, "18岁游走型中单") << c.file;
    EXPECT_EQ(s->Entries()[static_cast<std::size_t>(floor - 1)].ChampionName, c.champion) << c.file;
    EXPECT_EQ(ClassifyGameMode(asString(session["map"]["gameMode"]), safeInt(session["map"]["id"])), c.mode)
        << c.file;
  }
  VT_LOAD_REAL(lobby, "ws-event.gameflow-session.lobby.aigis.json");
  // A lobby session gives a null pointer, not an object without entries, so a caller has to test
  // the pointer before using it.
  EXPECT_EQ(ExtractSessionTeamFloors(lobby["data"], "", 4016690740, &champs), nullptr);
}

}  // namespace
}  // namespace vt::lcu
