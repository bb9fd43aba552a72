/*
 * Exercises round deletion and hook edits through an Engine that keeps its night in a session
 * file. A test seeds rounds with settle or seedFour, may alter the stored night through
 * restartWith, then calls DeleteRound, AddRoundHook or DeleteRoundHook. Results are checked from
 * several sides: the returned value, a fresh snapshot, the revision counter and the file on disk.
 * The tests share the fixture's now_, which the engine's clock reads, so the time has to be set
 * before a round is settled. The closing test needs no engine and feeds roundParticipants a round
 * built by hand.
 */
#include "damage/settle/round_ops.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "damage/engine.h"
#include "damage/settle/hooks.h"
#include "damage/settle/report.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tonight 2025-03-07, local (UTC+8) hour and minute.
TimePoint at(int hour, int minute) {
  // The calendar date is midnight UTC, so eight hours come off the local hour: at(21, 5) is 13:05
  // UTC. An hour below 8 gives a negative offset and lands on the previous UTC day, which is still
  // March 7 locally.
  return TimePoint(std::chrono::sys_days{std::chrono::year(2025) / 3 / 7}) + std::chrono::hours(hour - 8) +
         std::chrono::minutes(minute);
}

// Drives the engine of the base fixture with a clock the tests move by hand. Round times and the
// night's marks follow from the times passed to settle, not from when the tests run.
class RoundOpsTest : public SessionTest {
 protected:
  RoundOpsTest() { setClock(); }
  // The lambda captures the fixture and reads now_ when it is called, so assigning now_ is enough
  // to move the clock without installing a new function.
  void setClock() { e().SetNowFn([this] { return now_; }); }
  // The stored night changed through `edit`, as after a restart.
  void restartWith(const std::function<void(persistedSession&)>& edit) {
    // The clock goes in after the edit, so that the engine e() returns from here on reads now_ as
    // before.
    editStored(edit);
    setClock();
  }

  // A typed round on the five numbered seats of the waiting roster.
  RoundResult settle(std::vector<std::int64_t> damage, TimePoint when, bool remake = false) {
    // The time must be set before SettleManual runs, as the night's times are taken from it: a
    // round settled at(22, 40) gives a lastRoundAt of "22:40".
    now_ = when;
    ManualSettleInput in{.IsRemake = remake};
    for (std::size_t i = 0; i < damage.size(); ++i) {
      // Seats count from 1 and the vector from 0, so damage[0] belongs to slot_1. An empty vector
      // sends no players, which is how the remake is entered.
      in.Players.push_back(ManualSettlePlayer{.PlayerID = "slot_" + std::to_string(i + 1), .RawDamage = damage[i]});
    }
    auto r = e().SettleManual(in);
    // A function that returns a value can't use ASSERT, so a failed settle is recorded here and a
    // blank round is returned; the test then goes on with an empty id.
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or(RoundResult{});
  }

  // Four rounds, the third a remake; the last one is shown.
  std::vector<RoundResult> seedFour() {
    // A braced list is evaluated from left to right, so the rounds are settled in order of time
    // and get numbers 1 to 4.
    return {settle({30000, 20000, 10000, 15000, 25000}, at(21, 5)),
            settle({10000, 20000, 30000, 15000, 5000}, at(21, 30)),
            settle({}, at(22, 0), /*remake=*/true),
            settle({5000, 6000, 7000, 8000, 9000}, at(22, 40))};
  }

  // What another process would load from the session file.
  // The rounds as written to the session file, and as held, in the same
  // JSON form, so a difference prints readably.
  std::string historyOnDisk() {
    // Parsing the file and dumping it again removes layout differences, so the comparison with
    // historyInMemory is about content alone.
    const Json file = Json::parse(readFile(sessionPath()));
    return file.at("history").dump(2);
  }
  std::string historyInMemory() { return Json(freshSnapshot(e()).History).dump(2); }

  TimePoint now_ = at(21, 0);
};

// ---- deleting a round ----------------------------------------------------

