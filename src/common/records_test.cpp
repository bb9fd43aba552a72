/*
 * Checks how the records are written as JSON and read back, and how the room server's answers are
 * decoded. Writing tests compare exact text, so a change in key order or in the omission of empty
 * values fails here; several then read the result back and compare whole records with their
 * defaulted equality. Reading tests feed in hand-written text to pin down what is accepted and
 * what is an error. The last test covers PUUID clean-up.
 */
#include "common/records.h"

#include <gtest/gtest.h>

#include <string>

#include "common/identity.h"
#include "common/json.h"
#include "common/text.h"

namespace vt {
namespace {

// Gives each field before the annotation a non-empty value, so none of those keys can drop out,
// and leaves DisplayName to Excluded at their defaults for a test to fill in.
MatchIngestPlayer gamePlayer() {
  MatchIngestPlayer p;
  p.SummonerName = "甲#KR1";
  p.PUUID = "puuid-a";
  p.ProfileIconID = 29;
  p.ChampionID = 157;
  p.ChampionName = "亚索";
  p.Floor = 3;
  p.Team10p = "blue";
  p.Damage = 31337;
  p.DamageTaken = 20000;
  p.Gold = 12000;
  p.Kills = 7;
  p.Deaths = 3;
  p.Assists = 11;
  p.Healing = 500;
  p.Pentakills = 1;
  p.Augments = {1025, 42};
  return p;
}

TEST(MatchIngestJson, FreshRecordLeavesTheAnnotationOut) {
  MatchIngestPayload m;
  m.Source = "lcu";
  m.GameID = "7012345678";
  m.QueueName = "海克斯大乱斗";
  m.GameDurationSec = 1234;
  m.MatchOutcome = "win";
  MatchIngestPlayer bare;
  bare.SummonerName = "乙";
  m.Players = {gamePlayer(), bare};
  // The bare player shows which keys vanish when empty: puuid, profileIconId, championId,
  // championName, floor and team10p go, while the damage, gold and score counts stay as 0 and
  // augments stays as []. The unset assistant fields vanish too, but the empty
  // bannedAugmentsDetected is kept.
  EXPECT_EQ(dumpCompact(Json(m)),
            R"({"source":"lcu","gameId":"7012345678","queueName":"海克斯大乱斗","gameDurationSec":1234,)"
            R"("matchOutcome":"win","players":[)"
            R"({"summonerName":"甲#KR1","puuid":"puuid-a","profileIconId":29,"championId":157,)"
            R"("championName":"亚索","floor":3,"team10p":"blue","damage":31337,"damageTaken":20000,)"
            R"("gold":12000,"kills":7,"deaths":3,"assists":11,"healing":500,"pentakills":1,)"
            R"("augments":[1025,42]},)"
            R"({"summonerName":"乙","damage":0,"damageTaken":0,"gold":0,"kills":0,"deaths":0,"assists":0,)"
            R"("healing":0,"pentakills":0,"augments":[]}],)"
            R"("bannedAugmentsDetected":[]})");
}

TEST(MatchIngestJson, AnnotatedRecordRoundTrips) {
  MatchIngestPayload m;
  m.Source = "lcu";
  m.GameID = "1";
  m.QueueName = "极地大乱斗";
  m.MatchOutcome = "custom";
  MatchIngestPlayer p = gamePlayer();
  p.DisplayName = "老甲";
  p.Group = "B";
  p.GroupMultiplier = 2;
  p.FactorPct = 125;
  p.Excluded = true;
  m.Players = {p};
  m.BannedAugmentsDetected = {{"甲#KR1", "puuid-a", 1025, "俯冲轰炸"}, {"丙", "", 2032, "鲨鱼诱饵"}};
  m.AssistantMode = "2+2+1";
  m.AssistantModeLabel = "212";
  m.WinnerLabels = {"B 组"};
  m.ForceRepush = true;
  m.AssistantVersion = "2.5.3";

  const Json j = Json(m);
  std::vector<std::string> keys;
  // The keys are collected in stored order, so the comparison checks order as well as presence.
  // gameDurationSec is expected although the record leaves it at 0.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "gameId", "queueName", "gameDurationSec", "matchOutcome",
                                            "players", "bannedAugmentsDetected", "assistantMode",
                                            "assistantModeLabel", "winnerLabels", "forceRepush",
                                            "assistantVersion"}));
  // This hit has an empty PUUID, so its puuid key is left out.
  EXPECT_EQ(j.at("bannedAugmentsDetected").at(1).dump(), R"({"summonerName":"丙","augmentId":2032,"cnName":"鲨鱼诱饵"})");
  EXPECT_EQ(Json::parse(dumpCompact(j)).get<MatchIngestPayload>(), m);
}

