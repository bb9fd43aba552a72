#include "damage/snapshot.h"

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "common/json.h"
#include "common/json_fields.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/modes.h"

namespace vt::damage {

std::int64_t currentStepOf(std::int64_t activeCount, bool groupsLocked, const vt::damage::Mode& effective,
                           const RoundResult* activeRound, bool historyEmpty) {
  const bool solo = effective == kModeSolo;
  std::int64_t step = activeCount < 2 ? 1 : 2;
  if (groupsLocked || (solo && activeCount >= 2)) step = 3;
  if (activeRound && !activeRound->IsRemake && !historyEmpty && (groupsLocked || solo)) step = 4;
  return step;
}

StateSnapshot EngineCore::Snapshot() const { return *SharedSnapshot(); }

std::shared_ptr<const StateSnapshot> EngineCore::SharedSnapshot() const {
  std::shared_lock lock(mu);
  // Everything but the two prompts changes only with the revision; the
  // prompts also follow the clock (a new game night, hours since the last
  // game), so they are checked on every call, which is cheap.
  std::optional<OvernightLedgerInfo> overnight = computeOvernightLedgerLocked();
  std::optional<TableSwitchInfo> tableSwitch = computeTableSwitchLocked();
  std::lock_guard cacheLock(snapshotMu);
  if (snapshotCache && snapshotCache->Rev == rev && snapshotCache->Instance == instance) {
    if (snapshotCache->OvernightLedger == overnight && snapshotCache->TableSwitch == tableSwitch) {
      return snapshotCache;
    }
    auto next = std::make_shared<StateSnapshot>(*snapshotCache);
    next->OvernightLedger = std::move(overnight);
    next->TableSwitch = std::move(tableSwitch);
    snapshotCache = std::move(next);
    return snapshotCache;
  }
  auto built = std::make_shared<StateSnapshot>(buildSnapshotLocked());
  built->OvernightLedger = std::move(overnight);
  built->TableSwitch = std::move(tableSwitch);
  snapshotCache = std::move(built);
  return snapshotCache;
}

StateSnapshot EngineCore::buildSnapshotLocked() const {
  StateSnapshot s;
  // Every list is copied by value, inner lists included, so later in-place
  // edits of stored rounds never reach a snapshot already handed out.
  s.Players = night.players;
  s.Groups = night.groups;
  s.Hooks = night.hooks;
  s.History = night.history;

  const RoundResult* active = nullptr;
  for (const auto& r : night.history) {
    if (r.ID == night.activeRoundID) {
      active = &r;
      break;
    }
  }
  if (!active && !night.history.empty()) active = &night.history.back();
  if (active) s.ActiveRound = *active;

  const auto activeCount = static_cast<std::int64_t>(activePlayersLocked().size());
  s.Rev = rev;
  s.Instance = instance;
  s.AccountID = accountID;
  s.ReadOnly = readOnly;
  s.Mode = night.mode;
  s.EffectiveMode = effectiveMode(night.mode, activeCount);
  s.CurrentStep = currentStepOf(activeCount, night.groupsLocked, s.EffectiveMode, active, night.history.empty());
  s.FloorOrdered = groupsFollowFloorsLocked();
  s.ModeFormula = modeFormulaLocked();
  s.RosterSource = night.rosterSource;
  s.IsDemo = isDemo;
  s.DemoPreset = demoPreset;
  s.Placeholder = !isDemo && isUntouchedDefaultSlotRosterLocked();
  s.GroupsLocked = night.groupsLocked;
  s.ActiveVote = activeVote;
  s.ActiveRoundID = night.activeRoundID;
  s.Leaderboard = computeLeaderboardLocked();
  s.LedgerRule = night.ledgerRule;
  s.NightLedger = computeNightLedgerLocked();
  return s;
}

Status EngineCore::SelectRound(const std::string& roundID) {
  std::unique_lock lock(mu);
  for (const auto& r : night.history) {
    if (r.ID == roundID) {
      night.activeRoundID = roundID;
      bumpLocked();
      return {};
    }
  }
  return fail("未找到对应的对局记录");
}

Saved<Status> EngineCore::ResetTonight() {
  WriteOp op(*this);
  if (auto archived = archiveNightLocked(); !archived) {
    // The cause is in the text already; keeping it as the cause too would
    // print it twice in the full text.
    return fail(Error("保存到「按日期」记录失败，今晚的记录没有清空：" + archived.error().message,
                      archived.error().code));
  }
  clearNightLocked();
  persistLocked();
  return op.done(Status{});
}

using vt::json_fields::listOf;

void to_json(Json& j, const StateSnapshot& v) {
  j = Json::object();
  j["rev"] = v.Rev;
  j["instance"] = v.Instance;
  if (!v.AccountID.empty()) j["accountId"] = v.AccountID;
  if (v.ReadOnly) j["readOnly"] = true;
  j["mode"] = v.Mode;
  j["effectiveMode"] = v.EffectiveMode;
  j["floorOrdered"] = v.FloorOrdered;
  j["modeFormula"] = v.ModeFormula;
  j["rosterSource"] = v.RosterSource;
  j["isDemo"] = v.IsDemo;
  if (!v.DemoPreset.empty()) j["demoPreset"] = v.DemoPreset;
  j["placeholder"] = v.Placeholder;
  j["groupsLocked"] = v.GroupsLocked;
  j["currentStep"] = v.CurrentStep;
  j["players"] = listOf(v.Players);
  j["groups"] = listOf(v.Groups);
  j["hooks"] = listOf(v.Hooks);
  if (v.ActiveVote) j["activeVote"] = Json(*v.ActiveVote);
  if (!v.ActiveRoundID.empty()) j["activeRoundId"] = v.ActiveRoundID;
  if (v.ActiveRound) j["activeRound"] = Json(*v.ActiveRound);
  j["history"] = listOf(v.History);
  j["leaderboard"] = Json(v.Leaderboard);
  if (v.OvernightLedger) j["overnightLedger"] = Json(*v.OvernightLedger);
  if (v.TableSwitch) j["tableSwitch"] = Json(*v.TableSwitch);
  j["ledgerRule"] = Json(v.LedgerRule);
  j["nightLedger"] = Json(v.NightLedger);
}

}  // namespace vt::damage
