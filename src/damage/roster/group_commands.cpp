// Group commands of the control panel: choose the match format, draw the
// groups (which locks them), unlock, and exchange two players' places.
// Every refusal is decided before anything is touched, so a refused command
// leaves memory, revision and session file exactly as they were.

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/roster/modes.h"

namespace vt::damage {

namespace {

constexpr std::size_t kCustom10Seats = 10;
constexpr std::size_t kCustom10PadBelow = 6;
constexpr std::size_t kBlueSeats = 5;

struct Slot {
  std::size_t group = 0;
  std::size_t pos = 0;
};

// Last occurrence wins, so a layout that lists an id twice still swaps the
// entry a reader sees last.
std::optional<Slot> findLastSlot(const std::vector<Group>& groups, const std::string& id) {
  std::optional<Slot> found;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& ids = groups[g].PlayerIDs;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == id) found = Slot{g, i};
    }
  }
  return found;
}

}  // namespace

void EngineCore::padCustom10RosterLocked() {
  if (night.players.size() >= kCustom10PadBelow || night.rosterSource != "manual") return;
  std::set<std::string> used;
  for (const Player& p : night.players) used.insert(p.ID);
  // A seat is named by its position. After a removal a seat id of that
  // number may still be taken: the id then takes the lowest free number,
  // the shown name stays.
  int spare = 1;
  while (night.players.size() < kCustom10Seats) {
    const std::size_t pos = night.players.size();
    std::string id = fmt::format("slot_{}", pos + 1);
    if (used.contains(id)) {
      while (used.contains(fmt::format("slot_{}", spare))) ++spare;
      id = fmt::format("slot_{}", spare);
    }
    Player p;
    p.ID = std::move(id);
    p.Name = fmt::format("{}号玩家", pos + 1);
    p.TeamID = pos < kBlueSeats ? 100 : 200;
    p.Factor = kDefaultFactor;
    p.AvatarColor = std::string(avatarPalette[pos % 10]);
    used.insert(p.ID);
    night.players.push_back(std::move(p));
  }
}

Saved<Status> Engine::SetMode(std::string_view m) {
  EngineCore& c = *core_;
  const std::optional<MatchMode> mode = parseMatchMode(m);
  if (!mode) return fail(fmt::format("不支持的对局模式: {}", m));
  EngineCore::WriteOp op(c);
  c.night.mode = *mode;
  c.night.groupsLocked = false;
  if (c.night.mode == MatchMode::kCustom10) c.padCustom10RosterLocked();
  c.buildDefaultGroupsLocked(false);
  c.persistLocked();
  return op.done(Status{});
}

Saved<Status> Engine::ShuffleGroups() {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);
  if (c.activePlayersLocked().empty()) return fail("当前参战名单为空，无法抽签");
  if (c.playModeLocked() == MatchMode::kSolo) {
    // Everyone plays alone: a draw only restores the plain layout.
    c.buildDefaultGroupsLocked(false);
    c.night.groupsLocked = false;
  } else {
    c.buildDefaultGroupsLocked(true);
    c.night.groupsLocked = true;
  }
  c.persistLocked();
  return op.done(Status{});
}

void Engine::UnlockGroups() {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);
  c.night.groupsLocked = false;
  std::vector<Player> active = c.activePlayersLocked();
  if (!active.empty() && completeFloors(active)) c.buildDefaultGroupsLocked(false);
  c.persistLocked();
}

Saved<Status> Engine::SwapPlayers(const std::string& playerA, const std::string& playerB) {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);
  if (c.night.groupsLocked) return fail("分组已锁定，请先点击「解除锁定」后再调整位置");
  if (playerA.empty() || playerB.empty() || playerA == playerB) {
    return fail("请选择两位不同的玩家进行互换");
  }
  std::optional<Slot> a = findLastSlot(c.night.groups, playerA);
  std::optional<Slot> b = findLastSlot(c.night.groups, playerB);
  if (!a || !b) return fail("未找到指定的玩家");
  std::swap(c.night.groups[a->group].PlayerIDs[a->pos], c.night.groups[b->group].PlayerIDs[b->pos]);
  c.persistLocked();
  return op.done(Status{});
}

}  // namespace vt::damage