TEST(MatchIngestJson, ReadingIsStrictOnTypesAndLenientOnNull) {
  const auto read = [](const char* text) { return Json::parse(text).get<MatchIngestPayload>(); };
  // A null list reads as an empty one, and the unknown key is skipped together with its nested
  // object.
  MatchIngestPayload m = read(R"({"gameId":"9","players":null,"bannedAugmentsDetected":null,"extra":{"x":1},
                                   "winnerLabels":null})");
  EXPECT_EQ(m.GameID, "9");
  EXPECT_TRUE(m.Players.empty());
  EXPECT_TRUE(m.BannedAugmentsDetected.empty());
  // Nothing is converted to fit: 9 is not read as a string, 1.5 is not cut to 1, and a quoted 1025
  // is not an augment number. The two player cases show that the strictness reaches into nested
  // lists.
  EXPECT_THROW(read(R"({"gameId":9})"), JsonTypeError);
  EXPECT_THROW(read(R"({"players":[{"damage":1.5}]})"), JsonTypeError);
  EXPECT_THROW(read(R"({"players":[{"augments":["1025"]}]})"), JsonTypeError);
  EXPECT_THROW(read(R"({"forceRepush":"true"})"), JsonTypeError);
}

TEST(LiveTelemetryJson, WithdrawFrameHasNullLists) {
  LiveTelemetryPayload f;
  f.Phase = "None";
  f.Source = "lcu";
  EXPECT_EQ(dumpCompact(Json(f)),
            R"({"active":false,"phase":"None","source":"lcu","gameMode":"","mapName":"","gameTimeSec":0,)"
            R"("damageAvailable":false,"players":null,"recentEvents":null})");
  // Read back, the lists stay "never filled", not empty.
  EXPECT_EQ(Json(f).get<LiveTelemetryPayload>(), f);
}

TEST(LiveTelemetryJson, LiveFrameRoundTripsAndKeepsAKnownZeroDamage) {
  LiveTelemetryPlayer known;
  known.SummonerName = "甲";
  known.ChampionName = "亚索";
  known.Team10p = "red";
  known.Floor = 2;
  known.Level = 18;
  known.CS = 40;
  known.ItemGold = 9000;
  known.IsDead = true;
  known.RespawnTimerSec = 12.5;
  // Set to 0, the optional says the damage is known to be zero, so the key must be written; the
  // other player's unset optional must leave it out. A writer that tested for a non-zero value
  // would merge the two.
  known.DamageDealtToChampions = 0;
  LiveTelemetryPlayer unknown;
  unknown.SummonerName = "乙";
  unknown.RespawnTimerSec = 3;

  LiveTelemetryEvent e{"Multikill", 600, "甲", "", 5, "🔥 五杀！甲 (10:00)"};
  LiveTelemetryPayload f;
  f.Active = true;
  f.Phase = "InProgress";
  f.Source = "liveclient";
  f.GameMode = "KIWI";
  f.MapName = "嚎哭深渊 · 海克斯大乱斗";
  f.GameTimeSec = 605;
  f.IsDemo = true;
  f.DamageAvailable = true;
  f.ActivePlayerName = "甲";
  f.SenderName = "甲";
  f.UpdatedAt = "2026-12-19T21:05:09+08:00";
  f.AssistantVersion = "2.5.3";
  f.Players = std::vector<LiveTelemetryPlayer>{known, unknown};
  f.RecentEvents = std::vector<LiveTelemetryEvent>{};

  const Json j = Json(f);
  EXPECT_EQ(j.at("players").at(0).dump(),
            R"({"summonerName":"甲","championName":"亚索","team10p":"red","floor":2,"level":18,"kills":0,)"
            R"("deaths":0,"assists":0,"cs":40,"itemGold":9000,"isDead":true,"respawnTimerSec":12.5,)"
            R"("pentakills":0,"damageDealtToChampions":0})");
  EXPECT_FALSE(j.at("players").at(1).contains("damageDealtToChampions"));
  // The field is a double, yet a whole value is written as 3 rather than 3.0.
  EXPECT_EQ(j.at("players").at(1).at("respawnTimerSec").dump(), "3");
  EXPECT_EQ(j.at("recentEvents").dump(), "[]");
  // The raw string needs its x delimiter because the summary ends in a parenthesis followed by a
  // quote, which would close a plain raw literal early. The empty victimName is left out.
  EXPECT_EQ(Json(e).dump(),
            R"x({"eventName":"Multikill","eventTimeSec":600,"killerName":"甲","killStreak":5,)x"
            R"x("summary":"🔥 五杀！甲 (10:00)"})x");
  EXPECT_EQ(Json::parse(dumpCompact(j)).get<LiveTelemetryPayload>(), f);
}

