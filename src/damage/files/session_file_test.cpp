/*
 * These tests pin how a night goes to disk and comes back. One group checks the bytes themselves,
 * against a golden file and a dump of the whole tree; the rest drive an Engine over files in a
 * temporary folder. The Engine loads while it is constructed, or in SwitchAccountStorage, so a
 * test writes its input and sets file times first and inspects snapshots, memories and marks
 * afterwards. Saving follows a change such as SetLedgerRule, and LastPersistError tells how it
 * went. Tests about dates fix the time zone before they compute a time.
 */
#include "damage/files/session_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json.h"
#include "damage/files/remarks_file.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/roster/identity.h"
#include "damage/night/ledger.h"
#include "damage_support/test_support.h"
#include "platform/localtime.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;

// The first id belongs to the account that sits in the roster; the second appears just as a key in
// the remark memory, standing for an account that nobody at the table has.
constexpr const char* kPUUIDA = "6f1c2a4e-8b3d-4c9e-a1f0-2d7e5b9c8a31";
constexpr const char* kPUUIDB = "0b9e7d5c-3a1f-4e2d-9c8b-7a6f5e4d3c21";

// A workspace folder: the session file and the shared remarks file beside it.
class Workspace : public TempDir {
 public:
  // Both return a path and create nothing, so a test decides by writing or not writing whether the
  // Engine finds the file.
  std::string session() const { return file("damage_session.json"); }
  std::string remarks() const { return file("remarks.json"); }
};

// The fields are read as local time, so a caller that expects a certain date or file name must
// have its ScopedTZ in place before calling this.
TimePoint localTime(int y, int mo, int d, int h, int mi, int s = 0) {
  return vt::platform::fromLocal({.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s});
}

// The time is cut to whole seconds before it is set. The ASSERT needs a void function and leaves
// just this helper, so a failure here is reported but the calling test goes on.
void setModTime(const std::string& path, TimePoint t) {
  std::error_code ec;
  fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::floor<std::chrono::seconds>(t)), ec);
  ASSERT_FALSE(ec) << ec.message();
}

// The order of the players is kept, so comparing the result checks seating order as well as
// membership.
std::vector<std::string> idsOf(const std::vector<Player>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.ID);
  return out;
}

// ---- a night that uses every persisted field ----------------------------------

SettledPlayer settled(const Player& p, std::int64_t raw, std::int64_t multiplier) {
  SettledPlayer s;
  s.PlayerID = p.ID;
  s.PUUID = p.PUUID;
  s.Name = p.Name;
  // A player typed in by hand has no game name and falls back to the shown one: Carol stays
  // "Carol", while the host is shown as "老王" but settles with "WangGe".
  s.GameName = p.GameName.empty() ? p.Name : p.GameName;
  s.ProfileIconID = p.ProfileIconID;
  s.AvatarColor = p.AvatarColor;
  s.TeamID = p.TeamID;
  s.Floor = p.Floor;
  s.ChampionID = p.ChampionID;
  s.ChampionName = p.ChampionName;
  s.RawDamage = raw;
  s.PersonalFactor = p.Factor;
  s.GroupMultiplier = multiplier;
  // Factors are whole percentages, so 150 with a multiplier of 1 gives 150, meaning one and a half
  // times the raw damage.
  s.EffectivePct = p.Factor * multiplier;
  // Multiplying before dividing keeps integer rounding to a single step at the end: 30000 * 150 *
  // 1 / 100 = 45000. Dividing the factor first would turn 150 / 100 into 1 and lose the half.
  s.ScoredDamage = raw * p.Factor * multiplier / 100;
  // Three different values, so two of these fields swapped in the reader or the writer would show.
  s.Kills = 7;
  s.Deaths = 3;
  s.Assists = 12;
  return s;
}

// The two signatures are handed to saveNightAsIs beside the night rather than set in filledNight,
// and are read back through marks().
constexpr const char* kLobbySig = "lobby-sig-1";
constexpr const char* kTableSwitchSig = "2|name:carol,puuid:6f1c2a4e";