TEST_F(RoundOpsTest, DeletingTheSecondOfFourRenumbersAndRewritesTheRest) {
  const std::vector<RoundResult> before = seedFour();
  ASSERT_EQ(freshSnapshot(e()).ActiveRoundID, before[3].ID);
  // Read after seeding, so the rev + 1 below counts the deletion alone.
  const auto rev = e().Rev();

  auto gameID = e().DeleteRound(before[1].ID);
  ASSERT_TRUE(gameID) << gameID.error().message;
  EXPECT_EQ(*gameID, "");  // typed rounds carry no game id

  ASSERT_EQ(freshSnapshot(e()).History.size(), 3u);
  EXPECT_EQ(freshSnapshot(e()).History[0].ID, before[0].ID);
  EXPECT_EQ(freshSnapshot(e()).History[1].ID, before[2].ID);
  EXPECT_EQ(freshSnapshot(e()).History[2].ID, before[3].ID);
  const std::vector<RoundResult> after = freshSnapshot(e()).History.toVector();
  // With before[1] gone, later rounds sit one place lower: after[1] is before[2] and after[2] is
  // before[3], while after[0] is still before[0].
  for (std::size_t i = 0; i < after.size(); ++i) {
    const RoundResult& r = after[i];
    SCOPED_TRACE(r.ID);
    EXPECT_EQ(r.RoundNumber, static_cast<std::int64_t>(i + 1));
    // Only the number and the report move; the stake lines are the round's own.
    const RoundResult& old = i == 0 ? before[0] : before[i + 1];
    EXPECT_EQ(r.Ledger, old.Ledger);
    EXPECT_EQ(r.LedgerNote, old.LedgerNote);
    EXPECT_EQ(r.CreatedAt, old.CreatedAt);
  }
  // The first round's report is rebuilt as well, but its number is still 1, so the text must come
  // out identical.
  EXPECT_EQ(freshSnapshot(e()).History[0].ReportText, before[0].ReportText);
  // The remake goes from number 3 to 2 and takes the remakeReportText branch, not
  // formatRoundReport.
  EXPECT_EQ(freshSnapshot(e()).History[1].ReportText, "【海克斯大乱斗 · 第 2 局】重开作废（不计胜场，个人系数保留）");
  EXPECT_NE(freshSnapshot(e()).History[2].ReportText.find("伤害局第 3 局"), std::string::npos) << freshSnapshot(e()).History[2].ReportText;
  // Stops the test before WinnerLabels[0] is read from an empty list.
  ASSERT_FALSE(freshSnapshot(e()).History[2].WinnerLabels.empty());
  EXPECT_NE(freshSnapshot(e()).History[2].ReportText.find(freshSnapshot(e()).History[2].WinnerLabels[0]), std::string::npos);
  EXPECT_NE(freshSnapshot(e()).History[2].ReportText, before[3].ReportText);

  EXPECT_EQ(freshSnapshot(e()).ActiveRoundID, before[3].ID);  // the shown round stays shown
  EXPECT_EQ(marks(e()).lastRoundAt, "22:40");
  EXPECT_EQ(marks(e()).sessionDate, "2025-03-07");
  // Three rounds were rewritten, yet the whole deletion counts as one revision step.
  EXPECT_EQ(e().Rev(), rev + 1);
  EXPECT_EQ(historyOnDisk(), historyInMemory());
}

