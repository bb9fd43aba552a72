/*
 * Feeds small JSON documents and hand-built player lines to the normalizers, the floor sort and
 * the augment backfills, and compares the resulting payloads. The end-of-game and match-history
 * normalizers get separate tests because they read different document shapes and rank the
 * statistic keys differently. The backfill tests start from a record whose augment lists are
 * mostly empty and check both the filled lines and the recounted hits. The tests share no state,
 * only the helpers names() and line(), so each can run alone.
 */
#include "lcu/normalize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lcu/coerce.h"
#include "lcu_support/test_support.h"

namespace vt::lcu {
namespace {

using testing::json;

// Reduced to names, one comparison checks which players were kept, in which order, and how their
// display names were built.
std::vector<std::string> names(const MatchIngestPayload& m) {
  std::vector<std::string> out;
  for (const auto& p : m.Players) out.push_back(p.SummonerName);
  return out;
}

TEST(NormalizeEog, HandMadeAugmentGameGolden) {
  const Value payload = testing::testdata("eog_kiwi.json");
  // Dumped before the first call, so the later comparison shows that normalizing leaves the
  // caller's document as it was.
  const std::string before = dumpValue(payload);
  ChampionLookup champs;
  // The three seats carry different keys: name with champion, PUUID alone, champion alone. The
  // floor is the position counted from 1, so the seat at index 1 appears below as Floor 2.
  std::vector<FloorEntry> seats(3);
  seats[0].SummonerName = "路人甲";
  seats[0].ChampionID = 1;
  seats[1].PUUID = "p-me";
  seats[2].ChampionID = 9999;
  auto floors = RebuildFloorSnapshot(seats);

  const auto m = NormalizeEogStatsBlockWithLocal(payload, " p-me ", 0, floors.get(), &champs, false);
  // The golden text is compact JSON plus one newline. A renamed, added or reordered field in the
  // payload's JSON fails here too, not just a changed value.
  EXPECT_EQ(dumpCompact(Json(m)) + "\n", testing::readFile(VT_TESTDATA_DIR "/eog_kiwi.golden.json"));
  EXPECT_EQ(dumpValue(payload), before);

  // All teams: team by team in the payload's order; the other team has no floors.
  const auto all = NormalizeEogStatsBlockWithLocal(payload, "p-me", 0, floors.get(), &champs, true);
  // The assert ends the test on a wrong count, since the indexed reads below would otherwise run
  // past the end of the vector.
  ASSERT_EQ(all.Players.size(), 4u);
  EXPECT_EQ(names(all), (std::vector<std::string>{"对手#1", "我#HN1", "路人甲", "玩家4#xyz"}));
  EXPECT_EQ(all.Players[0].Floor, 0);
  EXPECT_EQ(all.Players[0].Team10p, "blue");
  EXPECT_EQ(all.Players[1].Floor, 2);
  ASSERT_EQ(all.BannedAugmentsDetected.size(), 2u);
  EXPECT_EQ(all.BannedAugmentsDetected[0].AugmentID, 1310);
  EXPECT_EQ(all.MatchOutcome, "loss");
}

TEST(NormalizeEog, LocalTeamFromTheTeamsAndPlayers) {
  // Neither team is marked as the local one, so only a player's identity can settle it. The
  // fragment has no outer braces; the two calls that use it add them.
  const char* teams = R"("teams":[
      {"teamId":100,"players":[{"summonerName":"a","stats":{"WIN":1}}]},
      {"teamId":200,"players":[{"summonerName":"b","summonerId":"55","stats":{"LOSE":1}},{"summonerName":"c"}]}])";
  // The document holds the summoner id as the text "55" and the call passes the number 55; they
  // still match. That selects team 200, so b's LOSE flag gives the outcome and the side is red.
  const auto bySid = NormalizeEogStatsBlockWithLocal(json(std::string("{") + teams + "}"), "", 55, nullptr, nullptr, false);
  EXPECT_EQ(names(bySid), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(bySid.MatchOutcome, "loss");
  EXPECT_EQ(bySid.Players[0].Team10p, "red");

  // A player's own team id serves when its team has none.
  const auto own = NormalizeEogStatsBlockWithLocal(
      json(R"({"teams":[{"players":[{"summonerName":"x","isLocalPlayer":true,"teamId":200}]},
                         {"teamId":200,"players":[{"summonerName":"y"}]}]})"),
      "", 0, nullptr, nullptr, false);
  // x names team 200 as its own but is listed under a team without an id. The filter goes by the
  // team's id, so y is kept and the local player x is not.
  EXPECT_EQ(names(own), (std::vector<std::string>{"y"}));

  // Unknown local team: every team is read and every line may get a floor.
  const auto unknown = NormalizeEogStatsBlockWithLocal(json(std::string("{") + teams + "}"), "", 0, nullptr, nullptr, false);
  EXPECT_EQ(names(unknown), (std::vector<std::string>{"a", "b", "c"}));
  // b's LOSE flag does not count here, because no player is known to be the local one.
  EXPECT_EQ(unknown.MatchOutcome, "win");

  // isPlayerTeam ends its search even with a team id of 0; the player search
  // then finds the local player.
  const auto zero = NormalizeEogStatsBlockWithLocal(
      json(R"({"teams":[{"isPlayerTeam":true,"players":[{"summonerName":"z"}]},
                         {"teamId":200,"players":[{"summonerName":"me","puuid":"me"}]}]})"),
      "me", 0, nullptr, nullptr, false);
  // Had the local team stayed unknown, z would be in the list as well.
  EXPECT_EQ(names(zero), (std::vector<std::string>{"me"}));
}