// A night made by hand so that every key of the file is written: players
// with and without accounts, an outsider, the outside seat of "2+2", hooks,
// all four memories, a settled round and a remake.
NightState filledNight() {
  NightState n;
  n.mode = MatchMode::k22;
  n.rosterSource = "manual";
  n.groupsLocked = true;

  // The id equals the PUUID, and the account also has a summoner id and a name with a tag. That is
  // why this one player's remark ends up under four shared keys in the remarks file: gtag, id,
  // puuid and sid.
  Player wang{.ID = kPUUIDA,
              .PUUID = kPUUIDA,
              .SummonerID = 1001,
              .Name = "老王",
              .GameName = "WangGe",
              .CustomName = "老王",
              .TagLine = "KR1",
              .ProfileIconID = 29,
              .ChampionID = 103,
              .ChampionName = "阿狸",
              .IsHost = true,
              .TeamID = 100,
              .Floor = 1,
              .Factor = 150,
              .AvatarColor = "#D97757"};
  // An account known by its summoner id, with no PUUID and no remark, so the loop below remembers
  // a factor for it but no alias.
  Player bob{.ID = "sid_2002", .SummonerID = 2002, .Name = "Bob", .GameName = "Bob", .TagLine = "EUW",
             .TeamID = 100, .Floor = 2, .AvatarColor = "#5BB98C"};
  // Carol has no account at all, and the ledger line further down therefore names her by the bare
  // key "name:carol".
  Player carol{.ID = "manual_3_carol", .Name = "Carol", .TeamID = 200, .Floor = 3, .Factor = 120,
               .AvatarColor = "#6B9BD2"};
  // 500 is the highest factor a load accepts. A larger one would come back clamped and the
  // comparison after the restart would fail.
  Player dave{.ID = "custom_1_2_dave", .Name = "Dave", .TeamID = 200, .Floor = 4, .Factor = 500,
              .AvatarColor = "#C99A4E"};
  Player seat{.ID = "slot_5", .Name = "5号玩家", .AvatarColor = "#A97BD6"};
  // Eve is excluded and sits in none of the groups. The reload must still accept the groups and
  // their lock, so an excluded player does not count as one left out.
  Player eve{.ID = "lcu_6_eve", .Name = "Eve", .GameName = "Eve", .Excluded = true, .AvatarColor = "#D46E8A"};
  // The order matters: the reloaded players are compared with this list element by element.
  n.players = {wang, bob, carol, dave, seat, eve};

  n.groups = {
      Group{.ID = "A", .Label = "A 组", .Subtitle = "2 人小队", .PlayerIDs = {wang.ID, bob.ID}},
      Group{.ID = "B", .Label = "B 组", .Subtitle = "2 人小队", .PlayerIDs = {carol.ID, dave.ID}},
      Group{.ID = "OUT", .Label = "场外把挂位", .Subtitle = "不计 2+2 主局 · 可独立把挂", .OutsideMain = true,
            .PlayerIDs = {seat.ID}},
  };
  // The second hook uses 1000 and 10, the two ends of the ratio range, so the clamping done by a
  // load must leave both alone.
  n.hooks = {
      SideHook{.ID = "hook_1_1", .PlayerAID = wang.ID, .PlayerBID = bob.ID, .RatioA = 100, .RatioB = 150,
               .UsePersonalFactor = true, .Active = true, .Note = "赌一把"},
      SideHook{.ID = "hook_1_2", .PlayerAID = carol.ID, .PlayerBID = seat.ID, .RatioA = 1000, .RatioB = 10,
               .SingleRound = true},
  };

  // A load remembers the factors of its roster by itself. Filling the memories from the same
  // players here makes them already hold those entries, so they can be compared for equality after
  // the restart.
  for (const Player& p : n.players) {
    rememberFactor(n, p);
    if (!p.CustomName.empty()) rememberAlias(n, p);
    if (p.Excluded) rememberExcluded(n, p);
  }
  // The ghost entries belong to nobody in the roster and must survive all the same. The two extra
  // aliases part ways on saving: the bare name stays in the session file, the PUUID key goes to
  // the remarks file.
  n.factorMemory["name:ghost"] = 220;
  n.aliasMemory["name:ghost"] = "鬼";
  n.aliasMemory[std::string("puuid:") + kPUUIDB] = "别人";
  n.excludedMemory["gname:ghost"] = true;
  // One crew member is keyed by game name and has no PUUID, the other is keyed by PUUID and
  // carries it, so both shapes of an entry are written.
  n.knownCrew["gname:bob"] = KnownCrewEntry{.Name = "Bob", .ConfirmedAt = "2026-12-19 20:58", .Source = "lobby"};
  n.knownCrew[std::string("puuid:") + kPUUIDA] =
      KnownCrewEntry{.PUUID = kPUUIDA, .Name = "WangGe", .ConfirmedAt = "2026-12-19 20:58", .Source = "manual"};

  RoundResult r1;
  r1.ID = "round_1_1766148300000000000_7";
  r1.RoundNumber = 1;
  r1.GameID = "7001";
  r1.QueueName = "极地大乱斗";
  r1.Mode = "2+2";
  r1.PickedMode = "2+2";
  r1.FormulaSummary = "2+2 对决 · A组(2人求和) vs B组(2人求和)";
  r1.DurationSec = 1260;
  r1.CreatedAt = "21:05";
  r1.PlayedAtMs = 1766148300000;
  r1.SessionDate = "2026-12-19";
  // The bar widths below are shares measured against this scale: a share of 50 gives 50 / 62.5 =
  // 80 percent, and 45.9 gives about 73.4.
  r1.ScaleMaxPct = 62.5;
  r1.TotalRawDamage = 100000;
  // The sum of the two groups' scores, 60000 + 51000. Group A's scored share follows from it:
  // 60000 / 111000 is 54.1 percent after rounding.
  r1.TotalScored = 111000;
  r1.WinnerLabels = {"A 组"};
  SettledGroup ga{.ID = "A", .Label = "A 组", .Subtitle = "2 人小队", .IsWinner = true, .RawDamage = 50000,
                  .ScoredDamage = 60000, .RawSharePct = 50, .ScoredSharePct = 54.1, .RawBarPct = 80,
                  .ScoredBarPct = 86.5, .Players = {settled(wang, 30000, 1), settled(bob, 15000, 1)}};
  SettledGroup gb{.ID = "B", .Label = "B 组", .Subtitle = "2 人小队", .RawDamage = 50000, .ScoredDamage = 51000,
                  .RawSharePct = 50, .ScoredSharePct = 45.9, .RawBarPct = 80, .ScoredBarPct = 73.4,
                  .Players = {settled(carol, 30000, 1), settled(dave, 5000, 1)}};
  r1.Groups = {ga, gb};
  // The outside seat is stored apart from the groups, and its 12000 is not part of the raw total
  // of 100000, which is 50000 from either group.
  r1.OutsidePlayers = {settled(seat, 12000, 1)};
  // Personal factor and ratio both enter the score. Side A has 30000 × 1.5 × 1 = 45000 and side B
  // has 15000 × 1 × 1.5 = 22500, so A wins; the formula text repeats the same figures.
  r1.HookResults = {SettledHook{.HookID = "hook_1_1", .PlayerAID = wang.ID, .PlayerAName = "老王",
                                .PlayerBID = bob.ID, .PlayerBName = "Bob", .RatioA = 100, .RatioB = 150,
                                .RatioLabel = "1 : 1.5", .UsePersonalFactor = true, .RawA = 30000,
                                .RawB = 15000, .FactorA = 150, .FactorB = 100, .ScoreA = 45000,
                                .ScoreB = 22500, .WinnerID = wang.ID, .WinnerName = "老王",
                                .FormulaText = "老王 30,000 × 1.5 = 45,000 vs Bob 15,000 × 1.5 = 22,500",
                                .RuleSummary = "老王 vs Bob · 1 : 1.5", .Note = "赌一把"}};
  r1.ExcludedNames = {"Eve"};
  r1.ExcludedPlayers = {settled(eve, 8000, 1)};
  r1.CrewSummary = "车队 5 人";
  r1.CrewSource = "lobby";
  r1.BannedAugments = {
      BannedAugmentHit{.SummonerName = "WangGe", .PUUID = kPUUIDA, .AugmentID = 1025, .CNName = "禁用强化"}};
  // The inputs are keyed by player id. Dave has no entry, so a round with inputs for just some of
  // its players is covered too.
  r1.RawInputs = {
      {bob.ID, ManualSettlePlayer{.PlayerID = bob.ID, .Name = "Bob", .RawDamage = 15000}},
      {wang.ID, ManualSettlePlayer{.PlayerID = wang.ID, .Name = "老王", .ChampionID = 103,
                                   .ChampionName = "阿狸", .RawDamage = 30000, .Kills = 7, .Deaths = 3,
                                   .Assists = 12}},
      {carol.ID, ManualSettlePlayer{.PlayerID = carol.ID, .Name = "Carol", .RawDamage = 30000}},
  };
  // The line break inside the report has to be escaped in the file and come back as a line break.
  r1.ReportText = "第 1 局 · 2+2\nA 组 胜";
  // The lines name people by three kinds of key, name, puuid and id. They are checked as stored
  // against the decoded file, but not after a reload, where withoutDerived removes them.
  r1.Ledger = {
      LedgerLine{.Kind = "main", .FromKey = "name:carol", .FromName = "Carol", .ToKey = "puuid:" + wang.PUUID,
                 .ToName = "老王", .Amount = 200, .Note = "主局 · B 组 输给 A 组"},
      LedgerLine{.Kind = "hook", .FromKey = "id:sid_2002", .FromName = "Bob", .ToKey = "name:老王",
                 .ToName = "老王", .Amount = 50, .Note = "单挑"},
  };
  r1.LedgerUnit = "元";
  // Keyed by the player who was excluded, and holding the groups as they were with Eve still in A.
  // It is a list of groups nested in a map, the deepest structure in this round besides the
  // settled groups.
  r1.LayoutsBeforeExclude = {
      {eve.ID, {Group{.ID = "A", .Label = "A 组", .PlayerIDs = {wang.ID, eve.ID}},
                Group{.ID = "B", .Label = "B 组", .PlayerIDs = {carol.ID, dave.ID}}}},
  };

  // A remake has no groups, hooks, inputs or ledger lines, so this round shows how the empty
  // fields of a round are written and read.
  RoundResult r2;
  r2.ID = "round_2_1766150400000000000_9";
  r2.RoundNumber = 2;
  r2.GameID = "7002";
  r2.QueueName = "极地大乱斗";
  r2.Mode = "2+2";
  r2.DurationSec = 150;
  r2.CreatedAt = "21:40";
  r2.SessionDate = "2026-12-19";
  r2.IsRemake = true;
  r2.RemakeReason = "开局重开";
  r2.ReportText = "第 2 局重开，不计分";
  n.history = {r1, r2};
  n.activeRoundID = r1.ID;  // the reload must select the latest instead

  n.sessionDate = "2026-12-19";
  n.lastRoundAt = "21:40";
  // A day earlier than the session date, so that mixing up the two date fields would show.
  n.overnightDismissedDate = "2026-12-18";
  // All values lie within what a load accepts, a short unit and stakes from 0 to 10,000,000, so
  // normalizing the rule must change nothing.
  n.ledgerRule = LedgerRule{.Unit = "元", .MainStake = 200, .HookStake = 50, .AllPairsHook = true};
  return n;
}

