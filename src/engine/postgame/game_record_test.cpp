// The game record's rules the delivery relies on: the first capture wins,
// work of an ended generation captures nothing, and one retrieval runs at a
// time per generation.

#include "engine/postgame/game_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt::engine {
namespace {

GameId gid(const char* text) { return GameId::parse(text).value(); }

TEST(GameRecord, FirstCaptureWinsAndASeenGameIsNeverCaptured) {
  GameRecord r;
  r.markSeen(gid("10"));
  EXPECT_FALSE(r.captureIfNew(gid("10"))) << "seen in the history: already delivered";
  EXPECT_TRUE(r.captureIfNew(gid("11")));
  EXPECT_FALSE(r.captureIfNew(gid("11"))) << "a second delivery of the same game";
  EXPECT_FALSE(r.markCaptured(gid("11")));
  EXPECT_TRUE(r.markCaptured(gid("12"))) << "a hand import captures whatever it was";
  EXPECT_TRUE(r.known(gid("10")) && r.known(gid("11")) && r.known(gid("12")));
  r.forgetGames();
  EXPECT_FALSE(r.known(gid("10")) || r.known(gid("11")) || r.known(gid("12")));
}

TEST(GameRecord, WorkOfAnEndedGenerationCapturesNothing) {
  GameRecord r;
  const std::uint64_t before = r.generation();
  const auto stop = r.endWork();
  ASSERT_NE(r.generation(), before);
  EXPECT_FALSE(r.captureIfNewIn(before, gid("20"))) << "a task of the session that went";
  EXPECT_FALSE(r.known(gid("20"))) << "and it leaves no mark for the next session";
  EXPECT_TRUE(r.captureIfNewIn(r.generation(), gid("20")));
  EXPECT_FALSE(stop->stop_requested()) << "the caller requests the old work's stop";
  EXPECT_NE(r.workStop(), stop) << "the new generation has a stop of its own";
}

// A game a session end cut off stays unseen for the workspace that did not
// take it, and only while its night lasts; another workspace's history, a
// later night and a capture make it an ordinary game again.
TEST(GameRecord, AGameNotTakenStaysUnseenForItsWorkspaceWhileItsNightLasts) {
  struct Case {
    const char* workspace;
    const char* night;
    bool captureFirst;
    bool seen;
  };
  const std::vector<Case> cases{{"acc-a", "2026-12-26", false, false},
                                {"acc-b", "2026-12-26", false, true},
                                {"acc-a", "2026-12-27", false, true},
                                {"acc-a", "2026-12-26", true, true}};
  for (const auto& c : cases) {
    GameRecord r;
    r.noteActive(gid("50"), /*queried=*/false);
    EXPECT_TRUE(r.awaited().empty()) << "nothing awaited without a retrieval";
    ASSERT_TRUE(r.startRetrieval().has_value());
    ASSERT_EQ(r.awaited(), (std::vector<GameId>{gid("50")}));
    EXPECT_TRUE(r.noteNotTaken("acc-a", gid("50"), "2026-12-26"));
    EXPECT_FALSE(r.noteNotTaken("acc-a", gid("50"), "2026-12-26")) << "named once";
    (void)r.endWork();
    r.forgetGames();
    if (c.captureFirst) {
      ASSERT_TRUE(r.captureIfNew(gid("50")));
      r.forgetGames();
    }
    r.markSeenFromHistory(c.workspace, gid("50"), c.night);
    EXPECT_EQ(r.seen(gid("50")), c.seen) << c.workspace << " " << c.night << " " << c.captureFirst;
  }
}

TEST(GameRecord, TheExpectedGameIsTheActiveOneUntilItIsKnown) {
  GameRecord r;
  EXPECT_EQ(r.freshExpected(), "");
  r.noteActive(gid("30"), /*queried=*/true);
  EXPECT_EQ(r.activeGameID(), "30");
  EXPECT_EQ(r.freshExpected(), "30");
  EXPECT_TRUE(r.queriedFresh());
  EXPECT_FALSE(r.nothingToRetrieve());
  ASSERT_TRUE(r.captureIfNew(gid("30")));
  EXPECT_EQ(r.freshExpected(), "") << "captured: nothing more to expect";
  EXPECT_FALSE(r.queriedFresh());
  EXPECT_EQ(r.activeGameID(), "30");
}

TEST(GameRecord, OneRetrievalAtATimeAndALateEndOfAnOldOneClearsNothing) {
  struct Step {
    const char* what;
    bool endWorkFirst;   // the session ends before this start
    bool endOldRun;      // the previous run reports its end (with its generation)
    bool settle;         // the game is settled before this start
    bool wantStarted;
  };
  const std::vector<Step> steps = {
      {"the first start", false, false, false, true},
      {"a second while it runs", false, false, false, false},
      {"after the session ended", true, false, false, true},
      {"the old run ends late: the new one still runs", false, true, false, false},
      {"the new run ended, the game settled, no fresh id", false, true, true, false},
  };
  GameRecord r;
  std::vector<std::uint64_t> runs;
  for (const auto& s : steps) {
    if (s.endWorkFirst) (void)r.endWork();
    if (s.endOldRun) {
      ASSERT_FALSE(runs.empty()) << s.what;
      r.retrievalEnded(runs.front());
      runs.erase(runs.begin());
    }
    if (s.settle) r.setSettled(true);
    const auto started = r.startRetrieval();
    EXPECT_EQ(started.has_value(), s.wantStarted) << s.what;
    if (started) runs.push_back(started->generation);
  }
}

}  // namespace
}  // namespace vt::engine