// Taken together the rows give the ranking: an early surrender beats a custom game, a custom game
// beats isWinningTeam, a boolean isWinningTeam beats the WIN and LOSE statistics, and without a
// signal the result is "win".
TEST(NormalizeEog, OutcomePrecedence) {
  const struct {
    // Printed on failure, since all rows share one expectation and its line number would not tell
    // them apart.
    const char* what;
    const char* doc;
    const char* outcome;
  } cases[] = {
      {"no signal at all", R"({"teams":[{"teamId":100,"players":[{"puuid":"me"}]}]})", "win"},
      {"isWinningTeam false beats a WIN flag",
       R"({"localPlayer":{"teamId":100,"stats":{"WIN":1}},"teams":[{"teamId":100,"isWinningTeam":false,"players":[{"puuid":"me"}]}]})",
       "loss"},
      {"isWinningTeam true beats LOSE",
       R"({"localPlayer":{"teamId":100,"stats":{"LOSE":1}},"teams":[{"teamId":100,"isWinningTeam":true,"players":[{"puuid":"me"}]}]})",
       "win"},
      {"isWinningTeam as text is no signal",
       R"({"localPlayer":{"teamId":100},"teams":[{"teamId":100,"isWinningTeam":"false","players":[{"puuid":"me","stats":{"win":false}}]}]})",
       "loss"},
      {"player statistics", R"({"teams":[{"teamId":100,"players":[{"puuid":"me","stats":{"LOSE":"1"}}]}]})", "loss"},
      {"remake even in a custom game",
       R"({"gameType":"custom_game","gameEndedInEarlySurrender":true,"teams":[{"teamId":100,"players":[{"puuid":"me"}]}]})",
       "remake"},
      {"custom even when won",
       R"({"queueType":"CUSTOM_GAME","teams":[{"teamId":100,"isWinningTeam":true,"players":[{"puuid":"me","stats":{"WIN":1}}]}]})",
       "custom"},
  };
  // Each document has to contain the PUUID "me" in team 100; otherwise the row would test an
  // unknown local team instead of the ranking.
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeEogStatsBlockWithLocal(json(c.doc), "me", 0, nullptr, nullptr, false).MatchOutcome, c.outcome)
        << c.what;
  }
  const auto custom = NormalizeEogStatsBlockWithLocal(
      json(R"({"gameType":"CUSTOM_GAME","teams":[{"teamId":100,"players":[{"puuid":"me"}]},{"teamId":200,"players":[{"puuid":"x"}]}]})"),
      "me", 0, nullptr, nullptr, false);
  // The local team is 100 and allTeams is false, yet the player of team 200 is kept, because a
  // custom game lifts the team filter.
  EXPECT_EQ(custom.Players.size(), 2u);
  // The document has no queue id, so this name follows from the game type alone.
  EXPECT_EQ(custom.QueueName, "自定义内战");
}