TEST_F(RoundOpsTest, TheSelectionMovesToTheRoundBeforeTheDeletedOne) {
  struct Case {
    const char* name;
    std::size_t shown;    // position, from 0
    std::size_t deleted;  // position, from 0
    std::size_t want;     // position in the history before the deletion
  };
  // Deleting position 0 selects the new first round, formerly position 1. Deleting position 2
  // selects position 1, and deleting 3 selects 2. In the last two cases another round is deleted,
  // so the selection keeps its id even though the positions shift.
  for (const Case& c : {Case{"shown first deleted", 0, 0, 1}, Case{"shown third deleted", 2, 2, 1},
                        Case{"shown last deleted", 3, 3, 2}, Case{"another one deleted", 3, 1, 3},
                        Case{"earlier one shown", 0, 2, 0}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty night, since the previous one left its rounds and its
    // selection behind.
    openStored(persistedSession{});  // a night without rounds
    setClock();
    const std::vector<RoundResult> rounds = seedFour();
    // Settling leaves the newest round shown, so the case has to choose its own starting
    // selection.
    ASSERT_TRUE(e().SelectRound(rounds[c.shown].ID));
    ASSERT_TRUE(e().DeleteRound(rounds[c.deleted].ID));
    EXPECT_EQ(freshSnapshot(e()).ActiveRoundID, rounds[c.want].ID);
  }
}

TEST_F(RoundOpsTest, DeletingTheLatestRoundTakesTheNightTimesFromWhatIsLeft) {
  const std::vector<RoundResult> rounds = seedFour();
  ASSERT_EQ(marks(e()).lastRoundAt, "22:40");
  ASSERT_TRUE(e().DeleteRound(rounds[3].ID));
  // The newest round left is the remake of 22:00, so a voided round still counts for the night's
  // last time.
  EXPECT_EQ(marks(e()).lastRoundAt, "22:00");
  EXPECT_EQ(freshSnapshot(e()).ActiveRoundID, rounds[2].ID);
}

TEST_F(RoundOpsTest, DeletingTheOnlyRoundEmptiesTheNight) {
  const RoundResult only = settle({30000, 20000, 10000, 15000, 25000}, at(21, 5));
  // Typed rounds have no game id, so one is written into the stored night. Without it an empty
  // return value could not be told from a lost id.
  restartWith([](persistedSession& night) {
    night.History[0].GameID = "7001";
    night.OvernightDismissedDate = "2025-03-06";
    night.TableSwitchDismissedSig = "sig";
  });

  auto gameID = e().DeleteRound(only.ID);
  ASSERT_TRUE(gameID) << gameID.error().message;
  EXPECT_EQ(*gameID, "7001");
  EXPECT_TRUE(freshSnapshot(e()).History.empty());
  EXPECT_EQ(freshSnapshot(e()).ActiveRoundID, "");
  EXPECT_EQ(marks(e()).sessionDate, "");
  EXPECT_EQ(marks(e()).lastRoundAt, "");
  // Dismissed prompts belong to the night's clock, not to its rounds.
  EXPECT_EQ(marks(e()).overnightDismissedDate, "2025-03-06");
  EXPECT_EQ(marks(e()).tableSwitchDismissedSig, "sig");
  // A second engine opened on the same session path shows that the emptied night was written out,
  // not just cleared in memory.
  Engine reloaded("", sessionPath().string(), "", false);
  EXPECT_TRUE(freshSnapshot(reloaded).History.empty());
  EXPECT_EQ(marks(reloaded).sessionDate, "");
  EXPECT_EQ(marks(reloaded).lastRoundAt, "");
}

TEST_F(RoundOpsTest, RoundIdsAreTrimmedButCompareExactly) {
  const std::vector<RoundResult> rounds = seedFour();
  ASSERT_TRUE(e().DeleteRound("  " + rounds[0].ID + "\t"));
  EXPECT_EQ(freshSnapshot(e()).History.size(), 3u);

  // rounds[1] is still stored, so an upper-cased id that came out unchanged would be found and
  // deleted. The refusal therefore proves that letter case counts.
  std::string upper = rounds[1].ID;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto refused = e().DeleteRound(upper);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "未找到对应的对局记录");
}

// ---- hooks on a stored round --------------------------------------------

const SettledPlayer& participant(const RoundResult& r, const std::string& id) {
  // Returns a reference into r, so r must outlive its use. The first match wins here, whereas
  // roundParticipants keeps the last; the two agree as long as no id occurs twice.
  for (const SettledGroup& g : r.Groups) {
    for (const SettledPlayer& sp : g.Players) {
      if (sp.PlayerID == id) return sp;
    }
  }
  for (const SettledPlayer& sp : r.OutsidePlayers) {
    if (sp.PlayerID == id) return sp;
  }
  // Static, so the reference returned for an unknown id stays valid after the call.
  static const SettledPlayer none;
  ADD_FAILURE() << "no participant " << id;
  return none;
}

