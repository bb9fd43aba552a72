// Personal-factor votes. The table holds at most one vote; it lives only in
// memory (a restart closes it), while what an approved vote changes, the
// player's factor and its memory, is persisted like any other change.

#include "damage/roster/votes.h"

#include <mutex>
#include <string>

#include <fmt/format.h>

#include "damage/engine.h"
#include "damage/engine_core.h"
#include "platform/localtime.h"

namespace vt::damage {

// Recounts from the ballots rather than adjusting the old counts, so a changed ballot counts once.
// It sets Status and Reason and, on approval, writes the factor; saving or raising the revision is
// left to the caller.
void EngineCore::evaluateVoteLocked(FactorVote& vote) {
  vote.YesCount = 0;
  vote.NoCount = 0;
  vote.PendingCount = 0;
  for (const VoterBallot& b : vote.Voters) {
    if (b.Choice == kVoteChoiceYes) {
      ++vote.YesCount;
    } else if (b.Choice == kVoteChoiceNo) {
      ++vote.NoCount;
    } else {
      ++vote.PendingCount;
    }
  }

  if (vote.YesCount >= vote.Needed) {
    vote.Status = kVoteStatusApproved;
    vote.Reason = fmt::format("赞成 {}/{} 票（已超过 2/3 门槛），{} 系数已生效为 {}×", vote.YesCount,
                              vote.TotalVoters, vote.TargetName, FormatFactor(vote.ProposedFactor));
    // The demo vote shown over a real night must not reach its roster.
    if (vote.ID == kDemoVoteID && !isDemo) return;
    // Looks the target up by ID at approval time. If he has left the roster the loop finds nobody,
    // and the vote is approved without changing a factor.
    for (Player& p : night.players) {
      if (p.ID != vote.TargetPlayerID) continue;
      p.Factor = vote.ProposedFactor;
      // Takes only the player, so the new factor must already be in place.
      rememberFactorLocked(p);
      break;
    }
    return;
  }
  // Even if every pending ballot became a yes, the threshold would be missed. With 4 voters and 3
  // needed, 1 yes, 2 no and 1 pending give 1 + 1 < 3.
  if (vote.YesCount + vote.PendingCount < vote.Needed) {
    vote.Status = kVoteStatusRejected;
    vote.Reason = fmt::format("反对已达 {} 票，剩余票数已无法达到 {}/{}（>2/3）门槛，提前自动否决", vote.NoCount,
                              vote.Needed, vote.TotalVoters);
    return;
  }
  vote.Status = kVoteStatusPending;
  vote.Reason = fmt::format("当前 {}/{} 票赞成，还需 {} 票通过（严格 >2/3 需 {} 票）", vote.YesCount,
                            vote.TotalVoters, vote.Needed - vote.YesCount, vote.Needed);
}

Saved<Result<FactorVote>> Engine::StartFactorVote(const std::string& targetPlayerID, Factor proposed) {
  EngineCore& c = *core_;
  if (proposed < kMinFactor || proposed > kMaxFactor) return fail("个人系数必须在 1.00 ~ 5.00 之间");
  EngineCore::WriteOp op(c);

  const Player* target = nullptr;
  for (const Player& p : c.night.players) {
    if (p.ID == targetPlayerID) {
      target = &p;
      break;
    }
  }
  if (target == nullptr) return fail("未找到目标召唤师");
  if (target->Excluded) return fail("已标记为「路人不算」的玩家不参与系数投票");
  if (proposed == target->Factor) {
    return fail(fmt::format("目标系数与当前系数一致（{}×），无需发起投票", FormatFactor(proposed)));
  }

  FactorVote vote;
  vote.TargetPlayerID = target->ID;
  vote.TargetName = target->Name;
  vote.TargetIsHost = target->IsHost;
  vote.OldFactor = target->Factor;
  vote.ProposedFactor = proposed;
  // A target who is not the host abstains; the host keeps his say even on
  // his own factor.
  if (!target->IsHost) {
    vote.ExcludedPlayerID = target->ID;
    vote.ExcludedName = target->Name;
  }
  // Ballots follow roster order. With five counted seats and a non-host target this gives four
  // ballots: the host's yes and three pending.
  for (const Player& p : c.night.players) {
    if (p.Excluded) continue;
    if (&p == target && !target->IsHost) continue;
    vote.Voters.push_back(VoterBallot{p.ID, p.Name, p.IsHost, p.IsHost ? kVoteChoiceYes : kVoteChoicePending});
  }
  // Alone at the table: his own yes decides.
  if (vote.Voters.empty()) {
    vote.Voters.push_back(VoterBallot{target->ID, target->Name, target->IsHost, kVoteChoiceYes});
  }
  vote.TotalVoters = static_cast<std::int64_t>(vote.Voters.size());
  // Needs the finished voter list: 4 voters need 3 yes votes, 3 need all 3. Nothing here
  // recomputes it when a voter later leaves the roster.
  vote.Needed = NeededVotes(vote.TotalVoters);
  vote.Status = kVoteStatusPending;
  platform::LocalTm t = platform::toLocal(c.now());
  vote.CreatedAt = fmt::format("{:02d}:{:02d}:{:02d}", t.hour, t.minute, t.second);
  vote.ID = c.nextIDLocked("vote");

  // `target` points into the roster, which the evaluation may change.
  target = nullptr;
  // Evaluated before it is stored, because the host's automatic yes can already decide a small
  // table: with one voter, one yes is enough.
  c.evaluateVoteLocked(vote);
  // Replaces whatever vote was held before, pending or decided.
  c.activeVote = vote;
  c.persistLocked();
  return op.done(vote);
}

Saved<Result<FactorVote>> Engine::CastVote(const std::string& voterPlayerID, bool approve) {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);
  if (!c.activeVote) return fail("当前没有进行中的系数投票");
  // A decided vote is final: it comes back as a success with its ballots untouched, so a late
  // click neither reopens it nor applies the factor a second time.
  if (c.activeVote->Status != kVoteStatusPending) return *c.activeVote;
  // Tested before the ballot lookup, since the abstaining target normally has no ballot and would
  // otherwise be told he is not on the list.
  if (!c.activeVote->ExcludedPlayerID.empty() && voterPlayerID == c.activeVote->ExcludedPlayerID) {
    return fail("当事非房主需回避本次系数投票");
  }
  VoterBallot* ballot = nullptr;
  for (VoterBallot& b : c.activeVote->Voters) {
    if (b.PlayerID == voterPlayerID) {
      ballot = &b;
      break;
    }
  }
  if (ballot == nullptr) return fail("该召唤师不在本次投票名单内");
  // Overwrites the earlier choice, so a voter may change his mind while the vote is pending.
  ballot->Choice = approve ? kVoteChoiceYes : kVoteChoiceNo;
  c.evaluateVoteLocked(*c.activeVote);
  if (c.activeVote->ID == kDemoVoteID) {
    c.bumpLocked();  // a demo vote changes nothing that is saved
  } else {
    c.persistLocked();
  }
  return op.done(*c.activeVote);
}