// The load rebuilds each round's ledger lines and report under the current
// rule; the rest of a round comes back as stored.
std::vector<RoundResult> withoutDerived(std::vector<RoundResult> rounds) {
  // The list is taken by value, so the caller's rounds stay whole. Both sides of a comparison go
  // through here, which leaves every other field of a round under test.
  for (auto& r : rounds) {
    r.Ledger.clear();
    r.LedgerNote.clear();
    r.LedgerUnit.clear();
    r.ReportText.clear();
  }
  return rounds;
}

TEST(SessionFile, EveryPersistedFieldSurvivesARestart) {
  Workspace dir;
  Engine before("acct", dir.session(), dir.remarks(), false);
  const NightState night = filledNight();
  // The night is stored as it stands, without playing it through the Engine, so the bytes depend
  // on the values in filledNight.
  saveNightAsIs(before, night, kLobbySig, kTableSwitchSig);
  EXPECT_FALSE(before.LastPersistError());
  const std::string bytes = readFile(dir.session());

  // The golden file is also the starting point of KeptRoundTextsGiveTheSameBytes, which needs at
  // least two rounds in it. A change to filledNight or to the file's format therefore touches both
  // tests.
  expectGolden("damage_session.golden.json", bytes);
  EXPECT_NE(bytes.back(), '\n');
  // Masking with perms::all drops the special bits; what remains must be exactly read and write
  // for the owner, with nothing for group or others.
  EXPECT_EQ(fs::status(dir.session()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Reading and writing are exact mirrors, derived fields included.
  auto decoded = decodeSessionFile(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(encodeSessionFile(*decoded), bytes);
  EXPECT_EQ(decoded->History, freshSnapshot(before).History.toVector());

  // Account remarks went to remarks.json, and only there.
  SharedRemarksRead shared = ReadSharedRemarksFile(dir.remarks());
  ASSERT_FALSE(shared.error);
  // Every key that names a game account (its PUUID, summoner id, name and
  // tag, or a player id that is a PUUID) is shared; a bare name is not.
  const RemarksTable wantShared = {
      {"gtag:wangge#kr1", "老王"},
      {std::string("id:") + kPUUIDA, "老王"},
      {std::string("puuid:") + kPUUIDB, "别人"},
      {std::string("puuid:") + kPUUIDA, "老王"},
      {"sid:1001", "老王"},
  };
  EXPECT_EQ(shared.remarks, wantShared);
  // Of the aliases in memory just the bare name is left in the session file. The others were split
  // off on saving and appear in wantShared above.
  EXPECT_EQ(decoded->AliasMemory, (std::map<std::string, std::string>{{"name:ghost", "鬼"}}));

  // A second Engine on the same two files plays the part of the restarted program. It must rebuild
  // everything from disk, since it shares nothing else with the first one.
  Engine after("acct", dir.session(), dir.remarks(), false);
  // Loading counts as revision 1 and raises no change notice, so a listener is not woken for a
  // state that it has yet to read for the first time.
  EXPECT_EQ(after.Rev(), 1u);
  EXPECT_FALSE(after.Changes().pending());
  EXPECT_FALSE(after.LastPersistError());
  const StateSnapshot shown = freshSnapshot(after);
  const Memories remembered = memories(after);
  const NightMarks marked = marks(after);
  EXPECT_EQ(shown.Mode, modeText(night.mode));
  EXPECT_EQ(shown.RosterSource, night.rosterSource);
  EXPECT_EQ(shown.GroupsLocked, night.groupsLocked);
  EXPECT_EQ(shown.Players, night.players);
  EXPECT_EQ(shown.Groups, night.groups);
  EXPECT_EQ(shown.Hooks, night.hooks);
  // The shared remarks came back from remarks.json.
  EXPECT_EQ(remembered.factors, night.factorMemory);
  EXPECT_EQ(remembered.remarks, night.aliasMemory);
  EXPECT_EQ(remembered.excluded, night.excludedMemory);
  EXPECT_EQ(remembered.knownCrew, night.knownCrew);
  EXPECT_EQ(withoutDerived(shown.History.toVector()), withoutDerived(night.history.toVector()));
  EXPECT_EQ(shown.ActiveRoundID, "round_2_1766150400000000000_9");
  EXPECT_EQ(marked.lobbySig, kLobbySig);
  EXPECT_EQ(marked.sessionDate, night.sessionDate);
  EXPECT_EQ(marked.lastRoundAt, night.lastRoundAt);
  EXPECT_EQ(marked.overnightDismissedDate, night.overnightDismissedDate);
  EXPECT_EQ(marked.tableSwitchDismissedSig, kTableSwitchSig);
  EXPECT_EQ(shown.LedgerRule, night.ledgerRule);
  // The roster source is "manual", so no lobby has to confirm it. The demo flag is not stored, and
  // a load starts with it off.
  EXPECT_FALSE(after.IsLCURosterUnconfirmed());
  EXPECT_FALSE(shown.IsDemo);
}

// ---- forgiving load -------------------------------------------------------------

constexpr const char* kFivePlayers = R"([
  {"id":"a","name":"A","isHost":true,"factor":100,"avatarColor":"#D97757"},
  {"id":"b","name":"B","isHost":false,"factor":100,"avatarColor":"#5BB98C"},
  {"id":"c","name":"C","isHost":false,"factor":100,"avatarColor":"#6B9BD2"},
  {"id":"d","name":"D","isHost":false,"factor":100,"avatarColor":"#C99A4E"},
  {"id":"e","name":"E","isHost":false,"factor":100,"avatarColor":"#A97BD6"}])";

// The text in rest follows directly after the player list, so it must be empty or begin with a
// comma: ,"mode":"solo" gives {"players":[...],"mode":"solo"}. It is inserted as an argument, so
// its own braces are not doubled.
std::string withPlayers(const char* rest) {
  return fmt::format(R"({{"players":{}{}}})", kFivePlayers, rest);
}

// Reduces groups to their member ids, in order and with empty groups kept, so labels and
// multipliers do not matter to a comparison.
std::vector<std::vector<std::string>> layout(const std::vector<Group>& groups) {
  std::vector<std::vector<std::string>> out;
  for (const auto& g : groups) out.push_back(g.PlayerIDs);
  return out;
}

// The file is written field by field, the rounds from kept texts: the bytes
// are those of the whole root dumped as one tree, through changes, removals,
// additions, emptied lists and strings that look like the file's own
// structure.
TEST(SessionFile, KeptRoundTextsGiveTheSameBytes) {
  auto golden = decodeSessionFile(readFile(std::filesystem::path(VT_TESTDATA_DIR) / "damage_session.golden.json"));
  ASSERT_TRUE(golden) << golden.error().message;
  // The steps below edit round 0 and copy round 1, so both must exist before going on.
  ASSERT_GE(golden->History.size(), 2u);
  persistedSession s = *golden;
  RoundList rounds(s.History);
  // One store of texts serves all the steps. With a fresh one for each step no kept text would
  // ever be reused, and the reuse is what this test is about.
  RoundTexts texts;
  auto expectSame = [&](const char* step) {
    SCOPED_TRACE(step);
    // The rounds live in the RoundList; copying them back into the session first makes the tree
    // and both encoders describe the same night.
    s.History = rounds.toVector();
    const std::string tree = dumpIndented(Json(s));
    EXPECT_EQ(encodeSessionFile(s, rounds, texts), tree);
    EXPECT_EQ(encodeSessionFile(s), tree);
  };
  expectSame("first encoding");
  // The second pass over unchanged records is the one where every round can come from its kept
  // text.
  expectSame("nothing changed");
  // Editing must lead to a new text for this round while the other one may keep its own. A stale
  // text would show up as a difference from the tree.
  rounds.edit(0, [](RoundResult& r) { r.ReportText = "改过的报告\n第二行"; });
  expectSame("a round changed");
  RoundResult odd = rounds[1];
  odd.ID = "round_odd";
  // The escape ends after 01 because h is not a hexadecimal digit, so the string is a control
  // character, the word history and the control character again.
  odd.GameID = "\x01history\x01";
  // This value imitates an indented history key, with a real line break, real quotes and a
  // backslash sequence spelled out. Each has to be escaped, and an encoder that searched the text
  // for its structure would be misled.
  odd.QueueName = "\n  \"history\": \"\\u0001history\\u0001\"";
  odd.Groups.clear();
  rounds.push_back(odd);
  expectSame("a round whose strings look like the structure");
  // Every later round moves down by one position, so a text looked up by index instead of by
  // record would now belong to the wrong round.
  rounds.erase(rounds.begin());
  expectSame("the first round removed");
  s.LobbySig = "\x01history\x01";
  expectSame("a root string that looks like the mark");
  // With no rounds the history must be written as null, not as an empty pair of brackets, also
  // when the texts of earlier rounds are still at hand.
  rounds.clear();
  expectSame("no rounds left");
  s.Players.clear();
  s.Groups.clear();
  s.Hooks.clear();
  s.AliasMemory.clear();
  s.LedgerRule.reset();
  expectSame("an emptied table");
}

TEST(SessionFileLoad, RepairsWhatItReads) {
  // This has to come before the table of cases, because localTime is already called while the
  // table is being built.
  ScopedTZ tz{kChinaTZ};
  // The groups that five players get by default in 2+2+1: two, one and two, in roster order. Some
  // checks capture this by reference, so it has to outlive the loop.
  const std::vector<std::vector<std::string>> defaultLayout = {{"a", "b"}, {"c"}, {"d", "e"}};
  struct Case {
    const char* name;
    std::string file;
    std::function<void(Engine&)> check;
    bool lcuRoster = false;
    // Set just where the file's own time could decide the session date; otherwise the file keeps
    // the time at which it was written.
    std::optional<TimePoint> mtime;
  } cases[] = {
      {"unknown mode keeps the default, the rest is taken",
       withPlayers(R"(,"mode":"3v3","rosterSource":"manual","lobbySig":"sig-9")"),
       [](Engine& e) {
         // "3v3" costs the file its mode and nothing more: the signature and the roster next to it
         // are still taken.
         EXPECT_EQ(freshSnapshot(e).Mode, "2+2+1");
         EXPECT_EQ(marks(e).lobbySig, "sig-9");
         EXPECT_EQ(idsOf(freshSnapshot(e).Players), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
       }},
      {"known mode is taken", withPlayers(R"(,"mode":"solo","future":{"x":[1,2]})"),
       [](Engine& e) {
         // Solo puts each of the five players in a group of their own. The unknown key "future" in
         // the same file is passed over.
         EXPECT_EQ(freshSnapshot(e).Mode, "solo");
         EXPECT_EQ(freshSnapshot(e).Groups.size(), 5u);
       }},
      {"groups leaving a player out become the default, unlocked",
       withPlayers(R"(,"groupsLocked":true,"groups":[
          {"id":"A","label":"A 组","multiplier":1,"accent":false,"playerIds":["a","b"]},
          {"id":"B","label":"B 组","multiplier":2,"accent":true,"playerIds":["c"]},
          {"id":"C","label":"C 组","multiplier":1,"accent":false,"playerIds":["d"]}])"),
       [&](Engine& e) {
         // Player e is in none of the stored groups. The layout is replaced as a whole, and the
         // lock goes with it, since it protected groups that no longer exist.
         EXPECT_FALSE(freshSnapshot(e).GroupsLocked);
         EXPECT_EQ(layout(freshSnapshot(e).Groups), defaultLayout);
       }},
      {"groups placing a player twice become the default",
       withPlayers(R"(,"groupsLocked":true,"groups":[
          {"id":"A","label":"A 组","multiplier":1,"accent":false,"playerIds":["e","d"]},
          {"id":"B","label":"B 组","multiplier":2,"accent":true,"playerIds":["c","c"]},
          {"id":"C","label":"C 组","multiplier":1,"accent":false,"playerIds":["b","a"]}])"),
       [&](Engine& e) {
         // All five players are placed here, but c appears twice, so checking that nobody is
         // missing would not be enough.
         EXPECT_FALSE(freshSnapshot(e).GroupsLocked);
         EXPECT_EQ(layout(freshSnapshot(e).Groups), defaultLayout);
       }},
      {"fitting groups and their lock are kept",
       withPlayers(R"(,"groupsLocked":true,"groups":[
          {"id":"A","label":"A 组","multiplier":1,"accent":false,"playerIds":["e","d"]},
          {"id":"B","label":"B 组","multiplier":2,"accent":true,"playerIds":["c"]},
          {"id":"C","label":"C 组","multiplier":1,"accent":false,"playerIds":["b","a"]},
          {"id":"X","label":"空","multiplier":1,"accent":false,"playerIds":null}])"),
       [](Engine& e) {
         // The groups need not match the default order, and an extra group without members is
         // allowed; its null list comes back as an empty one.
         EXPECT_TRUE(freshSnapshot(e).GroupsLocked);
         EXPECT_EQ(layout(freshSnapshot(e).Groups), (std::vector<std::vector<std::string>>{{"e", "d"}, {"c"}, {"b", "a"}, {}}));
       }},
      {"factors out of range are clamped on players and dropped from memory",
       R"({"players":[
          {"id":"lo","name":"Low","isHost":true,"factor":50,"avatarColor":"#D97757"},
          {"id":"hi","name":"High","isHost":false,"factor":900,"avatarColor":"#5BB98C"}],
         "factorMemory":{"name:zed":99,"name:yan":250,"name:xu":501,"name:wu":100,"name:vi":500}})",
       [](Engine& e) {
         // A player must have some factor, so 50 is raised to 100 and 900 lowered to 500.
         EXPECT_EQ(freshSnapshot(e).Players[0].Factor, 100);
         EXPECT_EQ(freshSnapshot(e).Players[1].Factor, 500);
         // A remembered factor can simply be forgotten, so 99 and 501 are dropped rather than
         // clamped. The checks for 100 and 500 below show that both limits are themselves allowed.
         EXPECT_FALSE(memories(e).factors.contains("name:zed"));
         EXPECT_FALSE(memories(e).factors.contains("name:xu"));
         EXPECT_EQ(memories(e).factors.at("name:yan"), 250);
         EXPECT_EQ(memories(e).factors.at("name:wu"), 100);
         EXPECT_EQ(memories(e).factors.at("name:vi"), 500);
         // The roster's own factors are remembered as loaded, i.e. clamped.
         EXPECT_EQ(memories(e).factors.at("name:high"), 500);
       }},
      {"hook ratios are clamped",
       withPlayers(R"(,"hooks":[
          {"id":"h1","playerAId":"a","playerBId":"b","ratioA":0,"ratioB":5,"usePersonalFactor":false,"singleRound":false,"active":true},
          {"id":"h2","playerAId":"c","playerBId":"d","ratioA":5000,"ratioB":150,"usePersonalFactor":true,"singleRound":true,"active":false}])"),
       [](Engine& e) {
         ASSERT_EQ(freshSnapshot(e).Hooks.size(), 2u);
         // A ratio of 0 becomes 100, the even ratio, and not the lower limit. Other values go to
         // the nearest limit: 5 becomes 10 and 5000 becomes 1000, while 150 is untouched.
         EXPECT_EQ(freshSnapshot(e).Hooks[0].RatioA, 100);
         EXPECT_EQ(freshSnapshot(e).Hooks[0].RatioB, 10);
         EXPECT_EQ(freshSnapshot(e).Hooks[1].RatioA, 1000);
         EXPECT_EQ(freshSnapshot(e).Hooks[1].RatioB, 150);
         EXPECT_TRUE(freshSnapshot(e).Hooks[1].UsePersonalFactor);
       }},
      {"ledger rule is normalized",
       withPlayers(
           R"(,"ledgerRule":{"unit":"  金币金币金币 ","mainStake":-5,"hookStake":20000000,"allPairsHook":true})"),
       [](Engine& e) {
         // The unit is trimmed and then cut to four characters, counted as characters and not as
         // bytes. The stake of -5 becomes 0, and 20,000,000 becomes the maximum of 10,000,000.
         EXPECT_EQ(freshSnapshot(e).LedgerRule, (LedgerRule{"金币金币", 0, 10'000'000, true}));
       }},
      {"missing ledger rule gives the default", withPlayers(R"(,"ledgerRule":null)"),
       [](Engine& e) { EXPECT_EQ(freshSnapshot(e).LedgerRule, DefaultLedgerRule()); }},
      {"session date from the latest dated round; latest round selected",
       withPlayers(R"(,"history":[
          {"id":"r1","roundNumber":1,"mode":"2+2+1","createdAt":"20:00","sessionDate":"2026-12-17","isRemake":false},
          {"id":"r2","roundNumber":2,"mode":"2+2+1","createdAt":"21:00","sessionDate":" 2026-12-18 ","isRemake":false},
          {"id":"r3","roundNumber":3,"mode":"2+2+1","createdAt":"22:00","sessionDate":"  ","isRemake":true}])"),
       [](Engine& e) {
         // The last round's date is blank, so the search goes back to r2 and trims what it finds.
         // The file time in 2027 must not be used while any round has a date.
         EXPECT_EQ(marks(e).sessionDate, "2026-12-18");
         EXPECT_EQ(marks(e).lastRoundAt, "22:00");
         EXPECT_EQ(freshSnapshot(e).ActiveRoundID, "r3");
         EXPECT_EQ(freshSnapshot(e).History.size(), 3u);
       },
       false, localTime(2027, 1, 5, 12, 0)},
      {"session date from the file's time when no round has one",
       withPlayers(R"(,"history":[{"id":"r1","roundNumber":1,"mode":"2+2+1","createdAt":"02:50","isRemake":false}])"),
       [](Engine& e) {
         // The file was written at 03:00 on the 20th, yet the session date is the 19th: the small
         // hours count towards the evening before.
         EXPECT_EQ(marks(e).sessionDate, "2026-12-19");
         EXPECT_EQ(marks(e).lastRoundAt, "02:50");
       },
       false, localTime(2026, 12, 20, 3, 0)},
      {"stored dates are trimmed and win over the rounds",
       withPlayers(R"(,"sessionDate":" 2026-12-01 ","lastRoundAt":" 23:10 ","overnightDismissedDate":" 2026-11-30 ",
          "history":[{"id":"r1","roundNumber":1,"mode":"2+2+1","createdAt":"02:50","sessionDate":"2026-12-02","isRemake":false}])"),
       [](Engine& e) {
         // The round says 2026-12-02 and 02:50, so these values can have come just from the root's
         // own fields.
         EXPECT_EQ(marks(e).sessionDate, "2026-12-01");
         EXPECT_EQ(marks(e).lastRoundAt, "23:10");
         EXPECT_EQ(marks(e).overnightDismissedDate, "2026-11-30");
       }},
      {"no rounds, no session date from the file's time", withPlayers(""),
       [](Engine& e) { EXPECT_TRUE(marks(e).sessionDate.empty()); }, false, localTime(2026, 12, 20, 3, 0)},
      {"blank remarks and false outsider marks are dropped; missing colours by position",
       R"({"players":[
          {"id":"a","name":"A","isHost":true,"factor":100,"avatarColor":""},
          {"id":"b","name":"B","isHost":false,"factor":100},
          {"id":"c","name":"C","isHost":false,"factor":100,"avatarColor":"#123456"}],
         "aliasMemory":{"name:p":"  ","name:q":" 小q "},
         "excludedMemory":{"name:r":false,"name:s":true}})",
       [](Engine& e) {
         // An empty colour and a missing one are treated alike and filled from the palette by
         // seat, first and second here. The third player's own colour is kept although it is not
         // one of the palette's.
         EXPECT_EQ(freshSnapshot(e).Players[0].AvatarColor, "#D97757");
         EXPECT_EQ(freshSnapshot(e).Players[1].AvatarColor, "#5BB98C");
         EXPECT_EQ(freshSnapshot(e).Players[2].AvatarColor, "#123456");
         // A remark of blanks is no remark and goes away, while " 小q " is kept without its spaces.
         // An outsider mark of false says the same as no mark and is dropped too.
         EXPECT_FALSE(memories(e).remarks.contains("name:p"));
         EXPECT_EQ(memories(e).remarks.at("name:q"), "小q");
         EXPECT_FALSE(memories(e).excluded.contains("name:r"));
         EXPECT_TRUE(memories(e).excluded.at("name:s"));
       }},
      {"a stored game-client roster waits for a lobby to confirm it",
       withPlayers(R"(,"rosterSource":"lcu")"),
       [](Engine& e) {
         EXPECT_EQ(freshSnapshot(e).RosterSource, "lcu");
         EXPECT_TRUE(e.IsLCURosterUnconfirmed());
       },
       true},
      {"a game-client workspace without players stays empty", R"({"rosterSource":"lcu","players":null})",
       [](Engine& e) {
         // Unlike the next case, a game-client workspace gets no waiting seats: its players come
         // from a lobby. With an empty roster there is also nothing to confirm.
         EXPECT_TRUE(freshSnapshot(e).Players.empty());
         EXPECT_TRUE(freshSnapshot(e).Groups.empty());
         EXPECT_FALSE(e.IsLCURosterUnconfirmed());
       },
       true},
      {"null lists read as empty and the waiting seats are filled",
       R"({"mode":"2+2","players":null,"groups":null,"history":null,"hooks":null})",
       [](Engine& e) {
         // The same empty lists in a workspace that is not fed by the game client give five
         // numbered seats, which then decide the mode over the stored "2+2".
         EXPECT_EQ(idsOf(freshSnapshot(e).Players), (std::vector<std::string>{"slot_1", "slot_2", "slot_3", "slot_4", "slot_5"}));
         EXPECT_EQ(freshSnapshot(e).Mode, "2+2+1");  // the seats come with their own mode
         EXPECT_TRUE(freshSnapshot(e).History.empty());
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own folder. The file time is set after the writing, which would otherwise
    // reset it, and before the Engine, which reads the file while it is constructed.
    Workspace dir;
    writeFile(dir.session(), c.file);
    if (c.mtime) setModTime(dir.session(), *c.mtime);
    Engine e("acct", dir.session(), "", c.lcuRoster);
    c.check(e);
    EXPECT_EQ(e.Rev(), 1u);
    EXPECT_FALSE(e.LastPersistError());
    EXPECT_EQ(readFile(dir.session()), c.file) << "loading never rewrites the file";
  }
}

