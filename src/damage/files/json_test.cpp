/*
 * Pins the JSON text of the damage records: which keys appear, in what order, when a list is null
 * or empty, and which values are refused on reading. Two builders make a filled-in round, which is
 * sent through text and back, checked for key order, and used as the target that a sparse object
 * is read over. The remaining tests build small records by hand and compare them with literal text
 * or with what is read back. Each test makes its own data, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "damage/types.h"

namespace vt::damage {
namespace {

SettledPlayer fullPlayer(std::string id, std::string name) {
  SettledPlayer p;
  p.PlayerID = std::move(id);
  // Built from p.PlayerID because id has been moved from by now. It keeps the players of one round
  // apart: "p1" gives "puuid-p1" and "Gamep1".
  p.PUUID = "puuid-" + p.PlayerID;
  p.Name = std::move(name);
  p.GameName = "Game" + p.PlayerID;
  p.ProfileIconID = 29;
  p.AvatarColor = "#D97757";
  p.TeamID = 100;
  p.Floor = 2;
  p.ChampionID = 157;
  p.ChampionName = "亚索";
  // The numbers agree with each other: factor 125 times multiplier 2 is 250 percent, and 31337 at
  // 250 percent is 78342.5, written as 78343. The tests here only carry them and do not recompute
  // them.
  p.RawDamage = 31337;
  p.PersonalFactor = 125;
  p.GroupMultiplier = 2;
  p.EffectivePct = 250;
  p.ScoredDamage = 78343;
  p.Kills = 7;
  p.Deaths = 3;
  p.Assists = 11;
  p.BannedAugments = {{"甲#KR1", "puuid-a", 1025, "俯冲轰炸"}};
  return p;
}

// Every field set to something other than its zero value, so a key left out
// of either direction shows up as a difference.
RoundResult fullRound() {
  RoundResult r;
  r.ID = "round_3_1700000000000000000_42";
  r.RoundNumber = 3;
  r.GameID = "7012345678";
  r.QueueName = "海克斯大乱斗";
  r.Mode = kMode221;
  r.PickedMode = kMode221;
  r.FormulaSummary = "212 · …";
  r.DurationSec = 1234;
  r.CreatedAt = "21:07";
  r.PlayedAtMs = 1700000000123;
  r.SessionDate = "2026-12-19";
  // Left at false, yet still covered, because this key is written whatever its value. Setting it
  // to true would bring in the null lists of a remake; RemakeWritesNullWinnersAndGroups covers
  // that form.
  r.IsRemake = false;
  r.RemakeReason = "never for a real round, set to pin the key";
  r.ScaleMaxPct = 66.7;
  r.TotalRawDamage = 100000;
  r.TotalScored = 123456;
  r.WinnerLabels = {"B 组"};

  SettledGroup g;
  g.ID = "B";
  g.Label = "B 组";
  g.Subtitle = "单人双倍";
  g.Multiplier = 2;
  g.Accent = true;
  g.IsWinner = true;
  g.RawDamage = 31337;
  g.ScoredDamage = 78343;
  g.RawSharePct = 33.3;
  // Whole and fractional doubles stand side by side in this group, so both ways of writing them go
  // through the round trip.
  g.ScoredSharePct = 100;
  g.RawBarPct = 49.9;
  g.ScoredBarPct = 0.1;
  g.Players = {fullPlayer("p1", "甲")};
  r.Groups = {g};

  // Filled along with the groups so that one round carries both lists. The nested player goes
  // through the same form as those in the groups.
  SettledSoloPlayer s;
  s.Rank = 1;
  s.IsWinner = true;
  s.IsLast = true;
  s.RawSharePct = 12.5;
  s.ScoredSharePct = 50;
  s.RawBarPct = 99.9;
  s.ScoredBarPct = 1.5;
  s.GapToFirst = 10;
  s.Player = fullPlayer("p2", "乙");
  r.SoloRanking = {s};

  r.OutsidePlayers = {fullPlayer("p3", "丙")};

  SettledHook h;
  h.HookID = "hook_1_2";
  h.PlayerAID = "p1";
  h.PlayerAName = "甲";
  h.PlayerBID = "p3";
  h.PlayerBName = "丙";
  h.RatioA = 100;
  h.RatioB = 150;
  h.RatioLabel = "1 : 1.5";
  h.UsePersonalFactor = true;
  h.SingleRound = true;
  // The scores follow from the inputs: 31337 at factor 125 and ratio 100 is 39171.25, kept as
  // 39171, and 20000 at factor 150 and ratio 150 is 45000, so p3 is the winner.
  h.RawA = 31337;
  h.RawB = 20000;
  h.FactorA = 125;
  h.FactorB = 150;
  h.ScoreA = 39171;
  h.ScoreB = 45000;
  h.WinnerID = "p3";
  h.WinnerName = "丙";
  h.FormulaText = "formula";
  h.RuleSummary = "rule";
  h.Note = "note";
  r.HookResults = {h};

  r.ExcludedNames = {"路人甲"};
  r.ExcludedPlayers = {fullPlayer("ing_1_x", "路人甲")};
  r.CrewSummary = "5 人车队";
  r.CrewSource = "lobby";
  // The second text is empty here and filled in fullPlayer's entry, so the record is seen in both
  // forms.
  r.BannedAugments = {{"甲#KR1", "", 2032, "鲨鱼诱饵"}};
  // A full and a sparse input side by side. In the sparse one, name, champion and the counts are
  // at their zero values and must come back so.
  r.RawInputs = {{"p1", {"p1", "甲", 157, "亚索", 31337, 7, 3, 11}},
                 {"p3", {"p3", "", 0, "", 20000, 0, 0, 0}}};
  r.ReportText = "report";
  r.Ledger = {{"main", "puuid:a", "甲", "puuid:b", "乙", 100, "主局 · C 组 输给 B 组"}};
  r.LedgerNote = "note";
  r.LedgerUnit = "分";

  Group layout;
  layout.ID = "OUT";
  layout.Label = "场外把挂位";
  layout.Subtitle = "不计 2+2 主局 · 可独立把挂";
  layout.Multiplier = 1;
  layout.OutsideMain = true;
  layout.PlayerIDs = {"p3"};
  // A table whose values are lists of groups, the deepest nesting in the round: player id, then
  // list, then group, then its player ids.
  r.LayoutsBeforeExclude = {{"p9", {layout}}};
  return r;
}

// Goes through text and not just through a Json value, so number formatting, escaping and parsing
// are tested along with the field tables.
TEST(RoundJson, FullRoundSurvivesARoundTripThroughText) {
  const RoundResult in = fullRound();
  const std::string text = dumpIndented(Json(in));
  auto parsed = parseJson(text);
  // Has to stop the test here, since the next line dereferences the parsed result.
  ASSERT_TRUE(parsed.has_value());
  const RoundResult out = parsed->get<RoundResult>();
  // Needs RoundResult's comparison to take in a field before a loss of that field can show here.
  EXPECT_EQ(out, in);
  // Written again, the text is the same byte for byte.
  EXPECT_EQ(dumpIndented(Json(out)), text);
}

// The order is part of the form, so adding or moving a round field means changing this list too.
// It works because fullRound leaves no key to be omitted. An object sorted by key would fail at
// once, with "bannedAugments" first.
TEST(RoundJson, FullRoundWritesKeysInFieldOrder) {
  const Json j = Json(fullRound());
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  const std::vector<std::string> want = {
      "id",           "roundNumber",    "gameId",          "queueName",      "mode",
      "pickedMode",   "formulaSummary", "durationSec",     "createdAt",      "playedAtMs",
      "sessionDate",  "isRemake",       "remakeReason",    "scaleMaxPct",    "totalRawDamage",
      "totalScored",  "winnerLabels",   "groups",          "soloRanking",    "outsidePlayers",
      "hookResults",  "excludedNames",  "excludedPlayers", "crewSummary",    "crewSource",
      "bannedAugments", "rawInputs",    "reportText",      "ledger",         "ledgerNote",
      "ledgerUnit",   "layoutsBeforeExclude"};
  EXPECT_EQ(keys, want);
}

// Shows which keys stay when their value is zero or empty: durationSec 0, isRemake false and the
// two empty lists remain, while gameId, pickedMode and playedAtMs are gone.
TEST(RoundJson, BareRoundWritesOnlyTheAlwaysKeys) {
  RoundResult r;
  r.ID = "round_1_5_1";
  r.RoundNumber = 1;
  r.QueueName = "极地大乱斗";
  r.Mode = kModeSolo;
  r.CreatedAt = "23:59";
  r.ReportText = "r";
  EXPECT_EQ(dumpCompact(Json(r)),
            R"({"id":"round_1_5_1","roundNumber":1,"queueName":"极地大乱斗","mode":"solo","durationSec":0,)"
            R"("createdAt":"23:59","isRemake":false,"scaleMaxPct":0,"totalRawDamage":0,"totalScored":0,)"
            R"("winnerLabels":[],"groups":[],"reportText":"r"})");
}

// The same empty lists that a played round writes as [] are written as null once IsRemake is set.
TEST(RoundJson, RemakeWritesNullWinnersAndGroups) {
  RoundResult r;
  r.ID = "round_2_5_2";
  r.RoundNumber = 2;
  r.QueueName = "海克斯大乱斗";
  r.Mode = kMode221;
  r.CreatedAt = "22:00";
  r.IsRemake = true;
  r.RemakeReason = "重开";
  r.ReportText = "本局重开";
  const Json j = Json(r);
  EXPECT_TRUE(j.at("winnerLabels").is_null());
  EXPECT_TRUE(j.at("groups").is_null());
  EXPECT_EQ(j.at("remakeReason"), "重开");
  // Null reads back as an empty list, so the remake equals the original even though its text
  // differs from a played round's.
  EXPECT_EQ(j.get<RoundResult>(), r);
}

TEST(RoundJson, DoublesAreWrittenWithoutATrailingFractionWhenWhole) {
  SettledGroup g;
  g.RawSharePct = 100;
  g.ScoredSharePct = 33.3;
  g.RawBarPct = 0;
  g.ScoredBarPct = 66.7;
  const std::string text = dumpCompact(Json(g));
  // The comma in the searched text pins the end of the number: "100.0," would not match "100,".
  EXPECT_NE(text.find(R"("rawSharePct":100,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("scoredSharePct":33.3,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("rawBarPct":0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("scoredBarPct":66.7,)"), std::string::npos) << text;
  // A whole number written as an integer still reads back into the double.
  EXPECT_EQ(Json::parse(text).get<SettledGroup>(), g);
}

// Some fields start at a value other than zero, and the expected texts pin those defaults as well:
// factor and both hook ratios 100, multiplier 1, both stakes 100.
TEST(RecordJson, MinimalRecordsWriteOnlyTheirAlwaysKeys) {
  struct Case {
    const char* name;
    Json got;
    const char* want;
  };
  ManualSettlePlayer msp;
  msp.PlayerID = "slot_1";
  // Zero damage is a real input, so its key must be written although the value is zero.
  msp.RawDamage = 0;
  Player p;
  p.ID = "slot_1";
  p.Name = "1号玩家";
  p.AvatarColor = "#D97757";
  Group g;
  g.ID = "A";
  g.Label = "A 组";
  SideHook h;
  h.ID = "hook_1_1";
  h.PlayerAID = "a";
  h.PlayerBID = "b";
  SettledPlayer sp;
  sp.PlayerID = "a";
  sp.Name = "甲";
  // The known crew entry shows the other extreme: all its keys are omitted when empty, so a fresh
  // one is just {}.
  const Case cases[] = {
      {"manual input", Json(msp), R"({"playerId":"slot_1","rawDamage":0})"},
      {"player", Json(p), R"({"id":"slot_1","name":"1号玩家","isHost":false,"factor":100,"avatarColor":"#D97757"})"},
      {"group", Json(g), R"({"id":"A","label":"A 组","multiplier":1,"accent":false,"playerIds":[]})"},
      {"hook", Json(h), R"({"id":"hook_1_1","playerAId":"a","playerBId":"b","ratioA":100,"ratioB":100,"active":false})"},
      {"known crew", Json(KnownCrewEntry{}), "{}"},
      {"settled player", Json(sp),
       R"({"playerId":"a","name":"甲","avatarColor":"","rawDamage":0,"personalFactor":100,"groupMultiplier":1,)"
       R"("effectivePct":0,"scoredDamage":0,"kills":0,"deaths":0,"assists":0})"},
      {"ledger line", Json(LedgerLine{"hook", "a", "甲", "b", "乙", 100, ""}),
       R"({"kind":"hook","fromKey":"a","fromName":"甲","toKey":"b","toName":"乙","amount":100})"},
      {"ledger rule", Json(LedgerRule{}), R"({"unit":"分","mainStake":100,"hookStake":100,"allPairsHook":false})"},
      {"overnight", Json(OvernightLedgerInfo{"2026-12-19", "昨日", 4, ""}),
       R"({"sessionDate":"2026-12-19","dateLabel":"昨日","roundCount":4})"},
      {"table switch", Json(TableSwitchInfo{2, "", {}, {}, "换桌了？", "sig"}),
       R"({"prevRounds":2,"reason":"换桌了？","signature":"sig"})"},
  };
  // The case name is added to the message, as the loop reports the same source line for each
  // failure.
  for (const Case& c : cases) EXPECT_EQ(dumpCompact(c.got), c.want) << c.name;
}

// Three states of one optional list: unset gives null, filled gives its records, set but empty
// gives [].
TEST(RecordJson, NightLedgerWritesNullTransfersOnlyWhenUnset) {
  NightLedger none;
  EXPECT_EQ(dumpCompact(Json(none)),
            R"({"rule":{"unit":"分","mainStake":100,"hookStake":100,"allPairsHook":false},)"
            R"("rounds":0,"balances":[],"transfers":null,"text":""})");
  NightLedger settled;
  settled.Transfers = std::vector<LedgerTransfer>{{"a", "甲", "b", "乙", 150}};
  EXPECT_EQ(Json(settled).at("transfers").dump(),
            R"([{"fromKey":"a","fromName":"甲","toKey":"b","toName":"乙","amount":150}])");
  // Set but empty must not fall back to null, or a settled night with nothing to pay would look
  // like one without transfers.
  settled.Transfers = std::vector<LedgerTransfer>{};
  EXPECT_EQ(Json(settled).at("transfers").dump(), "[]");
}

// Excluded player, excluded name and reason are unset and so must be missing from the text. The
// old factor was not set either, but shows its default of 100. A vote is never read back, so only
// the writing is checked.
TEST(RecordJson, VoteWritesItsBallots) {
  FactorVote v;
  v.ID = "vote_1_1";
  v.TargetPlayerID = "b";
  v.TargetName = "乙";
  v.ProposedFactor = 125;
  v.Voters = {{"a", "甲", true, "yes"}};
  v.TotalVoters = 1;
  v.Needed = 1;
  v.YesCount = 1;
  v.Status = "approved";
  v.CreatedAt = "21:05:09";
  EXPECT_EQ(dumpCompact(Json(v)),
            R"({"id":"vote_1_1","targetPlayerId":"b","targetName":"乙","targetIsHost":false,"oldFactor":100,)"
            R"("proposedFactor":125,"voters":[{"playerId":"a","name":"甲","isHost":true,"choice":"yes"}],)"
            R"("totalVoters":1,"needed":1,"yesCount":1,"noCount":0,"pendingCount":0,"status":"approved",)"
            R"("createdAt":"21:05:09"})");
}

// The inputs are listed out of order on purpose. By bytes, capitals come before small letters and
// "甲", whose UTF-8 bytes lie above ASCII, comes last; an order that ignored case could not tell
// "Alpha" from "alpha".
TEST(RoundJson, TablesAreWrittenInByteOrder) {
  RoundResult r;
  r.RawInputs = {{"zeta", {"zeta", "", 0, "", 1, 0, 0, 0}},
                 {"Alpha", {"Alpha", "", 0, "", 2, 0, 0, 0}},
                 {"甲", {"甲", "", 0, "", 3, 0, 0, 0}},
                 {"alpha", {"alpha", "", 0, "", 4, 0, 0, 0}}};
  const Json j = Json(r);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.at("rawInputs").items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "alpha", "zeta", "甲"}));
}

TEST(RoundJson, NullAndMissingListsReadAsEmpty) {
  const Json j = Json::parse(R"({"id":"r","winnerLabels":null,"groups":null,"rawInputs":null,
    "layoutsBeforeExclude":null,"hookResults":null,"mode":null})");
  // Starts from a full round, so an empty list below can only come from the null in the text and
  // not from a fresh record's default.
  RoundResult r = fullRound();
  // Called directly because get<RoundResult>() would build a new round and hide what reading does
  // to values already there.
  from_json(j, r);
  EXPECT_TRUE(r.WinnerLabels.empty());
  EXPECT_TRUE(r.Groups.empty());
  EXPECT_TRUE(r.RawInputs.empty());
  EXPECT_TRUE(r.LayoutsBeforeExclude.empty());
  EXPECT_TRUE(r.HookResults.empty());
  // A null text or a missing key leaves the field as it was.
  EXPECT_EQ(r.Mode, kMode221);
  EXPECT_EQ(r.ReportText, "report");

  // An unknown key is passed over, even with a list as its value.
  Group g = Json::parse(R"({"id":"A","playerIds":null,"unknownKey":[1,2]})").get<Group>();
  EXPECT_EQ(g.ID, "A");
  EXPECT_TRUE(g.PlayerIDs.empty());
}

TEST(RoundJson, WrongTypesAreRefused) {
  struct Case {
    const char* name;
    const char* text;
  };
  // Each text has one wrong value, at the top level or deep inside a list or table.
  // 18446744073709551615 is the largest unsigned 64-bit number: it parses, but does not fit a
  // signed one.
  const Case cases[] = {
      {"text for a number", R"({"roundNumber":"3"})"},
      {"fraction for an integer", R"({"totalScored":1.5})"},
      {"number for a text", R"({"id":7})"},
      {"number for a flag", R"({"isRemake":1})"},
      {"text for a double", R"({"scaleMaxPct":"66.7"})"},
      {"object for a list", R"({"groups":{}})"},
      {"list for a table", R"({"rawInputs":[]})"},
      {"integer beyond 64 bits", R"({"durationSec":18446744073709551615})"},
      {"nested wrong type", R"({"groups":[{"players":[{"rawDamage":"x"}]}]})"},
      {"nested table value", R"({"rawInputs":{"p1":{"kills":true}}})"},
      {"layout entry not a list", R"({"layoutsBeforeExclude":{"p1":{"id":"A"}}})"},
      {"banned augment id", R"({"bannedAugments":[{"augmentId":"1025"}]})"},
      {"round not an object", R"([])"},
  };
  for (const Case& c : cases) {
    // Parsed outside the check, so a mistake in the case's own text cannot pass for the expected
    // refusal.
    const Json j = Json::parse(c.text);
    EXPECT_THROW((void)j.get<RoundResult>(), JsonTypeError) << c.name;
  }
}

TEST(RosterJson, PlayersAndHooksRoundTrip) {
  Player p;
  p.ID = "puuid-1";
  p.PUUID = "puuid-1";
  p.SummonerID = 4001;
  p.Name = "老王";
  p.GameName = "Wang";
  p.CustomName = "老王";
  p.TagLine = "KR1";
  p.ProfileIconID = 7;
  p.ChampionID = 1;
  p.ChampionName = "安妮";
  p.IsHost = true;
  p.Excluded = true;
  p.TeamID = 200;
  p.Floor = 5;
  // Differs from the default of 100, so a factor lost on the way would come back as 100 and fail
  // the comparison.
  p.Factor = 150;
  p.AvatarColor = "#5BB98C";
  EXPECT_EQ(Json::parse(Json(p).dump()).get<Player>(), p);

  // Given by position: id, both players, both ratios, three flags and the last text. The ratios
  // are unequal, so swapping them would show.
  SideHook h{"hook_1_2", "a", "b", 90, 1000, true, true, true, "单挑"};
  EXPECT_EQ(Json::parse(Json(h).dump()).get<SideHook>(), h);

  KnownCrewEntry k{"puuid-1", "老王", "2025-03-07 21:05", "lobby"};
  EXPECT_EQ(Json::parse(Json(k).dump()).get<KnownCrewEntry>(), k);

  // A main stake of 0 is the telling value: were its key omitted as empty, reading would leave the
  // default of 100 in place.
  LedgerRule rule{"元", 0, 250, true};
  EXPECT_EQ(Json::parse(Json(rule).dump()).get<LedgerRule>(), rule);
}

}  // namespace
}  // namespace vt::damage
