// Champion-select floors: written onto the roster by matching seats to
// players, or, before anybody has set up a table, turned into the roster.

#include "damage/roster/floors.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/roster/identity.h"
#include "damage/roster/lobby.h"
#include "damage/roster/modes.h"

namespace vt::damage {

namespace {

// Tag line of a seat or player: the field itself, else the one inside the name.
std::string tagOf(std::string_view tagLine, std::string_view name) {
  // The trimmed field wins over the tag inside the name: " X " beside the name "Alice#CN1" gives
  // "X", and only a blank field falls back to the name.
  std::string tag = vt::text::trim(tagLine);
  return tag.empty() ? TagInName(name) : tag;
}

// A seat can become a player only with a floor of 1 or more and something to know it by; a PUUID,
// a summoner id or a non-blank name is enough on its own.
bool usableBootstrapSeat(const FloorSeat& s) {
  if (s.Floor <= 0) return false;
  return !CleanPUUID(s.PUUID).empty() || s.SummonerID > 0 || !vt::text::isBlank(s.Name);
}

// Both ids are certain: PUUIDs when both carry one, else summoner ids.
bool seatIsPlayersByID(const FloorSeat& seat, const Player& player) {
  // Unlike seatMatchesPlayer this does not fall back to names, so false means "not proven by id",
  // not "somebody else".
  const std::string seatPUUID = CleanPUUID(seat.PUUID);
  const std::string playerPUUID = CleanPUUID(player.PUUID);
  if (!seatPUUID.empty() && !playerPUUID.empty()) return seatPUUID == playerPUUID;
  return seat.SummonerID > 0 && player.SummonerID > 0 && seat.SummonerID == player.SummonerID;
}

}  // namespace

bool seatMatchesPlayer(const FloorSeat& seat, const Player& player) {
  const std::string seatPUUID = CleanPUUID(seat.PUUID);
  const std::string playerPUUID = CleanPUUID(player.PUUID);
  if (!seatPUUID.empty() && !playerPUUID.empty()) return seatPUUID == playerPUUID;
  // With a summoner id on both sides the answer is final either way: ids 8 and 9 do not match even
  // when both are called "Foo".
  if (seat.SummonerID > 0 && player.SummonerID > 0) return seat.SummonerID == player.SummonerID;

  const std::string seatTag = tagOf(seat.TagLine, seat.Name);
  const std::string playerTag = tagOf(player.TagLine, player.GameName);
  if (!seatTag.empty() && !playerTag.empty() && !vt::text::equalFold(seatTag, playerTag)) return false;

  const std::string base = normName(seat.Name);
  // Without this a blank seat would match a player whose game name is empty.
  if (base.empty()) return false;
  return base == normName(player.GameName) || base == normName(player.Name);
}

// Builds a new roster from the seats when bootstrap allows it and no real roster exists; otherwise
// it only writes floors onto the players already there. True means something was stored, false
// that the seats brought nothing to store or were refused.
SavedFlag Engine::ApplyChampSelectFloorsWithBootstrap(const std::vector<FloorSeat>& seats, bool bootstrap) {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);
  if (c.isDemo || seats.empty()) return false;