// The mode texts through a load and the next save. The table's own mode is
// one of the formats (any other text, or none, leaves the default); a stored
// round keeps whatever text the file gave it, unknown or empty.
TEST(SessionFileLoad, ModeTextsGoBackAsTheFileWroteThem) {
  struct Case {
    const char* name;
    const char* mode;
    const char* roundMode;
    const char* picked;
    const char* wantMode;
  } cases[] = {
      {"known", "2+2", "solo", "2+2", "2+2"},
      {"another known", "solo", "custom10", "custom10", "solo"},
      {"texts no format knows", "aram", "aram", "3v3", "2+2+1"},
      {"near misses", "2+2 ", "SOLO", " 2+2+1", "2+2+1"},
      {"none", "", "", "", "2+2+1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace dir;
    // An empty text means that the key is left out altogether, for the root mode and the picked
    // mode alike. The round's own mode is always written, even when it is empty.
    const std::string root = *c.mode ? fmt::format(R"(,"mode":"{}")", c.mode) : std::string();
    const std::string picked = *c.picked ? fmt::format(R"(,"pickedMode":"{}")", c.picked) : std::string();
    writeFile(dir.session(),
              withPlayers(fmt::format(R"({},"history":[{{"id":"r1","roundNumber":1,"mode":"{}"{},"createdAt":"20:00","isRemake":false}}])",
                                      root, c.roundMode, picked)
                              .c_str()));
    Engine e("acct", dir.session(), "", false);
    const StateSnapshot shown = freshSnapshot(e);
    EXPECT_EQ(shown.Mode, c.wantMode);
    EXPECT_EQ(e.Mode(), c.wantMode);
    ASSERT_EQ(shown.History.size(), 1u);
    // The round's text is history and is not checked against the known formats, so "aram" or
    // "SOLO" is shown as it was stored.
    EXPECT_EQ(shown.History.toVector()[0].Mode, c.roundMode);
    EXPECT_EQ(shown.History.toVector()[0].PickedMode, c.picked);

    ASSERT_TRUE(e.ShuffleGroups());  // any change writes the file
    const Json stored = Json::parse(readFile(dir.session()));
    // The root now holds the mode in use, so an unknown text such as "2+2 " with its trailing
    // space has been replaced by "2+2+1" for good.
    EXPECT_EQ(stored["mode"], c.wantMode);
    const Json& round = stored["history"][0];
    EXPECT_EQ(round["mode"], c.roundMode);
    // An empty picked mode is not written, whereas an empty round mode is, as the line above
    // expects.
    EXPECT_EQ(round.contains("pickedMode"), *c.picked != '\0');
    if (*c.picked) {
      EXPECT_EQ(round["pickedMode"], c.picked);
    }
  }
}

// ---- broken files -----------------------------------------------------------------

TEST(SessionFileLoad, LeftoversOfKilledWritesGoAtTheStart) {
  Workspace dir;
  writeFile(dir.session(), R"({"mode":"2+2"})");
  // Leftovers are recognized by the file they were a copy of, plus a number and .tmp. The
  // archive's is removed as well, although this Engine is given no archive path.
  for (const char* name : {"damage_session.json.1234.tmp", "remarks.json.99.tmp", "damage_archive.json.5.tmp"}) {
    writeFile(dir.file(name), R"({"mode":)");  // a partial copy
  }
  writeFile(dir.file("notes.txt.1.tmp"), "not ours");
  Engine e("acct", dir.session(), dir.remarks(), false);
  // The ending .tmp alone is not enough, so the foreign file stays. No remarks.json has appeared
  // either, since there were no remarks to move into it.
  EXPECT_EQ(fileNames(dir.path()), (std::vector<std::string>{"damage_session.json", "notes.txt.1.tmp"}));
  EXPECT_EQ(readFile(dir.session()), R"({"mode":"2+2"})");
}

TEST(SessionFileLoad, BrokenFileIsMovedAsideAndNeverOverwritten) {
  ScopedTZ tz{kChinaTZ};
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not JSON", R"({"mode":"solo","players":[)"},
      // Hostile or mangled files: each must read as unreadable, never crash.
      {"a number beyond the range of a double", R"({"mode":"2+2","unused":1e400})"},
      {"an integer of 401 digits", R"({"mode":"2+2","unused":)" + std::string(401, '7') + "}"},
      {"nesting 20000 deep", R"({"mode":"2+2","unused":)" + std::string(20000, '[') + std::string(20000, ']') + "}"},
      {"wrong type at the root key", R"({"mode":5})"},
      {"wrong type deep inside", R"({"players":[{"id":"a","name":"A","factor":"high"}]})"},
      {"fraction where an integer belongs", R"({"players":[{"id":"a","name":"A","factor":1.5}]})"},
      {"root is not an object", R"([{"mode":"solo"}])"},
      {"empty file", ""},
  };
  // This moment becomes the suffix of the aside name: 1:02:03 on 20 December 2026 gives
  // 20261220-010203.
  const TimePoint t = localTime(2026, 12, 20, 1, 2, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace dir;
    writeFile(dir.session(), c.bytes);
    // The workspace is loaded once the clock is fixed, so the aside name is known.
    Engine e("acct", "", "", false);
    e.SetNowFn([t] { return t; });
    e.SwitchAccountStorage("acct", dir.session(), "", false);

    const std::string aside = "damage_session.json.broken-20261220-010203";
    // The original name must be gone: the broken file was renamed and not copied, and the load put
    // nothing in its place.
    ASSERT_EQ(fileNames(dir.path(), "damage_session.json"), (std::vector<std::string>{aside}));
    EXPECT_EQ(readFile(dir.file(aside)), c.bytes);
    auto failure = e.LastPersistError();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->what, "session");
    EXPECT_NE(failure->message.find(dir.file(aside)), std::string::npos) << failure->message;
    EXPECT_EQ(failure->at, t);
    {
      const StateSnapshot shown = freshSnapshot(e);
      // With nothing readable the table starts as a new one would, with the five waiting seats.
      EXPECT_EQ(idsOf(shown.Players), (std::vector<std::string>{"slot_1", "slot_2", "slot_3", "slot_4", "slot_5"}));
    }

    // The next change writes a fresh file beside the kept one.
    e.SetLedgerRule(DefaultLedgerRule());
    // The aside file keeps its bytes through the save. Once that save succeeds, the failure
    // reported by the load is cleared.
    EXPECT_EQ(fileNames(dir.path(), "damage_session.json"), (std::vector<std::string>{"damage_session.json", aside}));
    EXPECT_EQ(readFile(dir.file(aside)), c.bytes);
    EXPECT_TRUE(decodeSessionFile(readFile(dir.session())));
    EXPECT_FALSE(e.LastPersistError());
  }
}

TEST(SessionFileLoad, BrokenFileThatCannotBeMovedIsLeftAlone) {
  ScopedTZ tz{kChinaTZ};
  Workspace dir;
  const std::string broken = R"({"mode":)";
  writeFile(dir.session(), broken);
  // Every name the file could be moved to is taken.
  const std::string stem = dir.session() + ".broken-20261220-010203";
  writeFile(stem, "");
  // The names tried are the plain one and then -2, -3 and so on up to -1000, so together with the
  // file above this takes a thousand of them. The clock below must be fixed to the same second for
  // them to match.
  for (int n = 2; n <= 1000; ++n) writeFile(fmt::format("{}-{}", stem, n), "");

  const TimePoint t = localTime(2026, 12, 20, 1, 2, 3);
  Engine e("acct", "", "", false);
  e.SetNowFn([t] { return t; });
  e.SwitchAccountStorage("acct", dir.session(), "", false);
  // This change would normally rewrite the file. As the broken one could not be kept elsewhere,
  // saving has to hold back, and the failure stays reported.
  e.SetLedgerRule(DefaultLedgerRule());
  EXPECT_EQ(readFile(dir.session()), broken);
  auto failure = e.LastPersistError();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->what, "session");
}

