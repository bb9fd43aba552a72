/*
 * Drives the match ingest end to end and compares the returned round, the engine's snapshot and
 * the files on disk with what each kind of game should leave behind. Builders make one ten-player
 * record whose names, accounts and damage follow from the player's index, and the cases bend
 * single fields of it. The fixture seats a roster by rewriting the stored night, holds the clock
 * that decides night and date, and feeds records to the engine through one checked call. Cases run
 * in table loops that start from an empty folder where an earlier round would disturb the next.
 * Banned augment attribution and the small value helpers are tested directly, without an engine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "damage/engine.h"
#include "damage/settle/ingest.h"
#include "damage/roster/identity.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Local wall-clock time in the tests' zone (CST-8, no daylight saving).
TimePoint local(int y, unsigned m, unsigned d, int h, int min) {
  // The zone is eight hours ahead of UTC, so the offset is taken off: 21:05 on the 7th becomes
  // 13:05 UTC, and 05:30 on the 8th becomes 21:30 UTC on the 7th.
  return TimePoint(std::chrono::sys_days{std::chrono::year(y) / m / d} + std::chrono::hours(h) +
                   std::chrono::minutes(min) - 8h);
}

// The number is zero-padded to twelve digits, so text order equals number order and P(10) sorts
// after P(9). The same string serves as player id, since a game settled from its own players uses
// the account id for that.
std::string P(int n) { return fmt::format("0000aaaa-1111-2222-3333-{:012d}", n); }
// Equal to no P(n), so a roster player carrying it conflicts with every account of the standard
// game even when the names agree.
const std::string kOtherPUUID = "9999bbbb-1111-2222-3333-000000000099";

// ---- match records -----------------------------------------------------------

const char* const kNames[10] = {"Alpha#KR1", "Bravo#KR1", "Charlie#KR1", "Delta#KR1", "Echo#KR1",
                                "Foxtrot#KR1", "Golf#KR1", "Hotel#KR1", "India#KR1", "Juliet#KR1"};
const char* const kChamps[10] = {"Ahri", "Lux", "Jinx", "Garen", "Ezreal", "Annie", "Brand", "Zed", "Sona", "Teemo"};

// Falls from 31000 at index 0 to 17500 at index 9 without a repeat, so a damage figure alone tells
// which record a settled line came from. Blue adds up to 140000 and red to 102500.
std::int64_t dmg(int i) { return 31000 - 1500 * i; }

// A ten-player ARAM game of the real client: blue 0..4 on floors 1..5,
// red 5..9 without floors, damage falling with the index.
MatchIngestPayload aramGame(const std::string& gameID) {
  MatchIngestPayload g;
  g.Source = "lcu";
  g.GameID = gameID;
  g.QueueName = "极地大乱斗";
  g.GameDurationSec = 1100;
  g.MatchOutcome = "win";
  for (int i = 0; i < 10; ++i) {
    MatchIngestPlayer p;
    p.SummonerName = kNames[i];
    p.PUUID = P(i + 1);
    p.ProfileIconID = 4000 + i;
    p.ChampionID = 100 + i;
    p.ChampionName = kChamps[i];
    // Red gets no floor, which does no harm to a blue roster: seats are judged complete over the
    // active roster players alone, and those five hold floors 1 to 5.
    p.Floor = i < 5 ? i + 1 : 0;
    p.Team10p = i < 5 ? "blue" : "red";
    p.Damage = dmg(i);
    p.Kills = i;
    p.Deaths = 10 - i;
    p.Assists = 2 * i;
    g.Players.push_back(p);
  }
  return g;
}

// With the custom outcome and players on both sides, a game settled from its own players is played
// blue against red however few of them count.
MatchIngestPayload customGame(const std::string& gameID) {
  MatchIngestPayload g = aramGame(gameID);
  g.QueueName = "自定义";
  g.MatchOutcome = "custom";
  return g;
}

// Has no players on purpose. The admission check accepts an empty player list for this outcome and
// refuses it for the others.
MatchIngestPayload remakeGame(const std::string& gameID) {
  MatchIngestPayload g;
  g.Source = "lcu";
  g.GameID = gameID;
  g.QueueName = "极地大乱斗";
  g.GameDurationSec = 190;
  g.MatchOutcome = "remake";
  return g;
}

// The augment mode: Bravo picked 俯冲轰炸 (and an unflagged augment), Golf
// of the other team 鲨鱼诱饵; the readers detected Charlie's 小丑学院 and a
// pick of somebody nobody knows.
MatchIngestPayload augmentGame(const std::string& gameID) {
  MatchIngestPayload g = aramGame(gameID);
  g.QueueName = "海克斯大乱斗";
  // Of these two ids only 1025 is in the banned table; 9001 checks that a pick the table lacks
  // leaves no hit.
  g.Players[1].Augments = {1025, 9001};
  g.Players[6].Augments = {2032};
  // The first hit names a player of the game by account and repeats nobody's own pick. The second
  // has no account and a name no record carries, so it must end up without an owner.
  g.BannedAugmentsDetected = {
      {"Charlie#KR1", P(3), 1310, "小丑学院"},
      {"Ghost", "", 1025, "俯冲轰炸"},
  };
  return g;
}

// ---- roster ------------------------------------------------------------------

Player rosterPlayer(std::string id, std::string name, std::string puuid = "") {
  Player p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  p.PUUID = std::move(puuid);
  p.AvatarColor = "#D97757";
  return p;
}

// Players 1..n of the ARAM game seated by PUUID under plain names.
std::vector<Player> knownFive(int n = 5) {
  // Takes n up to 10, the length of the name table. Id and account are the same string, so rounds
  // from either road can be checked against the same list of ids.
  std::vector<Player> out;
  for (int i = 0; i < n; ++i) {
    std::string name(kNames[i]);
    name = name.substr(0, name.find('#'));
    out.push_back(rosterPlayer(P(i + 1), name, P(i + 1)));
  }
  return out;
}

// The pointers reach into the given round, which must outlive them. Excluded and outside players
// are kept in other lists of the round and do not appear here.
std::vector<const SettledPlayer*> groupedPlayers(const RoundResult& r) {
  std::vector<const SettledPlayer*> out;
  for (const SettledGroup& g : r.Groups) {
    for (const SettledPlayer& sp : g.Players) out.push_back(&sp);
  }
  return out;
}

// Sorted, because the order of groups and of players within them depends on layout and result,
// while the callers ask only who was counted.
std::vector<std::string> groupedIDs(const RoundResult& r) {
  std::vector<std::string> out;
  for (const SettledPlayer* sp : groupedPlayers(r)) out.push_back(sp->PlayerID);
  std::sort(out.begin(), out.end());
  return out;
}

// Null when the player is in no group, so callers assert on it before reading. The pointer is
// valid as long as the round is.
const SettledPlayer* grouped(const RoundResult& r, const std::string& id) {
  for (const SettledPlayer* sp : groupedPlayers(r)) {
    if (sp->PlayerID == id) return sp;
  }
  return nullptr;
}

// Left unsorted, unlike the grouped ids: the order of the excluded lines is itself under test,
// with unclaimed record players first and excluded roster players after them on the coupled road.
std::vector<std::string> excludedIDs(const RoundResult& r) {
  std::vector<std::string> out;
  for (const SettledPlayer& sp : r.ExcludedPlayers) out.push_back(sp.PlayerID);
  return out;
}

std::vector<std::string> ids(std::initializer_list<int> ns) {
  std::vector<std::string> out;
  for (int n : ns) out.push_back(P(n));
  std::sort(out.begin(), out.end());
  return out;
}

// The night's state lives in the engine and in its session file. The clock lives here, so a test
// can move time without touching the engine, but every newly made engine has to be given it again.
class IngestTest : public SessionTest {
 public:
  // The lambda reads now_ at each call instead of copying it, so a later setClock takes effect at
  // once.
  IngestTest() { e().SetNowFn([this] { return now_; }); }
  using SessionTest::e;
  using SessionTest::sessionPath;

  // Its existence is how the tests tell whether a night was put away: it appears once a finished
  // night has been archived.
  fs::path archivePath() const { return dir_.path() / "damage_archive.json"; }
  void setClock(TimePoint t) { now_ = t; }
  // A new engine on an empty folder, for the next case of a table.
  void fresh() {
    // The engine goes before the files, so no live engine stands on a folder being emptied. The
    // clock's value is not reset and carries over to the next case.
    engine_.reset();
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing; a file that was not there is
    // the normal case, as not every case writes an archive.
    fs::remove(sessionPath(), ec);
    fs::remove(archivePath(), ec);
    reopen();
    e().SetNowFn([this] { return now_; });
  }

  // The stored night changed through `edit`, as after a restart.
  void restartWith(const std::function<void(persistedSession&)>& edit) {
    // The night is edited as stored data, which allows states the public calls would not produce
    // directly. The clock is installed afterwards, because the engine that reads the edited night
    // starts without it.
    editStored(edit);
    e().SetNowFn([this] { return now_; });
  }
  // A stored night seating this roster on the default layout.
  void seat(std::vector<Player> roster, std::string source = "manual") {
    // The old groups are cleared because they name players of the previous roster. With the
    // default source and two or more active players the roster then takes the coupled road,
    // positional matching included.
    restartWith([&](persistedSession& night) {
      night.Players = std::move(roster);
      night.RosterSource = std::move(source);
      night.Groups.clear();
    });
  }

  // A refusal is recorded as a failure with its message and an empty round is handed back, so the
  // test runs on to its other checks instead of reading a missing value.
  RoundResult ingestOK(const MatchIngestPayload& g, IngestOptions o = {}) {
    auto r = e().ApplyMatchIngestWithOptions(g, std::move(o));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? *r : RoundResult{};
  }

  // The date expectations below rest on this start: session date 2025-03-07, round time 21:05.
  TimePoint now_ = local(2025, 3, 7, 21, 5);
};

// ---- admission ---------------------------------------------------------------

TEST_F(IngestTest, RefusedRecordsChangeNothing) {
  // One settled round gives the refusals something to damage: a history, a session file and a
  // night that could be archived.
  ingestOK(aramGame("G1"));
  // Already the next game night: a refusal must not even roll it over.
  setClock(local(2025, 3, 8, 21, 0));

  struct Case {
    const char* name;
    MatchIngestPayload game;
    Mode modeOverride;
    std::string error;
  };
  MatchIngestPayload noPlayers = aramGame("G2");
  noPlayers.Players.clear();
  // Each case fails in the check made before the write operation opens. The last one shows that a
  // bad mode is refused even for a remake, which would not be settled under any mode.
  const std::vector<Case> cases = {
      {"no players", noPlayers, "", "战绩中没有玩家数据"},
      {"unknown mode override", aramGame("G2"), "3v3", "不支持的对局模式: 3v3"},
      {"unknown mode override on a remake", remakeGame("G2"), "2+2+2", "不支持的对局模式: 2+2+2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileState before = fileState(sessionPath());
    const std::uint64_t rev = e().Rev();
    // Settling the first game left a change pending. It is consumed here so that the later check
    // sees only what the refused call did.
    e().Changes().tryConsume();
    // The references below point into this snapshot, so it has to stay in scope through the
    // comparisons. One engine serves all cases, since each of them must leave it as it was.
    const StateSnapshot shown = freshSnapshot(e());
    const auto& players = shown.Players;
    const auto& groups = shown.Groups;
    const auto& history = shown.History;
    const Mode mode = shown.Mode;

    IngestOptions o;
    o.ModeOverride = c.modeOverride;
    auto r = e().ApplyMatchIngestWithOptions(c.game, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.error);

    // The same revision and no pending change mean nothing was announced. The missing archive at
    // the end matters most: with the clock a day on, a call that got as far as the night check
    // would have put the first game away.
    EXPECT_EQ(e().Rev(), rev);
    EXPECT_FALSE(e().Changes().pending());
    EXPECT_EQ(freshSnapshot(e()).Players, players);
    EXPECT_EQ(freshSnapshot(e()).Groups, groups);
    EXPECT_EQ(freshSnapshot(e()).History, history);
    EXPECT_EQ(freshSnapshot(e()).Mode, mode);
    EXPECT_EQ(fileState(sessionPath()), before);
    EXPECT_FALSE(fs::exists(archivePath()));
  }
}

// A remake leaves the ingest before remembering factors, matching players or ending duels. Both
// cases must therefore give the same round, whether or not the record lists players.
TEST_F(IngestTest, RemakesAreRecordedWithoutTouchingTheTable) {
  struct Case {
    const char* name;
    bool withPlayers;
  };
  for (const Case& c : {Case{"without players", false}, Case{"with players", true}}) {
    SCOPED_TRACE(c.name);
    fresh();
    seat(knownFive());
    // A single-round duel is what a settled game would finish, so finding it still active shows
    // the remake stayed clear of the settlement.
    restartWith([](persistedSession& night) {
      night.Hooks.push_back(
          SideHook{.ID = "hook_1", .PlayerAID = P(1), .PlayerBID = P(2), .SingleRound = true, .Active = true});
    });
    const auto players = freshSnapshot(e()).Players;
    const auto hooks = freshSnapshot(e()).Hooks;

    MatchIngestPayload g = remakeGame("R1");
    // Spaces alone are trimmed to nothing, which selects the default queue name expected below.
    g.QueueName = "   ";
    g.GameDurationSec = 0;
    // Players, picks and a detected hit are supplied so that the empty lists further down prove
    // they were ignored and not merely absent.
    if (c.withPlayers) {
      g.Players = aramGame("R1").Players;
      g.Players[1].Augments = {1025};
      g.BannedAugmentsDetected = {{"Alpha", P(1), 2032, "鲨鱼诱饵"}};
    }
    IngestOptions o;
    o.CrewSummary = "车队 5 人";
    const RoundResult r = ingestOK(g, o);

    EXPECT_TRUE(r.IsRemake);
    EXPECT_EQ(r.GameID, "R1");
    EXPECT_EQ(r.QueueName, "海克斯大乱斗");
    EXPECT_EQ(r.DurationSec, 0);
    EXPECT_EQ(r.RemakeReason, "客户端判定提前重开，本局作废且不计入场次与胜场，已通过的个人系数保持不变");
    EXPECT_EQ(r.ReportText, "【海克斯大乱斗 · 第 1 局】重开作废（不计胜场，个人系数保留）");
    EXPECT_TRUE(r.Groups.empty());
    EXPECT_TRUE(r.ExcludedPlayers.empty());
    EXPECT_TRUE(r.BannedAugments.empty());
    // The crew text given in the options is not copied to a remake; the two settling roads are the
    // ones that do so.
    EXPECT_EQ(r.CrewSummary, "");
    EXPECT_EQ(r.PlayedAtMs, unixMillis(now_));
    EXPECT_EQ(freshSnapshot(e()).Players, players);
    EXPECT_EQ(freshSnapshot(e()).Hooks, hooks);
    ASSERT_EQ(freshSnapshot(e()).History.size(), 1u);
    // The remake is put into the history first and stamped afterwards, then written back to the
    // last slot. Without that second write the stored round would lack the time and import mark of
    // the returned one.
    EXPECT_EQ(freshSnapshot(e()).History[0], r);
    EXPECT_EQ(freshSnapshot(e()).ActiveRoundID, r.ID);
    EXPECT_EQ(marks(e()).sessionDate, "2025-03-07");
    EXPECT_EQ(marks(e()).lastRoundAt, "21:05");
    EXPECT_TRUE(fs::exists(sessionPath()));
  }
}

// A game id already in tonight's history ends the ingest early: the stored round becomes the
// active one and a copy is returned. Two games are needed, so that the repeat has an active round
// to change.
TEST_F(IngestTest, RepeatedGameGivesBackTheStoredRoundWithoutWriting) {
  const RoundResult first = ingestOK(aramGame("G1"));
  const RoundResult second = ingestOK(customGame("G2"));
  ASSERT_EQ(freshSnapshot(e()).ActiveRoundID, second.ID);

  const FileState before = fileState(sessionPath());
  ASSERT_TRUE(before.exists);
  const std::uint64_t rev = e().Rev();
  e().Changes().tryConsume();

  // Even when the record comes back different, the stored round stands.
  MatchIngestPayload again = aramGame("G1");
  again.Players[0].Damage = 99999;
  const RoundResult r = ingestOK(again);

  EXPECT_EQ(r, first);
  EXPECT_EQ(freshSnapshot(e()).ActiveRoundID, first.ID);
  // Exactly one step: selecting the round is announced to readers, but with no earlier save
  // failure outstanding it is not written, which the unchanged session file confirms at the end.
  EXPECT_EQ(e().Rev(), rev + 1);
  EXPECT_TRUE(e().Changes().pending());
  ASSERT_EQ(freshSnapshot(e()).History.size(), 2u);
  EXPECT_EQ(freshSnapshot(e()).History[0], first);
  EXPECT_EQ(freshSnapshot(e()).History[1], second);
  EXPECT_EQ(fileState(sessionPath()), before);
}

// Follows one night across four clock settings or sources. The rollover happens on ingest and is
// skipped for imported games, and a later repeat is looked up in the archive after tonight's
// history.
TEST_F(IngestTest, NightRollsOverAtSixAndArchivedGamesAreRefused) {
  ingestOK(aramGame("G1"));

  // 05:30 still belongs to the night that began on the 7th.
  setClock(local(2025, 3, 8, 5, 30));
  ingestOK(aramGame("G2"));
  ASSERT_EQ(freshSnapshot(e()).History.size(), 2u);
  EXPECT_FALSE(fs::exists(archivePath()));

  // A game pulled from the match history never ends a night.
  setClock(local(2025, 3, 8, 20, 0));
  IngestOptions imported;
  // The import flag alone holds the night open here. At 20:00 on the 8th a captured game would
  // have archived it, as the next step shows.
  imported.Imported = true;
  imported.PlayedAtMs = unixMillis(local(2025, 3, 7, 22, 0));
  ingestOK(aramGame("G3"), imported);
  ASSERT_EQ(freshSnapshot(e()).History.size(), 3u);
  EXPECT_FALSE(fs::exists(archivePath()));

  // A captured game of the 8th's night puts the 7th's away first.
  const RoundResult r = ingestOK(aramGame("G4"));
  ASSERT_EQ(freshSnapshot(e()).History.size(), 1u);
  EXPECT_EQ(freshSnapshot(e()).History[0].ID, r.ID);
  // Numbers are the history size plus one. The rollover emptied the history before this game was
  // settled, so 0 + 1 gives 1 again.
  EXPECT_EQ(r.RoundNumber, 1);
  EXPECT_EQ(r.SessionDate, "2025-03-08");
  EXPECT_EQ(marks(e()).sessionDate, "2025-03-08");
  EXPECT_EQ(e().ArchivedGameDate("G1"), "2025-03-07");

  const FileState session = fileState(sessionPath());
  const FileState archive = fileState(archivePath());
  const std::uint64_t rev = e().Rev();
  // G3 was brought in on the 8th but joined the night of the 7th, so it is refused with the same
  // date as G1.
  for (const char* id : {"G1", "G3"}) {
    SCOPED_TRACE(id);
    auto refused = e().ApplyMatchIngestWithOptions(aramGame(id), {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "这局已经存进「按日期」里 2025-03-07 那晚，不会重复计算");
  }
  EXPECT_EQ(e().Rev(), rev);
  EXPECT_EQ(freshSnapshot(e()).History.size(), 1u);
  EXPECT_EQ(fileState(sessionPath()), session);
  EXPECT_EQ(fileState(archivePath()), archive);
}

// Three outcomes for a client game arriving during a demo: refused with the demo kept, already
// counted with the demo left, and new with the demo left. The real night waits behind the demo all
// the while and must come back whole.
TEST_F(IngestTest, DemoIsLeftOnlyForAnAcceptedGame) {
  ingestOK(aramGame("G1"));
  setClock(local(2025, 3, 8, 21, 0));
  const RoundResult g2 = ingestOK(aramGame("G2"));  // archives G1's night
  ASSERT_EQ(e().ArchivedGameDate("G1"), "2025-03-07");

  ASSERT_TRUE(e().LoadDemoPreset("5p").has_value());
  ASSERT_TRUE(freshSnapshot(e()).IsDemo);
  const auto demoPlayers = freshSnapshot(e()).Players;
  const auto demoHistory = freshSnapshot(e()).History;
  const FileState session = fileState(sessionPath());
  const std::uint64_t rev = e().Rev();

  // Refused with the real night's archive, and the demo stays on screen.
  auto refused = e().ApplyMatchIngestWithOptions(aramGame("G1"), {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "这局已经存进「按日期」里 2025-03-07 那晚，不会重复计算");
  // The real night behind it is untouched too: it comes back below with
  // its one round.
  EXPECT_TRUE(freshSnapshot(e()).IsDemo);
  EXPECT_EQ(freshSnapshot(e()).Players, demoPlayers);
  EXPECT_EQ(freshSnapshot(e()).History, demoHistory);
  EXPECT_EQ(e().Rev(), rev);

  // A record of the demo itself is settled anew, repeats and archive aside,
  // and never reaches the disk.
  MatchIngestPayload demoGame = aramGame("G1");
  // Any source but the client's keeps the demo running. The repeat and archive checks are both
  // skipped in a demo, so the same id settles twice and the history grows by two.
  demoGame.Source = "demo";
  ingestOK(demoGame);
  ingestOK(demoGame);
  EXPECT_EQ(freshSnapshot(e()).History.size(), demoHistory.size() + 2);
  EXPECT_TRUE(freshSnapshot(e()).IsDemo);
  EXPECT_EQ(fileState(sessionPath()), session);

  // A real game already counted tonight: the demo ends on the stored round.
  const RoundResult again = ingestOK(aramGame("G2"));
  EXPECT_FALSE(freshSnapshot(e()).IsDemo);
  EXPECT_EQ(again, g2);
  ASSERT_EQ(freshSnapshot(e()).History.size(), 1u);
  EXPECT_EQ(fileState(sessionPath()), session);

  // A new real game ends the demo and joins the real night.
  ASSERT_TRUE(e().LoadDemoPreset("solo").has_value());
  const RoundResult g5 = ingestOK(aramGame("G5"));
  EXPECT_FALSE(freshSnapshot(e()).IsDemo);
  // G2 and G5: the new round went to the restored night and not to the demo's history.
  ASSERT_EQ(freshSnapshot(e()).History.size(), 2u);
  EXPECT_EQ(freshSnapshot(e()).History[1], g5);
  EXPECT_NE(fileState(sessionPath()), session);
}

// ---- the coupled road ----------------------------------------------------------

TEST_F(IngestTest, ManualRosterIsMatchedInFourPassesAndTheRestAreOutsiders) {
  // Each roster player is built to fall through to a different pass. Foxtrot's account is found
  // first, by PUUID. Bravo's name joined with its tag line equals the record name exactly. The
  // third has no tag, so it fits only once names are normalised, and the fourth is left to
  // position.
  Player qiang = rosterPlayer("manual_1_阿强", "阿强", P(6));  // Foxtrot's account
  Player bravo = rosterPlayer("manual_2_bravo", "Bravo");
  bravo.TagLine = "KR1";
  Player charlie = rosterPlayer("manual_3_charlie", "charlie");
  // Golf by name, but another account: never matched by that name.
  Player golf = rosterPlayer("manual_4_golf", "Golf", kOtherPUUID);
  // A manual source with four active players allows the positional pass. The fourth player may not
  // take record 6 because the accounts differ, so it gets the first record still free, index 0,
  // and with it Ahri and 31000 damage.
  seat({qiang, bravo, charlie, golf});

  MatchIngestPayload g = aramGame("G1");
  // A record without a name is shown by its champion, giving 路人(Garen). The next one has lost its
  // champion too and falls back to its number, index 4 plus one, which gives 路人5.
  g.Players[3].SummonerName = "";  // Garen
  g.Players[4].SummonerName = " ";
  g.Players[4].ChampionName = "";
  g.Players[4].PUUID = "00000000-0000-0000-0000-000000000000";
  const RoundResult r = ingestOK(g);

  EXPECT_EQ(r.Mode, "solo");  // four players of "2+2+1"
  struct Want {
    std::string id;
    std::int64_t damage;
    const char* champion;
  };
  for (const Want& w : {Want{qiang.ID, dmg(5), "Annie"}, Want{bravo.ID, dmg(1), "Lux"},
                        Want{charlie.ID, dmg(2), "Jinx"}, Want{golf.ID, dmg(0), "Ahri"}}) {
    SCOPED_TRACE(w.id);
    const SettledPlayer* sp = grouped(r, w.id);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->RawDamage, w.damage);
    EXPECT_EQ(sp->ChampionName, w.champion);
  }
  // The roster keeps what it learned of champions and icons.
  EXPECT_EQ(freshSnapshot(e()).Players[3].ChampionName, "Ahri");
  EXPECT_EQ(freshSnapshot(e()).Players[3].ProfileIconID, 4000);
  EXPECT_EQ(freshSnapshot(e()).Players[0].ChampionID, 105);

  ASSERT_EQ(r.ExcludedPlayers.size(), 6u);
  const std::vector<std::string> wantIDs = {P(4), "ing_5_路人5", P(7), P(8), P(9), P(10)};
  // Outsiders come in record order with the claimed indices 0, 1, 2 and 5 left out. A record with
  // an account uses it as its id; the one without gets an id made of its number and shown name.
  EXPECT_EQ(excludedIDs(r), wantIDs);
  const std::vector<std::string> wantNames = {"路人(Garen)", "路人5", "Golf", "Hotel", "India", "Juliet"};
  EXPECT_EQ(r.ExcludedNames, wantNames);

  const SettledPlayer& out = r.ExcludedPlayers[2];  // Golf of the red team
  EXPECT_EQ(out.Name, "Golf");
  EXPECT_EQ(out.GameName, "Golf");
  EXPECT_EQ(out.PUUID, P(7));
  EXPECT_EQ(out.TeamID, 200);
  EXPECT_EQ(out.Floor, 0);
  EXPECT_EQ(out.AvatarColor, std::string(avatarPalette[6]));
  EXPECT_EQ(out.RawDamage, dmg(6));
  // At factor 100 and multiplier 1 the score equals the raw damage, 31000 - 1500 * 6 = 22000.
  EXPECT_EQ(out.ScoredDamage, dmg(6));
  EXPECT_EQ(out.PersonalFactor, 100);
  EXPECT_EQ(out.EffectivePct, 100);
  EXPECT_EQ(out.GroupMultiplier, 1);
  EXPECT_EQ(out.Kills, 6);
  EXPECT_EQ(r.ExcludedPlayers[0].TeamID, 100);
  EXPECT_EQ(r.ExcludedPlayers[1].PUUID, "");

  ASSERT_EQ(freshSnapshot(e()).History.size(), 1u);
  EXPECT_EQ(freshSnapshot(e()).History[0], r);
  EXPECT_EQ(freshSnapshot(e()).ActiveRoundID, r.ID);
}

// One missing floor must hold back the seats of all five, while champions are still taken over.
// Both cases check the settled lines, the live groups and the live roster separately.
TEST_F(IngestTest, SeatsAreTakenOverOnlyWhenEveryActivePlayerHasOne) {
  struct Case {
    const char* name;
    bool echoHasFloor;
  };
  for (const Case& c : {Case{"all seats", true}, Case{"Echo without a seat", false}}) {
    SCOPED_TRACE(c.name);
    fresh();
    std::vector<Player> roster = knownFive();
    std::reverse(roster.begin(), roster.end());  // Echo first: not the pick order
    seat(roster);
    const auto groupsBefore = freshSnapshot(e()).Groups;

    MatchIngestPayload g = aramGame("G1");
    // Echo stays matched, so it is the seat check that fails and not the matching; the groups then
    // remain as they were before the game.
    if (!c.echoHasFloor) g.Players[4].Floor = 0;
    const RoundResult r = ingestOK(g);

    for (int i = 0; i < 5; ++i) {
      const SettledPlayer* sp = grouped(r, P(i + 1));
      ASSERT_NE(sp, nullptr);
      EXPECT_EQ(sp->Floor, c.echoHasFloor ? i + 1 : 0);
      EXPECT_EQ(sp->ChampionName, kChamps[i]);
    }
    if (c.echoHasFloor) {
      // Laid out by floor: 1-2, 3, 4-5.
      ASSERT_EQ(freshSnapshot(e()).Groups.size(), 3u);
      EXPECT_EQ(freshSnapshot(e()).Groups[0].PlayerIDs, (std::vector<std::string>{P(1), P(2)}));
      EXPECT_EQ(freshSnapshot(e()).Groups[1].PlayerIDs, (std::vector<std::string>{P(3)}));
      EXPECT_EQ(freshSnapshot(e()).Groups[2].PlayerIDs, (std::vector<std::string>{P(4), P(5)}));
    } else {
      EXPECT_EQ(freshSnapshot(e()).Groups, groupsBefore);
    }
    // The round keeps the floors it was settled with, but the live roster's are reset once it is
    // recorded, so a seat cannot leak into the next game.
    for (const Player& p : freshSnapshot(e()).Players) EXPECT_EQ(p.Floor, 0) << p.ID;
    EXPECT_EQ(freshSnapshot(e()).Players[0].ChampionName, "Ezreal");
  }
}

// Regrouping has two triggers: a floor that changed, or groups that no longer follow the floors.
// The seats here equal the game's, which leaves only the second one to act.
TEST_F(IngestTest, UnchangedSeatsStillRegroupWhenTheGroupsLeftTheFloors) {
  std::vector<Player> roster = knownFive();
  for (int i = 0; i < 5; ++i) roster[i].Floor = i + 1;  // the seats the game will report
  seat(roster);
  // Alpha and Echo traded places: the groups no longer follow the floors.
  ASSERT_TRUE(e().SwapPlayers(P(1), P(5)));
  ASSERT_EQ(freshSnapshot(e()).Groups[0].PlayerIDs, (std::vector<std::string>{P(5), P(2)}));
  ASSERT_EQ(freshSnapshot(e()).Groups[2].PlayerIDs, (std::vector<std::string>{P(4), P(1)}));
  const RoundResult r = ingestOK(aramGame("G1"));
  ASSERT_EQ(r.Groups.size(), 3u);
  // Ids are collected group by group in the round's own order, since a sorted list of everyone
  // would look the same with and without the regrouping.
  std::vector<std::vector<std::string>> layout;
  for (const SettledGroup& g : r.Groups) {
    layout.emplace_back();
    for (const SettledPlayer& sp : g.Players) layout.back().push_back(sp.PlayerID);
  }
  EXPECT_EQ(layout, (std::vector<std::vector<std::string>>{{P(1), P(2)}, {P(3)}, {P(4), P(5)}}));
}

// Exclusion does not stop the account and name passes, so an excluded roster player who was in the
// game claims its record and is listed under its own name and factor. The positional pass skips
// excluded players, so one who was not in the game claims nobody.
TEST_F(IngestTest, MatchedExcludedRosterPlayerIsListedWithItsOwnFactor) {
  std::vector<Player> roster = knownFive(4);
  Player echo = rosterPlayer(P(5), "Echo", P(5));
  echo.Excluded = true;
  echo.Factor = 150;
  Player zulu = rosterPlayer("manual_z", "Zulu");
  zulu.Excluded = true;
  roster.push_back(echo);
  roster.push_back(zulu);
  seat(roster);

  const RoundResult r = ingestOK(aramGame("G1"));

  EXPECT_EQ(groupedIDs(r), ids({1, 2, 3, 4}));
  // The five unclaimed records are added first and the excluded roster player after them, so P(5)
  // comes last. Zulu has no record and therefore no line.
  const std::vector<std::string> want = {P(6), P(7), P(8), P(9), P(10), P(5)};
  EXPECT_EQ(excludedIDs(r), want);
  const SettledPlayer& sp = r.ExcludedPlayers.back();
  EXPECT_EQ(sp.Name, "Echo");
  EXPECT_EQ(sp.PersonalFactor, 150);
  EXPECT_EQ(sp.EffectivePct, 150);
  EXPECT_EQ(sp.GroupMultiplier, 1);
  EXPECT_EQ(sp.RawDamage, dmg(4));
  // Damage is 31000 - 6000 = 25000, and 150 percent of it is 37500. The added 50 makes the integer
  // division by 100 round to the nearest.
  EXPECT_EQ(sp.ScoredDamage, (dmg(4) * 150 + 50) / 100);
  // The coupled road does not set a side on an excluded roster player's line; the outsiders get
  // theirs from the record.
  EXPECT_EQ(sp.TeamID, 0);
  EXPECT_EQ(sp.Floor, 0);
  EXPECT_EQ(sp.ChampionName, "Ezreal");
  EXPECT_EQ(sp.ProfileIconID, 4004);
  const std::vector<std::string> names = {"Echo", "Zulu", "Foxtrot", "Golf", "Hotel", "India", "Juliet"};
  // Zulu is named here although it has no line, and Echo appears once although both the roster and
  // the excluded lines supply it. The roster's excluded players lead the outsiders.
  EXPECT_EQ(r.ExcludedNames, names);
  // Raw inputs hold every roster player, the unmatched one with nothing.
  EXPECT_EQ(r.RawInputs.at(P(5)).RawDamage, dmg(4));
  EXPECT_EQ(r.RawInputs.at("manual_z").RawDamage, 0);
}

// An override that differs from the table's mode settles on a separate table built from the live
// roster, and the live mode and groups must come out unchanged. The empty override is the control
// that plays the table's own mode.
TEST_F(IngestTest, ModeOverrideHoldsForOneSettlementOnly) {
  struct Case {
    Mode override;
    Mode played;
  };
  for (const Case& c : {Case{"solo", "solo"}, Case{"custom10", "custom10"}, Case{"2+2", "2+2"}, Case{"", "2+2+1"}}) {
    SCOPED_TRACE(c.override);
    fresh();
    seat(knownFive());
    // Rearranged by hand, so that the default layout would not pass for it.
    ASSERT_TRUE(e().SwapPlayers(freshSnapshot(e()).Groups[0].PlayerIDs[0], freshSnapshot(e()).Groups[2].PlayerIDs[0]));
    const auto groupsBefore = freshSnapshot(e()).Groups;

    MatchIngestPayload g = aramGame("G1");
    // Without floors the game brings no seats, so nothing but the override could disturb the
    // hand-made groups compared below.
    for (auto& p : g.Players) p.Floor = 0;
    IngestOptions o;
    o.ModeOverride = c.override;
    const RoundResult r = ingestOK(g, o);

    EXPECT_EQ(r.Mode, c.played);
    EXPECT_EQ(freshSnapshot(e()).Mode, "2+2+1");
    EXPECT_EQ(freshSnapshot(e()).Groups, groupsBefore);
    // A mode may leave some of the five outside its groups; they are then listed apart, so the two
    // counts together must still make five.
    EXPECT_EQ(groupedIDs(r).size() + r.OutsidePlayers.size(), 5u);
  }
}

// Each case changes one condition of the choice. Coupling needs a captured game that is not forced
// apart, two active players and a touched roster; a client-made roster must also be found whole in
// the game, while a manual one need not be.
TEST_F(IngestTest, RoadIsChosenByTheRoster) {
  struct Case {
    const char* name;
    std::function<void(IngestTest&)> setup;
    IngestOptions options;
    bool coupled;
  };
  auto manualFive = [](IngestTest& t) { t.seat(knownFive()); };
  IngestOptions imported;
  imported.Imported = true;
  IngestOptions forced;
  forced.ForceDecoupled = true;
  const std::vector<Case> cases = {
      {"untouched placeholder", [](IngestTest&) {}, {}, false},
      {"placeholder with a factor set",
       [](IngestTest& t) {
         t.restartWith([](persistedSession& night) {
           night.Players = waitingSeats();
           // A factor alone makes the waiting seats count as touched. They match nobody by name,
           // so they take the first five records by position, which are the blue team.
           night.Players[2].Factor = 120;
         });
       },
       {},
       true},
      {"lcu roster all in the game", [](IngestTest& t) { t.seat(knownFive(), "lcu"); }, {}, true},
      {"lcu roster with a stranger",
       [](IngestTest& t) {
         auto roster = knownFive(4);
         // The stranger leaves one active player without a record, and that is enough to send the
         // whole game to its own players.
         roster.push_back(rosterPlayer(kOtherPUUID, "Stranger", kOtherPUUID));
         t.seat(roster, "lcu");
       },
       {},
       false},
      {"lcu roster of one",
       [](IngestTest& t) { t.seat(knownFive(1), "lcu"); },
       {},
       false},
      {"manual roster", manualFive, {}, true},
      {"manual roster, imported", manualFive, imported, false},
      {"manual roster, forced apart", manualFive, forced, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    c.setup(*this);
    // Read before the ingest and sorted the same way as the grouped ids, because the waiting seats
    // carry ids of their own instead of account ids.
    const auto rosterIDs = [&] {
      std::vector<std::string> out;
      for (const Player& p : freshSnapshot(e()).Players) out.push_back(p.ID);
      std::sort(out.begin(), out.end());
      return out;
    }();

    const RoundResult r = ingestOK(aramGame("G1"), c.options);

    if (c.coupled) {
      // The roster is settled; the other team are outsiders.
      EXPECT_EQ(groupedIDs(r), rosterIDs);
      EXPECT_EQ(excludedIDs(r), (std::vector<std::string>{P(6), P(7), P(8), P(9), P(10)}));
      EXPECT_EQ(r.Mode, "2+2+1");
    } else {
      // The game's own ten players, blue against red.
      EXPECT_EQ(groupedIDs(r), ids({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
      EXPECT_TRUE(r.ExcludedPlayers.empty());
      EXPECT_EQ(r.Mode, "custom10");
    }
  }
}

// Captured games end duels and release seats on both roads, even when the round was settled on a
// temporary table. An imported game belongs to the past and leaves all of it alone.
TEST_F(IngestTest, CapturedGamesEndTheirDuelsAndClearTheSeats) {
  struct Case {
    const char* name;
    IngestOptions options;
    std::size_t hookResults;
    bool duelStillActive;
    bool stillLocked;
    bool floorsKept;
  };
  IngestOptions imported;
  imported.Imported = true;
  IngestOptions forced;
  forced.ForceDecoupled = true;
  const std::vector<Case> cases = {
      {"coupled", {}, 2, false, false, false},
      {"decoupled", forced, 2, false, false, false},
      {"imported", imported, 1, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    std::vector<Player> roster = knownFive();
    for (int i = 0; i < 5; ++i) roster[i].Floor = i + 1;
    seat(roster);
    restartWith([](persistedSession& night) {
      // The groups are stored along with the lock, since seating the roster cleared them. In this
      // mode the lock lasts for one captured game, which is why it is gone afterwards.
      night.GroupsLocked = true;
      night.Groups = defaultLayout(MatchMode::k221, night.Players, nullptr);
      night.Hooks = {
          SideHook{.ID = "duel", .PlayerAID = P(1), .PlayerBID = P(2), .SingleRound = true, .Active = true},
          SideHook{.ID = "standing", .PlayerAID = P(3), .PlayerBID = P(4), .Active = true},
      };
    });
    ASSERT_TRUE(freshSnapshot(e()).GroupsLocked);

    const RoundResult r = ingestOK(aramGame("G1"), c.options);

    // An imported game drops the single-round duel before settling and so reports the standing
    // hook alone: one result in place of two.
    EXPECT_EQ(r.HookResults.size(), c.hookResults);
    EXPECT_EQ(freshSnapshot(e()).Hooks[0].Active, c.duelStillActive);
    EXPECT_TRUE(freshSnapshot(e()).Hooks[1].Active);
    EXPECT_EQ(freshSnapshot(e()).GroupsLocked, c.stillLocked);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(freshSnapshot(e()).Players[i].Floor, c.floorsKept ? i + 1 : 0);
  }
}

// ---- the decoupled road --------------------------------------------------------

TEST_F(IngestTest, DecoupledGameLeavesTheLiveTableAsItWas) {
  struct Case {
    const char* name;
    IngestOptions options;
  };
  IngestOptions imported;
  imported.Imported = true;
  IngestOptions forced;
  forced.ForceDecoupled = true;
  for (const Case& c : {Case{"imported", imported}, Case{"forced apart", forced}}) {
    SCOPED_TRACE(c.name);
    fresh();
    // None of these four is in the game and none shares a name with it, so a live player turning
    // up in the round would be seen in the id list at once.
    std::vector<Player> roster = {rosterPlayer("manual_1", "老王"), rosterPlayer("manual_2", "老李"),
                                  rosterPlayer("manual_3", "老张"), rosterPlayer("manual_4", "老赵")};
    roster[1].Factor = 130;
    restartWith([&](persistedSession& night) {
      night.Players = roster;
      // This mode also keeps the group lock intact: releasing it after a captured game applies to
      // 2+2+1 tables, not to 2+2.
      night.Mode = kMode22;
      night.Groups.clear();
      night.Hooks = {SideHook{.ID = "h1", .PlayerAID = "manual_1", .PlayerBID = "manual_2", .Active = true}};
    });
    ASSERT_TRUE(e().ShuffleGroups());  // drawn and locked
    const auto players = freshSnapshot(e()).Players;
    const auto groups = freshSnapshot(e()).Groups;
    const auto hooks = freshSnapshot(e()).Hooks;
    const std::string source = freshSnapshot(e()).RosterSource;

    const RoundResult r = ingestOK(aramGame("G1"), c.options);

    EXPECT_EQ(r.Mode, "custom10");
    EXPECT_EQ(r.PickedMode, "custom10");
    EXPECT_EQ(groupedIDs(r), ids({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // The hook joins two live players, and a hook is carried over only when both its players count
    // in the game itself.
    EXPECT_TRUE(r.HookResults.empty());
    EXPECT_EQ(freshSnapshot(e()).Players, players);
    EXPECT_EQ(freshSnapshot(e()).Groups, groups);
    EXPECT_EQ(freshSnapshot(e()).Hooks, hooks);
    EXPECT_EQ(freshSnapshot(e()).Mode, "2+2");
    EXPECT_EQ(freshSnapshot(e()).RosterSource, source);
    EXPECT_TRUE(freshSnapshot(e()).GroupsLocked);
    ASSERT_EQ(freshSnapshot(e()).History.size(), 1u);
    EXPECT_EQ(freshSnapshot(e()).History[0], r);
  }
}

// A new engine holds nothing but the waiting seats, which are never coupled, so the round is made
// from the record's own ten players.
TEST_F(IngestTest, TemporaryRosterTakesTheGamesPlayers) {
  MatchIngestPayload g = aramGame("G1");
  const RoundResult r = ingestOK(g);

  const SettledPlayer* alpha = grouped(r, P(1));
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->Name, "Alpha");
  EXPECT_EQ(alpha->GameName, "Alpha");
  EXPECT_EQ(alpha->TeamID, 100);
  EXPECT_EQ(alpha->Floor, 1);
  EXPECT_EQ(alpha->ChampionName, "Ahri");
  EXPECT_EQ(alpha->ProfileIconID, 4000);
  EXPECT_EQ(alpha->RawDamage, dmg(0));
  EXPECT_EQ(alpha->AvatarColor, std::string(avatarPalette[0]));
  const SettledPlayer* juliet = grouped(r, P(10));
  ASSERT_NE(juliet, nullptr);
  EXPECT_EQ(juliet->TeamID, 200);
  EXPECT_EQ(juliet->AvatarColor, std::string(avatarPalette[9]));
  ASSERT_EQ(r.Groups.size(), 2u);
  // With all factors equal the sides compare as 140000 for blue against 102500 for red.
  EXPECT_EQ(r.Groups[0].ID, "BLUE");  // blue did more damage
  EXPECT_EQ(r.RawInputs.size(), 10u);
  EXPECT_EQ(r.RawInputs.at(P(3)).RawDamage, dmg(2));
  // The waiting roster is still there.
  EXPECT_EQ(freshSnapshot(e()).Players.size(), 5u);
  EXPECT_EQ(freshSnapshot(e()).Players[0].ID, "slot_1");
}

// Six records go in and five players come out, one for each naming rule of the temporary roster:
// tags added to equal names, a number for a missing name, a remembered remark, and a name that
// starts with the tag sign.
TEST_F(IngestTest, TemporaryRosterNames) {
  ASSERT_TRUE(e().SetAccountRemark(P(3), "", "老三"));
  MatchIngestPayload g = aramGame("G1");
  g.Players.resize(6);
  // These two differ only in letter case, spacing and tag, so they normalise to the same name and
  // both are shown with their tags to keep them apart.
  g.Players[0].SummonerName = "Same#KR1";
  g.Players[1].SummonerName = " same #EUW";
  g.Players[3].SummonerName = "";
  g.Players[3].PUUID = "";
  // The index 4 record repeats the account of index 0 and is skipped before a player is made from
  // it, so the first one's 31000 damage stands and not the later 25000.
  g.Players[4].PUUID = P(1);  // the same account twice
  g.Players[5].SummonerName = "#hash";
  const RoundResult r = ingestOK(g);

  std::vector<std::string> names;
  for (const SettledPlayer* sp : groupedPlayers(r)) names.push_back(sp->Name);
  std::sort(names.begin(), names.end());
  std::vector<std::string> want = {"#hash", "4号玩家", "Same#KR1", "same#EUW", "老三"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
  const SettledPlayer* nameless = grouped(r, "ing_4_4号玩家");
  ASSERT_NE(nameless, nullptr);
  EXPECT_EQ(nameless->PUUID, "");
  // The remark replaces the shown name alone; the game name is kept beside it.
  EXPECT_EQ(grouped(r, P(3))->GameName, "Charlie");
  // Settled once, as it first appeared.
  EXPECT_EQ(grouped(r, P(1))->RawDamage, dmg(0));
}

// The crew decides from two marked players on. Below that, remembered exclusions apply to captured
// games and are ignored for imported ones.
TEST_F(IngestTest, CrewDecidesWhoCountsOnceItNamesTwo) {
  struct Case {
    const char* name;
    std::map<std::string, bool> crewPUUIDs;
    std::map<std::string, bool> crewNames;
    std::vector<int> rememberedOut;
    bool imported;
    std::vector<int> counted;
    Mode played;
  };
  // The third case marks just Alpha: Bravo has an account and account marks were given, so its
  // name is not consulted. One mark does not decide, and Bravo is then left out by memory, leaving
  // nine. In the last case memory would leave nobody, so all ten count.
  const std::vector<Case> cases = {
      {"four by PUUID", {{P(1), true}, {P(2), true}, {P(3), true}, {P(4), true}, {P(5), false}}, {}, {}, false,
       {1, 2, 3, 4}, "solo"},
      {"two by name", {}, {{"alpha", true}, {"bravo", true}}, {}, false, {1, 2}, "solo"},
      // With PUUIDs given a player who has one is judged by it alone.
      {"one by PUUID, one only by name", {{P(1), true}}, {{"bravo", true}}, {2}, false,
       {1, 3, 4, 5, 6, 7, 8, 9, 10}, "custom10"},
      {"one crew, remembered outsider", {{P(1), true}}, {}, {2, 3}, false, {1, 4, 5, 6, 7, 8, 9, 10}, "custom10"},
      {"one crew, imported", {{P(1), true}}, {}, {2, 3}, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "custom10"},
      {"everyone remembered as an outsider", {}, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "custom10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // Outsiders remembered by a stored night, under their accounts' keys.
    restartWith([&](persistedSession& night) {
      for (int n : c.rememberedOut) {
        // The memory is keyed by alias keys and not by plain player ids, so the keys are derived
        // from a player holding just the account.
        for (const std::string& k : playerStrongAliasKeys(rosterPlayer(P(n), "", P(n)))) night.ExcludedMemory[k] = true;
      }
    });
    IngestOptions o;
    o.CrewPUUIDs = c.crewPUUIDs;
    o.CrewNames = c.crewNames;
    o.Imported = c.imported;
    o.CrewSummary = "  车队 ";
    o.CrewSource = " lobby ";
    const RoundResult r = ingestOK(aramGame("G1"), o);

    std::vector<int> counted = c.counted;
    std::vector<std::string> want;
    for (int n : counted) want.push_back(P(n));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(groupedIDs(r), want);
    EXPECT_EQ(r.Mode, c.played);
    EXPECT_EQ(r.ExcludedPlayers.size(), 10 - counted.size());
    EXPECT_EQ(r.ExcludedNames.size(), 10 - counted.size());
    EXPECT_EQ(r.CrewSummary, "车队");
    EXPECT_EQ(r.CrewSource, "lobby");
    for (const SettledPlayer& sp : r.ExcludedPlayers) {
      // All factors are the default 100, so score and raw damage agree. Unlike an excluded roster
      // player on the coupled road, these lines do carry a side.
      EXPECT_EQ(sp.ScoredDamage, sp.RawDamage);
      EXPECT_EQ(sp.GroupMultiplier, 1);
      EXPECT_EQ(sp.Floor, 0);
      EXPECT_NE(sp.TeamID, 0);
    }
  }
}

// The format follows from who counts. More than five players, or a custom game with both sides
// present, means blue against red; otherwise the override or the table's mode holds, except that
// custom10 gives way to 2+2+1.
TEST_F(IngestTest, TemporaryTableMode) {
  struct Case {
    const char* name;
    MatchIngestPayload game;
    std::vector<int> crew;
    Mode sessionMode;
    Mode modeOverride;
    Mode played;
  };
  // Both five-player cases end the same way, whether custom10 came from the table or from the
  // override. Four players under 2+2+1 are settled as solo, while an explicit 2+2 keeps its four.
  const std::vector<Case> cases = {
      {"custom game of four, both sides", customGame("G1"), {1, 2, 6, 7}, kMode221, "", "custom10"},
      {"six players", aramGame("G1"), {1, 2, 3, 4, 5, 6}, kMode221, "", "custom10"},
      {"five players at a custom10 table", aramGame("G1"), {1, 2, 3, 4, 5}, kModeCustom10, "", "2+2+1"},
      {"custom10 asked for five", aramGame("G1"), {1, 2, 3, 4, 5}, kMode221, "custom10", "2+2+1"},
      {"2+2 asked for four", aramGame("G1"), {1, 2, 3, 4}, kMode221, "2+2", "2+2"},
      {"four at the default table", aramGame("G1"), {1, 2, 3, 4}, kMode221, "", "solo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    ASSERT_TRUE(e().SetMode(c.sessionMode));
    IngestOptions o;
    // At least four accounts are marked in each case, so the crew decides and the counted number
    // is exactly the length of this list.
    for (int n : c.crew) o.CrewPUUIDs[P(n)] = true;
    o.ModeOverride = c.modeOverride;
    const RoundResult r = ingestOK(c.game, o);
    EXPECT_EQ(r.Mode, c.played);
    EXPECT_EQ(freshSnapshot(e()).Mode, c.sessionMode);
  }
}

// The settled and the remake branch each mark today as dismissed on their own, so both are run.
// The mark is set when an import opens an empty history with an earlier session date.
TEST_F(IngestTest, ImportedFirstGameOfAnEarlierNightKeepsTodayOpen) {
  struct Case {
    const char* name;
    MatchIngestPayload game;
  };
  for (const Case& c : {Case{"settled", aramGame("G1")}, Case{"remake", remakeGame("G1")}}) {
    SCOPED_TRACE(c.name);
    fresh();
    IngestOptions o;
    o.Imported = true;
    o.PlayedAtMs = unixMillis(local(2025, 3, 6, 22, 10));
    const RoundResult r = ingestOK(c.game, o);

    EXPECT_EQ(r.PlayedAtMs, o.PlayedAtMs);
    EXPECT_EQ(r.SessionDate, "2025-03-06");
    EXPECT_EQ(r.CreatedAt, "03-06 22:10");
    EXPECT_EQ(marks(e()).sessionDate, "2025-03-06");
    EXPECT_EQ(marks(e()).lastRoundAt, "03-06 22:10");
    // Without this mark the captured game below would find an older night open and archive it
    // first, leaving itself alone in the history.
    EXPECT_EQ(marks(e()).overnightDismissedDate, "2025-03-07");

    // Tonight's next game joins that night instead of archiving it.
    ingestOK(aramGame("G2"));
    EXPECT_EQ(freshSnapshot(e()).History.size(), 2u);
    EXPECT_FALSE(fs::exists(archivePath()));

    // Only the first game of a night does this.
    restartWith([](persistedSession& night) { night.OvernightDismissedDate.clear(); });
    MatchIngestPayload third = c.game;
    third.GameID = "G3";
    ingestOK(third, o);
    EXPECT_EQ(marks(e()).overnightDismissedDate, "");
  }
}

// ---- banned augments ---------------------------------------------------------

TEST(BannedAugmentAttribution, Cases) {
  // The roster covers the ways to own a hit: account, tagged game name, plain name, and a record
  // name different from all of these. One player is excluded, and two share a normalised name,
  // which makes that name ambiguous.
  Player qiang = rosterPlayer("a", "阿强", P(1));
  qiang.GameName = "Qiang";
  qiang.TagLine = "KR1";
  Player bob = rosterPlayer("b", "Bob");
  Player cat = rosterPlayer("c", "Cat", P(3));
  cat.Excluded = true;
  Player twin1 = rosterPlayer("t1", "Twin#1");
  Player twin2 = rosterPlayer("t2", "twin#2");
  const std::vector<Player> roster = {qiang, bob, cat, twin1, twin2};

  auto rec = [](std::vector<std::int64_t> augments) {
    MatchIngestPlayer m;
    m.Augments = std::move(augments);
    return m;
  };
  using Hits = std::vector<BannedAugmentHit>;
  const BannedAugmentHit qiangDive{"阿强", P(1), 1025, "俯冲轰炸"};

  struct Case {
    const char* name;
    std::map<std::string, MatchIngestPlayer> matches;
    Hits detected;
    std::map<std::string, Hits> byPlayer;
    Hits round;
  };
  // A detected hit takes its owner's shown name but keeps the account it arrived with. Own picks
  // must be in the banned table, whereas a detected id such as 7777 counts without being there. A
  // hit whose name fits several players, or whose account or tag conflicts, stays in the round's
  // list with no owner.
  const std::vector<Case> cases = {
      {"own picks, flagged ones once", {{"a", rec({1025, 9999, 1025})}}, {}, {{"a", {qiangDive}}}, {qiangDive}},
      {"own pick detected again", {{"a", rec({1025})}}, {{"Qiang#KR1", P(1), 1025, "俯冲轰炸"}},
       {{"a", {qiangDive}}}, {qiangDive}},
      {"detected by tagged game name", {}, {{"qiang#kr1", "", 1310, "小丑学院"}},
       {{"a", {{"阿强", "", 1310, "小丑学院"}}}}, {{"阿强", "", 1310, "小丑学院"}}},
      {"excluded player: own picks and detected hits dropped", {{"c", rec({2032})}},
       {{"Someone", P(3), 1025, "俯冲轰炸"}}, {}, {}},
      {"all-zero PUUID resolves by name", {},
       {{"Bob", "00000000-0000-0000-0000-000000000000", 1310, "小丑学院"}},
       {{"b", {{"Bob", "00000000-0000-0000-0000-000000000000", 1310, "小丑学院"}}}},
       {{"Bob", "00000000-0000-0000-0000-000000000000", 1310, "小丑学院"}}},
      {"normalised name of two players", {}, {{"Twin", "", 1025, "俯冲轰炸"}}, {},
       {{"Twin", "", 1025, "俯冲轰炸"}}},
      {"name fits, PUUID does not", {}, {{"Qiang", kOtherPUUID, 2032, "鲨鱼诱饵"}}, {},
       {{"Qiang", kOtherPUUID, 2032, "鲨鱼诱饵"}}},
      {"tag line does not fit", {}, {{"Qiang#EUW", "", 2032, "鲨鱼诱饵"}}, {},
       {{"Qiang#EUW", "", 2032, "鲨鱼诱饵"}}},
      {"unmatched twice under one name", {},
       {{"Ghost", "", 1025, "俯冲轰炸"}, {"Ghost", "", 1025, "俯冲轰炸"}, {"Ghost2", "", 1025, "俯冲轰炸"}}, {},
       {{"Ghost", "", 1025, "俯冲轰炸"}, {"Ghost2", "", 1025, "俯冲轰炸"}}},
      {"detected id outside the table still counts", {}, {{"bob", "", 7777, "自定义"}},
       {{"b", {{"Bob", "", 7777, "自定义"}}}}, {{"Bob", "", 7777, "自定义"}}},
      {"matched record's own summoner name", {{"b", [] {
                                                 // The roster calls this player Bob, but the record
                                                 // matched to him says Robert#NA1; a detected hit
                                                 // under the record's name must reach Bob too.
                                                 MatchIngestPlayer m;
                                                 m.SummonerName = "Robert#NA1";
                                                 return m;
                                               }()}},
       {{"robert#na1", "", 1025, "俯冲轰炸"}}, {{"b", {{"Bob", "", 1025, "俯冲轰炸"}}}},
       {{"Bob", "", 1025, "俯冲轰炸"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BannedAugmentAttribution got = attributeIngestBannedAugments(roster, c.matches, c.detected);
    EXPECT_EQ(got.byPlayer, c.byPlayer);
    EXPECT_EQ(got.round, c.round);
  }
}

// Runs the attribution through a coupled settlement, where its results land in three places: the
// players' lines, the round's list and the outsiders' lines.
TEST_F(IngestTest, BannedAugmentsOfAnAugmentGame) {
  seat(knownFive());
  const RoundResult r = ingestOK(augmentGame("K1"));

  const SettledPlayer* bravo = grouped(r, P(2));
  ASSERT_NE(bravo, nullptr);
  EXPECT_EQ(bravo->BannedAugments, (std::vector<BannedAugmentHit>{{"Bravo", P(2), 1025, "俯冲轰炸"}}));
  const SettledPlayer* charlie = grouped(r, P(3));
  ASSERT_NE(charlie, nullptr);
  EXPECT_EQ(charlie->BannedAugments, (std::vector<BannedAugmentHit>{{"Charlie", P(3), 1310, "小丑学院"}}));
  EXPECT_TRUE(grouped(r, P(1))->BannedAugments.empty());

  // Own picks come before detected hits, and the ownerless hit is last. Golf's pick is missing
  // here because Golf is an outsider; it is kept on that line alone.
  const std::vector<BannedAugmentHit> round = {
      {"Bravo", P(2), 1025, "俯冲轰炸"},
      {"Charlie", P(3), 1310, "小丑学院"},
      {"Ghost", "", 1025, "俯冲轰炸"},
  };
  EXPECT_EQ(r.BannedAugments, round);

  // An outsider keeps its own picks on its line.
  ASSERT_EQ(r.ExcludedPlayers.size(), 5u);
  // Outsiders start at record 5, so position 1 is Golf at record 6.
  EXPECT_EQ(r.ExcludedPlayers[1].BannedAugments,
            (std::vector<BannedAugmentHit>{{"Golf", P(7), 2032, "鲨鱼诱饵"}}));
  EXPECT_NE(r.ReportText.find("俯冲轰炸"), std::string::npos);
}

TEST(IngestHelpers, FirstValues) {
  // The first positive value wins, not the largest: 7 comes before 9 and the negative is passed
  // over. With none positive the result is 0.
  EXPECT_EQ(firstPositiveIntLocal({0, -3, 7, 9}), 7);
  EXPECT_EQ(firstPositiveIntLocal({0, -1}), 0);
  // Blankness is judged on the trimmed text, but the chosen value comes back with its spaces, so a
  // caller wanting it clean has to trim it.
  EXPECT_EQ(firstNonEmptyLocal({"", "  ", " Ahri ", "Lux"}), " Ahri ");
  EXPECT_EQ(firstNonEmptyLocal({"", " "}), "");
}

}  // namespace
}  // namespace vt::damage