// Raises the revision even when no vote is open. The file is not rewritten, as it never holds the
// vote, and a factor already approved stays in force.
void Engine::CancelVote() {
  EngineCore& c = *core_;
  std::unique_lock lock(c.mu);
  c.activeVote.reset();
  c.bumpLocked();
}

// The vote holds its own copies of the names, so a rename on the roster has to be carried over
// here, matched by player ID.
void EngineCore::renameInVoteLocked(const std::string& playerID, const std::string& name) {
  if (!activeVote) return;
  if (activeVote->TargetPlayerID == playerID) activeVote->TargetName = name;
  if (!activeVote->ExcludedPlayerID.empty() && activeVote->ExcludedPlayerID == playerID) {
    activeVote->ExcludedName = name;
  }
  for (VoterBallot& b : activeVote->Voters) {
    if (b.PlayerID == playerID) b.Name = name;
  }
}

// Only losing the target ends the vote. A leaving voter keeps his ballot, and the threshold stays
// as it was.
void EngineCore::dropVoteForPlayerLocked(const std::string& playerID) {
  if (!activeVote) return;
  if (activeVote->TargetPlayerID == playerID ||
      (!activeVote->ExcludedPlayerID.empty() && activeVote->ExcludedPlayerID == playerID)) {
    activeVote.reset();
  }
}

}  // namespace vt::damage