// ---- remarks file -------------------------------------------------------------------

std::string sessionWithRemarks(const std::string& aliases) {
  // The account's id serves as both player id and PUUID. The aliases go in as finished JSON, so a
  // caller passes a whole object, "{}" for none.
  return fmt::format(R"({{"players":[{{"id":"{}","puuid":"{}","name":"老王","gameName":"WangGe","customName":"老王",
    "isHost":true,"factor":100,"avatarColor":"#D97757"}}],"aliasMemory":{}}})",
                     kPUUIDA, kPUUIDA, aliases);
}

TEST(SessionFileRemarks, SharedRemarksMoveToAMissingRemarksFile) {
  Workspace dir;
  const std::string puuidKey = std::string("puuid:") + kPUUIDA;
  writeFile(dir.session(), sessionWithRemarks(fmt::format(R"({{"{}":" 老王 ","name:x":"小x"}})", puuidKey)));

  Engine e("acct", dir.session(), dir.remarks(), false);
  // The load has written remarks.json here, but that is moving data and not a change to the night,
  // so the revision is still 1.
  EXPECT_EQ(e.Rev(), 1u);
  SharedRemarksRead shared = ReadSharedRemarksFile(dir.remarks());
  ASSERT_FALSE(shared.error);
  EXPECT_TRUE(shared.existed);
  // The session had " 老王 " with spaces; the remark is trimmed on its way into the shared file.
  EXPECT_EQ(shared.remarks.at(puuidKey), "老王");
  EXPECT_FALSE(shared.remarks.contains("name:x"));
  EXPECT_EQ(memories(e).remarks.at(puuidKey), "老王");
  EXPECT_EQ(memories(e).remarks.at("name:x"), "小x");
  e.SetLedgerRule(DefaultLedgerRule());
  // The shared file, read at the load, keeps the remark through the save.
  EXPECT_EQ(ReadSharedRemarksFile(dir.remarks()).remarks.at(puuidKey), "老王");
  // From now on the session file keeps only the workspace's own keys.
  auto stored = decodeSessionFile(readFile(dir.session()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->AliasMemory.at("name:x"), "小x");
  // The roster player's remark would give several shared keys, so the whole table is searched and
  // not just the key that was written above.
  for (const auto& [k, v] : stored->AliasMemory) EXPECT_FALSE(IsSharedAliasKey(k)) << k;
}

TEST(SessionFileRemarks, AnExistingRemarksFileWinsOverTheSessionsCopies) {
  Workspace dir;
  const std::string keyA = std::string("puuid:") + kPUUIDA;
  const std::string keyB = std::string("puuid:") + kPUUIDB;
  // The file exists before the load and knows A but not B, while the session carries remarks for
  // both.
  ASSERT_TRUE(WriteSharedRemarksFile(dir.remarks(), {{keyA, "王哥"}}));
  const std::string remarksBefore = readFile(dir.remarks());
  writeFile(dir.session(), sessionWithRemarks(fmt::format(R"({{"{}":"老王","{}":"小李"}})", keyA, keyB)));

  Engine e("acct", dir.session(), dir.remarks(), false);
  const StateSnapshot shown = freshSnapshot(e);
  const Memories remembered = memories(e);
  EXPECT_EQ(remembered.remarks.at(keyA), "王哥");
  // The two tables are not merged. B's remark is dropped even though the shared file says nothing
  // about B, because a missing entry there may mean that the remark was cleared.
  EXPECT_FALSE(remembered.remarks.contains(keyB));
  // The account's player shows the remark the shared file gives it.
  EXPECT_EQ(shown.Players[0].CustomName, "王哥");
  EXPECT_EQ(shown.Players[0].Name, "王哥");
  EXPECT_EQ(readFile(dir.remarks()), remarksBefore);
}

TEST(SessionFileRemarks, ClearedSharedRemarkShowsTheGameName) {
  Workspace dir;
  // An existing file without entries differs from a missing one: it says that there are no
  // remarks, so the session's copy is not used to fill it.
  ASSERT_TRUE(WriteSharedRemarksFile(dir.remarks(), {}));
  writeFile(dir.session(), sessionWithRemarks("{}"));
  Engine e("acct", dir.session(), dir.remarks(), false);
  const StateSnapshot shown = freshSnapshot(e);
  EXPECT_EQ(shown.Players[0].CustomName, "");
  // With the remark gone, the stored name "老王" goes too, since it was just the remark being shown,
  // and the game name takes its place.
  EXPECT_EQ(shown.Players[0].Name, "WangGe");
}

TEST(SessionFileRemarks, BrokenRemarksFileIsMovedAsideNotReplaced) {
  ScopedTZ tz{kChinaTZ};
  Workspace dir;
  const std::string puuidKey = std::string("puuid:") + kPUUIDA;
  writeFile(dir.remarks(), R"({"version":1,"aliases":{"puuid:x":"Somebody")");
  writeFile(dir.session(), sessionWithRemarks(fmt::format(R"({{"{}":"老王"}})", puuidKey)));

  Engine e("acct", dir.session(), dir.remarks(), false);
  // The clock is not fixed in this test, so the aside file is found by its prefix and its full
  // name is taken from the listing.
  const auto asides = fileNames(dir.path(), "remarks.json.broken-");
  ASSERT_EQ(asides.size(), 1u);
  EXPECT_EQ(readFile(dir.file(asides[0])), R"({"version":1,"aliases":{"puuid:x":"Somebody")");
  // The session's copy of the shared remarks starts a new file.
  SharedRemarksRead shared = ReadSharedRemarksFile(dir.remarks());
  ASSERT_FALSE(shared.error);
  EXPECT_EQ(shared.remarks.at(puuidKey), "老王");
  // Nothing is picked out of the broken text, not even the entry that could still be made out; the
  // new file is built from the session alone.
  EXPECT_FALSE(shared.remarks.contains("puuid:x"));
  auto failure = e.LastPersistError();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->what, "remarks");
  EXPECT_NE(failure->message.find(asides[0]), std::string::npos) << failure->message;

  // The notice stays until remarks.json is written again by a change.
  ASSERT_TRUE(e.SetAccountRemark(kPUUIDA, "", "王哥"));
  EXPECT_FALSE(e.LastPersistError());
}