  const bool noRealRoster = c.night.players.empty() || c.isUntouchedDefaultSlotRosterLocked();
  if (bootstrap && noRealRoster) {
    std::vector<FloorSeat> usable;
    std::copy_if(seats.begin(), seats.end(), std::back_inserter(usable), usableBootstrapSeat);
    // Counted after the filter: three seats of which one is usable build nothing. Control then
    // falls through to the noRealRoster return below.
    if (usable.size() >= 2 && usable.size() <= 5) {
      std::stable_sort(usable.begin(), usable.end(),
                       [](const FloorSeat& a, const FloorSeat& b) { return a.Floor < b.Floor; });
      std::vector<Player> next;
      next.reserve(usable.size());
      for (std::size_t j = 0; j < usable.size(); ++j) {
        const FloorSeat& s = usable[j];
        Player p;
        std::string name = nameBeforeTag(s.Name);
        if (name.empty()) name = fmt::format("{}楼", s.Floor);
        // The number passed is the place among the usable seats, not the floor: with floors 1, 3,
        // 4 and 5 usable, the player on floor 4 gets 3.
        p.ID = clientPlayerID(s.PUUID, s.SummonerID, j + 1, name);
        p.PUUID = CleanPUUID(s.PUUID);
        p.SummonerID = s.SummonerID;
        p.Name = name;
        p.GameName = name;
        p.TagLine = tagOf(s.TagLine, s.Name);
        p.Floor = s.Floor;
        p.IsHost = j == 0;
        p.AvatarColor = std::string(avatarPalette[j % 10]);
        c.recallMemoriesLocked(p);
        next.push_back(std::move(p));
      }
      // Has to follow the loop, because recalled memories may have marked players as excluded, and
      // how many still count is known only once the list is complete.
      countEveryoneIfTooFew(next);
      qualifyEqualNames(next);
      c.night.players = std::move(next);
      c.night.rosterSource = "lcu";
      c.lcuRosterUnconfirmed = false;
      // At most five players were just seated, so a ten-player mode left from before is replaced.
      if (c.night.mode == MatchMode::kCustom10) c.night.mode = MatchMode::k221;
      c.night.groupsLocked = false;
      c.buildDefaultGroupsLocked(false);
      c.persistLocked();
      return op.done(true);
    }
  }

  if (noRealRoster) return op.done(false);
  if (c.night.rosterSource != "lcu" && c.night.rosterSource != "manual") return op.done(false);

  // Certain ids claim their seats before any name is tried, so an earlier
  // player sharing a name cannot take a seat that belongs to a later one.
  std::vector<std::int64_t> newFloor(c.night.players.size(), 0);
  // Kept apart from newFloor, where 0 just means that no seat was found.
  std::vector<bool> matched(c.night.players.size(), false);
  std::vector<bool> used(seats.size(), false);
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < c.night.players.size(); ++i) {
      if (matched[i]) continue;
      for (std::size_t k = 0; k < seats.size(); ++k) {
        if (used[k] || seats[k].Floor <= 0) continue;
        const bool fits = pass == 0 ? seatIsPlayersByID(seats[k], c.night.players[i])
                                    : seatMatchesPlayer(seats[k], c.night.players[i]);
        if (!fits) continue;
        newFloor[i] = seats[k].Floor;
        matched[i] = true;
        used[k] = true;
        break;
      }
    }
  }

  // A typed table takes floors only when they place every counted player.
  if (c.night.rosterSource == "manual") {
    std::set<std::int64_t> floorsSeen;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < c.night.players.size(); ++i) {
      if (c.night.players[i].Excluded) continue;
      ++counted;
      // Runs before any floor is written, so a refusal leaves the table as it was. The set catches
      // two counted players on one floor, as with seats 1, 2, 3, 4, 4.
      if (!matched[i] || !floorsSeen.insert(newFloor[i]).second) return false;
    }
    if (counted < 2) return op.done(false);
  }

  bool changed = false;
  for (std::size_t i = 0; i < c.night.players.size(); ++i) {
    if (c.night.players[i].Floor != newFloor[i]) changed = true;
    c.night.players[i].Floor = newFloor[i];
  }

  // Unchanged floors can still call for a rebuild, for instance after two players were swapped out
  // of floor order. Locked groups make this false, so repeating the same seats on them stores
  // nothing.
  const bool regroup =
      !c.night.groupsLocked && completeFloors(c.activePlayersLocked()) && (changed || !c.groupsFollowFloorsLocked());
  if (!changed && !regroup) return op.done(false);
  // Locked groups keep their layout; only the floors are stored.
  if (!c.night.groupsLocked) c.buildDefaultGroupsLocked(false);
  c.persistLocked();
  return op.done(true);
}

// Resets the floors to 0 and, unless the groups are locked, rebuilds them without floors. Returns
// true only if some player had a floor.
SavedFlag Engine::ClearLiveFloors() {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);
  if (c.isDemo || c.night.players.empty()) return false;
  bool hadFloor = false;
  for (Player& p : c.night.players) {
    hadFloor = hadFloor || p.Floor != 0;
    p.Floor = 0;
  }
  if (!hadFloor) return false;
  if (!c.night.groupsLocked) c.buildDefaultGroupsLocked(false);
  c.persistLocked();
  return op.done(true);
}

}  // namespace vt::damage