TEST(NormalizeEog, StatisticsNamesAndQueue) {
  const auto m = NormalizeEogStatsBlockWithLocal(json(R"({"queueId":450,"gameDuration":"600","teams":[{"teamId":100,"players":[
      {"stats":{"TOTAL_DAMAGE_DEALT_TO_CHAMPIONS":0,"totalDamageDealtToChampions":12345,"kills":-3}},
      {"summonerName":"  ","riotIdGameName":"","stats":{"playerAugment2":8}},
      {},
      {"riotIdTagline":"xyz"},
      "junk", {"isBot":true}]}]})"),
                                                 "", 0, nullptr, nullptr, false);
  // The text entry and the bot are dropped. A blank summoner name and an empty Riot ID count as
  // missing, so the placeholder with the list position serves: the second entry becomes 玩家2. A
  // tagline without a game name is still appended, as in 玩家4#xyz.
  EXPECT_EQ(names(m), (std::vector<std::string>{"玩家1", "玩家2", "玩家3", "玩家4#xyz"}));
  // A 0 under the upper-case key does not end the search; the next spelling supplies 12345.
  EXPECT_EQ(m.Players[0].Damage, 12345);
  // Negative counts are raised to 0, here from -3.
  EXPECT_EQ(m.Players[0].Kills, 0);
  EXPECT_EQ(m.Players[1].Augments, (std::vector<std::int64_t>{8}));
  // Queue 450 alone is named 极地大乱斗, as the next case shows. The augment 8 of the second player is
  // what turns it into 海克斯大乱斗.
  EXPECT_EQ(m.QueueName, "海克斯大乱斗");
  EXPECT_EQ(m.GameDurationSec, 600);
  // A missing game id stays empty text and does not become "0".
  EXPECT_EQ(m.GameID, "");
  EXPECT_EQ(m.Source, "lcu");

  // The counterpart without augments: same queue id, other name.
  const auto plain = NormalizeEogStatsBlockWithLocal(json(R"({"queueId":450,"teams":[{"teamId":100,"players":[{}]}]})"),
                                                     "", 0, nullptr, nullptr, false);
  EXPECT_EQ(plain.QueueName, "极地大乱斗");

  // Nothing to read still gives the lists, never absent ones.
  const auto empty = NormalizeEogStatsBlockWithLocal(Value(), "", 0, nullptr, nullptr, false);
  // Comparing the whole text also fixes the key order and the defaults: a win, duration 0 and the
  // queue name used when no queue is given.
  EXPECT_EQ(dumpCompact(Json(empty)),
            R"({"source":"lcu","gameId":"","queueName":"极地大乱斗","gameDurationSec":0,"matchOutcome":"win",)"
            R"("players":[],"bannedAugmentsDetected":[]})");
}

TEST(ExtractAugmentsFromEog, EveryPlaceOnceInOrder) {
  const Value p = json(R"({"augments":[1025,7,"x",-2],"augmentPlatformIds":[7,9],"playerAugment3":12})");
  const Value s = json(R"({"PLAYER_AUGMENT_1":11,"augmentPlatformIds":[9,1025],"playerAugment2":0,"augment2":13})");
  // The player's lists come first and give 1025, 7 and 9; "x" and -2 are no ids. The numbered
  // slots of the statistics add 11 and 13, the slot with 0 is skipped, and the repeated 9 and 1025
  // add nothing. The player's own numbered slot comes last with 12.
  EXPECT_EQ(extractAugmentsFromEog(p, s), (std::vector<std::int64_t>{1025, 7, 9, 11, 13, 12}));
  EXPECT_TRUE(extractAugmentsFromEog(Value(), Value()).empty());
}

TEST(ResolveLocalizedChampionName, LookupThenPayloadThenPlaceholder) {
  ChampionLookup champs;
  EXPECT_EQ(resolveLocalizedChampionName(157, "Yasuo", &champs), "亚索");
  // The lookup does not know 9999, so the payload's name is used, with its outer blanks removed.
  EXPECT_EQ(resolveLocalizedChampionName(9999, " Newbie ", &champs), "Newbie");
  EXPECT_EQ(resolveLocalizedChampionName(9999, "", &champs), "英雄#9999");
  EXPECT_EQ(resolveLocalizedChampionName(157, "Yasuo", nullptr), "Yasuo");
  // The placeholder needs both a lookup and an id other than 0. This case lacks the first and the
  // next one the second, so both give empty text.
  EXPECT_EQ(resolveLocalizedChampionName(157, "", nullptr), "");
  EXPECT_EQ(resolveLocalizedChampionName(0, "", &champs), "");
}

