/*
 * Checks how a finished night of rounds moves from the live session into a dated archive file
 * beside it, and how that file is then read, merged, searched, shown and trimmed. The fixture
 * cases share one temporary folder, a fixed UTC+8 zone and a clock the engine reads through a
 * callback. Hand-built rounds are priced, written into the session file while no engine holds it,
 * and picked up by a newly opened engine. A roll-over or a reset then archives them, and the case
 * compares the file, the snapshot and the night marks. The clock has to be moved before the call
 * that should see the new time. Table-driven cases cover the pure parts: matching tables,
 * relabelling people, building a record and decoding.
 */
#include "damage/archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json.h"
#include "damage/engine.h"
#include "damage/night/ledger.h"
#include "damage/night/night.h"
#include "damage_support/test_support.h"
#include "platform/localtime.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;

// Reads the fields in whatever time zone is in force at the call, so a ScopedTZ has to be alive
// first or the instants and night dates shift.
TimePoint local(int y, int mo, int d, int h, int mi) {
  return vt::platform::fromLocal(vt::platform::LocalTm{y, mo, d, h, mi, 0});
}
std::int64_t ms(int y, int mo, int d, int h, int mi) { return unixMillis(local(y, mo, d, h, mi)); }

// Twenty minutes. PlayedAtMs is the start of a game, so one begun at 21:30 ends at 21:50, and the
// gaps between tables are measured from such ends.
constexpr std::int64_t kGameSec = 1200;

// A seat of a hand-built round: letter 'a' is the player "A" with PUUID "pa".
struct Seat {
  char who;
  std::int64_t raw;
};

// Seat 'c' becomes player and PUUID "pc" and name "C", which is why the archive is expected to key
// that person as "puuid:pc". Name and GameName start out equal; tests that want a person known by
// another name change Name alone.
SettledPlayer seatPlayer(Seat s) {
  SettledPlayer p;
  p.PlayerID = fmt::format("p{}", s.who);
  p.PUUID = fmt::format("p{}", s.who);
  p.Name = std::string(1, static_cast<char>(s.who - 'a' + 'A'));
  p.GameName = p.Name;
  p.ChampionName = fmt::format("英雄{}", s.who);
  p.RawDamage = s.raw;
  return p;
}

// Returns a copy and turns an absent list into an empty one, so loops need no check. A test that
// cares about the difference between absent and empty has to look at People itself.
std::vector<ArchivedPerson> peopleOf(const ArchivedNight& n) { return n.People.value_or(std::vector<ArchivedPerson>{}); }

// The result points into `n`, so the night must outlive it. Null stands both for a night without a
// people list and for a key that is not in it.
const ArchivedPerson* findPerson(const ArchivedNight& n, std::string_view key) {
  if (!n.People) return nullptr;
  for (const ArchivedPerson& p : *n.People) {
    if (p.Key == key) return &p;
  }
  return nullptr;
}

// Gives each test its own folder, clock and engine. The order of the fields matters: the engine is
// declared last and so destroyed first, while the clock its callback reads and the folder it
// writes to still exist.
class ArchiveTest : public ::testing::Test {
 protected:
  // 23:30 lies after both games of the first table and still within the night of the 19th, so a
  // test that leaves the clock alone sees that night as tonight.
  void SetUp() override {
    sessionPath = (dir.path() / "damage_session.json").string();
    clock = local(2026, 12, 19, 23, 30);
    engine = make();
  }

  // The callback captures the fixture and reads `clock` at each call, so assigning `clock` moves
  // the time of engines already built. Engines made here must not outlive the fixture.
  std::unique_ptr<Engine> make(std::string path) {
    auto e = std::make_unique<Engine>("acct", std::move(path), "", false);
    e->SetNowFn([this] { return clock; });
    return e;
  }
  std::unique_ptr<Engine> make() { return make(sessionPath); }

  fs::path archivePath() const { return dir.path() / "damage_archive.json"; }

  // A file that can't be decoded fails the test without stopping it: the caller gets an empty
  // archive and its own assertions on the nights then run against that.
  archiveFile stored() {
    auto f = decodeArchiveFile(readFile(archivePath()));
    EXPECT_TRUE(f) << (f ? "" : f.error().message);
    return f ? *f : archiveFile{};
  }

  // Teams best first; the first team wins. Mode "2+2": the last team pays
  // the first one seat by seat.
  RoundResult game(std::int64_t number, std::int64_t playedAtMs, std::vector<std::vector<Seat>> teams,
                   std::string gameID = "") {
    RoundResult r;
    // The start time is part of the id because tests reuse number 1 for the first game of several
    // tables.
    r.ID = fmt::format("round_{}_{}", number, playedAtMs);
    r.RoundNumber = number;
    r.GameID = std::move(gameID);
    r.QueueName = "海克斯大乱斗";
    r.Mode = kMode22;
    r.DurationSec = kGameSec;
    r.PlayedAtMs = playedAtMs;
    // The night's date is not the calendar date: a game at 02:00 on the 20th is filed under the
    // 19th, as the day changes at six in the morning.
    r.SessionDate = gameNightDate(fromUnixMillis(playedAtMs));
    const auto tm = vt::platform::toLocal(fromUnixMillis(playedAtMs));
    r.CreatedAt = fmt::format("{:02d}:{:02d}", tm.hour, tm.minute);
    // Three labels, so `teams` may hold at most three entries.
    const char* labels[] = {"一队", "二队", "三队"};
    for (std::size_t i = 0; i < teams.size(); ++i) {
      SettledGroup g;
      g.ID = fmt::format("g{}", i + 1);
      g.Label = labels[i];
      g.IsWinner = i == 0;
      for (Seat s : teams[i]) {
        g.Players.push_back(seatPlayer(s));
        g.RawDamage += s.raw;
      }
      // Nothing is weighted here, so scored damage equals the raw sum: seats of 30000 and 20000
      // give 50000 for both.
      g.ScoredDamage = g.RawDamage;
      if (g.IsWinner) r.WinnerLabels.push_back(g.Label);
      r.Groups.push_back(std::move(g));
    }
    // Pricing comes last because it works on the finished groups and winner labels. With {a, b}
    // over {c, d}, C pays A and D pays B, 100 each.
    priceRound(DefaultLedgerRule(), r);
    return r;
  }

  // Three minutes long, with no groups, winners or pricing: a remake takes a place among the
  // night's games but brings in no people and no money.
  RoundResult remake(std::int64_t number, std::int64_t playedAtMs, std::string gameID) {
    RoundResult r;
    r.ID = fmt::format("remake_{}", number);
    r.RoundNumber = number;
    r.GameID = std::move(gameID);
    r.QueueName = "海克斯大乱斗";
    r.Mode = kMode22;
    r.DurationSec = 180;
    r.PlayedAtMs = playedAtMs;
    r.SessionDate = gameNightDate(fromUnixMillis(playedAtMs));
    const auto tm = vt::platform::toLocal(fromUnixMillis(playedAtMs));
    r.CreatedAt = fmt::format("{:02d}:{:02d}", tm.hour, tm.minute);
    r.IsRemake = true;
    return r;
  }

  // Reopens `e` on its session file as `edit` changed it: hand-made rounds
  // (priced again by the load under the night's rule), dates and marks no
  // operation sets.
  void store(std::unique_ptr<Engine>& e, const std::function<void(persistedSession&)>& edit) {
    // The path is copied before the reset destroys the engine it comes from. The engine has to be
    // gone before the file is rewritten, or two holders of one session would be at work at once.
    const std::string path = e->StoragePath();
    e.reset();
    // Without a session file the edit starts from an empty night, which lets a test store rounds
    // before the engine has saved anything.
    persistedSession night = fs::exists(path) ? readStoredNight(path) : persistedSession{};
    edit(night);
    writeStoredNight(path, night);
    e = make(path);
  }
  void store(const std::function<void(persistedSession&)>& edit) { store(engine, edit); }