// ---- persisting ---------------------------------------------------------------------

TEST(SessionFilePersist, ReadOnlyWorkspaceStillWrites) {
  Workspace dir;
  Engine e("acct", dir.session(), dir.remarks(), false);
  // Read-only does not stop the Engine's own saving: a rename made afterwards must still reach the
  // file.
  e.SetReadOnly(true);
  ASSERT_TRUE(e.RenamePlayer("slot_1", "房主"));
  auto stored = decodeSessionFile(readFile(dir.session()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Players.at(0).Name, "房主");
}

TEST(SessionFilePersist, DemoRaisesTheRevisionButWritesNothing) {
  Workspace dir;
  Engine e("acct", dir.session(), dir.remarks(), false);
  // Creates both files before the demo starts, so that there are real contents to compare with
  // later.
  ASSERT_TRUE(e.SetAccountRemark(kPUUIDA, "", "x"));
  const std::string session = readFile(dir.session());
  const std::string remarks = readFile(dir.remarks());
  // readFile gives "<absent>" for a missing file. Without this check the comparison at the end
  // could pass by finding the file missing both times.
  ASSERT_NE(remarks, "<absent>");
  ASSERT_TRUE(e.LoadDemoPreset("5p"));
  // Loading the preset has raised a change notice of its own. Taking it here makes the pending
  // notice below the work of the remark alone.
  e.Changes().tryConsume();
  const auto rev = e.Rev();
  ASSERT_TRUE(e.SetAccountRemark(kPUUIDA, "", "demo"));
  EXPECT_EQ(e.Rev(), rev + 1);
  EXPECT_TRUE(e.Changes().pending());
  EXPECT_EQ(readFile(dir.session()), session);
  EXPECT_EQ(readFile(dir.remarks()), remarks);
}

TEST(SessionFilePersist, WithoutAPathNothingIsWritten) {
  Workspace dir;
  Engine e("acct", "", "", false);
  e.SetLedgerRule(DefaultLedgerRule());
  // The load gave revision 1 and the change raised it to 2, so revisions count changes and not
  // writes.
  EXPECT_EQ(e.Rev(), 2u);
  EXPECT_TRUE(fileNames(dir.path(), "").empty());
}

TEST(SessionFilePersist, WriteFailureIsKeptUntilAWriteSucceeds) {
  Workspace dir;
  // A file where the workspace folder should be.
  writeFile(dir.file("accounts"), "");
  // A plain file stands where the folder is expected, so the folder cannot be created and the
  // write must fail, whatever rights the test runs with.
  const std::string path = dir.file("accounts") + "/damage_session.json";
  Engine e("acct", path, "", false);
  e.SetLedgerRule(DefaultLedgerRule());
  // The change holds in memory although it could not be saved, and the revision says so.
  EXPECT_EQ(e.Rev(), 2u);
  auto failure = e.LastPersistError();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->what, "session");
  EXPECT_FALSE(failure->message.empty());

  // With the obstacle gone, the next save has to create the folder itself. It writes the whole
  // night, so nothing from the failed attempt needs repeating.
  fs::remove(dir.file("accounts"));
  e.SetLedgerRule(DefaultLedgerRule());
  EXPECT_FALSE(e.LastPersistError());
  EXPECT_TRUE(decodeSessionFile(readFile(path)));
}