TEST_F(RoundOpsTest, AHookIsSettledFromTheRecordedDamage) {
  const RoundResult r = settle({200, 150, 100, 50, 10}, at(21, 5));
  const auto rev = e().Rev();

  // The blank round id means the shown round, which is the one just settled.
  auto got = e().AddRoundHook("", "slot_1", "slot_2", 100, 150, false, false, "  赌一瓶可乐 ");
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->HookResults.size(), 1u);
  const SettledHook& h = got->HookResults[0];
  const std::string nameA = participant(r, "slot_1").Name;
  const std::string nameB = participant(r, "slot_2").Name;

  EXPECT_TRUE(h.HookID.starts_with("rhook_")) << h.HookID;
  EXPECT_EQ(h.PlayerAID, "slot_1");
  EXPECT_EQ(h.PlayerAName, nameA);
  EXPECT_EQ(h.PlayerBID, "slot_2");
  EXPECT_EQ(h.PlayerBName, nameB);
  EXPECT_EQ(h.RatioA, 100);
  EXPECT_EQ(h.RatioB, 150);
  EXPECT_EQ(h.RatioLabel, FormatHookRatio(100, 150));
  EXPECT_EQ(h.RawA, 200);
  EXPECT_EQ(h.RawB, 150);
  EXPECT_EQ(h.FactorA, 100);
  EXPECT_EQ(h.FactorB, 100);
  // With ratios 100 and 150 and personal factors off, A scores 200 * 100 / 100 = 200 and B scores
  // 150 * 150 / 100 = 225. B wins with the lower raw damage, so a result that ignored the ratios
  // would fail.
  EXPECT_EQ(h.ScoreA, 200);
  EXPECT_EQ(h.ScoreB, 225);
  EXPECT_EQ(h.WinnerID, "slot_2");
  EXPECT_EQ(h.WinnerName, nameB);
  EXPECT_EQ(h.FormulaText, formatSettledHookFormula(h));
  EXPECT_EQ(h.RuleSummary, BuildHookRuleSummary(nameA, nameB, 100, 150, false));
  EXPECT_EQ(h.Note, "赌一瓶可乐");

  // The round's stake lines and report follow the new result.
  bool hookLine = false;
  // A hook's stake line runs from the loser to the winner, here from A to B.
  for (const LedgerLine& l : got->Ledger) {
    if (l.Kind == "hook" && l.FromName == nameA && l.ToName == nameB) hookLine = true;
  }
  EXPECT_TRUE(hookLine);
  EXPECT_NE(got->ReportText.find("【本局独立把挂 / 单挑结算】"), std::string::npos);
  EXPECT_NE(got->ReportText.find(h.FormulaText), std::string::npos) << got->ReportText;

  // The call returns the edited copy of the round, so this checks that the same content was put
  // back into the history.
  EXPECT_EQ(freshSnapshot(e()).History[0], *got);
  EXPECT_EQ(e().Rev(), rev + 1);
  EXPECT_EQ(historyOnDisk(), historyInMemory());
}