TEST(AssistantSetupJson, ActiveSetupWritesAlwaysKeysAndLeavesEmptyOnesOut) {
  // Positional values follow the struct's declaration order: 29 is ProfileIconID, 1 is Floor, 2 is
  // Multiplier and 125 is FactorPct. If two fields of the same type traded places in the struct,
  // this would still compile with their values swapped.
  AssistantSetupPlayer host{"老甲", "甲", "KR1", 29, "A", "A 组", 1, 2, 125, true, false};
  AssistantSetupPlayer plain;
  plain.Name = "乙";
  plain.Multiplier = 1;
  plain.FactorPct = 100;
  AssistantSetupPlayer stranger;
  stranger.Name = "路人";
  stranger.GroupLabel = "路人（不计）";
  stranger.Multiplier = 1;
  stranger.FactorPct = 100;
  stranger.Excluded = true;
  AssistantSetupHook hook{"老甲", "乙", 100, 150, "1 : 1.5", true, true, true};
  AssistantSetupHook idle{"乙", "路人", 100, 100, "1 : 1", false, false, false};

  AssistantSetupPayload s;
  s.Active = true;
  s.Mode = "2+2+1";
  s.ModeLabel = "212";
  s.Formula = "组分 = 伤害和 × 倍数";
  s.GroupsLocked = false;
  s.FloorOrdered = true;
  s.RosterSource = "lcu";
  s.Players = std::vector<AssistantSetupPlayer>{host, plain, stranger};
  s.Hooks = {hook, idle};
  // The largest unsigned 64-bit value, 2^64 - 1. A detour through a signed integer or a double
  // would change it, so it guards the full range of Rev both ways.
  s.Rev = 18446744073709551615u;
  s.SenderName = "甲";
  s.UpdatedAt = "2026-12-19T21:05:09+08:00";
  s.AssistantVersion = "2.5.3";
  EXPECT_EQ(dumpCompact(Json(s)),
            R"({"active":true,"mode":"2+2+1","modeLabel":"212","formula":"组分 = 伤害和 × 倍数",)"
            R"("groupsLocked":false,"floorOrdered":true,"rosterSource":"lcu","players":[)"
            R"({"name":"老甲","gameName":"甲","tagLine":"KR1","profileIconId":29,"group":"A","groupLabel":"A 组",)"
            R"("floor":1,"multiplier":2,"factorPct":125,"isHost":true},)"
            R"({"name":"乙","multiplier":1,"factorPct":100},)"
            R"({"name":"路人","groupLabel":"路人（不计）","multiplier":1,"factorPct":100,"excluded":true}],)"
            R"("hooks":[{"playerA":"老甲","playerB":"乙","ratioA":100,"ratioB":150,"ratioLabel":"1 : 1.5",)"
            R"("usePersonalFactor":true,"singleRound":true,"active":true},)"
            R"({"playerA":"乙","playerB":"路人","ratioA":100,"ratioB":100,"ratioLabel":"1 : 1","active":false}],)"
            R"("rev":18446744073709551615,"senderName":"甲","updatedAt":"2026-12-19T21:05:09+08:00",)"
            R"("assistantVersion":"2.5.3"})");
  EXPECT_EQ(Json::parse(dumpCompact(Json(s))).get<AssistantSetupPayload>(), s);
}