TEST(SortPlayersByFloor, OnlyCompleteSmallTeams) {
  // Each line is named after its starting index, so the joined names show directly how the sort
  // moved them.
  const auto withFloors = [](std::vector<std::int64_t> floors) {
    std::vector<MatchIngestPlayer> out;
    for (std::size_t i = 0; i < floors.size(); ++i) {
      MatchIngestPlayer p;
      p.SummonerName = std::to_string(i);
      p.Floor = floors[i];
      out.push_back(p);
    }
    return out;
  };
  const auto order = [](const std::vector<MatchIngestPlayer>& v) {
    std::string s;
    for (const auto& p : v) s += p.SummonerName;
    return s;
  };
  auto four = withFloors({3, 1, 4, 2});
  sortPlayersByFloorIfComplete(four);
  EXPECT_EQ(order(four), "1302");
  // Floor 0 means none is known, and one such line is enough to leave the whole list untouched.
  auto gap = withFloors({3, 1, 0, 2});
  sortPlayersByFloorIfComplete(gap);
  EXPECT_EQ(order(gap), "0123");
  // Six lines are one above the limit, so they keep their order although each has a floor.
  auto six = withFloors({6, 5, 4, 3, 2, 1});
  sortPlayersByFloorIfComplete(six);
  EXPECT_EQ(order(six), "012345");
  auto ties = withFloors({2, 1, 2});
  sortPlayersByFloorIfComplete(ties);
  EXPECT_EQ(order(ties), "102");
  auto one = withFloors({5});
  sortPlayersByFloorIfComplete(one);
  EXPECT_EQ(order(one), "0");
}

TEST(NormalizeMatchDetail, ParticipantsIdentitiesAndStats) {
  // Names and PUUIDs stand in participantIdentities, apart from the statistics, and are joined by
  // participant id. The third participant has no id, and the identity with id 0 must not be given
  // to it.
  const Value game = json(R"({"gameId":"  9001 ","gameDuration":1500,"gameType":"MATCHED_GAME","queueId":450,
    "participantIdentities":[
      {"participantId":1,"player":{"puuid":"me","gameName":"我","tagLine":"HN1","profileIcon":7,"summonerId":42}},
      {"participantId":3,"player":{"summonerName":"旧名"}},
      {"participantId":0,"player":{"puuid":"ignored"}}],
    "participants":[
      {"participantId":1,"teamId":100,"championId":157,"stats":{"win":false,"totalDamageDealtToChampions":20000,
       "TOTAL_DAMAGE_DEALT_TO_CHAMPIONS":99,"playerAugment1":1025,"augment2":5},"playerAugment2":6},
      {"participantId":2,"teamId":100,"isBot":true},
      {"teamId":100,"championId":1,"totalDamageDealtToChampions":3000,"kills":2},
      {"participantId":4,"teamId":200,"championId":2,"stats":{"win":true}}]})");
  const auto m = NormalizeMatchDetail(game, "me", 0, nullptr, nullptr, false);
  EXPECT_EQ(m.GameID, "9001");
  EXPECT_EQ(m.GameDurationSec, 1500);
  EXPECT_EQ(m.MatchOutcome, "loss");
  // The identity with PUUID "me" points to participant 1 and so to team 100. Of that team's three
  // entries the bot is dropped.
  ASSERT_EQ(m.Players.size(), 2u);
  EXPECT_EQ(m.Players[0].SummonerName, "我#HN1");
  EXPECT_EQ(m.Players[0].PUUID, "me");
  EXPECT_EQ(m.Players[0].ProfileIconID, 7);
  // With a value under both spellings the camel-case key wins here: 20000, not 99.
  EXPECT_EQ(m.Players[0].Damage, 20000);
  // The two ids come from different places, the statistics and the participant itself. The key
  // augment2 is not read in this format, so 5 is absent, although extractAugmentsFromEog does
  // accept that key.
  EXPECT_EQ(m.Players[0].Augments, (std::vector<std::int64_t>{1025, 6}));
  // No participant id: the identity at its position (3), stats from its own keys.
  EXPECT_EQ(m.Players[1].SummonerName, "旧名");
  EXPECT_EQ(m.Players[1].Damage, 3000);
  EXPECT_EQ(m.Players[1].Kills, 2);
  // The hit is 1025; the augment 6 is not on the banned list.
  ASSERT_EQ(m.BannedAugmentsDetected.size(), 1u);
  EXPECT_EQ(m.QueueName, "海克斯大乱斗");

  const auto all = NormalizeMatchDetail(game, "me", 0, nullptr, nullptr, true);
  ASSERT_EQ(all.Players.size(), 3u);
  // Participant 4 has no identity, so its name is the placeholder with its number.
  EXPECT_EQ(all.Players[2].SummonerName, "玩家4");
  EXPECT_EQ(all.Players[2].Team10p, "red");

  // By summoner id from the identity.
  EXPECT_EQ(NormalizeMatchDetail(game, "", 42, nullptr, nullptr, false).Players.size(), 2u);
}