TEST_F(RoundOpsTest, TheSamePairIsSettledAgainInPlace) {
  settle({200, 150, 100, 50, 10}, at(21, 5));
  auto first = e().AddRoundHook("", "slot_1", "slot_2", 100, 100, false, false, "");
  auto other = e().AddRoundHook("", "slot_3", "slot_4", 100, 100, false, false, "");
  ASSERT_TRUE(first && other);
  const std::string keptID = first->HookResults[0].HookID;
  // The second pair was appended, so its result is at index 1.
  const std::string otherID = other->HookResults[1].HookID;

  // Same pair the other way round, same kind: replaced where it stood.
  auto again = e().AddRoundHook("", "slot_2", "slot_1", 300, 100, false, false, "");
  // The sides are swapped and slot_2 now has ratio 300: 150 * 300 / 100 = 450 against 200 * 100 /
  // 100 = 200. The first settlement went to slot_1 by 200 to 150, so the replacement also turns
  // the winner round.
  ASSERT_TRUE(again) << again.error().message;
  ASSERT_EQ(again->HookResults.size(), 2u);
  const SettledHook& h = again->HookResults[0];
  EXPECT_EQ(h.HookID, keptID);
  EXPECT_EQ(h.PlayerAID, "slot_2");
  EXPECT_EQ(h.RatioA, 300);
  EXPECT_EQ(h.ScoreA, 450);
  EXPECT_EQ(h.ScoreB, 200);
  EXPECT_EQ(h.WinnerID, "slot_2");
  EXPECT_EQ(again->HookResults[1].HookID, otherID);

  // A single-round duel over the same pair is another result.
  auto duel = e().AddRoundHook("", "slot_1", "slot_2", 100, 100, false, true, "");
  // The kind is part of the match, so the earlier result stays and this one is appended at index 2
  // with a new id.
  ASSERT_TRUE(duel);
  ASSERT_EQ(duel->HookResults.size(), 3u);
  EXPECT_TRUE(duel->HookResults[2].SingleRound);
  EXPECT_NE(duel->HookResults[2].HookID, keptID);
}

TEST_F(RoundOpsTest, RatiosAreClampedAndEqualProductsDraw) {
  settle({200, 200, 1000, 10, 10}, at(21, 5));
  auto draw = e().AddRoundHook("", "slot_1", "slot_2", 0, -40, false, false, "");
  ASSERT_TRUE(draw);
  const SettledHook& d = draw->HookResults[0];
  // Zero and negative ratios are read as 100, not raised to the lower bound of 10. Both products
  // are then 200 * 100, which is a draw, and WinnerID holds the word "draw" in place of a player
  // id.
  EXPECT_EQ(d.RatioA, 100);
  EXPECT_EQ(d.RatioB, 100);
  EXPECT_EQ(d.WinnerID, "draw");
  EXPECT_EQ(d.WinnerName, "平局");

  auto wide = e().AddRoundHook("", "slot_3", "slot_4", 5000, 5, false, false, "");
  ASSERT_TRUE(wide);
  const SettledHook& w = wide->HookResults[1];
  // Positive ratios are held between 10 and 1000, so 5000 becomes 1000 and 5 becomes 10.
  EXPECT_EQ(w.RatioA, 1000);
  EXPECT_EQ(w.RatioB, 10);
  EXPECT_EQ(w.RatioLabel, FormatHookRatio(1000, 10));
  EXPECT_EQ(w.WinnerID, "slot_3");
}

TEST_F(RoundOpsTest, HookFactorsAreTheRoundsOwnClamped) {
  settle({200, 150, 100, 50, 10}, at(21, 5));
  // The factor the round was settled with, not today's roster factor.
  restartWith([](persistedSession& night) {
    // The factors are changed inside the stored round itself, because AddRoundHook reads
    // PersonalFactor from the round's participant records.
    for (SettledGroup& g : night.History[0].Groups) {
      for (SettledPlayer& sp : g.Players) {
        if (sp.PlayerID == "slot_2") sp.PersonalFactor = 200;
        if (sp.PlayerID == "slot_1") sp.PersonalFactor = 0;  // read as 1.00
      }
    }
  });
  auto got = e().AddRoundHook("", "slot_1", "slot_2", 100, 100, true, false, "");
  ASSERT_TRUE(got);
  const SettledHook& h = got->HookResults[0];
  EXPECT_EQ(h.FactorA, 100);
  EXPECT_EQ(h.FactorB, 200);
  // The stored 0 counts as 100, so A keeps 200 while B gets 150 * 200 / 100 = 300. Without the
  // factors A would win by 200 to 150.
  EXPECT_EQ(h.ScoreA, 200);
  EXPECT_EQ(h.ScoreB, 300);
  EXPECT_EQ(h.WinnerID, "slot_2");
  EXPECT_EQ(h.FormulaText, formatSettledHookFormula(h));
}