  // Tonight's night gains these rounds, the last one the newest, all in one
  // file: a night reopened on games all archived already would be cleared.
  void add(std::unique_ptr<Engine>& e, std::vector<RoundResult> rounds) {
    store(e, [&](persistedSession& night) {
      // `rounds` must not be empty. Date and time are taken from the last round first, since the
      // loop below moves the rounds away. Capturing by reference is fine because store() runs the
      // edit before it returns.
      night.SessionDate = rounds.back().SessionDate;
      night.LastRoundAt = rounds.back().CreatedAt;
      for (RoundResult& r : rounds) night.History.push_back(std::move(r));
    });
  }
  void add(std::vector<RoundResult> rounds) { add(engine, std::move(rounds)); }
  void add(RoundResult r) { add(engine, {std::move(r)}); }

  // The reset files the night in the archive before clearing it, so a failed status means the
  // rounds are still there.
  Status archiveAndClear() { return engine->ResetTonight(); }

  void roll(Engine& e) { rollNightOver(e); }

  // Counts what is on screen. While a demo is loaded that is the demo's rounds, so the demo has to
  // be left before the real night can be counted.
  std::size_t historySize(Engine& e) {
    const StateSnapshot shown = freshSnapshot(e);
    return shown.History.size();
  }

  // A, B beat C, D at 21:00 and 21:30 of 2026-12-19.
  std::vector<RoundResult> firstTable() {
    // A and B win both games, 50000 to 25000 and 49000 to 29000. At 100 a seat that leaves A and B
    // at +200 and C and D at -200, the base for the sums in later tests.
    return {game(1, ms(2026, 12, 19, 21, 0), {{{'a', 30000}, {'b', 20000}}, {{'c', 15000}, {'d', 10000}}}, "g1"),
            game(2, ms(2026, 12, 19, 21, 30), {{{'a', 25000}, {'b', 24000}}, {{'c', 20000}, {'d', 9000}}}, "g2")};
  }
  void playFirstTable() { add(firstTable()); }

  // In POSIX notation the sign is reversed, so "CST-8" is eight hours ahead of UTC. It is declared
  // first so that the zone is set before any other member exists and restored after the last one
  // is gone.
  ScopedTZ tz{"CST-8"};
  TempDir dir;
  std::string sessionPath;
  TimePoint clock;
  std::unique_ptr<Engine> engine;
};

// ---- roll-over ------------------------------------------------------------------

TEST_F(ArchiveTest, LaterGameNightRollsTheNightOverThroughSettlement) {
  ASSERT_TRUE(engine->SetManualRoster({"甲", "乙", "丙", "丁"}, 0));
  // Each call starts again from 40000 and subtracts before use, giving 35000, 30000, 25000 and
  // 20000, so the three settlements type in identical damage.
  auto typed = [&] {
    ManualSettleInput in;
    std::int64_t raw = 40000;
    for (const char* name : {"甲", "乙", "丙", "丁"}) in.Players.push_back(ManualSettlePlayer{.Name = name, .RawDamage = raw -= 5000});
    return in;
  };
  clock = local(2026, 12, 19, 22, 0);
  ASSERT_TRUE(engine->SettleManual(typed()));
  clock = local(2026, 12, 20, 5, 59);  // still the night of the 19th
  ASSERT_TRUE(engine->SettleManual(typed()));
  EXPECT_FALSE(fs::exists(archivePath()));
  ASSERT_EQ(historySize(*engine), 2u);

  clock = local(2026, 12, 20, 20, 0);
  // The settlement itself has to notice the new night and archive the old one before adding its
  // round. The other order would put this third game into the record of the 19th.
  auto third = engine->SettleManual(typed());
  ASSERT_TRUE(third) << third.error().message;

  const archiveFile f = stored();
  ASSERT_EQ(f.Nights.size(), 1u);
  const ArchivedNight& night = f.Nights[0];
  EXPECT_EQ(night.ID, "2026-12-19");
  EXPECT_EQ(night.Date, "2026-12-19");
  EXPECT_EQ(night.Rounds, 2);
  ASSERT_EQ(night.Games.size(), 2u);
  // The time of archiving is that of the settlement which closed the night, not that of its last
  // game.
  EXPECT_EQ(night.ArchivedAt, "2026-12-20T20:00:00+08:00");
  ASSERT_EQ(peopleOf(night).size(), 4u);
  for (const ArchivedPerson& p : peopleOf(night)) EXPECT_EQ(p.Games, 2) << p.Key;

  const StateSnapshot shown = freshSnapshot(*engine);
  const NightMarks marked = marks(*engine);
  ASSERT_EQ(shown.History.size(), 1u);
  // The round handed back to the caller is the one left in the history, so it survived the
  // clearing that went before it.
  EXPECT_EQ(shown.History[0].ID, third->ID);
  EXPECT_EQ(marked.sessionDate, "2026-12-20");
}

TEST_F(ArchiveTest, RollOverOnlyForAnEarlierUndismissedNight) {
  struct Case {
    const char* name;
    TimePoint now;
    const char* dismissed;
    bool demo;
    bool archives;
  };
  // A dismissal holds for the night it names: "2026-12-20" keeps the night open at 20:00 on the
  // 20th, but at 20:00 on the 21st it is out of date and the night is archived. One minute
  // separates the first two cases, 05:59 and 06:00.
  const std::vector<Case> cases = {
      {"same game night before six", local(2026, 12, 20, 5, 59), "", false, false},
      {"next game night at six", local(2026, 12, 20, 6, 0), "", false, true},
      {"kept running today", local(2026, 12, 20, 20, 0), "2026-12-20", false, false},
      {"kept running yesterday only", local(2026, 12, 21, 20, 0), "2026-12-20", false, true},
      {"demo on screen", local(2026, 12, 20, 20, 0), "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files go before each case. A leftover archive would satisfy the existence check, and
    // would also make the same two games count as archived already.
    std::error_code ec;
    fs::remove(archivePath(), ec);
    std::error_code gone;
    fs::remove(sessionPath, gone);
    engine = make();
    playFirstTable();
    store([&](persistedSession& night) { night.OvernightDismissedDate = c.dismissed; });
    std::vector<RoundResult> demoRounds;
    if (c.demo) {
      // The demo is laid over the real night, which stays behind it. The rounds are noted here so
      // the case can tell that the roll-over touched neither.
      ASSERT_TRUE(engine->LoadDemoPreset("10p"));
      demoRounds = freshSnapshot(*engine).History.toVector();
      ASSERT_FALSE(demoRounds.empty());
    }
    clock = c.now;
    roll(*engine);
    EXPECT_EQ(fs::exists(archivePath()), c.archives);
    if (c.demo) {
      // The demo's own rounds are not a night to close either.
      EXPECT_EQ(freshSnapshot(*engine).History.toVector(), demoRounds);
      ASSERT_TRUE(engine->ExitDemo());
    }
    // By now a demo has been left, so this counts the real night: two rounds when it stayed, none
    // when it was archived.
    EXPECT_EQ(historySize(*engine), c.archives ? 0u : 2u);
  }
}

TEST_F(ArchiveTest, RollOverWritesTheClearedSessionAtOnce) {
  playFirstTable();
  // Sets a mark that has to disappear with the night. Without it, the check for its key below
  // would pass even if the roll-over cleared no marks.
  store([](persistedSession& night) { night.TableSwitchDismissedSig = "2|puuid:pa"; });
  ASSERT_EQ(marks(*engine).tableSwitchDismissedSig, "2|puuid:pa");
  const std::uint64_t rev = engine->Rev();
  clock = local(2026, 12, 20, 20, 0);
  roll(*engine);

  // The revision has to rise, as the snapshot has changed with the clearing.
  EXPECT_GT(engine->Rev(), rev);
  const Json onDisk = Json::parse(readFile(sessionPath));
  // The cleared history is written as null, not as an empty list, and the marks of the night are
  // left out of the file altogether.
  EXPECT_TRUE(onDisk["history"].is_null());
  for (const char* key : {"sessionDate", "lastRoundAt", "overnightDismissedDate", "tableSwitchDismissedSig"}) {
    EXPECT_FALSE(onDisk.contains(key)) << key;
  }
  const StateSnapshot shown = freshSnapshot(*engine);
  EXPECT_TRUE(shown.ActiveRoundID.empty());
}

TEST_F(ArchiveTest, FailedArchiveClearsNothingAndStaysReadable) {
  // A folder where the archive should be: reading fails.
  playFirstTable();
  // The path exists but can't be read as a file, which is a different case from no archive at all,
  // where a new one would be started.
  fs::create_directory(archivePath());
  clock = local(2026, 12, 20, 20, 0);
  roll(*engine);
  EXPECT_EQ(historySize(*engine), 2u);
  {
    const NightMarks marked = marks(*engine);
    EXPECT_EQ(marked.sessionDate, "2026-12-19");
  }
  auto failure = engine->LastPersistError();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->what, "archive");
  EXPECT_FALSE(failure->message.empty());

  // The next roll-over that gets through clears the notice.
  fs::remove(archivePath());
  // The same engine tries again once the folder is gone. The night was kept in full, so nothing is
  // lost between the failed attempt and this one.
  roll(*engine);
  EXPECT_EQ(historySize(*engine), 0u);
  EXPECT_EQ(stored().Nights.size(), 1u);
  EXPECT_FALSE(engine->LastPersistError());
}