TEST(AssistantSetupJson, InactiveSetupHasNullPlayersAndNoHooks) {
  AssistantSetupPayload s;
  s.Mode = "solo";
  s.ModeLabel = "各自为战";
  // False groupsLocked and zero rev are written, but false floorOrdered, empty formula and
  // rosterSource and the empty hooks list are not. Hooks is a plain vector, so a missing key reads
  // back as the same empty list; Players is optional, so null and [] must stay apart.
  EXPECT_EQ(dumpCompact(Json(s)),
            R"({"active":false,"mode":"solo","modeLabel":"各自为战","groupsLocked":false,"players":null,"rev":0})");
  EXPECT_EQ(Json(s).get<AssistantSetupPayload>(), s);
  // Filled but empty is a list, not null.
  s.Players = std::vector<AssistantSetupPlayer>{};
  EXPECT_EQ(Json(s).at("players").dump(), "[]");
  EXPECT_EQ(Json(s).get<AssistantSetupPayload>(), s);
}

TEST(RoomServerAnswers, WrittenWithEveryKey) {
  // Nothing is omitted here: empty strings, false and the nested object are written even for a
  // default record.
  EXPECT_EQ(dumpCompact(Json(RoomSummary{})), R"({"roomCode":"","hasPin":false,"status":"","room":{"name":""}})");
  EXPECT_EQ(dumpCompact(Json(RoomSummary{"ABC123", true, "open", {"周五车队"}})),
            R"({"roomCode":"ABC123","hasPin":true,"status":"open","room":{"name":"周五车队"}})");
  EXPECT_EQ(dumpCompact(Json(IngestResponse{true, {"ing-1"}})), R"({"duplicate":true,"ingest":{"id":"ing-1"}})");
}

TEST(RoomServerAnswers, AnUnreadableAnswerIsReportedInValidUtf8) {
  // The bodies hold stray continuation bytes, two bytes that cannot occur in UTF-8, and a
  // three-byte character cut after its second byte. An error message that quoted them raw would
  // itself be invalid UTF-8. Parsing fails before keys matter, so both decoders can share the
  // list.
  for (const char* bad : {"{\"hasPin\":tr\x8b\x9a\x82}", "\xff\xfe", "{\"duplicate\":\xe6\x88}"}) {
    auto room = decodeRoomSummary(bad);
    ASSERT_FALSE(room.has_value()) << bad;
    EXPECT_TRUE(text::isValidUtf8(room.error().message)) << room.error().message;
    auto ingest = decodeIngestResponse(bad);
    ASSERT_FALSE(ingest.has_value()) << bad;
    EXPECT_TRUE(text::isValidUtf8(ingest.error().message)) << ingest.error().message;
  }
}

TEST(RoomServerAnswers, ReadLenientlyByKeyInAnyCase) {
  auto s = decodeRoomSummary(R"({"ROOMCODE":"ABC123","HasPin":true,"extra":[1,2],"room":{"Name":"车队","x":1}})");
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(*s, (RoomSummary{"ABC123", true, "", {"车队"}}));

  // Null for a known key, or as the whole body below, counts as nothing given and leaves the zero
  // values.
  auto bare = decodeRoomSummary(R"({"hasPin":false,"status":null,"room":null})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->Room.Name, "");
  EXPECT_TRUE(decodeRoomSummary("null").has_value());

  // In turn: no text, markup, a wrong type for a flag, a string where the room object belongs, and
  // an array as the whole body.
  for (const char* bad : {"", "<html>", R"({"hasPin":"yes"})", R"({"room":"x"})", "[1]"}) {
    EXPECT_FALSE(decodeRoomSummary(bad).has_value()) << bad;
  }

  auto r = decodeIngestResponse(R"({"Duplicate":true,"ingest":{"ID":"ing-9"},"stored":1})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (IngestResponse{true, {"ing-9"}}));
  EXPECT_FALSE(decodeIngestResponse("").has_value());
  EXPECT_FALSE(decodeIngestResponse(R"({"duplicate":1})").has_value());
}

TEST(CleanPUUID, TrimsAndDropsThePlaceholder) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Trimming includes the ideographic space U+3000 and must come before the placeholder
  // comparison, or the third row would fail. The comparison is on the whole string: the last row
  // has one digit more and comes back unchanged. Letter case is kept.
  const Case cases[] = {
      {"", ""},
      {"00000000-0000-0000-0000-000000000000", ""},
      {" \t00000000-0000-0000-0000-000000000000\u3000", ""},
      {"  AbC-123 ", "AbC-123"},
      {"x", "x"},
      {"00000000-0000-0000-0000-0000000000001", "00000000-0000-0000-0000-0000000000001"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPUUID(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vt