TEST(NormalizeMatchDetail, CustomGamesKeepOnlyRealAccounts) {
  const Value game = json(R"({"gameType":"CUSTOM_GAME","participants":[
      {"teamId":100,"puuid":"00000000-0000-0000-0000-000000000000"},
      {"teamId":200,"puuid":"00000000-0000-0000-0000-000000000000","summonerId":77,"summonerName":"有号"},
      {"teamId":200,"puuid":"p3","stats":{"win":true}}]})");
  const auto m = NormalizeMatchDetail(game, "p3", 0, nullptr, nullptr, false);
  // The first entry has neither a summoner id nor a name and is dropped; the second is kept with
  // its summoner id 77. The third is numbered by its place in the document, so it is 玩家3 although
  // it comes second in the result.
  EXPECT_EQ(names(m), (std::vector<std::string>{"有号", "玩家3"}));
  EXPECT_EQ(m.Players[0].PUUID, "");
  // The local player's win flag is set, but a custom game reports "custom" all the same.
  EXPECT_EQ(m.MatchOutcome, "custom");
  EXPECT_EQ(m.QueueName, "自定义内战");
}

// Builds one line for either side of a backfill. With the default empty list it is a line to be
// filled, or a source with nothing to give.
MatchIngestPlayer line(std::string name, std::string puuid, std::string team, std::int64_t champ,
                       std::vector<std::int64_t> augments = {}) {
  MatchIngestPlayer p;
  p.SummonerName = std::move(name);
  p.PUUID = std::move(puuid);
  p.Team10p = std::move(team);
  p.ChampionID = champ;
  p.Augments = std::move(augments);
  return p;
}

TEST(BackfillAugments, MatchingSteps) {
  MatchIngestPayload rec;
  rec.Players = {
      line("A", "pa", "blue", 1),            // PUUID hit without augments: nothing
      line("B", "", "blue", 2),              // two team+champion candidates, then the name
      line("C#T1", "", "", 3),               // exact Riot ID
      line("Dee", "", "red", 4),             // unique name
      line("E", "", "", 5),                  // the only line of its champion
      line("F", "", "", 6),                  // ambiguous name, champion shared: nothing
      line("G", "", "red", 7, {1310}),       // had its own
  };
  // Names differ in case or lack the tag on purpose of the steps: "b" must serve B, "c#t1" must
  // serve C#T1 and "dee#9" must serve Dee.
  const std::vector<MatchIngestPlayer> src = {
      line("A", "pa", "blue", 1),
      line("A2", "", "blue", 1, {100}),
      line("b", "", "blue", 2, {200}),
      line("x", "", "blue", 2, {201}),
      line("c#t1", "", "red", 3, {300}),
      line("dee#9", "", "red", 4, {400}),
      line("zz", "", "", 5, {1025}),
      line("f", "", "", 6, {600}),
      line("F", "", "", 6, {601}),
  };
  ASSERT_TRUE(backfillAugmentsFromPlayers(rec, src));
  // A PUUID match ends the search even when that source has no augments, so the 100 of A2, with
  // the same team and champion, is not taken.
  EXPECT_TRUE(rec.Players[0].Augments.empty());
  // Both b and x are blue with champion 2; the name, compared without regard to case, picks 200
  // over 201.
  EXPECT_EQ(rec.Players[1].Augments, (std::vector<std::int64_t>{200}));
  EXPECT_EQ(rec.Players[2].Augments, (std::vector<std::int64_t>{300}));
  EXPECT_EQ(rec.Players[3].Augments, (std::vector<std::int64_t>{400}));
  EXPECT_EQ(rec.Players[4].Augments, (std::vector<std::int64_t>{1025}));
  // "f" and "F" are the same name once case is ignored, and both have champion 6. With no way to
  // choose, the line stays empty rather than get another player's augments.
  EXPECT_TRUE(rec.Players[5].Augments.empty());
  EXPECT_EQ(rec.Players[6].Augments, (std::vector<std::int64_t>{1310}));
  // Hits of every line, the unchanged one included, in line order.
  ASSERT_EQ(rec.BannedAugmentsDetected.size(), 2u);
  EXPECT_EQ(rec.BannedAugmentsDetected[0].SummonerName, "E");
  EXPECT_EQ(rec.BannedAugmentsDetected[1].SummonerName, "G");
}