// Stands outside the fixture because it needs a path that can't be written, so it sets up its own
// zone, clock and engine.
TEST(ArchiveWriteFailure, RollOverKeepsTheNightWhenTheWriteFails) {
  ScopedTZ tz("CST-8");
  // Reads find nothing there, and nothing can be created there either.
  const std::string path = "/proc/self/vt-archive-test/damage_session.json";
  // The test rests on this folder being absent: reads then report nothing stored, and the failure
  // comes from the write alone.
  ASSERT_FALSE(fs::exists(fs::path(path).parent_path()));
  Engine e("acct", path, "", false);
  TimePoint clock = local(2026, 12, 19, 21, 0);
  e.SetNowFn([&] { return clock; });
  // A game of the 19th, settled on the waiting seats (its own save fails too).
  ASSERT_TRUE(e.SettleManual(typedDamage(e, {5000, 4000, 3000, 2000, 1000})));
  clock = local(2026, 12, 20, 20, 0);

  // Neither an archive written straight away nor one on the roll-over.
  EXPECT_FALSE(e.ResetTonight());
  // The game is in memory only, since its own save failed too. Clearing after a failed archive
  // would therefore lose it for good, so both ways of closing the night must leave it.
  EXPECT_EQ(freshSnapshot(e).History.size(), 1u);
  rollNightOver(e);
  EXPECT_EQ(freshSnapshot(e).History.size(), 1u);
  EXPECT_EQ(marks(e).sessionDate, "2026-12-19");
  auto failure = e.LastPersistError();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->what, "archive");
}

TEST_F(ArchiveTest, AGameIDAlreadyArchivedUnderAnotherDateIsNotStoredAgain) {
  playFirstTable();
  ASSERT_TRUE(archiveAndClear());
  // The next night holds g2 again (its date read differently) and a new game.
  add(game(1, ms(2026, 12, 20, 21, 0), {{{'a', 25000}, {'b', 24000}}, {{'c', 20000}, {'d', 9000}}}, "g2"));
  add(game(2, ms(2026, 12, 20, 21, 30), {{{'c', 30000}, {'d', 29000}}, {{'a', 1000}, {'b', 1000}}}, "g3"));
  ASSERT_TRUE(archiveAndClear());
  // Counts each pair of game id and night date. A second copy of g2 would show either as
  // "g2@2026-12-20" or as a count of 2.
  std::map<std::string, int> stores;
  for (const ArchivedNight& n : stored().Nights) {
    for (const ArchivedRound& g : n.Games) ++stores[g.GameID + "@" + n.Date];
  }
  EXPECT_EQ(stores, (std::map<std::string, int>{{"g1@2026-12-19", 1}, {"g2@2026-12-19", 1}, {"g3@2026-12-20", 1}}));
}

TEST_F(ArchiveTest, NightIsNeverArchivedTwice) {
  playFirstTable();
  // Keeps the bytes of the session as they stood before the roll-over, to be put back as if the
  // program had stopped between writing the archive and writing the cleared session.
  const std::string nightOnDisk = readFile(sessionPath);
  clock = local(2026, 12, 20, 20, 0);
  roll(*engine);
  const archiveFile once = stored();
  ASSERT_EQ(once.Nights.size(), 1u);

  // The cleared session never reached the disk; the restart recognises the
  // finished archiving and clears the night, so a roll-over has nothing to add.
  writeFile(sessionPath, nightOnDisk);
  engine = make();
  ASSERT_EQ(historySize(*engine), 0u);
  clock = local(2026, 12, 20, 21, 0);
  roll(*engine);
  EXPECT_EQ(historySize(*engine), 0u);
  const archiveFile twice = stored();
  ASSERT_EQ(twice.Nights.size(), 1u);
  // Comparing only the number of nights would miss a night merged with itself, which would double
  // the games, nets and transfers inside it.
  EXPECT_EQ(twice.Nights[0].Games, once.Nights[0].Games);
  EXPECT_EQ(twice.Nights[0].People, once.Nights[0].People);
  EXPECT_EQ(twice.Nights[0].Transfers, once.Nights[0].Transfers);
  EXPECT_EQ(twice.Nights[0].Rounds, 2);

  // The night came back with one game more (a game settled into the
  // restored night before the next roll-over): only that game is added.
  const std::string elsewhere = (dir.path() / "elsewhere" / "damage_session.json").string();
  {
    // Built in another folder, where no archive lists these games, so the three rounds are put
    // together without the archive under test having a say.
    auto other = make(elsewhere);
    std::vector<RoundResult> rounds = firstTable();
    // This game has no game id, so it has to be recognised as new without one.
    rounds.push_back(game(3, ms(2026, 12, 19, 22, 0), {{{'c', 30000}, {'d', 29000}}, {{'a', 1000}, {'b', 1000}}}));
    add(other, std::move(rounds));
    // Saved by the engine itself, as a restored night with a game more is.
    ASSERT_TRUE(other->SetLedgerRule(DefaultLedgerRule()).Outcome.saved());
  }
  writeFile(sessionPath, readFile(elsewhere));
  engine = make();
  // Two of the three games are archived already, but one is not, so the restart keeps the whole
  // night instead of clearing it.
  ASSERT_EQ(historySize(*engine), 3u);
  roll(*engine);
  const archiveFile thrice = stored();
  ASSERT_EQ(thrice.Nights.size(), 1u);
  const ArchivedNight& night = thrice.Nights[0];
  EXPECT_EQ(night.Rounds, 3);
  ASSERT_EQ(night.Games.size(), 3u);
  EXPECT_EQ(night.Games[2].RoundNumber, 3);
  for (const ArchivedPerson& p : peopleOf(night)) EXPECT_EQ(p.Games, 3) << p.Key;
  // Two wins for A and B, one for C and D: 100 a game, paid seat by seat.
  EXPECT_EQ(findPerson(night, "puuid:pa")->Net, 100);
  EXPECT_EQ(findPerson(night, "puuid:pc")->Net, -100);
}

