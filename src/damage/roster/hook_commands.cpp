// Table commands on side hooks. Every check runs before anything is changed,
// so a refused command leaves memory, revision and session file as they were.
#include <mutex>
#include <set>
#include <string>

#include <fmt/format.h>

#include "common/text.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/roster/roster.h"
#include "damage/settle/hooks.h"

namespace vt::damage {

namespace {

}  // namespace

// Adds an active hook at the end of the list, or refuses. The checks run in a fixed order: two
// different non-empty ids, both on the roster, neither excluded, then no active hook of the same
// kind on this pair.
Saved<Result<SideHook>> Engine::AddHookWithOptions(const std::string& playerAID, const std::string& playerBID,
                                                   std::int64_t ratioA, std::int64_t ratioB, bool usePersonalFactor,
                                                   bool singleRound, const std::string& note) {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);
  if (playerAID.empty() || playerBID.empty() || playerAID == playerBID) {
    return fail("请选择两位不同的参战玩家绑定把挂/单挑");
  }
  const Player* a = findPlayer(c.night.players, playerAID);
  const Player* b = findPlayer(c.night.players, playerBID);
  if (a == nullptr || b == nullptr) return fail("所选玩家不在当前名单内");
  if (a->Excluded || b->Excluded) return fail("已标记为「路人不算」的玩家无法绑定把挂/单挑");
  // Inactive hooks and hooks of the other kind are passed over, so a pair can hold one standing
  // hook and one single-round duel at once.
  for (const SideHook& h : c.night.hooks) {
    if (!h.Active || h.SingleRound != singleRound || !samePair(h.PlayerAID, h.PlayerBID, playerAID, playerBID)) continue;
    if (singleRound) return fail(fmt::format("「{}」与「{}」本局已有生效中的单局单挑，可直接修改比例或对调", a->Name, b->Name));
    return fail(fmt::format("「{}」与「{}」已有生效中的把挂，可直接修改比例或对调", a->Name, b->Name));
  }

  SideHook h;
  // The id is drawn after the last check, so a refused add uses none up.
  h.ID = c.nextIDLocked("hook");
  h.PlayerAID = playerAID;
  h.PlayerBID = playerBID;
  // Ratios out of range are adjusted, not refused: 0 becomes 100, 5 becomes 10 and 5000 becomes
  // 1000.
  h.RatioA = clampHookRatio(ratioA);
  h.RatioB = clampHookRatio(ratioB);
  h.UsePersonalFactor = usePersonalFactor;
  h.SingleRound = singleRound;
  h.Active = true;
  h.Note = vt::text::trim(note);
  c.night.hooks.push_back(h);
  c.persistLocked();
  return op.done(h);
}

// Empty ids, ratios of 0 or below and unset optionals keep the stored value. Swapping the sides
// therefore takes both ids in one call.
Saved<Result<SideHook>> Engine::UpdateHookWithOptions(const std::string& hookID, const std::string& playerAID,
                                                      const std::string& playerBID, std::int64_t ratioA,
                                                      std::int64_t ratioB, std::optional<bool> usePersonalFactor,
                                                      std::optional<bool> singleRound, std::optional<bool> active,
                                                      std::optional<std::string> note) {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);
  std::size_t idx = c.night.hooks.size();
  for (std::size_t i = 0; i < c.night.hooks.size(); ++i) {
    if (c.night.hooks[i].ID == hookID) {
      idx = i;
      break;
    }
  }
  if (idx == c.night.hooks.size()) return fail("未找到指定的把挂");

  // Edits go to a copy because later checks can still refuse; the list entry is replaced once they
  // have passed.
  SideHook h = c.night.hooks[idx];
  if (!playerAID.empty()) h.PlayerAID = playerAID;
  if (!playerBID.empty()) h.PlayerBID = playerBID;
  if (h.PlayerAID == h.PlayerBID) return fail("把挂双方不能是同一位玩家");
  // Both players are looked up even when no id was given, so a hook with a player excluded since
  // then refuses even a new note or a switch-off.
  const Player* a = findPlayer(c.night.players, h.PlayerAID);
  const Player* b = findPlayer(c.night.players, h.PlayerBID);
  if (a == nullptr || b == nullptr || a->Excluded || b->Excluded) return fail("把挂双方必须是有效参战玩家");
  if (ratioA > 0) h.RatioA = clampHookRatio(ratioA);
  if (ratioB > 0) h.RatioB = clampHookRatio(ratioB);
  if (usePersonalFactor) h.UsePersonalFactor = *usePersonalFactor;
  if (singleRound) h.SingleRound = *singleRound;
  if (active) h.Active = *active;
  if (note) h.Note = vt::text::trim(*note);
  // The pair rule binds active hooks, so the check looks at the merged state. Skipping idx keeps
  // the hook from colliding with itself.
  if (h.Active) {
    for (std::size_t i = 0; i < c.night.hooks.size(); ++i) {
      const SideHook& o = c.night.hooks[i];
      if (i == idx || !o.Active || o.SingleRound != h.SingleRound) continue;
      if (samePair(o.PlayerAID, o.PlayerBID, h.PlayerAID, h.PlayerBID)) return fail("这两位玩家已存在另一条同类生效把挂/单挑");
    }
  }

  c.night.hooks[idx] = h;
  c.persistLocked();
  return op.done(h);
}

// Looks at neither the players nor the active flag, so it also removes a hook that an update would
// refuse over an excluded player.
Saved<Status> Engine::DeleteHook(const std::string& hookID) {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);
  for (auto it = c.night.hooks.begin(); it != c.night.hooks.end(); ++it) {
    if (it->ID != hookID) continue;
    // erase invalidates the iterator, so the loop must end here.
    c.night.hooks.erase(it);
    c.persistLocked();
    return op.done(Status{});
  }
  return fail("未找到指定的把挂");
}

// Switches off the duels this round settled. They stay in the list as inactive, and this method
// does not save the change itself.
void EngineCore::completeSingleRoundHooksLocked(const RoundResult& round) {
  if (round.HookResults.empty() || night.hooks.empty()) return;
  std::set<std::string> settled;
  for (const SettledHook& r : round.HookResults) {
    if (r.SingleRound && !r.HookID.empty()) settled.insert(r.HookID);
  }
  // The kind is tested on the stored hook too, so a duel turned into a standing hook since the
  // result was made stays active. So does a duel missing from the results.
  for (SideHook& h : night.hooks) {
    if (h.SingleRound && settled.contains(h.ID)) h.Active = false;
  }
}

}  // namespace vt::damage