TEST_F(RoundOpsTest, WhoCanBeHooked) {
  settle({200, 150, 100, 50, 10}, at(21, 5));
  // slot_5 sits in the outside seat, slot_4 was taken out of the round.
  restartWith([](persistedSession& night) {
    RoundResult& stored = night.History[0];
    SettledPlayer outside, excluded;
    for (SettledGroup& g : stored.Groups) {
      // The loop has no increment of its own: erase returns the iterator to the next player, and
      // stepping on after it would skip one.
      for (auto it = g.Players.begin(); it != g.Players.end();) {
        if (it->PlayerID == "slot_5") {
          outside = *it;
          it = g.Players.erase(it);
        } else if (it->PlayerID == "slot_4") {
          excluded = *it;
          it = g.Players.erase(it);
        } else {
          ++it;
        }
      }
    }
    stored.OutsidePlayers = {outside};
    stored.ExcludedPlayers = {excluded};
  });

  struct Case {
    const char* a;
    const char* b;
    const char* err;  // nullptr: accepted
  };
  // The space in " slot_1" makes it a different id, as player ids are not trimmed. Equal or empty
  // ids are refused before a round is looked up, hence the other message in the last two cases.
  for (const Case& c : {Case{"slot_1", "slot_5", nullptr}, Case{"slot_1", "slot_4", "所选玩家不在本局参战名单中"},
                        Case{" slot_1", "slot_2", "所选玩家不在本局参战名单中"},
                        Case{"ghost", "slot_2", "所选玩家不在本局参战名单中"},
                        Case{"slot_1", "slot_1", "请选择本局中两位不同的参战玩家"},
                        Case{"", "slot_2", "请选择本局中两位不同的参战玩家"}}) {
    SCOPED_TRACE(std::string(c.a) + "/" + c.b);
    auto got = e().AddRoundHook("", c.a, c.b, 100, 100, false, false, "");
    if (c.err == nullptr) {
      ASSERT_TRUE(got) << got.error().message;
      // slot_5 dealt 10 damage, so its record was found in the outside seat after it had left its
      // group.
      EXPECT_EQ(got->HookResults.back().RawB, 10);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.err);
    }
  }
}

TEST_F(RoundOpsTest, WhichRoundAHookEditNames) {
  const RoundResult r1 = settle({200, 150, 100, 50, 10}, at(21, 5));
  const RoundResult r2 = settle({100, 300, 100, 50, 10}, at(21, 30));
  ASSERT_EQ(freshSnapshot(e()).ActiveRoundID, r2.ID);

  // Adding to another round makes it the shown one.
  auto onFirst = e().AddRoundHook(" " + r1.ID + " ", "slot_1", "slot_2", 100, 100, false, false, "");
  ASSERT_TRUE(onFirst) << onFirst.error().message;
  EXPECT_EQ(onFirst->ID, r1.ID);
  EXPECT_EQ(freshSnapshot(e()).ActiveRoundID, r1.ID);

  // Deleting does not move the selection.
  auto onSecond = e().AddRoundHook(r2.ID, "slot_1", "slot_2", 100, 100, false, false, "");
  ASSERT_TRUE(onSecond);
  // Adding the hook made r2 the shown round. Going back to r1 is what lets the check below tell
  // whether the delete moved the selection.
  ASSERT_TRUE(e().SelectRound(r1.ID));
  auto removed = e().DeleteRoundHook(r2.ID, onSecond->HookResults[0].HookID);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_TRUE(removed->HookResults.empty());
  EXPECT_EQ(freshSnapshot(e()).ActiveRoundID, r1.ID);

  // With nothing shown, adding falls back to the newest round; deleting does not.
  pointSelectionAt(e(), "");
  // A blank id with no shown round gives findRound an empty target, and AddRoundHook then takes
  // the last round of the history, r2.
  auto fallback = e().AddRoundHook("", "slot_3", "slot_4", 100, 100, false, false, "");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->ID, r2.ID);
  // The add has just made r2 the shown round, so the selection must be cleared again; otherwise
  // the blank id would find r2 and the delete would succeed.
  pointSelectionAt(e(), "");
  auto noRound = e().DeleteRoundHook("", fallback->HookResults[0].HookID);
  ASSERT_FALSE(noRound);
  EXPECT_EQ(noRound.error().message, "未找到对应的对局记录");

  // A named round that is not there never falls back.
  auto missing = e().AddRoundHook("round_9_1_1", "slot_1", "slot_2", 100, 100, false, false, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "未找到对应的对局记录");
}