// ---- damaged archive file ----------------------------------------------------------

TEST_F(ArchiveTest, PlayTimesBeyondTheYear2262AreArchivedWithoutOverflow) {
  // A damaged session can carry any 64-bit instant; the times saturate.
  add(game(1, 9'000'000'000'000'000'000, {{{'a', 30000}, {'b', 20000}}, {{'c', 15000}, {'d', 10000}}}, "far"));
  // At the largest 64-bit value there is no room left to add the 1,200,000 ms of play, so the end
  // has to be held at the limit rather than wrap to a negative time.
  add(game(2, INT64_MAX, {{{'a', 25000}, {'b', 24000}}, {{'c', 20000}, {'d', 9000}}}, "farther"));
  (void)engine->Snapshot();
  ASSERT_TRUE(engine->ResetTonight());
  const archiveFile f = stored();
  ASSERT_EQ(f.Nights.size(), 1u);
  EXPECT_EQ(f.Nights[0].Games.size(), 2u);
  // A signed 64-bit count of nanoseconds since 1970 runs out in 2262, so both games land on that
  // last date and share one night.
  EXPECT_TRUE(f.Nights[0].Date.starts_with("2262-")) << f.Nights[0].Date;
  EXPECT_TRUE(engine->ArchiveView());
}

TEST_F(ArchiveTest, DamagedFileIsReportedAndKeptAside) {
  const std::string damaged = "{\"version\": 1, \"nights\": [";
  writeFile(archivePath(), damaged);

  auto view = engine->ArchiveView();
  ASSERT_FALSE(view);
  EXPECT_TRUE(view.error().message.starts_with("按日期记录文件已损坏：json: ")) << view.error().message;
  // Viewing only reports the damage. Moving the file aside is left to operations that want to
  // write.
  EXPECT_EQ(readFile(archivePath()), damaged);  // reading moves nothing
  // A lookup in a damaged file answers "not archived" instead of raising an error, so its caller
  // can't tell the two apart.
  EXPECT_FALSE(engine->ArchivedGameDate("g1"));

  playFirstTable();
  clock = local(2026, 12, 20, 20, 0);
  // This attempt moves the damaged file aside and still fails, so the night stays in the session.
  // The file is renamed before any new archive takes its name.
  roll(*engine);
  EXPECT_EQ(historySize(*engine), 2u);
  auto failure = engine->LastPersistError();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->what, "archive");
  EXPECT_TRUE(failure->message.starts_with("按日期记录文件已损坏：")) << failure->message;

  // Lists the folder anew on each call, so the same helper serves before and after the second
  // roll-over.
  auto broken = [&] {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with("damage_archive.json.broken-")) out.push_back(entry.path());
    }
    return out;
  };
  ASSERT_EQ(broken().size(), 1u);
  EXPECT_EQ(readFile(broken()[0]), damaged);
  EXPECT_FALSE(fs::exists(archivePath()));
  // The notice names the file that was kept, which lets the user find the old records.
  EXPECT_NE(failure->message.find(broken()[0].filename().string()), std::string::npos) << failure->message;

  // The next roll-over starts a new file beside the kept one.
  roll(*engine);
  EXPECT_EQ(historySize(*engine), 0u);
  EXPECT_EQ(stored().Nights.size(), 1u);
  ASSERT_EQ(broken().size(), 1u);
  EXPECT_EQ(readFile(broken()[0]), damaged);
}

TEST_F(ArchiveTest, DeletionFromADamagedFileWritesNothing) {
  // This is valid JSON that fails on a field's type, so the damage shows up while decoding and not
  // while parsing.
  const std::string damaged = R"({"nights": [{"date": 20261219}]})";  // a number where text belongs
  writeFile(archivePath(), damaged);
  auto st = engine->DeleteArchivedNight("2026-12-19");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message.starts_with("按日期记录文件已损坏：")) << st.error().message;
  // Deleting would write the archive, so it moves the damaged file aside as a roll-over does, but
  // puts no new file in its place.
  EXPECT_FALSE(fs::exists(archivePath()));
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("damage_archive.json.broken-")) {
      ++kept;
      EXPECT_EQ(readFile(entry.path()), damaged);
    }
  }
  EXPECT_EQ(kept, 1);
}

// ---- same table and merging ---------------------------------------------------------

ArchivedNight tableOf(const std::string& date, std::vector<std::string> keys, std::int64_t startMs,
                      std::int64_t endMs) {
  ArchivedNight n;
  n.Date = date;
  n.StartMs = startMs;
  n.EndMs = endMs;
  std::vector<ArchivedPerson> people;
  for (auto& k : keys) people.push_back(ArchivedPerson{.Key = std::move(k)});
  // Set even when there are no keys, so a table of nobody has an empty list rather than an absent
  // one.
  n.People = std::move(people);
  return n;
}

TEST(SameTableForArchive, Table) {
  // The start is arbitrary; only the distances count. The limit tested below is 9,000,000 ms, two
  // and a half hours.
  const std::int64_t end = 1'000'000'000'000;
  const std::int64_t hour = 3'600'000;
  struct Case {
    const char* name;
    ArchivedNight stored;
    ArchivedNight current;
    bool same;
  };
  // The share is taken over everybody in either table. Stored 1 to 8 against 1 to 7, 9 and 10
  // makes 7 shared of 10 people, exactly 0.7, which is enough. {a, b, c} against {a, b, d} makes 2
  // of 4, which is not. The gap runs from the end of the earlier table to the start of the later
  // one, whichever is stored, and 9,000,000 ms still passes. Tables that overlap, lack times or
  // have nobody in them count as the same when the dates agree.
  const std::vector<Case> cases = {
      {"5 of 6 shared, 2 hours later", tableOf("D", {"a", "b", "c", "d", "e", "f"}, end - hour, end),
       tableOf("D", {"a", "b", "c", "d", "e", "g"}, end + 2 * hour, end + 3 * hour), true},
      {"exactly 0.7 shared", tableOf("D", {"1", "2", "3", "4", "5", "6", "7", "8"}, end - hour, end),
       tableOf("D", {"1", "2", "3", "4", "5", "6", "7", "9", "10"}, end + hour, end + 2 * hour), true},
      {"2 of 4 shared", tableOf("D", {"a", "b", "c"}, end - hour, end),
       tableOf("D", {"a", "b", "d"}, end + hour, end + 2 * hour), false},
      {"another date", tableOf("D", {"a", "b"}, end - hour, end), tableOf("E", {"a", "b"}, end + 1, end + 2),
       false},
      {"gap of exactly 2.5 hours", tableOf("D", {"a", "b"}, end - hour, end),
       tableOf("D", {"a", "b"}, end + 9'000'000, end + 2 * 9'000'000), true},
      {"gap 1 ms longer", tableOf("D", {"a", "b"}, end - hour, end),
       tableOf("D", {"a", "b"}, end + 9'000'001, end + 2 * 9'000'000), false},
      {"no play times", tableOf("D", {"a", "b"}, 0, 0), tableOf("D", {"a", "b"}, 0, 0), true},
      {"current wholly before stored, close", tableOf("D", {"a", "b"}, end, end + hour),
       tableOf("D", {"a", "b"}, end - 3 * hour, end - 2 * hour), true},
      {"current wholly before stored, far", tableOf("D", {"a", "b"}, end, end + hour),
       tableOf("D", {"a", "b"}, end - 5 * hour, end - 4 * hour), false},
      {"overlapping tables", tableOf("D", {"a", "b"}, end - hour, end),
       tableOf("D", {"a", "b"}, end - hour / 2, end + hour), true},
      {"nobody in either", tableOf("D", {}, end - hour, end), tableOf("D", {}, end + hour, end + 2 * hour), true},
  };
  for (const Case& c : cases) EXPECT_EQ(sameTableForArchive(c.stored, c.current), c.same) << c.name;
}

