/*
 * Checks the 06:00 night boundary, the overnight and table-switch prompts, the play-time stamp and
 * the Chinese prompt texts. The prompt tests put their state in through the stored session file:
 * the fixture closes the engine, edits the file, opens a new engine on it and reads the prompts
 * out of a snapshot. Zone, clock and workspace path are shared by the fixture's helpers, so a test
 * sets the clock before it asks for a prompt. The boundary and text tests call their functions
 * directly and need no engine.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "damage/engine.h"
#include "damage/night/night.h"
#include "damage/night/prompts.h"
#include "damage_support/test_support.h"
#include "platform/localtime.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Looks for the zone file under one fixed directory, so a host that keeps zone data elsewhere
// skips these tests instead of failing them.
bool haveZone(const char* name) { return fs::exists(fs::path("/usr/share/zoneinfo") / name); }

// The reading is taken in the zone in force at the moment of the call, with seconds at 0, so a
// ScopedTZ must be in place before any test time is built.
TimePoint local(int y, int mo, int d, int h, int mi) {
  return vt::platform::fromLocal(vt::platform::LocalTm{y, mo, d, h, mi, 0});
}

// ---- game-night date ---------------------------------------------------------

TEST(GameNightDate, NightEndsAtSixLocalTime) {
  if (!haveZone("Asia/Shanghai")) GTEST_SKIP() << "tzdata missing";
  // Has to come before the table below, because its entries call local() while the vector is being
  // built.
  ScopedTZ tz("Asia/Shanghai");
  struct Case {
    TimePoint at;
    const char* date;
  };
  // Pairs around 06:00, then month and year ends: 03:00 on 1 January 2027 still belongs to 31
  // December 2026, and 00:30 on 1 March 2028 goes back to the leap day.
  const std::vector<Case> cases = {
      {local(2026, 12, 20, 5, 59), "2026-12-19"},
      {local(2026, 12, 20, 6, 0), "2026-12-20"},
      {local(2026, 12, 20, 23, 59), "2026-12-20"},
      {local(2027, 1, 1, 3, 0), "2026-12-31"},
      {local(2028, 3, 1, 0, 30), "2028-02-29"},
  };
  for (const Case& c : cases) EXPECT_EQ(GameNightDate(c.at), c.date) << c.date;
  // The table works in whole minutes; this adds 59 seconds to reach 05:59:59, the last second of
  // the old night.
  EXPECT_EQ(GameNightDate(local(2026, 12, 20, 5, 59) + seconds(59)), "2026-12-19");
}

// Berlin skips an hour on 29 March, so 06:00 comes five elapsed hours after midnight, while on 25
// October 05:30 is already six and a half hours after it. Subtracting six elapsed hours would give
// the wrong date in both cases.
TEST(GameNightDate, SixOClockHoldsOnDaylightSavingDays) {
  struct Case {
    const char* zone;
    // A function rather than a ready TimePoint, so the reading is turned into an instant after the
    // loop has switched to the zone of the case.
    TimePoint (*at)();
    const char* date;
  };
  // Wall-clock readings on the days the clocks jump: the boundary stays at
  // 06:00 local, not six elapsed hours after midnight.
  const std::vector<Case> cases = {
      {"Europe/Berlin", [] { return local(2026, 3, 29, 5, 59); }, "2026-03-28"},
      {"Europe/Berlin", [] { return local(2026, 3, 29, 6, 0); }, "2026-03-29"},
      {"Europe/Berlin", [] { return local(2026, 3, 29, 6, 30); }, "2026-03-29"},
      {"Europe/Berlin", [] { return local(2026, 10, 25, 5, 30); }, "2026-10-24"},
      {"Europe/Berlin", [] { return local(2026, 10, 25, 6, 0); }, "2026-10-25"},
      {"America/New_York", [] { return local(2026, 3, 8, 6, 15); }, "2026-03-08"},
      {"America/New_York", [] { return local(2026, 11, 1, 5, 15); }, "2026-10-31"},
  };
  for (const Case& c : cases) {
    // GTEST_SKIP leaves the whole test, so the first missing zone also ends the cases that come
    // after it.
    if (!haveZone(c.zone)) GTEST_SKIP() << "tzdata missing";
    ScopedTZ tz(c.zone);
    const TimePoint t = c.at();
    // Read back for the failure message only, to show which wall-clock time the instant became in
    // that zone.
    const vt::platform::LocalTm lt = vt::platform::toLocal(t);
    EXPECT_EQ(GameNightDate(t), c.date)
        << c.zone << " " << fmt::format("{:02d}-{:02d} {:02d}:{:02d}", lt.month, lt.day, lt.hour, lt.minute);
  }
}

// ---- fixtures -------------------------------------------------------------------

SettledPlayer seatOf(const std::string& who) {
  // Name and GameName are equal, so the name does not count as a remark and the person key falls
  // through to the PUUID: "A" becomes "puuid:P-A".
  SettledPlayer p;
  p.PlayerID = "acct-" + who;
  p.PUUID = "P-" + who;
  p.Name = who;
  p.GameName = who;
  return p;
}

// Must build the PUUID the way seatOf does. The prompt compares keys of settled seats with keys of
// live players, and with different PUUIDs one letter would be two people.
Player livePlayer(const std::string& who) {
  Player p;
  p.ID = "acct-" + who;
  p.PUUID = "P-" + who;
  p.Name = who;
  p.GameName = who;
  return p;
}

// A two-team round of the people named by the letters of `crew`.
RoundResult roundOf(const std::string& crew, std::int64_t playedAtMs = 0, std::string createdAt = "") {
  RoundResult r;
  r.Mode = kMode22;
  // 1800 seconds are 30 minutes, which the gap and time-range tests count on: a round started at
  // 19:00 ends at 19:30.
  r.DurationSec = 1800;
  // The default of 0 stands for a round without a play time, which leaves the prompt no gap to
  // measure.
  r.PlayedAtMs = playedAtMs;
  r.CreatedAt = std::move(createdAt);
  SettledGroup a;
  a.Label = "A";
  a.ScoredDamage = 200;
  SettledGroup b;
  b.Label = "B";
  b.ScoredDamage = 100;
  // Letters go to the two groups in turn, so "ABCD" seats A and C in the first and B and D in the
  // second. Read group by group, the crew is A, C, B, D, the order the crew checks expect.
  for (std::size_t i = 0; i < crew.size(); ++i) {
    (i % 2 == 0 ? a : b).Players.push_back(seatOf(std::string(1, crew[i])));
  }
  r.Groups = {a, b};
  return r;
}

// An engine on a lobby roster, clocked by the test. Tonight is 2026-12-20.
class NightFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveZone("Asia/Shanghai")) GTEST_SKIP() << "tzdata missing";
    // The zone comes first, since local() on the next line depends on it.
    tz_.emplace("Asia/Shanghai");
    clock = local(2026, 12, 20, 21, 0);
    startOver();
  }

  void make(const std::string& storagePath) {
    // The old engine goes before the new one is built, so two engines never work on the same
    // workspace at once.
    engine.reset();
    path_ = storagePath;
    engine = std::make_unique<Engine>("", storagePath, "", true);
    // The lambda reads the member at each call, so a later assignment to `clock` takes effect
    // without opening the engine again.
    engine->SetNowFn([this] { return clock; });
  }
  // An engine on a workspace with no night stored yet.
  void startOver() {
    // Goes back to the fixture's own directory, even when the test had moved on to another path.
    std::filesystem::remove(dir_.file("damage_session.json"));
    make(dir_.file("damage_session.json"));
  }
  // The workspace opened again on its stored night as `edit` leaves it.
  void store(const std::function<void(persistedSession&)>& edit) {
    // Closed before the file is read, so the edit starts from what the engine left on disk and no
    // open engine holds an older state.
    engine.reset();
    // An existing night is edited in place: fields that `edit` does not touch keep their values
    // from earlier calls. Only without a file does it start from defaults.
    persistedSession night = std::filesystem::exists(path_) ? readStoredNight(path_) : persistedSession{};
    edit(night);
    writeStoredNight(path_, night);
    make(path_);
  }

  // Replaces the players and leaves rounds, dates and dismissals alone. It goes through store(),
  // so the engine is a new one afterwards.
  void seatLobby(const std::string& crew) {
    store([&](persistedSession& night) {
      night.Players.clear();
      for (char c : crew) night.Players.push_back(livePlayer(std::string(1, c)));
    });
  }

  // Both readers ask for a snapshot at each call, so a test can move the clock and read the answer
  // for the new time.
  std::optional<TableSwitchInfo> tableSwitch() { return engine->Snapshot().TableSwitch; }
  std::optional<OvernightLedgerInfo> overnight() { return engine->Snapshot().OvernightLedger; }

  // Members are destroyed in reverse order, so the engine closes while its directory and the zone
  // are still in place. The zone is optional because SetUp may skip before setting it.
  std::optional<ScopedTZ> tz_;
  TempDir dir_;
  std::string path_;
  TimePoint clock;
  std::unique_ptr<Engine> engine;
};

std::int64_t ms(TimePoint t) { return unixMillis(t); }

// ---- overnight prompt ---------------------------------------------------------------

TEST_F(NightFixture, OvernightPromptAndLabel) {
  struct Case {
    const char* what;
    std::string sessionDate;
    std::string dismissed;
    std::optional<std::string> label;  // nullopt: no prompt
  };
  // Dates are compared as text, so "1999/12/01" sorts before tonight and prompts, though it is no
  // date and is shown whole. "2026-02-30" has the right shape but names no real day, so it is not
  // cut to month and day either.
  const std::vector<Case> cases = {
      {"yesterday's night", "2026-12-19", "", "昨日"},
      {"three nights ago", "2026-12-17", "", "12-17"},
      {"dismissed on an earlier day only", "2026-12-19", "2026-12-19", "昨日"},
      {"dismissed today", "2026-12-19", "2026-12-20", std::nullopt},
      {"tonight", "2026-12-20", "", std::nullopt},
      {"a later date", "2026-12-21", "", std::nullopt},
      {"no session date", "", "", std::nullopt},
      {"not a date: shown as it is", "1999/12/01", "", "1999/12/01"},
      {"no such day", "2026-02-30", "", "2026-02-30"},
  };
  for (const Case& c : cases) {
    store([&](persistedSession& night) {
      night.History = {roundOf("AB", 0, "23:10"), roundOf("AB", 0, "23:40")};
      // The remake is there to show that the round count is the plain size of the history.
      night.History[1].IsRemake = true;
      night.SessionDate = c.sessionDate;
      night.OvernightDismissedDate = c.dismissed;
      // Left empty so that LastTime falls back to the label of the last stored round, 23:40.
      night.LastRoundAt = "";
    });
    auto got = overnight();
    // ASSERT ends the test on a mismatch, so past this line the prompt and the wanted label are
    // both there or both missing.
    ASSERT_EQ(got.has_value(), c.label.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->DateLabel, *c.label) << c.what;
    EXPECT_EQ(got->SessionDate, c.sessionDate) << c.what;
    EXPECT_EQ(got->RoundCount, 2) << c.what << ": remakes count";
    EXPECT_EQ(got->LastTime, "23:40") << c.what;
  }

  // The rounds of the last case are still stored; only these three fields change. With LastRoundAt
  // set, it wins over the 23:40 of the last round.
  store([](persistedSession& night) {
    night.SessionDate = "2026-12-19";
    night.OvernightDismissedDate.clear();
    night.LastRoundAt = "01:15";
  });
  EXPECT_EQ(overnight()->LastTime, "01:15");
  ASSERT_TRUE(engine->LoadDemoPreset("5p"));
  EXPECT_FALSE(overnight()) << "never in demo mode";
  // Leaving the demo must bring back the stored night, and its prompt with it.
  ASSERT_TRUE(engine->ExitDemo());
  ASSERT_TRUE(overnight());
  store([](persistedSession& night) { night.History.clear(); });
  EXPECT_FALSE(overnight()) << "nothing to carry over";
}

TEST_F(NightFixture, YesterdayAcrossTheYearAndBeforeSixInTheMorning) {
  store([](persistedSession& night) {
    night.History = {roundOf("AB")};
    night.SessionDate = "2026-12-31";
  });
  // Tonight is 1 January, so the day before it lies in the old year.
  clock = local(2027, 1, 1, 10, 0);
  EXPECT_EQ(overnight()->DateLabel, "昨日");
  clock = local(2027, 1, 2, 5, 0);  // still the night of Jan 1
  EXPECT_EQ(overnight()->DateLabel, "昨日");
  // One hour later the night is 2 January and the day before it is 1 January, so 31 December is
  // now two nights back and gets its month and day.
  clock = local(2027, 1, 2, 6, 0);
  EXPECT_EQ(overnight()->DateLabel, "12-31");
}

TEST_F(NightFixture, ContinueOvernightLedgerKeepsTheNightAndPersists) {
  // A directory of its own, so that the check at the end can look for an archive file beside the
  // session file.
  TempDir dir;
  const std::string path = (dir.path() / "damage_session.json").string();
  make(path);
  store([](persistedSession& night) {
    night.History = {roundOf("AB", ms(local(2026, 12, 19, 22, 0)), "22:00")};
    night.SessionDate = "2026-12-19";
  });
  ASSERT_TRUE(overnight());
  engine->ContinueOvernightLedger();
  EXPECT_FALSE(overnight());
  {
    // Both dates move to tonight: the session date stops being an earlier one, and the dismissal
    // is noted for the same night.
    const NightMarks marked = marks(*engine);
    EXPECT_EQ(marked.sessionDate, "2026-12-20");
    EXPECT_EQ(marked.overnightDismissedDate, "2026-12-20");
  }

  // Opened again from the file, which shows that both marks were written and not just held in
  // memory.
  make(path);
  EXPECT_EQ(marks(*engine).sessionDate, "2026-12-20");
  EXPECT_EQ(marks(*engine).overnightDismissedDate, "2026-12-20");
  ASSERT_EQ(freshSnapshot(*engine).History.size(), 1u);
  EXPECT_FALSE(overnight());

  // The next game joins the kept night instead of archiving it.
  seatLobby("AB");
  // One damage figure for each of the two seats. The new round finds a session dated tonight, so
  // the history grows to two and no archive file appears.
  ASSERT_TRUE(engine->SettleManual(typedDamage(*engine, {3000, 2000})));
  EXPECT_EQ(freshSnapshot(*engine).History.size(), 2u);
  EXPECT_FALSE(fs::exists(dir.path() / "damage_archive.json"));
}

// ---- table-switch prompt ------------------------------------------------------------

TEST_F(NightFixture, TableSwitchReasons) {
  struct Case {
    const char* prev;
    const char* curr;
    minutes gap;  // after the last game ended
    const char* reason;  // "" for no prompt
  };
  // Likeness is shared people over all different people. ABCD to ABEF shares 2 of 6, under half,
  // and prompts at any gap; ABCD to ABCE shares 3 of 5 and needs two hours; an unchanged crew
  // needs three. With at most one shared person the gap does not matter, even at ten hours.
  const std::vector<Case> cases = {
      {"ABCD", "AEFG", minutes(5), "当前房间几乎全员换人，疑似已开新桌"},
      {"ABCD", "AEFG", hours(10), "当前房间几乎全员换人，疑似已开新桌"},
      {"ABCD", "ABEF", minutes(30), "当前房间队友变动较大（换下 2 人、新进 2 人），疑似已换新桌"},
      {"ABC", "ABCDEFGH", minutes(30), "当前房间队友变动较大（新进 5 人），疑似已换新桌"},
      {"ABCDE", "AB", minutes(30), "当前房间队友变动较大（3 人离队），疑似已换新桌"},
      {"ABCD", "ABEF", minutes(150), "距上一桌已间隔 2 小时 30 分，且队友变动较大（重合 2 人）"},
      {"ABCD", "ABCE", minutes(119), ""},
      {"ABCD", "ABCE", minutes(130), "距上一桌已间隔 2 小时 10 分，且有队友调整"},
      {"ABCD", "ABC", minutes(20), ""},
      {"ABCD", "ABCD", minutes(179), ""},
      {"ABCD", "ABCD", minutes(180), "距上一桌已间隔 3 小时，疑似重新开桌"},
      {"ABCD", "ABCD", hours(27), "距上一桌已间隔 1 天 3 小时，疑似重新开桌"},
  };
  const TimePoint start = local(2026, 12, 20, 19, 0);
  for (const Case& c : cases) {
    // The round starts at `start` and lasts 30 minutes, so the gap seen by the prompt is exactly
    // c.gap.
    clock = start + minutes(30) + c.gap;
    // Tonight's session, so the overnight prompt does not stand in the way.
    store([&](persistedSession& night) {
      night.History = {roundOf(c.prev, ms(start))};
      // Taken from the moved clock: 27 hours after 19:30 it is already the night of the 21st, and
      // a fixed date would raise the overnight prompt instead.
      night.SessionDate = GameNightDate(clock);
    });
    seatLobby(c.curr);
    auto got = tableSwitch();
    const std::string label = fmt::format("{} -> {} after {} min", c.prev, c.curr, c.gap.count());
    if (std::string(c.reason).empty()) {
      EXPECT_FALSE(got) << label << ": " << (got ? got->Reason : "");
    } else {
      ASSERT_TRUE(got) << label;
      EXPECT_EQ(got->Reason, c.reason) << label;
    }
  }
}

TEST_F(NightFixture, TableSwitchWithoutPlayTimesHasNoGap) {
  store([](persistedSession& night) {
    night.History = {roundOf("ABCD", 0, "20:00"), roundOf("ABCD", 0, "20:40")};
    night.SessionDate = "2026-12-20";
  });
  // Past midnight but before 06:00, so it is still the night of the 20th. The labels suggest more
  // than seven hours since 20:40, yet without play times the gap counts as 0.
  clock = local(2026, 12, 21, 4, 0);
  seatLobby("ABCD");
  EXPECT_FALSE(tableSwitch()) << "same crew, no measurable gap";
  // Two of six people shared is enough for a prompt without any gap, and the time range is then
  // made from the two labels.
  seatLobby("ABEF");
  auto got = tableSwitch();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Reason, "当前房间队友变动较大（换下 2 人、新进 2 人），疑似已换新桌");
  EXPECT_EQ(got->PrevTimeRange, "20:00–20:40");
}

TEST_F(NightFixture, TableSwitchContents) {
  const TimePoint start = local(2026, 12, 20, 19, 5);
  store([&](persistedSession& night) {
    RoundResult first = roundOf("ABCD", ms(start));
    RoundResult remake = roundOf("WXYZ", ms(start + minutes(40)));
    // The remake is stored last but must not supply the previous crew or raise the count of
    // rounds. It ends before 20:15, so the time range does not show it either.
    remake.IsRemake = true;
    remake.DurationSec = 100;
    RoundResult last = roundOf("DCBA", ms(start + minutes(45)));
    last.DurationSec = 1500;  // ends 20:15
    // A already sits in a group and must not appear twice; E played outside the groups only and
    // must be added at the end.
    last.OutsidePlayers = {seatOf("A"), seatOf("E")};
    night.History = {first, last, remake};
    night.SessionDate = "2026-12-20";
  });
  seatLobby("GFAH");
  store([](persistedSession& night) {
    // Added after seatLobby, which clears the players. An excluded player must be missing from
    // both the current crew and the signature.
    night.Players.push_back(livePlayer("Q"));
    night.Players.back().Excluded = true;
  });
  auto got = tableSwitch();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->PrevRounds, 2);
  EXPECT_EQ(got->PrevTimeRange, "19:05–20:15");
  // Seat order of the last counted round, outside seats last, each person once.
  EXPECT_EQ(got->PrevCrew, (std::vector<std::string>{"D", "B", "C", "A", "E"}));
  EXPECT_EQ(got->CurrCrew, (std::vector<std::string>{"G", "F", "A", "H"}));
  // The leading 3 is the size of the whole history, remake included, while PrevRounds is 2. The
  // keys are sorted, unlike CurrCrew, which keeps the seat order.
  EXPECT_EQ(got->Signature, "3|puuid:P-A,puuid:P-F,puuid:P-G,puuid:P-H");
}

// A game of the people named by the letters of `crew`, as the client's
// match history gives it.
MatchIngestPayload gameOf(const std::string& id, const std::string& crew) {
  MatchIngestPayload g;
  g.Source = "lcu";
  g.GameID = id;
  g.QueueName = "海克斯大乱斗";
  g.GameDurationSec = 1200;
  g.MatchOutcome = "win";
  for (std::size_t i = 0; i < crew.size(); ++i) {
    MatchIngestPlayer p;
    p.SummonerName = std::string(1, crew[i]);
    // The same PUUID pattern as in seatOf, so an imported E is the same person as an E in the
    // lobby.
    p.PUUID = "P-" + p.SummonerName;
    p.Team10p = "blue";
    // Damage rises by 1000 a seat, 10000, 11000 and so on, so no two players tie.
    p.Damage = 10000 + static_cast<std::int64_t>(i) * 1000;
    g.Players.push_back(std::move(p));
  }
  return g;
}

// The prompt is about the live table: games pulled from the match history
// (one old game, or an older table imported after archiving tonight) are
// neither the last table's crew nor part of its time span.
TEST_F(NightFixture, ImportedGamesNeverSuggestATableSwitch) {
  IngestOptions imported;
  imported.Imported = true;
  imported.ForceDecoupled = true;
  imported.PlayedAtMs = ms(local(2026, 12, 16, 22, 0));
  const TimePoint start = local(2026, 12, 20, 19, 0);
  clock = start + minutes(60);

  // Tonight's table plays on with the same crew after pulling an old game
  // of other people.
  store([&](persistedSession& night) {
    night.History = {roundOf("ABCD", ms(start), "19:00")};
    night.SessionDate = "2026-12-20";
  });
  // The same crew half an hour after the round gives no prompt, so a prompt after the import could
  // come from the import alone.
  seatLobby("ABCD");
  ASSERT_FALSE(engine->Snapshot().TableSwitch);
  // Were this round taken for the last table, EFGH would share nobody with ABCD and the prompt
  // would appear.
  ASSERT_TRUE(engine->ApplyMatchIngestWithOptions(gameOf("9001", "EFGH"), imported));
  EXPECT_FALSE(engine->Snapshot().TableSwitch) << engine->Snapshot().TableSwitch->Reason;

  // When the lobby did change, the prompt speaks of tonight's games alone.
  seatLobby("AEFG");
  auto got = engine->Snapshot().TableSwitch;
  ASSERT_TRUE(got);
  EXPECT_EQ(got->PrevRounds, 1);
  EXPECT_EQ(got->PrevTimeRange, "19:00–19:30");
  EXPECT_EQ(got->PrevCrew, (std::vector<std::string>{"A", "C", "B", "D"}));

  // An older table imported into an emptied night.
  startOver();
  seatLobby("ABCD");
  ASSERT_TRUE(engine->ApplyMatchIngestWithOptions(gameOf("9101", "EFGH"), imported));
  // Adds 40 minutes in milliseconds, so the second game was played at 22:40 on the same old night.
  imported.PlayedAtMs += 40 * 60 * 1000;
  ASSERT_TRUE(engine->ApplyMatchIngestWithOptions(gameOf("9102", "EFGH"), imported));
  ASSERT_EQ(engine->Snapshot().History.size(), 2u);
  EXPECT_FALSE(engine->Snapshot().TableSwitch) << engine->Snapshot().TableSwitch->Reason;

  // Stored, the mark survives a reload.
  TempDir dir;
  const std::string path = (dir.path() / "damage_session.json").string();
  make(path);
  seatLobby("ABCD");
  ASSERT_TRUE(engine->ApplyMatchIngestWithOptions(gameOf("9201", "EFGH"), imported));
  // If the mark were lost on disk, the round of EFGH would count as the last table and prompt
  // against ABCD.
  make(path);
  seatLobby("ABCD");
  ASSERT_EQ(engine->Snapshot().History.size(), 1u);
  EXPECT_TRUE(engine->Snapshot().History[0].Imported);
  EXPECT_FALSE(engine->Snapshot().TableSwitch);
}

TEST_F(NightFixture, NoTableSwitchPrompt) {
  const TimePoint start = local(2026, 12, 20, 19, 0);
  // Each case a stored night: tonight's round of `prev`, `curr` in the lobby.
  auto setup = [&](const std::string& prev, const std::string& curr,
                   const std::function<void(persistedSession&)>& also = {}) {
    // Starts from an empty workspace, so no round, demo state or dismissal of one case reaches the
    // next.
    startOver();
    store([&](persistedSession& night) {
      night.History = {roundOf(prev, ms(start))};
      night.SessionDate = "2026-12-20";
      night.RosterSource = "lcu";
      for (char c : curr) night.Players.push_back(livePlayer(std::string(1, c)));
      // Runs last, so a case can override any of the fields set above.
      if (also) also(night);
    });
  };
  // No shared person prompts whatever the gap. The cases below each change one condition of this
  // setup, so a failure points at that condition.
  setup("ABCD", "EFGH");
  ASSERT_TRUE(tableSwitch()) << "the baseline prompts";

  setup("ABCD", "EFGH", [](persistedSession& night) { night.RosterSource = "manual"; });
  EXPECT_FALSE(tableSwitch()) << "manual roster";

  setup("ABCD", "EFGH");
  ASSERT_TRUE(engine->LoadDemoPreset("5p"));
  EXPECT_FALSE(tableSwitch()) << "demo";

  setup("ABCD", "E");
  EXPECT_FALSE(tableSwitch()) << "one live player";

  setup("A", "EFGH");
  EXPECT_FALSE(tableSwitch()) << "one previous person";

  setup("ABCD", "EFGH", [](persistedSession& night) { night.History[0].IsRemake = true; });
  EXPECT_FALSE(tableSwitch()) << "remakes only";

  setup("ABCD", "EFGH", [](persistedSession& night) { night.SessionDate = "2026-12-19"; });
  EXPECT_TRUE(overnight());
  EXPECT_FALSE(tableSwitch()) << "the overnight prompt stands";

  // Two seats pass the check on the number of players, but equal keys fold into one person, and
  // the prompt needs two different ones.
  setup("ABCD", "EFGH", [](persistedSession& night) {
    Player same = livePlayer("E");
    night.Players = {same, same};
  });
  EXPECT_FALSE(tableSwitch()) << "two seats of one person";
}

TEST_F(NightFixture, DismissalHoldsForItsSignatureOnly) {
  TempDir dir;
  const std::string path = (dir.path() / "damage_session.json").string();
  make(path);
  const TimePoint start = local(2026, 12, 20, 19, 0);
  store([&](persistedSession& night) {
    night.History = {roundOf("ABCD", ms(start))};
    night.SessionDate = "2026-12-20";
  });
  seatLobby("ABCD");  // same crew, 30 minutes later: no prompt

  // Nothing to dismiss: no change in memory or on disk.
  const std::uint64_t rev = engine->Rev();
  const FileState stored = fileState(path);
  engine->ContinueCurrentTable();
  EXPECT_EQ(engine->Rev(), rev);
  EXPECT_EQ(fileState(path), stored);
  {
    const NightMarks marked = marks(*engine);
    EXPECT_EQ(marked.tableSwitchDismissedSig, "");
  }

  seatLobby("AEFG");
  // Kept to the end, where its signature is compared with that of the prompt after a new round.
  auto prompt = tableSwitch();
  ASSERT_TRUE(prompt);
  engine->ContinueCurrentTable();
  EXPECT_FALSE(tableSwitch());
  EXPECT_NE(fileState(path), stored);

  seatLobby("AEFGH");
  EXPECT_TRUE(tableSwitch()) << "the lobby changed";
  // The keys are sorted before they are joined and the history still holds one round, so this
  // gives the signature dismissed above.
  seatLobby("GFEA");
  EXPECT_FALSE(tableSwitch()) << "the same people again, in another order";

  make(path);
  seatLobby("AEFG");
  EXPECT_FALSE(tableSwitch()) << "the dismissal survives a restart";
  // The signature starts with the number of rounds, so it changes from "1|" to "2|" though the
  // lobby is the same, and the dismissal no longer matches.
  store([&](persistedSession& night) { night.History.push_back(roundOf("ABCD", ms(start + minutes(40)))); });
  auto again = tableSwitch();
  ASSERT_TRUE(again) << "a new round brings it back";
  EXPECT_NE(again->Signature, prompt->Signature);
}

// ---- play-time stamp -------------------------------------------------------------------

TEST_F(NightFixture, StampRoundPlayedAt) {
  struct Case {
    const char* what;
    TimePoint now;
    std::int64_t playedAtMs;
    bool setLabel;
    std::int64_t wantMs;
    const char* wantDate;
    const char* wantLabel;
  };
  const TimePoint tonight = local(2026, 12, 20, 21, 0);
  // A game of the clock's own night gets a bare time, one of another night gets month and day as
  // well. At 03:00 on the 21st a game of 02:10 is still the night of the 20th. Without a play
  // time, the clock's time is stamped and date and label stay.
  const std::vector<Case> cases = {
      {"tonight's game", tonight, ms(local(2026, 12, 20, 20, 5)), true, ms(local(2026, 12, 20, 20, 5)),
       "2026-12-20", "20:05"},
      {"an earlier night's game", tonight, ms(local(2026, 12, 18, 23, 30)), true,
       ms(local(2026, 12, 18, 23, 30)), "2026-12-18", "12-18 23:30"},
      {"after midnight, same night", local(2026, 12, 21, 3, 0), ms(local(2026, 12, 21, 2, 10)), true,
       ms(local(2026, 12, 21, 2, 10)), "2026-12-20", "02:10"},
      {"label left alone", tonight, ms(local(2026, 12, 18, 23, 30)), false, ms(local(2026, 12, 18, 23, 30)),
       "2026-12-18", "keep"},
      {"no play time: now", tonight, 0, true, ms(tonight), "old", "keep"},
  };
  for (const Case& c : cases) {
    clock = c.now;
    RoundResult r;
    // Marker values, so a field that the stamp must leave alone can be told from one it wrote.
    r.SessionDate = "old";
    r.CreatedAt = "keep";
    stampPlayedAt(*engine, r, c.playedAtMs, c.setLabel);
    EXPECT_EQ(r.PlayedAtMs, c.wantMs) << c.what;
    EXPECT_EQ(r.SessionDate, c.wantDate) << c.what;
    EXPECT_EQ(r.CreatedAt, c.wantLabel) << c.what;
  }

  RoundResult stamped;
  stamped.PlayedAtMs = 12345;
  // A play time of -1 is no play time, but the round has one already, so the clock must not
  // replace it.
  stampPlayedAt(*engine, stamped, -1, true);
  EXPECT_EQ(stamped.PlayedAtMs, 12345) << "an existing play time stays";
}

// ---- prompt texts -----------------------------------------------------------------------

TEST(PromptTexts, GapDuration) {
  struct Case {
    milliseconds gap;
    const char* text;
  };
  // Whole minutes, rounded down but never below 1: 119 seconds are still one minute. From a day on
  // the minutes are dropped, so 27 hours 20 minutes reads as 1 day 3 hours.
  const std::vector<Case> cases = {
      {milliseconds(0), "1 分钟"},
      {seconds(30), "1 分钟"},
      {seconds(119), "1 分钟"},
      {minutes(2), "2 分钟"},
      {minutes(59) + seconds(59), "59 分钟"},
      {minutes(60), "1 小时"},
      {hours(2), "2 小时"},
      {hours(2) + minutes(5), "2 小时 5 分"},
      {hours(24), "1 天"},
      {hours(27) + minutes(20), "1 天 3 小时"},
      {hours(48) + minutes(40), "2 天"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatGapDurationCN(c.gap), c.text) << c.gap.count();
}

TEST(PromptTexts, LobbyDelta) {
  EXPECT_EQ(formatLobbyDeltaCN(2, 1), "换下 2 人、新进 1 人");
  EXPECT_EQ(formatLobbyDeltaCN(2, 0), "2 人离队");
  EXPECT_EQ(formatLobbyDeltaCN(0, 3), "新进 3 人");
  // Counts that are not positive are not named, so this falls through to the general wording.
  EXPECT_EQ(formatLobbyDeltaCN(0, -1), "队友变动");
}

}  // namespace
}  // namespace vt::damage
