// Deleting a round of tonight's history and adding or removing side-bet
// results of a stored round. Every check runs before the first change, so a
// refused call leaves the engine, its revision and the session file as they
// were.
#include "damage/settle/round_ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/settle/hooks.h"
#include "damage/settle/report.h"

namespace vt::damage {
namespace {

constexpr const char* kRoundNotFound = "未找到对应的对局记录";

// The round a stored-round hook edit names: the given id trimmed, or the
// shown round for a blank one. An empty target names no round.
RoundList::const_iterator findRound(const RoundList& history, const std::string& target) {
  if (target.empty()) return history.end();
  return std::find_if(history.begin(), history.end(), [&](const RoundResult& r) { return r.ID == target; });
}

}  // namespace

std::map<std::string, SettledPlayer> roundParticipants(const RoundResult& round) {
  std::map<std::string, SettledPlayer> out;
  for (const SettledGroup& g : round.Groups) {
    for (const SettledPlayer& sp : g.Players) out.insert_or_assign(sp.PlayerID, sp);
  }
  for (const SettledPlayer& sp : round.OutsidePlayers) out.insert_or_assign(sp.PlayerID, sp);
  return out;
}

Saved<Result<std::string>> Engine::DeleteRound(const std::string& roundID) {
  EngineCore& c = *core_;
  const std::string id = vt::text::trim(roundID);
  if (id.empty()) return fail("请指定要删除的对局");

  EngineCore::WriteOp op(c);
  auto it =
      std::find_if(c.night.history.begin(), c.night.history.end(), [&](const RoundResult& r) { return r.ID == id; });
  if (it == c.night.history.end()) return fail(kRoundNotFound);

  const auto pos = static_cast<std::size_t>(it - c.night.history.begin());
  std::string gameID = it->GameID;
  c.night.history.erase(it);

  // Reports carry the round number in their header. Each round's ledger
  // depends on that round alone, so the lines stay as they are.
  std::int64_t number = 0;
  c.night.history.editEach([&](RoundResult& r) {
    r.RoundNumber = ++number;
    r.ReportText = r.IsRemake ? remakeReportText(r.RoundNumber) : formatRoundReport(r);
  });

  if (c.night.history.empty()) {
    c.night.activeRoundID.clear();
    c.night.sessionDate.clear();
    c.night.lastRoundAt.clear();
  } else {
    // The shown round moves to the one before it, or to the new first one.
    if (c.night.activeRoundID == id) c.night.activeRoundID = c.night.history[pos == 0 ? 0 : pos - 1].ID;
    c.syncSessionTimestampsLocked();
  }

  c.persistLocked();
  return op.done(gameID);
}

Saved<Result<RoundResult>> Engine::AddRoundHook(const std::string& roundID, const std::string& playerAID,
                                                const std::string& playerBID, std::int64_t ratioA, std::int64_t ratioB,
                                                bool usePersonalFactor, bool singleRound, const std::string& note) {
  EngineCore& c = *core_;
  // Player ids are matched as given, never trimmed.
  if (playerAID.empty() || playerBID.empty() || playerAID == playerBID) {
    return fail("请选择本局中两位不同的参战玩家");
  }

  EngineCore::WriteOp op(c);
  const std::string wanted = vt::text::trim(roundID);
  auto it = findRound(c.night.history, wanted.empty() ? c.night.activeRoundID : wanted);
  if (it == c.night.history.end()) {
    if (!wanted.empty() || c.night.history.empty()) return fail(kRoundNotFound);
    it = std::prev(c.night.history.end());
  }
  if (it->IsRemake) return fail("重开作废局不支持补挂把挂");

  const std::map<std::string, SettledPlayer> participants = roundParticipants(*it);
  const auto a = participants.find(playerAID);
  const auto b = participants.find(playerBID);
  if (a == participants.end() || b == participants.end()) return fail("所选玩家不在本局参战名单中");

  const SettledPlayer& pa = a->second;
  const SettledPlayer& pb = b->second;

  RoundResult round = *it;
  // One result per pair and kind: settling the same duel again replaces it
  // where it stood, under its old id.
  auto same = std::find_if(round.HookResults.begin(), round.HookResults.end(), [&](const SettledHook& old) {
    return samePair(old.PlayerAID, old.PlayerBID, playerAID, playerBID) && old.SingleRound == singleRound;
  });
  std::string hookID = c.nextIDLocked("rhook");
  if (same != round.HookResults.end()) hookID = same->HookID;
  // The exact products decide, not the rounded scores.
  SettledHook h = settleHook(
      std::move(hookID),
      HookSide{.ID = playerAID, .Name = pa.Name, .Raw = pa.RawDamage, .Factor = clampFactor(pa.PersonalFactor)},
      HookSide{.ID = playerBID, .Name = pb.Name, .Raw = pb.RawDamage, .Factor = clampFactor(pb.PersonalFactor)},
      ratioA, ratioB, usePersonalFactor, singleRound, vt::text::trim(note));
  if (same != round.HookResults.end()) {
    *same = std::move(h);
  } else {
    round.HookResults.push_back(std::move(h));
  }

  c.applyLedgerLocked(round);
  c.night.history.set(it, round);
  c.night.activeRoundID = round.ID;
  c.persistLocked();
  return op.done(round);
}

Saved<Result<RoundResult>> Engine::DeleteRoundHook(const std::string& roundID, const std::string& hookID) {
  EngineCore& c = *core_;
  const std::string hook = vt::text::trim(hookID);
  if (hook.empty()) return fail("请指定要删除的把挂记录");

  EngineCore::WriteOp op(c);
  const std::string wanted = vt::text::trim(roundID);
  // No fall-back to the newest round: a delete must name what it removes.
  auto it = findRound(c.night.history, wanted.empty() ? c.night.activeRoundID : wanted);
  if (it == c.night.history.end()) return fail(kRoundNotFound);

  RoundResult round = *it;
  const auto dropped = std::erase_if(round.HookResults, [&](const SettledHook& h) { return h.HookID == hook; });
  if (dropped == 0) return fail("未在本局中找到该条把挂记录");

  c.applyLedgerLocked(round);
  c.night.history.set(it, std::move(round));
  c.persistLocked();
  return op.done(*it);
}

}  // namespace vt::damage