TEST_F(ArchiveTest, TablesOfOneDateMergeOrGetNumberedIDs) {
  // First table: two games and a remake of A, B, C, D.
  playFirstTable();
  add(remake(3, ms(2026, 12, 19, 22, 0), "g3"));
  ASSERT_TRUE(archiveAndClear());
  // The remake is the last thing played, so the table ends at 22:03 and not at 21:50. The gap to
  // the next table is measured from there.
  const std::int64_t firstEnd = ms(2026, 12, 19, 22, 0) + 180'000;

  // The same four two hours later: one night.
  clock = local(2026, 12, 20, 1, 0);
  // Starts at 00:03, two hours after the end and so inside the limit. It is past midnight but
  // before six, which keeps it on the date of the 19th.
  add(game(1, firstEnd + 7'200'000, {{{'c', 40000}, {'d', 30000}}, {{'a', 1000}, {'b', 2000}}}, "g4"));
  ASSERT_TRUE(archiveAndClear());
  archiveFile f = stored();
  ASSERT_EQ(f.Nights.size(), 1u);
  const ArchivedNight& merged = f.Nights[0];
  EXPECT_EQ(merged.ID, "2026-12-19");
  // Rounds leaves the remake out while Games holds it, hence 3 and 1 beside 4 entries.
  EXPECT_EQ(merged.Rounds, 3);
  EXPECT_EQ(merged.Remakes, 1);
  ASSERT_EQ(merged.Games.size(), 4u);
  EXPECT_EQ(merged.Games[3].GameID, "g4");
  EXPECT_EQ(merged.Games[3].RoundNumber, 4);  // after three stored games, the remake counted
  EXPECT_EQ(merged.StartTime, "21:00");
  EXPECT_EQ(merged.TableLabel, "21:00–00:23");
  EXPECT_EQ(merged.ArchivedAt, "2026-12-20T01:00:00+08:00");
  // +200 from the first table and -100 from the new game. People are added up across the tables,
  // not replaced by the later one.
  EXPECT_EQ(findPerson(merged, "puuid:pa")->Net, 100);
  EXPECT_EQ(findPerson(merged, "puuid:pa")->Games, 3);
  EXPECT_EQ(findPerson(merged, "puuid:pa")->Wins, 2);
  // D dealt 10000, 9000 and then 30000, so the merge has to take the larger of the stored and the
  // new maximum.
  EXPECT_EQ(findPerson(merged, "puuid:pd")->MaxRaw, 30000);
  // Settled again over the summed nets, in the pairs the search finds.
  const std::vector<LedgerTransfer> settled = {{"puuid:pd", "D", "puuid:pb", "B", 100},
                                               {"puuid:pc", "C", "puuid:pa", "A", 100}};
  EXPECT_EQ(merged.Transfers, settled);

  // A table that starts 2.5 hours and 1 ms after the last one ended is a
  // second night of that date, and the next one a third.
  const std::int64_t mergedEnd = merged.EndMs;
  // The same four people again, starting at 02:53, so the one extra millisecond is the only reason
  // this is not merged.
  add(game(1, mergedEnd + 9'000'001, {{{'a', 9000}, {'b', 9000}}, {{'c', 1000}, {'d', 1000}}}, "g5"));
  ASSERT_TRUE(archiveAndClear());
  // Starts at 05:23, only 2 hours 10 minutes after the second table ended. Here the people keep it
  // apart: A alone is shared, 1 of 7.
  add(game(1, mergedEnd + 2 * 9'000'000, {{{'a', 9000}, {'e', 9000}}, {{'f', 1000}, {'g', 1000}}}, "g6"));
  ASSERT_TRUE(archiveAndClear());
  // `merged` refers into the old contents of `f`, so it must not be used after this assignment.
  // That is why its end was copied out above.
  f = stored();
  std::vector<std::string> ids;
  for (const ArchivedNight& n : f.Nights) ids.push_back(n.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"2026-12-19#3", "2026-12-19#2", "2026-12-19"}));

  // With the first night deleted the bare date is still not given again.
  ASSERT_TRUE(engine->DeleteArchivedNight("2026-12-19"));
  // Four new people at 03:23, between the second and the third table, so the place of this night
  // in the list can't be explained by when it was archived.
  add(game(1, mergedEnd + 3 * 3'600'000, {{{'h', 9000}, {'i', 9000}}, {{'j', 1000}, {'k', 1000}}}, "g7"));
  ASSERT_TRUE(archiveAndClear());
  ids.clear();
  for (const ArchivedNight& n : stored().Nights) ids.push_back(n.ID);
  // The number goes on from the highest one in use, giving #4 and not the freed id. The list
  // follows play time, latest first: 05:23, 03:23, 02:53.
  EXPECT_EQ(ids, (std::vector<std::string>{"2026-12-19#3", "2026-12-19#4", "2026-12-19#2"}));
}

TEST_F(ArchiveTest, RemarkGivenLaterStillMatchesTheStoredTable) {
  playFirstTable();
  ASSERT_TRUE(archiveAndClear());

  // D got the remark 老王 afterwards; tonight's D plays under it.
  RoundResult r = game(1, ms(2026, 12, 19, 23, 0), {{{'a', 9000}, {'b', 9000}}, {{'c', 1000}, {'d', 1000}}}, "g9");
  // Second seat of the losing team, which is D. The PUUID stays "pd", so only the shown name
  // changes.
  r.Groups[1].Players[1].Name = "老王";
  store([&](persistedSession& night) {
    // The blanks around the name have to be trimmed on loading. A key built from the raw text
    // would not match the one of the player's name.
    night.AliasMemory["puuid:pd"] = " 老王 ";
    night.SessionDate = r.SessionDate;
    night.History.push_back(r);
  });
  ASSERT_EQ(memories(*engine).remarks.at("puuid:pd"), "老王");
  ASSERT_TRUE(archiveAndClear());

  const archiveFile f = stored();
  ASSERT_EQ(f.Nights.size(), 1u);  // 4 of 4 shared only after the relabelling
  const ArchivedNight& n = f.Nights[0];
  // The stored entry has moved to the key made from the remark. Before that only A, B and C were
  // shared, 3 of 5 people or 0.6, and the tables would have stayed apart.
  EXPECT_EQ(findPerson(n, "puuid:pd"), nullptr);
  ASSERT_NE(findPerson(n, "name:老王"), nullptr);
  EXPECT_EQ(findPerson(n, "name:老王")->Games, 3);
  EXPECT_EQ(findPerson(n, "name:老王")->Name, "老王");
  // -200 from the first table and -100 from tonight, now under one key.
  EXPECT_EQ(findPerson(n, "name:老王")->Net, -300);
  // The games keep the names they were played under.
  EXPECT_EQ(n.Games[0].Players[3].Name, "D");
}