TEST(BackfillAugments, NothingToAddLeavesTheRecord) {
  MatchIngestPayload rec;
  rec.Players = {line("A", "pa", "blue", 1)};
  // This hit does not follow from the players, who have no augments. A recount would remove it, so
  // the equality check below also shows that no recount ran.
  rec.BannedAugmentsDetected = {{"old", "", 1025, "俯冲轰炸"}};
  const MatchIngestPayload before = rec;
  EXPECT_FALSE(backfillAugmentsFromPlayers(rec, {line("A", "pa", "blue", 1)}));
  // B has the same team and champion as A and carries augment 5, but A's PUUID already matched the
  // first source, which has none.
  EXPECT_FALSE(backfillAugmentsFromPlayers(rec, {line("A", "pa", "blue", 1), line("B", "pb", "blue", 1, {5})}));
  EXPECT_EQ(rec, before);
  MatchIngestPayload none;
  EXPECT_FALSE(backfillAugmentsFromPlayers(none, {line("A", "", "", 1, {5})}));
}

TEST(BackfillAugments, FromAnEndOfGameBlock) {
  const Value eog = json(R"({"gameId":123,"teams":[{"teamId":100,"players":[
      {"puuid":"pa","summonerName":"A","championId":1,"stats":{"PLAYER_AUGMENT_1":1025}}]}]})");
  MatchIngestPayload rec;
  // The payload holds its game id as the number 123 and the record as text, so the comparison
  // needs both in one form.
  rec.GameID = "999";
  rec.Players = {line("A", "pa", "blue", 1)};
  EXPECT_FALSE(BackfillAugmentsFromEog(rec, eog, nullptr));
  EXPECT_TRUE(rec.Players[0].Augments.empty());

  // The same record is used again with the matching id, so the different id was the sole reason
  // for the refusal above.
  rec.GameID = "123";
  EXPECT_TRUE(BackfillAugmentsFromEog(rec, eog, nullptr));
  EXPECT_EQ(rec.Players[0].Augments, (std::vector<std::int64_t>{1025}));
  ASSERT_EQ(rec.BannedAugmentsDetected.size(), 1u);

  // A payload without a game id, or with 0, is taken as the same game.
  for (const char* doc : {R"({"gameId":0,"teams":[{"teamId":100,"players":[{"puuid":"pa","augments":[7]}]}]})",
                          R"({"teams":[{"teamId":100,"players":[{"puuid":"pa","augments":[7]}]}]})"}) {
    // A fresh record for each document is needed: once the first had filled the line, the second
    // would find nothing to fill and return false.
    MatchIngestPayload r;
    r.GameID = "555";
    r.Players = {line("A", "pa", "blue", 1)};
    EXPECT_TRUE(BackfillAugmentsFromEog(r, json(doc), nullptr)) << doc;
  }
  MatchIngestPayload empty;
  // The game has augments to offer, but a record without players has no line to receive them.
  EXPECT_FALSE(BackfillAugmentsFromEog(empty, eog, nullptr));
  EXPECT_FALSE(BackfillAugmentsFromEog(rec, Value(), nullptr));
}

TEST(BackfillAugments, FromAMatchHistoryGame) {
  // The PUUID stands on the participant itself here; a document without participantIdentities is
  // still matched.
  const Value game = json(R"({"gameId":1,"participants":[
      {"participantId":1,"teamId":200,"championId":4,"puuid":"pd","stats":{"playerAugment1":2032}}]})");
  MatchIngestPayload rec;
  rec.GameID = "other id: not compared";
  rec.Players = {line("D", "pd", "red", 4)};
  EXPECT_TRUE(BackfillAugmentsFromMatchDetail(rec, game, nullptr));
  EXPECT_EQ(rec.Players[0].Augments, (std::vector<std::int64_t>{2032}));
  // No champion lookup was passed, so the augment's name does not depend on one.
  EXPECT_EQ(rec.BannedAugmentsDetected[0].CNName, "鲨鱼诱饵");
}

}  // namespace
}  // namespace vt::lcu