TEST_F(RoundOpsTest, RemovingAHookResultRepricesTheRound) {
  settle({200, 150, 100, 50, 10}, at(21, 5));
  // Lists the hook stakes as "loser->winner" in ledger order, leaving out the round's other stake
  // lines.
  auto duelLines = [](const RoundResult& r) {
    std::vector<std::string> out;
    for (const LedgerLine& l : r.Ledger) {
      if (l.Kind == "hook") out.push_back(l.FromName + "->" + l.ToName);
    }
    return out;
  };
  ASSERT_TRUE(e().AddRoundHook("", "slot_1", "slot_2", 100, 100, false, false, ""));
  auto both = e().AddRoundHook("", "slot_3", "slot_4", 100, 100, false, false, "");
  ASSERT_TRUE(both);
  ASSERT_EQ(duelLines(*both).size(), 2u);
  const SettledHook gone = both->HookResults[0];

  auto got = e().DeleteRoundHook("", "  " + gone.HookID + " ");
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->HookResults.size(), 1u);
  EXPECT_EQ(got->HookResults[0].PlayerAID, "slot_3");
  const SettledHook& left = got->HookResults[0];
  // slot_3 beat slot_4 by 100 to 50, so the remaining line runs from B to A, and the comparison of
  // the whole list shows that the deleted hook's line is gone.
  EXPECT_EQ(duelLines(*got), std::vector<std::string>{left.PlayerBName + "->" + left.PlayerAName});
  EXPECT_NE(got->ReportText.find(left.FormulaText), std::string::npos) << got->ReportText;
  EXPECT_EQ(got->ReportText.find(gone.FormulaText), std::string::npos);
  EXPECT_EQ(historyOnDisk(), historyInMemory());
}

// ---- refusals change nothing ---------------------------------------------