TEST_F(ArchiveTest, RelabellingFoldsPeopleOfOneRemark) {
  ArchivedNight night;
  night.Date = "2026-12-19";
  night.People = std::vector<ArchivedPerson>{
      {"puuid:pa", "A", 2, 2, 200, 50000, 30000},
      {"id:pb", "B", 1, 1, 100, 20000, 20000},
      {"puuid:pc", "C", 2, 1, -100, 30000, 20000},
      {"puuid:pd", "D", 3, 0, -200, 10000, 5000},
  };
  night.Transfers = std::vector<LedgerTransfer>{{"puuid:pd", "D", "puuid:pa", "A", 200},
                                                {"puuid:pc", "C", "id:pb", "B", 100}};
  EXPECT_EQ(withCurrentRemarks(night, {}), night);  // no remarks: untouched
  // Everything from '#' on is dropped, so both remarks give one key. A remark of blanks counts as
  // none, and C keeps the PUUID key.
  const ArchivedNight got =
      withCurrentRemarks(night, {{"id:pb", "阿飞"}, {"puuid:pd", "阿飞#KR1"}, {"puuid:pc", "   "}});
  // B and D fold into one under the first one's name, where B stood.
  const std::vector<ArchivedPerson> want = {
      {"puuid:pa", "A", 2, 2, 200, 50000, 30000},
      {"name:阿飞", "阿飞", 4, 1, -100, 30000, 20000},
      {"puuid:pc", "C", 2, 1, -100, 30000, 20000},
  };
  // The counts and the net add up: games 1 + 3, wins 1 + 0, net 100 - 200. Of the last two values
  // the first is a sum, 20000 + 10000, and the second the larger of 20000 and 5000.
  EXPECT_EQ(got.People, want);
  const std::vector<LedgerTransfer> transfers = {{"name:阿飞", "阿飞", "puuid:pa", "A", 100},
                                                 {"puuid:pc", "C", "puuid:pa", "A", 100}};
  // The old transfers can't just be renamed. B was owed 100 and D owed 200, so the joined person
  // owes 100, and the payments are worked out again from the new nets.
  EXPECT_EQ(got.Transfers, transfers);
  EXPECT_EQ(got.Date, night.Date);
}

// ---- building tonight's record ---------------------------------------------------------

TEST_F(ArchiveTest, BuildsPeopleGamesAndTimes) {
  RoundResult r = game(1, ms(2026, 12, 19, 21, 0), {{{'a', 30000}, {'b', 20000}}, {{'c', 15000}, {'d', 10000}}});
  // E has the highest damage of the round but sits in no group, so a mistake that counted outside
  // players as winners would show.
  r.OutsidePlayers.push_back(seatPlayer({'e', 42000}));
  // A stake line of someone who sat in no group still gives them a net.
  r.Ledger.push_back(LedgerLine{"hook", "puuid:pc", "C", "name:路人", "路人", 50, "单挑"});
  const ArchivedNight n =
      buildArchivedNight({r, remake(2, ms(2026, 12, 19, 21, 40), "g2")}, "2026-12-19", DefaultLedgerRule(), clock);
  EXPECT_EQ(n.ID, "2026-12-19");
  EXPECT_EQ(n.Rounds, 1);
  EXPECT_EQ(n.Remakes, 1);
  EXPECT_EQ(n.StartTime, "21:00");
  // The remake began at 21:40 and ran 180 seconds. The night's end counts that duration and the
  // remake itself.
  EXPECT_EQ(n.EndTime, "21:43");
  EXPECT_EQ(n.TableLabel, "21:00–21:43");
  EXPECT_EQ(n.ArchivedAt, "2026-12-19T23:30:00+08:00");
  ASSERT_EQ(n.Games.size(), 2u);
  EXPECT_TRUE(n.Games[1].Players.empty());
  // The four seated players come first in group order, then the outside player, so index 4 below
  // is E.
  ASSERT_EQ(n.Games[0].Players.size(), 5u);
  EXPECT_EQ(n.Games[0].Players[4], (ArchivedRoundPlayer{"E", "英雄e", 42000, "场外"}));
  EXPECT_EQ(n.Games[0].Players[0].Group, "一队");

  std::vector<std::string> order;
  for (const ArchivedPerson& p : peopleOf(n)) order.push_back(p.Key);
  // Equal nets: the winner first, then first appearance; the ledger-only
  // person last among equals.
  EXPECT_EQ(order, (std::vector<std::string>{"puuid:pa", "puuid:pb", "name:路人", "puuid:pe", "puuid:pd",
                                             "puuid:pc"}));
  EXPECT_EQ(findPerson(n, "puuid:pe")->Wins, 0);
  // Watching from outside counts as a game played, though not as one won.
  EXPECT_EQ(findPerson(n, "puuid:pe")->Games, 1);
  EXPECT_EQ(*findPerson(n, "name:路人"), (ArchivedPerson{"name:路人", "路人", 0, 0, 50, 0, 0}));
  // -100 from the game and -50 from the stake line.
  EXPECT_EQ(findPerson(n, "puuid:pc")->Net, -150);
}

TEST_F(ArchiveTest, RemakeOnlyNightHasNoPeople) {
  add(remake(1, ms(2026, 12, 19, 21, 0), "g1"));
  add(remake(2, ms(2026, 12, 19, 21, 10), "g2"));
  ASSERT_TRUE(archiveAndClear());
  const Json j = Json::parse(readFile(archivePath()));
  const Json& n = j["nights"][0];
  EXPECT_EQ(n["rounds"], 0);
  EXPECT_EQ(n["remakes"], 2);
  // With no game that counted, people and transfers are written as null, not as empty lists. A
  // reader of the file has to accept both.
  EXPECT_TRUE(n["people"].is_null());
  EXPECT_TRUE(n["transfers"].is_null());
  EXPECT_EQ(n["games"].size(), 2u);
}

TEST_F(ArchiveTest, RoundsWithoutPlayTimeUseTheirLabels) {
  std::vector<RoundResult> rounds;
  for (std::string at : {"21:05", "23:40"}) {
    RoundResult r = game(1, ms(2026, 12, 19, 21, 0), {{{'a', 2}}, {{'b', 1}}});
    // Zero stands for an unknown play time. The labels are then the only trace of when the round
    // took place, here with blanks to be trimmed.
    r.PlayedAtMs = 0;
    r.CreatedAt = " " + at + " ";
    rounds.push_back(r);
  }
  const ArchivedNight n = buildArchivedNight(RoundList(rounds), "2026-12-19", DefaultLedgerRule(), clock);
  EXPECT_EQ(n.StartMs, 0);
  EXPECT_EQ(n.EndMs, 0);
  // The label of the last round is taken as it stands. The 20 minutes of play are not added, as
  // they would be if the start were known.
  EXPECT_EQ(n.TableLabel, "21:05–23:40");
}

// ---- game lookup ------------------------------------------------------------------

TEST_F(ArchiveTest, ArchivedGameDate) {
  playFirstTable();
  ASSERT_TRUE(archiveAndClear());
  // The id is trimmed before the lookup, and one that is blank after trimming matches nothing.
  EXPECT_EQ(engine->ArchivedGameDate("  g2 "), "2026-12-19");
  EXPECT_FALSE(engine->ArchivedGameDate("g9"));
  EXPECT_FALSE(engine->ArchivedGameDate("  "));
  // The answers follow the file, also when something else replaces it.
  archiveFile edited = stored();
  // The file is rewritten behind the engine's back. An answer remembered from the lookup of g2
  // would now be wrong in both directions.
  edited.Nights[0].Games[1].GameID = "g99";
  writeFile(archivePath(), encodeArchiveFile(edited));
  EXPECT_EQ(engine->ArchivedGameDate("g99"), "2026-12-19");
  EXPECT_FALSE(engine->ArchivedGameDate("g2"));
  fs::remove(archivePath());
  EXPECT_FALSE(engine->ArchivedGameDate("g99"));
  // A demo on screen has no archive, whatever the file holds.
  writeFile(archivePath(), encodeArchiveFile(edited));
  // The same file has just been put back, so an empty answer here comes from the demo and not from
  // a missing archive.
  ASSERT_TRUE(engine->LoadDemoPreset("5p"));
  EXPECT_FALSE(engine->ArchivedGameDate("g99"));
}

