// The one read model of the damage engine: everything the control panel,
// the overlay and the room pushes show, as a self-contained value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_fwd.h"
#include "damage/night/round_list.h"
#include "damage/settle/standings.h"
#include "damage/types.h"

namespace vt::damage {

struct StateSnapshot {
  std::uint64_t Rev = 0;
  std::string Instance;
  std::string AccountID;
  bool ReadOnly = false;
  vt::damage::Mode Mode;
  vt::damage::Mode EffectiveMode;
  bool FloorOrdered = false;
  std::string ModeFormula;
  std::string RosterSource;
  bool IsDemo = false;
  std::string DemoPreset;
  bool Placeholder = false;
  bool GroupsLocked = false;
  std::int64_t CurrentStep = 1;
  std::vector<Player> Players;
  std::vector<Group> Groups;
  std::vector<SideHook> Hooks;
  std::optional<FactorVote> ActiveVote;
  std::string ActiveRoundID;
  std::optional<RoundResult> ActiveRound;
  RoundList History;
  LeaderboardSummary Leaderboard;
  std::optional<OvernightLedgerInfo> OvernightLedger;
  std::optional<TableSwitchInfo> TableSwitch;
  vt::damage::LedgerRule LedgerRule;
  vt::damage::NightLedger NightLedger;
};

// The panel's step 1..4: lobby, names and factors, groups, settled.
[[nodiscard]] std::int64_t currentStepOf(std::int64_t activeCount, bool groupsLocked, MatchMode effective,
                                         const RoundResult* activeRound, bool historyEmpty);

void to_json(Json& j, const StateSnapshot& v);

// A snapshot and its JSON text (compact: what dumpCompact(Json(*snapshot))
// gives), both shared read-only.
struct EncodedSnapshot {
  std::shared_ptr<const StateSnapshot> snapshot;
  std::shared_ptr<const std::string> json;
};

}  // namespace vt::damage