TEST_F(RoundOpsTest, RefusalsLeaveTheEngineAndTheFileAlone) {
  const std::vector<RoundResult> rounds = seedFour();
  // Gives the unhook cases a hook id that really exists, so they are refused because of the round
  // named and not because of the id.
  auto hooked = e().AddRoundHook(rounds[0].ID, "slot_1", "slot_2", 100, 150, false, false, "");
  ASSERT_TRUE(hooked);
  const std::string hookID = hooked->HookResults[0].HookID;
  // Adding the hook moved the selection to rounds[0]. The cases run with rounds[1] shown, so a
  // refused call that changed the selection to the round it names would be noticed.
  ASSERT_TRUE(e().SelectRound(rounds[1].ID));

  struct Case {
    const char* name;
    std::function<Error()> call;
    const char* want;
  };
  // A call that is wrongly accepted becomes the text "accepted", which matches none of the
  // expected messages, so the case fails under its own name.
  auto errOf = [](const auto& r) { return r ? Error("accepted") : r.error(); };
  // The lambdas hold references to rounds and hookID and run later in the loop. In the last case
  // the hook exists, but in rounds[0], so the search must stay within the named round.
  const std::vector<Case> cases = {
      {"delete blank", [&] { return errOf(e().DeleteRound(" \t ")); }, "请指定要删除的对局"},
      {"delete unknown", [&] { return errOf(e().DeleteRound("round_1")); }, "未找到对应的对局记录"},
      {"hook same player", [&] { return errOf(e().AddRoundHook("", "slot_1", "slot_1", 100, 100, false, false, "")); },
       "请选择本局中两位不同的参战玩家"},
      {"hook unknown round",
       [&] { return errOf(e().AddRoundHook("nope", "slot_1", "slot_2", 100, 100, false, false, "")); },
       "未找到对应的对局记录"},
      {"hook remake",
       [&] { return errOf(e().AddRoundHook(rounds[2].ID, "slot_1", "slot_2", 100, 100, false, false, "")); },
       "重开作废局不支持补挂把挂"},
      {"hook stranger",
       [&] { return errOf(e().AddRoundHook(rounds[0].ID, "slot_1", "ghost", 100, 100, false, false, "")); },
       "所选玩家不在本局参战名单中"},
      {"unhook blank", [&] { return errOf(e().DeleteRoundHook(rounds[0].ID, "  ")); }, "请指定要删除的把挂记录"},
      {"unhook unknown round", [&] { return errOf(e().DeleteRoundHook("nope", hookID)); }, "未找到对应的对局记录"},
      {"unhook elsewhere", [&] { return errOf(e().DeleteRoundHook(rounds[1].ID, hookID)); },
       "未在本局中找到该条把挂记录"},
  };

  const std::string bytes = readFile(sessionPath());
  const std::vector<RoundResult> history = freshSnapshot(e()).History.toVector();
  int idsSpent = 0;
  // Installed after seeding, so the count starts at 0. AddRoundHook draws its id after its last
  // check, which means that a refused call must not use one up.
  e().SetIDSource([&idsSpent](std::string_view prefix) { return std::string(prefix) + "_" + std::to_string(++idsSpent); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read again for each case, so a stray change is reported under the case that made it.
    const auto rev = e().Rev();
    EXPECT_EQ(c.call().message, c.want);
    EXPECT_EQ(e().Rev(), rev);
    EXPECT_EQ(idsSpent, 0);
    EXPECT_EQ(freshSnapshot(e()).History.toVector(), history);
    EXPECT_EQ(freshSnapshot(e()).ActiveRoundID, rounds[1].ID);
    EXPECT_EQ(readFile(sessionPath()), bytes);
  }
}

// While a demo is shown the real session file is never written.
TEST_F(RoundOpsTest, EditsOfADemoNightStayInMemory) {
  seedFour();
  // Taken before the demo is loaded, so the comparison at the end covers the loading as well as
  // both edits.
  const FileState stored = fileState(sessionPath());
  ASSERT_TRUE(e().LoadDemoPreset("5p"));
  const std::vector<RoundResult> demo = freshSnapshot(e()).History.toVector();
  ASSERT_GE(demo.size(), 2u);
  std::vector<std::string> ids;
  // The map yields each id once, in sorted order, so ids[0] and ids[1] are two different players
  // of the round.
  for (const auto& [id, line] : roundParticipants(demo[0])) ids.push_back(id);
  ASSERT_GE(ids.size(), 2u);
  ASSERT_TRUE(e().AddRoundHook(demo[0].ID, ids[0], ids[1], 100, 100, false, false, ""));
  ASSERT_TRUE(e().DeleteRound(demo[1].ID));
  // Shows that the deletion did take effect in memory; without this an untouched file would prove
  // little.
  EXPECT_EQ(freshSnapshot(e()).History.size(), demo.size() - 1);
  EXPECT_EQ(fileState(sessionPath()), stored);
}

TEST(RoundParticipants, GroupsThenOutsideSeatNeverTheExcluded) {
  RoundResult r;
  r.Groups = {SettledGroup{.Players = {SettledPlayer{.PlayerID = "a", .RawDamage = 1}}},
              SettledGroup{.Players = {SettledPlayer{.PlayerID = "b", .RawDamage = 2}}}};
  // Player "a" is both in a group and in the outside seat. The outside list is read last and
  // overwrites the entry, so 9 replaces 1 and the map holds two players, not three.
  r.OutsidePlayers = {SettledPlayer{.PlayerID = "a", .RawDamage = 9}};
  r.ExcludedPlayers = {SettledPlayer{.PlayerID = "x"}};
  const auto got = roundParticipants(r);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at("a").RawDamage, 9);  // the later record wins
  EXPECT_EQ(got.at("b").RawDamage, 2);
  EXPECT_FALSE(got.contains("x"));
}

}  // namespace
}  // namespace vt::damage