// ---- view ----------------------------------------------------------------------------

TEST_F(ArchiveTest, EmptyViewWritesAnEmptyListAndNoTotals) {
  auto view = engine->ArchiveView();
  ASSERT_TRUE(view);
  // With no nights the list is still written as a list, while the totals are null, since there is
  // nobody to add up.
  EXPECT_EQ(Json(*view).dump(), R"({"unit":"分","nights":[],"totals":null})");
}

TEST_F(ArchiveTest, ViewTotalsCountNightsByDateAndTonight) {
  // 12-18: A and C. 12-19: two tables of A, B, C, D. Tonight (12-19): A, B, C, D again.
  clock = local(2026, 12, 18, 23, 0);
  RoundResult old = game(1, ms(2026, 12, 18, 21, 0), {{{'a', 10}}, {{'c', 5}}}, "old1");
  // One player a side, so the round is marked as solo. A takes 100 from C.
  old.Mode = kModeSolo;
  add(old);
  ASSERT_TRUE(archiveAndClear());
  clock = local(2026, 12, 19, 23, 0);
  playFirstTable();
  ASSERT_TRUE(archiveAndClear());
  // Played at 02:00 on the 20th but filed under the 19th. The first table ended at 21:50, over
  // four hours earlier, so the same four people get a second night of that date.
  add(game(1, ms(2026, 12, 20, 2, 0), {{{'c', 9}, {'d', 9}}, {{'a', 1}, {'b', 1}}}, "late"));
  ASSERT_TRUE(archiveAndClear());
  ASSERT_EQ(stored().Nights.size(), 3u);
  // Not archived, so this round reaches the totals from the session and not from the file.
  RoundResult tonight = game(1, ms(2026, 12, 20, 4, 0), {{{'c', 9}, {'d', 9}}, {{'a', 1}, {'b', 1}}}, "tonight");
  // Name no longer equals GameName, so this player is keyed by name, in lower case. No remark is
  // stored, so the archived C keeps "puuid:pc" and the two are listed apart.
  tonight.Groups[0].Players[0].Name = "小C";  // shown differently tonight
  add(tonight);

  auto view = engine->ArchiveView();
  ASSERT_TRUE(view);
  std::vector<std::string> ids;
  for (const ArchivedNight& n : view->Nights) ids.push_back(n.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"2026-12-19#2", "2026-12-19", "2026-12-18"}));
  ASSERT_TRUE(view->Totals);
  // A: +200 and -100 on the 19th, +100 on the 18th, -100 tonight. Equal
  // nets go by games, then by first appearance (tonight's order first).
  const std::vector<ArchiveTotal> want = {
      {"puuid:pa", "A", 2, 5, 3, 100},
      {"name:小c", "小C", 1, 1, 1, 100},
      {"puuid:pd", "D", 1, 4, 2, 0},
      {"puuid:pb", "B", 1, 4, 2, 0},
      {"puuid:pc", "C", 2, 4, 1, -200},
  };
  // The first number counts dates, not tables: both tables of the 19th and tonight make one, so A
  // has 2 with the 18th. D stands before B at equal net and games because tonight's seats run C,
  // D, A, B.
  EXPECT_EQ(view->Totals, want);

  // A demo's rounds count no more than the night behind it: the totals are
  // the stored nights' alone.
  ASSERT_TRUE(engine->LoadDemoPreset("10p"));
  ASSERT_FALSE(freshSnapshot(*engine).History.empty());
  auto demo = engine->ArchiveView();
  ASSERT_TRUE(demo);
  EXPECT_EQ(demo->Nights.size(), 3u);
  ASSERT_TRUE(demo->Totals);
  std::vector<std::string> keys;
  for (const ArchiveTotal& t : *demo->Totals) keys.push_back(t.Key);
  std::sort(keys.begin(), keys.end());
  // "name:小c" comes from tonight's round alone, so its absence shows the night behind the demo was
  // left out. Sorting makes this check independent of the order by net.
  EXPECT_EQ(keys, (std::vector<std::string>{"puuid:pa", "puuid:pb", "puuid:pc", "puuid:pd"}));
}

TEST_F(ArchiveTest, ViewRelabelsStoredNightsWithoutWritingThem) {
  writeFile(archivePath(), R"({
  "nights": [
    {"date": "2026-12-19", "archivedAt": "x", "unit": "分", "rounds": 1, "remakes": 0,
     "people": [{"key": "puuid:pa", "name": "A", "games": 1, "wins": 1, "net": 100},
                {"key": "puuid:pb", "name": "B", "games": 1, "wins": 0, "net": -100}],
     "transfers": [{"fromKey": "puuid:pb", "fromName": "B", "toKey": "puuid:pa", "toName": "A", "amount": 100}]}
  ]
})");
  const std::string before = readFile(archivePath());
  RoundResult r = game(1, ms(2026, 12, 20, 21, 0), {{{'c', 2}}, {{'b', 1}}});
  r.Groups[0].Players[0].Name = "大A";  // tonight's C plays as 大A
  store([&](persistedSession& night) {
    // The stored A gets the name tonight's C plays under, so two different PUUIDs meet in one key.
    night.AliasMemory["puuid:pa"] = "大A";
    night.SessionDate = r.SessionDate;
    night.History.push_back(r);
  });
  auto view = engine->ArchiveView();
  ASSERT_TRUE(view);
  ASSERT_EQ(view->Nights.size(), 1u);
  // The stored night has no id of its own; the view gives it one from its date.
  EXPECT_EQ(view->Nights[0].ID, "2026-12-19");
  EXPECT_EQ(view->Nights[0].People->front().Key, "name:大a");
  ASSERT_TRUE(view->Totals);
  // One stored win and one of tonight, on two dates, at 100 each: 2 nights, 2 games, 2 wins, net
  // 200.
  EXPECT_EQ(view->Totals->front(), (ArchiveTotal{"name:大a", "大A", 2, 2, 2, 200}));
  // The filled-in id and the new labels exist in the view only. Writing them back would change the
  // record because somebody looked at it.
  EXPECT_EQ(readFile(archivePath()), before);
}

// ---- deletion --------------------------------------------------------------------------

