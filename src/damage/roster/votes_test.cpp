/*
 * Runs factor votes through the public Engine calls and checks the returned vote, the snapshot,
 * the revision and the session file against each other. Most tests build a Table, an engine
 * started from a stored night in a temporary directory, then open a vote and cast ballots by seat
 * ID. The host's yes is already in when a vote opens, so the ballot counts in the tests start from
 * one. Factors are whole hundredths: 150 is shown as 1.50.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "damage/engine.h"
#include "damage/roster/votes.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

namespace fs = std::filesystem;

// The five waiting seats as a stored night holds them, slot_1 the host;
// `counted` of them are counted (below three only a stored night has that).
struct Table {
  explicit Table(std::size_t counted = 5) : Table(seats(counted)) {}
  // The comma expression writes the night file before the engine is constructed, so the engine
  // finds it on start.
  explicit Table(const std::vector<Player>& players)
      : engine((writeStoredNight(file, persistedSession{.Players = players}),
                std::make_unique<Engine>("", file.string(), "", false))),
        e(*engine) {}
  // Seats from index `counted` on are marked excluded: seats(2) leaves slot_1 and slot_2 to vote.
  static std::vector<Player> seats(std::size_t counted) {
    std::vector<Player> out = waitingSeats();
    for (std::size_t i = counted; i < out.size(); ++i) out[i].Excluded = true;
    return out;
  }

  // Declaration order matters: the time zone, directory and path must exist before the engine is
  // built from them, and the engine is destroyed before its directory.
  ScopedTZ tz{kChinaTZ};
  TempDir dir;
  fs::path file = dir.path() / "damage_session.json";
  std::unique_ptr<Engine> engine;
  Engine& e;
};

// Keeps ballot order, so comparing the result also checks that voters follow the roster.
std::vector<std::string> voterIDs(const FactorVote& v) {
  std::vector<std::string> ids;
  for (const VoterBallot& b : v.Voters) ids.push_back(b.PlayerID);
  return ids;
}

TEST(NeededVotes, IsStrictlyMoreThanTwoThirds) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> table = {
      {-1, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 4},
      {6, 5},  {7, 5}, {8, 6}, {9, 7}, {10, 7}, {11, 8}, {12, 9},
  };
  for (auto [n, want] : table) {
    EXPECT_EQ(NeededVotes(n), want) << "n=" << n;
    if (n > 0) {
      // Together the two checks pin the smallest passing count. For n = 4, three votes give 9 > 8,
      // while two give only 6 <= 8.
      EXPECT_GT(3 * NeededVotes(n), 2 * n) << "n=" << n;
      EXPECT_LE(3 * (NeededVotes(n) - 1), 2 * n) << "n=" << n;
    }
  }
  // INT64_MAX leaves remainder 1 when divided by 3, so the formula's -1 and +1 cancel. Computing
  // 2n here would overflow.
  EXPECT_EQ(NeededVotes(INT64_MAX), INT64_MAX - INT64_MAX / 3);
}

TEST(StartFactorVote, HostVotesYesAndTheTargetAbstains) {
  ScopedTZ tz("CST-8");
  Table t;
  // 2025-03-07 13:18:05 UTC is 21:18:05 at UTC+8.
  t.e.SetNowFn([] { return fromUnixMillis(1741353485000); });
  const std::uint64_t rev = t.e.Rev();

  auto v = t.e.StartFactorVote("slot_3", 150);
  ASSERT_TRUE(v) << v.error().message;

  EXPECT_TRUE(v->ID.starts_with("vote_"));
  EXPECT_EQ(v->TargetPlayerID, "slot_3");
  EXPECT_EQ(v->TargetName, "3号玩家");
  EXPECT_FALSE(v->TargetIsHost);
  EXPECT_EQ(v->OldFactor, 100);
  EXPECT_EQ(v->ProposedFactor, 150);
  EXPECT_EQ(v->ExcludedPlayerID, "slot_3");
  EXPECT_EQ(v->ExcludedName, "3号玩家");
  EXPECT_EQ(voterIDs(*v), (std::vector<std::string>{"slot_1", "slot_2", "slot_4", "slot_5"}));
  EXPECT_EQ(v->Voters[0].Choice, "yes");
  EXPECT_TRUE(v->Voters[0].IsHost);
  EXPECT_EQ(v->Voters[1].Choice, "pending");
  EXPECT_EQ(v->Voters[1].Name, "2号玩家");
  EXPECT_EQ(v->TotalVoters, 4);
  // Four voters: 4 - 1 - 1 + 1 = 3, so the host's yes leaves two more to find, as the reason text
  // says.
  EXPECT_EQ(v->Needed, 3);
  EXPECT_EQ(v->YesCount, 1);
  EXPECT_EQ(v->PendingCount, 3);
  EXPECT_EQ(v->Status, "pending");
  EXPECT_EQ(v->Reason, "当前 1/4 票赞成，还需 2 票通过（严格 >2/3 需 3 票）");
  EXPECT_EQ(v->CreatedAt, "21:18:05");
  // Opening a vote is one change and raises the revision exactly once.
  EXPECT_EQ(t.e.Rev(), rev + 1);
  ASSERT_TRUE(freshSnapshot(t.e).ActiveVote);
  EXPECT_EQ(*freshSnapshot(t.e).ActiveVote, *v);
  // The factor stays as it was while the vote is pending.
  EXPECT_EQ(freshSnapshot(t.e).Players[2].Factor, 100);
}

// With a single ballot the threshold is 1 and the automatic yes meets it, so the vote comes back
// approved and the factor is applied without a CastVote.
TEST(StartFactorVote, SmallTablesDecideAtOnce) {
  struct Case {
    std::string name;
    std::size_t counted;
    std::string target;
    std::string status;
    std::vector<std::string> voters;
    std::string excluded;
  };
  const std::vector<Case> cases = {
      // Host and target: the host's yes is the one ballot needed.
      {"host and target", 2, "slot_2", "approved", {"slot_1"}, "slot_2"},
      // The host alone at the table votes on his own factor.
      {"host alone", 1, "slot_1", "approved", {"slot_1"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table t(c.counted);
    auto v = t.e.StartFactorVote(c.target, 180);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(v->Status, c.status);
    EXPECT_EQ(voterIDs(*v), c.voters);
    EXPECT_EQ(v->ExcludedPlayerID, c.excluded);
    EXPECT_EQ(v->Needed, 1);
    // slot_1 sits at index 0 and slot_2 at index 1 of the roster.
    EXPECT_EQ(freshSnapshot(t.e).Players[c.target == "slot_1" ? 0 : 1].Factor, 180);
  }
}

// With no host at the table the voter loop yields nobody, and the fallback ballot goes to the
// target, although he is still recorded as excluded.
TEST(StartFactorVote, ALoneNonHostTargetCastsHisOwnYesAndStillAbstains) {
  std::vector<Player> seats = Table::seats(1);
  seats[0].IsHost = false;
  Table t(seats);
  auto v = t.e.StartFactorVote("slot_1", 200);
  ASSERT_TRUE(v);
  EXPECT_EQ(voterIDs(*v), std::vector<std::string>{"slot_1"});
  EXPECT_EQ(v->Voters[0].Choice, "yes");
  EXPECT_EQ(v->ExcludedPlayerID, "slot_1");
  EXPECT_EQ(v->Status, "approved");
  EXPECT_EQ(freshSnapshot(t.e).Players[0].Factor, 200);
}

// Two voters need both votes. After one no, 1 yes + 0 pending < 2, so the vote closes at once.
TEST(CastVote, EarlyRejectionWhenTheThresholdIsOutOfReach) {
  Table t(3);
  auto v = t.e.StartFactorVote("slot_3", 150);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->TotalVoters, 2);
  EXPECT_EQ(v->Needed, 2);
  EXPECT_EQ(v->Status, "pending");

  const std::uint64_t rev = t.e.Rev();
  auto r = t.e.CastVote("slot_2", false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status, "rejected");
  EXPECT_EQ(r->NoCount, 1);
  EXPECT_EQ(r->Reason, "反对已达 1 票，剩余票数已无法达到 2/2（>2/3）门槛，提前自动否决");
  EXPECT_EQ(freshSnapshot(t.e).Players[2].Factor, 100);
  EXPECT_EQ(t.e.Rev(), rev + 1);
}

// A host who is the target still votes, which makes three voters, and 3 - 1 - 0 + 1 = 3 means the
// vote must be unanimous.
TEST(CastVote, HostAsTargetPassesOnlyWithBothOthers) {
  Table t(3);
  auto v = t.e.StartFactorVote("slot_1", 120);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->TargetIsHost);
  EXPECT_TRUE(v->ExcludedPlayerID.empty());
  EXPECT_EQ(voterIDs(*v), (std::vector<std::string>{"slot_1", "slot_2", "slot_3"}));
  EXPECT_EQ(v->Needed, 3);

  auto r = t.e.CastVote("slot_2", true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status, "pending");
  EXPECT_EQ(freshSnapshot(t.e).Players[0].Factor, 100);

  // The host's own ballot may be cast too; it stays a yes.
  r = t.e.CastVote("slot_1", true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->YesCount, 2);

  r = t.e.CastVote("slot_3", true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status, "approved");
  EXPECT_EQ(r->Reason, "赞成 3/3 票（已超过 2/3 门槛），1号玩家 系数已生效为 1.20×");
  EXPECT_EQ(freshSnapshot(t.e).Players[0].Factor, 120);
}

// The switch moves slot_2 from no to yes: 2 yes, 0 no and 2 pending, one short of the 3 needed.
TEST(CastVote, AChangedBallotCountsOnce) {
  Table t;
  ASSERT_TRUE(t.e.StartFactorVote("slot_3", 150));
  auto r = t.e.CastVote("slot_2", false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->NoCount, 1);
  r = t.e.CastVote("slot_2", true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->YesCount, 2);
  EXPECT_EQ(r->NoCount, 0);
  EXPECT_EQ(r->PendingCount, 2);
  EXPECT_EQ(r->Status, "pending");
}

// Covers both outcomes: slot_2's yes makes 2 of 2, his no puts 2 out of reach.
TEST(CastVote, ADecidedVoteIsReturnedUnchanged) {
  for (bool approve : {true, false}) {
    SCOPED_TRACE(approve);
    Table t(3);
    ASSERT_TRUE(t.e.StartFactorVote("slot_3", 150));
    auto decided = t.e.CastVote("slot_2", approve);
    ASSERT_TRUE(decided);
    ASSERT_NE(decided->Status, "pending");
    const std::uint64_t rev = t.e.Rev();
    const std::string bytes = readFile(t.file);

    auto again = t.e.CastVote("slot_2", !approve);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *decided);
    EXPECT_EQ(*freshSnapshot(t.e).ActiveVote, *decided);
    // An unchanged revision and file show that the second ballot took the early return and wrote
    // nothing.
    EXPECT_EQ(t.e.Rev(), rev);
    EXPECT_EQ(readFile(t.file), bytes);
    EXPECT_EQ(freshSnapshot(t.e).Players[2].Factor, approve ? 150 : 100);
  }
}

// Editing the returned vote must not reach the engine's own, or a caller could approve it without
// ballots.
TEST(Votes, ReturnedVotesAreCopies) {
  Table t;
  auto v = t.e.StartFactorVote("slot_3", 150);
  ASSERT_TRUE(v);
  v->Voters[1].Choice = "yes";
  v->Status = "approved";
  EXPECT_EQ(freshSnapshot(t.e).ActiveVote->Voters[1].Choice, "pending");
  EXPECT_EQ(freshSnapshot(t.e).ActiveVote->Status, "pending");
}

// Only one vote is held, so opening the second discards the first, along with its abstention rule.
TEST(Votes, ANewVoteReplacesAPendingOne) {
  Table t;
  auto first = t.e.StartFactorVote("slot_3", 150);
  ASSERT_TRUE(first);
  auto second = t.e.StartFactorVote("slot_4", 130);
  ASSERT_TRUE(second);
  EXPECT_NE(second->ID, first->ID);
  EXPECT_EQ(freshSnapshot(t.e).ActiveVote->TargetPlayerID, "slot_4");
  // The old target is a voter again; the new one abstains.
  EXPECT_TRUE(t.e.CastVote("slot_3", true));
  EXPECT_EQ(t.e.CastVote("slot_4", true).error().message, "当事非房主需回避本次系数投票");
}

TEST(Votes, CancelDropsTheVoteAndOnlyRaisesTheRevision) {
  Table t;
  ASSERT_TRUE(t.e.StartFactorVote("slot_3", 150));
  const std::string bytes = readFile(t.file);
  std::uint64_t rev = t.e.Rev();
  t.e.CancelVote();
  EXPECT_FALSE(freshSnapshot(t.e).ActiveVote);
  EXPECT_EQ(t.e.Rev(), rev + 1);
  EXPECT_EQ(readFile(t.file), bytes);
  rev = t.e.Rev();
  // Cancelling with no vote open still raises the revision.
  t.e.CancelVote();
  EXPECT_EQ(t.e.Rev(), rev + 1);
}

TEST(Votes, ApprovedFactorIsRememberedAndSurvivesARestart) {
  TempDir dir;
  const std::string path = (dir.path() / "damage_session.json").string();
  std::string pendingID;
  {
    Engine e("", path, "", false);
    // Taken before the vote, so that the entries it changed can be told apart later without
    // assuming how the keys look.
    const auto factorsBefore = memories(e).factors;
    auto v = e.StartFactorVote("slot_3", 175);
    ASSERT_TRUE(v);
    // With the host's yes these two ballots make 3 of 4, just enough.
    for (const char* id : {"slot_2", "slot_4"}) ASSERT_TRUE(e.CastVote(id, true));
    ASSERT_EQ(freshSnapshot(e).ActiveVote->Status, "approved");
    // Remembered for the person: every factor memory that changed holds it.
    const auto before = factorsBefore;
    const auto after = memories(e).factors;
    bool remembered = false;
    for (const auto& [key, factor] : after) {
      // Skips entries that were there before with the same value.
      if (auto it = before.find(key); it != before.end() && it->second == factor) continue;
      EXPECT_EQ(factor, 175) << key;
      remembered = true;
    }
    // Without this check the loop would also pass if nothing had been remembered.
    EXPECT_TRUE(remembered);
    // A second, still open vote must not reach the file either.
    auto open = e.StartFactorVote("slot_4", 300);
    ASSERT_TRUE(open);
    ASSERT_EQ(open->Status, "pending");
    pendingID = open->ID;
    // Opening the vote has just saved the session, so the file is current and still lacks the
    // vote's ID.
    EXPECT_EQ(readFile(path).find(pendingID), std::string::npos);
  }
  Engine restarted("", path, "", false);
  EXPECT_FALSE(freshSnapshot(restarted).ActiveVote);
  EXPECT_EQ(freshSnapshot(restarted).Players[2].Factor, 175);
  EXPECT_EQ(freshSnapshot(restarted).Players[3].Factor, 100);
  // A later seat for the same person gets the factor back.
  ASSERT_TRUE(restarted.RemovePlayer("slot_3"));
  // The new seat is added by name alone, so its factor can only come from the memory.
  auto again = restarted.AddPlayer("3号玩家");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->Factor, 175);
}

TEST(Votes, RenameAndDropFollowThePlayer) {
  Table t;
  ASSERT_TRUE(t.e.StartFactorVote("slot_3", 150));
  ASSERT_TRUE(t.e.RenamePlayer("slot_3", "阿强"));
  ASSERT_TRUE(t.e.RenamePlayer("slot_2", "小圆"));
  ASSERT_TRUE(t.e.RemovePlayer("slot_2"));  // a voter: the vote stays
  const auto vote = freshSnapshot(t.e).ActiveVote;
  ASSERT_TRUE(vote);
  EXPECT_EQ(vote->TargetName, "阿强");
  EXPECT_EQ(vote->ExcludedName, "阿强");
  // Index 1 is slot_2's ballot, which keeps its updated name even after the player has left.
  EXPECT_EQ(vote->Voters[1].Name, "小圆");
  ASSERT_TRUE(t.e.RemovePlayer("slot_3"));
  EXPECT_FALSE(freshSnapshot(t.e).ActiveVote);
}

// Approval with the target gone must succeed without touching anyone else. The helper takes him
// off the roster but leaves the vote open, unlike RemovePlayer, which would drop it.
TEST(Votes, ApprovalOfATargetNoLongerOnTheRosterAppliesNothing) {
  Table t;
  ASSERT_TRUE(t.e.StartFactorVote("slot_3", 150));
  dropFromRosterKeepingVote(t.e, "slot_3");
  // Read after the player is dropped, so the comparison below covers only what the ballots do.
  const auto memory = memories(t.e).factors;
  for (const char* id : {"slot_2", "slot_4"}) ASSERT_TRUE(t.e.CastVote(id, true));
  EXPECT_EQ(freshSnapshot(t.e).ActiveVote->Status, "approved");
  for (const Player& p : freshSnapshot(t.e).Players) EXPECT_EQ(p.Factor, 100);
  EXPECT_EQ(memories(t.e).factors, memory);
}

}  // namespace
}  // namespace vt::damage