TEST(SessionFilePersist, EmptyListsAreWrittenAsNull) {
  Workspace dir;
  // The game-client flag without a file gives a night with no players and no groups, the barest
  // content a save can have.
  Engine e("acct", dir.session(), "", true);
  e.SetLedgerRule(DefaultLedgerRule());
  // The three lists appear as null, while the hooks, the memories, the signatures and the dates
  // are left out when empty. The last character is the closing brace.
  EXPECT_EQ(readFile(dir.session()),
            "{\n  \"mode\": \"2+2+1\",\n  \"rosterSource\": \"lcu\",\n  \"groupsLocked\": false,\n"
            "  \"players\": null,\n  \"groups\": null,\n  \"history\": null,\n  \"ledgerRule\": {\n"
            "    \"unit\": \"分\",\n    \"mainStake\": 100,\n    \"hookStake\": 100,\n"
            "    \"allPairsHook\": false\n  }\n}");
}

// remarks.json decides an account's remark once it is there, and the first
// save writes it (moving there the shared remarks a session from before it
// carries): an account shows the same name at the first load as later.
TEST(SessionLoad, AnAccountShowsTheSameNameBeforeAndAfterRemarksJsonIsWritten) {
  struct Case {
    const char* name;
    const char* player;   // the roster's one player
    const char* aliases;  // the session's alias memory
    const char* shown;    // its name at every load
    const char* remark;   // its remark at every load
  };
  const char* shared = R"({"puuid:bbbbbbbb-1111-2222-3333-444444444444":"老B"})";
  const Case cases[] = {
      {"remark only in the alias memory",
       R"({"id":"p1","puuid":"bbbbbbbb-1111-2222-3333-444444444444","name":"Ben","gameName":"Ben","factor":100})",
       shared, "老B", "老B"},
      {"roster remark wins over the alias memory",
       R"({"id":"p1","puuid":"bbbbbbbb-1111-2222-3333-444444444444","name":"阿本","gameName":"Ben",)"
       R"("customName":"阿本","factor":100})",
       shared, "阿本", "阿本"},
      {"no name of its own: the game name",
       R"({"id":"sid_2002","summonerId":2002,"gameName":"Bob","factor":100})", R"({"name:ghost":"鬼"})", "Bob", ""},
      {"no account: the alias memory names nobody", R"({"id":"p1","name":"Ben","gameName":"Ben","factor":100})",
       shared, "Ben", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.path() / "damage_session.json",
              fmt::format(R"({{"players":[{}],"aliasMemory":{}}})", c.player, c.aliases));
    // The first pass finds no remarks.json, and the save at its end creates the conditions for the
    // second. The Engine is local to the pass, so the second one has just the files to go by.
    for (int load = 1; load <= 2; ++load) {
      SCOPED_TRACE(load);
      Engine e("", dir.file("damage_session.json"), dir.file("remarks.json"), false);
      const StateSnapshot s = e.Snapshot();
      ASSERT_EQ(s.Players.size(), 1u);
      EXPECT_EQ(s.Players[0].Name, c.shown);
      EXPECT_EQ(s.Players[0].CustomName, c.remark);
      // The rule is the one already in force, yet setting it still saves, which makes it a way to
      // write the files without altering what is shown.
      ASSERT_TRUE(e.SetLedgerRule(s.LedgerRule).Outcome.saved());
    }
  }
}

}  // namespace
}  // namespace vt::damage