TEST_F(ArchiveTest, DeleteByIDThenByDate) {
  const std::string file = R"({
  "version": 3,
  "nights": [
    {"id": "2026-12-19#2", "date": "2026-12-19", "endMs": 2},
    {"id": "2026-12-19", "date": "2026-12-19", "endMs": 1},
    {"date": "2026-12-18"}
  ]
})";
  struct Case {
    const char* text;
    std::vector<std::string> left;  // ids after the deletion, "" for none
  };
  // An exact id is tried first, so the bare date removes the night with that id and leaves "#2",
  // which has the same date. The night of the 18th has no id and is found by its date.
  const std::vector<Case> cases = {
      {"2026-12-19", {"2026-12-19#2", ""}},
      {" 2026-12-19#2\t", {"2026-12-19", ""}},
      {"2026-12-18", {"2026-12-19#2", "2026-12-19"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    writeFile(archivePath(), file);
    const std::uint64_t rev = engine->Rev();
    ASSERT_TRUE(engine->DeleteArchivedNight(c.text));
    // Deleting from the archive leaves tonight's state alone, so the revision must not move.
    EXPECT_EQ(engine->Rev(), rev);
    const archiveFile f = stored();
    // The version found in the file is written back, not replaced by the program's own.
    EXPECT_EQ(f.Version, 3);
    std::vector<std::string> ids;
    for (const ArchivedNight& n : f.Nights) ids.push_back(n.ID);
    EXPECT_EQ(ids, c.left);
  }

  // Only the second table left: the date takes it through the second pass.
  writeFile(archivePath(), R"({"nights": [{"id": "2026-12-19#2", "date": "2026-12-19"}]})");
  ASSERT_TRUE(engine->DeleteArchivedNight("2026-12-19"));
  EXPECT_TRUE(stored().Nights.empty());

  writeFile(archivePath(), file);
  auto st = engine->DeleteArchivedNight(" 2026-12-20 ");
  ASSERT_FALSE(st);
  // The message shows the text after trimming, and the comparison that follows proves a miss
  // doesn't even rewrite the file.
  EXPECT_EQ(st.error().message, "没有 2026-12-20 这场存档记录");
  EXPECT_EQ(readFile(archivePath()), file);
}

// ---- file format -----------------------------------------------------------------------

TEST(ArchiveFile, ReadsLenientlyAndKeepsTheVersion) {
  struct Case {
    const char* text;
    std::int64_t version;
    std::size_t nights;
  };
  // A missing version reads as 1, but a written 0 stays 0. Keys match whatever their case, and
  // unknown ones are skipped.
  const std::vector<Case> cases = {
      {R"({})", 1, 0},
      {R"(null)", 1, 0},
      {R"({"version": 0, "nights": null})", 0, 0},
      {R"({"version": 7, "nights": []})", 7, 0},
      {R"({"Version": 2, "NIGHTS": [{"Date": "2026-12-19", "extra": true}], "other": 1})", 2, 1},
  };
  for (const Case& c : cases) {
    auto f = decodeArchiveFile(c.text);
    ASSERT_TRUE(f) << c.text << ": " << f.error().message;
    EXPECT_EQ(f->Version, c.version) << c.text;
    EXPECT_EQ(f->Nights.size(), c.nights) << c.text;
  }
  auto f = decodeArchiveFile(
      R"({"nights": [{"date": "2026-12-19", "exact": 1, "DATE": "ignored?", "games": [{"roundNumber": 1,
          "Ledger": [{"FROMKEY": "puuid:pa", "amount": 5}]}], "Transfers": [{"ToKey": "k", "amount": 1}]}]})");
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(f->Nights[0].Date, "ignored?");  // the later of two matching keys wins
  EXPECT_EQ(f->Nights[0].Games[0].Ledger[0].FromKey, "puuid:pa");
  EXPECT_EQ(f->Nights[0].Transfers->at(0).ToKey, "k");

  // These fail at different depths: text that is no JSON, a list at the top, a fraction or a
  // string where an integer belongs, numbers beyond the range of a double or of 64 bits, and 20000
  // nested brackets, which would exhaust the stack of a reader that recurses without a limit.
  const std::vector<std::string> bad = {
      "", "[", R"([])", R"({"version": 1.5})", R"({"nights": [{"rounds": "3"}]})",
      // Hostile or mangled: unreadable like any other, never a crash.
      R"({"version": 1, "nights": [{"rounds": 1e400}]})",
      R"({"nights": [{"games": [{"playedAtMs": )" + std::string(401, '1') + "}]}]}",
      R"({"nights": [{"games": )" + std::string(20000, '[') + std::string(20000, ']') + "}]}",
  };
  for (const std::string& text : bad) {
    // Some of these texts run to tens of thousands of characters, so only the start goes into the
    // failure output.
    SCOPED_TRACE(text.substr(0, 60));
    auto got = decodeArchiveFile(text);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with("按日期记录文件已损坏：")) << got.error().message;
  }
}

TEST(ArchiveFile, FormatsRFC3339WithTheLocalOffset) {
  const TimePoint t = fromUnixMillis(1'766'151'000'000);  // 2025-12-19 13:30:00 UTC
  struct Case {
    const char* tz;
    const char* want;
  };
  // POSIX zones count west as positive, so "EST5" is five hours behind UTC and 13:30 becomes
  // 08:30. Zero offset is written as "Z", and the 45-minute zone shows that minutes are carried
  // into the offset.
  for (const Case& c : {Case{"CST-8", "2025-12-19T21:30:00+08:00"}, Case{"UTC0", "2025-12-19T13:30:00Z"},
                        Case{"EST5", "2025-12-19T08:30:00-05:00"}, Case{"NPT-5:45", "2025-12-19T19:15:00+05:45"}}) {
    // Set anew in each pass and put back at its end, so no zone carries over into the next case.
    ScopedTZ tz(c.tz);
    EXPECT_EQ(vt::platform::formatRFC3339Local(t), c.want) << c.tz;
  }
}

TEST_F(ArchiveTest, GoldenFile) {
  // An older file with a night of another date, written back with its version.
  writeFile(archivePath(), R"({"version": 2, "nights": [{"date": "2026-12-12", "archivedAt": "2026-12-13T02:00:00+08:00",
    "unit": "元", "rounds": 0, "remakes": 0, "people": [], "transfers": []}]})");

  RoundResult first = game(1, ms(2026, 12, 19, 21, 0), {{{'a', 30000}, {'b', 20000}}, {{'c', 15000}, {'d', 10000}}}, "4100001");
  // An outside player, a remake and a normal game together make the golden file show the different
  // kinds of entry side by side.
  first.OutsidePlayers.push_back(seatPlayer({'e', 18000}));
  add(first);
  add(remake(2, ms(2026, 12, 19, 21, 25), "4100002"));
  // The teams are mixed anew: B pays C and D pays A. Over the night A stands at +200, D at -200,
  // and B and C come out even.
  add(game(3, ms(2026, 12, 19, 21, 40), {{{'c', 31000}, {'a', 12000}}, {{'b', 15000}, {'d', 15000}}}, "4100003"));
  clock = local(2026, 12, 19, 22, 30);
  ASSERT_TRUE(archiveAndClear());

  // Another crew at the same date, later: a second night.
  RoundResult solo = game(1, ms(2026, 12, 20, 1, 0), {{{'f', 9000}}, {{'g', 8000}}}, "4100009");
  solo.Mode = kModeSolo;
  store([&](persistedSession& night) {
    // Starts from the rule stored with the session, or from the default, and changes only the
    // unit, so the two nights of this date differ in unit but not in pricing.
    LedgerRule rule = night.LedgerRule.value_or(DefaultLedgerRule());
    rule.Unit = "元";
    night.LedgerRule = rule;
    night.SessionDate = solo.SessionDate;
    night.History.push_back(solo);
  });
  clock = local(2026, 12, 20, 1, 30);
  ASSERT_TRUE(archiveAndClear());

  const std::string bytes = readFile(archivePath());
  expectGolden("damage_archive.golden.json", bytes);
  // Only the owner may read and write the file. Comparing all permission bits catches an extra one
  // as well as a missing one.
  EXPECT_EQ(fs::status(archivePath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Read back and written again, nothing changes.
  auto decoded = decodeArchiveFile(bytes);
  ASSERT_TRUE(decoded);
  // Compares bytes, so key order, spacing and the difference between null and an empty list all
  // have to survive a read and a write.
  EXPECT_EQ(encodeArchiveFile(*decoded), bytes);
}

}  // namespace
}  // namespace vt::damage
