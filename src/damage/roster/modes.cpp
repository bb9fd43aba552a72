/*
 * Turns a roster into seated groups for a match format and tests whether a layout already made
 * still suits the table. Control runs in two steps: excluded players are dropped and the chosen
 * mode is resolved against the remaining count, then the ids are put in order and handed to one
 * layout builder per format. The builders trust that resolution and index into the ids without
 * checking their number. The free functions keep no state between calls; the EngineCore members at
 * the end apply them to `night` and, for a shuffle, to `rng`.
 */
#include "damage/roster/modes.h"

#include <algorithm>
#include <cstddef>
#include <random>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "damage/engine.h"
#include "damage/engine_core.h"

namespace vt::damage {
namespace {

// These minimums also guard memory: twoTwoLayout slices the first four ids and twoTwoOneLayout
// reads ids[4], so lowering either number would let a builder run past the end.
constexpr std::int64_t kNeeds22 = 4;
constexpr std::int64_t kNeeds221 = 5;

Group makeGroup(const char* id, const char* label, std::string subtitle, std::int64_t multiplier, bool accent,
                std::vector<std::string> ids) {
  Group g;
  g.ID = id;
  g.Label = label;
  g.Subtitle = std::move(subtitle);
  g.Multiplier = multiplier;
  g.Accent = accent;
  g.PlayerIDs = std::move(ids);
  return g;
}

std::string squadSubtitle(std::size_t size) { return fmt::format("{} 人小队", size); }

std::vector<Group> soloLayout(const std::vector<std::string>& ids, const std::vector<Player>& active) {
  std::unordered_map<std::string, const Player*> byID;
  // The map points into `active`, which must outlive it. With a repeated ID, try_emplace keeps the
  // first player.
  for (const Player& p : active) byID.try_emplace(p.ID, &p);
  std::vector<Group> out;
  out.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::size_t pos = i + 1;
    std::string label;
    if (auto it = byID.find(ids[i]); it != byID.end()) label = it->second->Name;
    // Covers both an id without a player and a player with an empty name. The number is the
    // position in `ids`, not the floor: players on floors 2, 5 and 9 become P1, P2 and P3.
    if (label.empty()) label = fmt::format("{}号玩家", pos);
    Group g;
    g.ID = fmt::format("P{}", pos);
    g.Label = std::move(label);
    g.Subtitle = "个人排行";
    g.Multiplier = 1;
    g.PlayerIDs = {ids[i]};
    out.push_back(std::move(g));
  }
  return out;
}

// Uses the players' sides if at least one is known, otherwise cuts `ids` in half. A shuffle skips
// the sides, since grouping by TeamID would undo the drawn order.
std::vector<Group> custom10Layout(const std::vector<std::string>& ids, const std::vector<Player>& active,
                                  bool shuffle) {
  std::vector<std::string> blue;
  std::vector<std::string> red;
  bool bySide = false;
  if (!shuffle) {
    std::unordered_set<std::string> placed;
    for (const Player& p : active) {
      if (p.TeamID == 100) {
        blue.push_back(p.ID);
        placed.insert(p.ID);
      } else if (p.TeamID == 200) {
        red.push_back(p.ID);
        placed.insert(p.ID);
      }
    }
    bySide = !placed.empty();
    if (bySide) {
      // Players without a side join red while red is the smaller team.
      for (const std::string& id : ids) {
        if (placed.contains(id)) continue;
        // A tie goes to blue. With 3 blue, 1 red and 3 unplaced players, the first two bring red
        // to 3 and the third makes blue 4.
        if (red.size() < blue.size()) {
          red.push_back(id);
        } else {
          blue.push_back(id);
        }
      }
    }
  }
  if (!bySide) {
    blue.clear();
    red.clear();
    // Rounds up, so blue gets the odd player: 5 ids split into 3 and 2.
    const std::size_t half = (ids.size() + 1) / 2;
    blue.assign(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(half));
    red.assign(ids.begin() + static_cast<std::ptrdiff_t>(half), ids.end());
  }
  std::vector<Group> out;
  out.push_back(makeGroup("BLUE", "蓝队", fmt::format("{} 人阵营", blue.size()), 1, false, blue));
  out.push_back(makeGroup("RED", "红队", fmt::format("{} 人阵营", red.size()), 1, true, red));
  return out;
}

// Needs at least four ids, which effectiveMode ensures by turning smaller tables into solo. Six
// ids give A the first two, B the next two and the outside seat the last two.
std::vector<Group> twoTwoLayout(const std::vector<std::string>& ids) {
  std::vector<std::string> a(ids.begin(), ids.begin() + 2);
  std::vector<std::string> b(ids.begin() + 2, ids.begin() + 4);
  std::vector<Group> out;
  out.push_back(makeGroup("A", "A 组", squadSubtitle(a.size()), 1, false, a));
  out.push_back(makeGroup("B", "B 组", squadSubtitle(b.size()), 1, false, b));
  if (ids.size() > 4) out.push_back(outsideSeatGroup({ids.begin() + 4, ids.end()}));
  return out;
}

// Needs at least five ids. Extra players go to A and C alternately, so B stays a single player
// whose multiplier of 2 stands against the larger groups. With seven ids, A and C hold three each.
std::vector<Group> twoTwoOneLayout(const std::vector<std::string>& ids, bool floorOrdered) {
  std::vector<std::string> a{ids[0], ids[1]};
  std::vector<std::string> b{ids[2]};
  std::vector<std::string> c{ids[3], ids[4]};
  for (std::size_t i = 5; i < ids.size(); ++i) {
    // Sixth to A, seventh to C, and so on.
    ((i - 5) % 2 == 0 ? a : c).push_back(ids[i]);
  }
  // The floor titles describe exactly five seats in floor order; with more players or another
  // order the subtitles give group sizes instead.
  const bool floorTitles = floorOrdered && ids.size() == 5;
  std::vector<Group> out;
  out.push_back(makeGroup("A", "A 组", floorTitles ? "1-2楼" : squadSubtitle(a.size()), 1, false, a));
  out.push_back(makeGroup("B", "B 组", floorTitles ? "3楼 · 单人双倍" : "单人双倍", 2, true, b));
  out.push_back(makeGroup("C", "C 组", floorTitles ? "4-5楼" : squadSubtitle(c.size()), 1, false, c));
  return out;
}

}  // namespace

// The OutsideMain flag matters beyond display: allSingleGroups rejects a layout containing such a
// group, even if it holds one player.
Group outsideSeatGroup(std::vector<std::string> playerIDs) {
  Group g;
  g.ID = kOutsideGroupID;
  g.Label = kOutsideGroupLabel;
  g.Subtitle = kOutsideGroupSubtitle;
  g.Multiplier = 1;
  g.OutsideMain = true;
  g.PlayerIDs = std::move(playerIDs);
  return g;
}

MatchMode effectiveMode(MatchMode mode, std::int64_t activeCount) {
  if (mode == MatchMode::k22 && activeCount < kNeeds22) return MatchMode::kSolo;
  if (mode == MatchMode::k221 && activeCount < kNeeds221) return MatchMode::kSolo;
  return mode;
}

std::string ModeDisplayName(MatchMode mode) {
  switch (mode) {
    case MatchMode::k221: return "212";
    case MatchMode::k22: return "2+2";
    case MatchMode::kSolo: return "各自为战";
    case MatchMode::kCustom10: return "十人自定义";
  }
  return "212";
}

std::string modeDisplayText(std::string_view mode) {
  const std::optional<MatchMode> known = parseMatchMode(mode);
  return known ? ModeDisplayName(*known) : std::string(mode);
}

RoundMode RoundMode::fromText(std::string_view text) {
  if (const std::optional<MatchMode> known = parseMatchMode(text)) return *known;
  // known_ stays empty here, and that is what makes the other methods use unknownText_ or the k221
  // default.
  RoundMode unknown;
  unknown.unknownText_ = std::string(text);
  return unknown;
}

MatchMode RoundMode::played(std::int64_t activeCount) const {
  return known_ ? effectiveMode(*known_, activeCount) : MatchMode::k221;
}

std::string RoundMode::text() const { return known_ ? std::string(modeText(*known_)) : unknownText_; }

// A known "2+2+1" with 3 players yields the solo text, while an unknown text comes back unchanged
// whatever the count.
std::string RoundMode::playedText(std::int64_t activeCount) const {
  return known_ ? std::string(modeText(played(activeCount))) : unknownText_;
}

bool completeFloors(const std::vector<Player>& active) {
  if (active.empty()) return false;
  std::set<std::int64_t> seen;
  for (const Player& p : active) {
    // The insert fails on a floor already seen. Gaps are accepted: floors 2, 5 and 9 count as
    // complete.
    if (p.Floor <= 0 || !seen.insert(p.Floor).second) return false;
  }
  return true;
}

bool allSingleGroups(const std::vector<Group>& groups) {
  // all_of is true on an empty range, so without this check an empty layout would pass as solo.
  if (groups.empty()) return false;
  return std::all_of(groups.begin(), groups.end(),
                     [](const Group& g) { return g.PlayerIDs.size() == 1 && !g.OutsideMain; });
}

// Separates singles from teams but not one team format from another, so a change between "2+2" and
// "2+2+1" is not noticed here.
bool groupsFitMode(const std::vector<Group>& groups, MatchMode playMode) {
  if (playMode == MatchMode::kCustom10) return true;
  if (playMode == MatchMode::kSolo) return allSingleGroups(groups);
  return !allSingleGroups(groups);
}

// ---- layouts of a table --------------------------------------------------------

std::vector<Player> countedPlayers(const std::vector<Player>& roster) {
  std::vector<Player> out;
  out.reserve(roster.size());
  for (const Player& p : roster) {
    if (!p.Excluded) out.push_back(p);
  }
  return out;
}

std::size_t countCounted(const std::vector<Player>& roster) {
  return static_cast<std::size_t>(
      std::count_if(roster.begin(), roster.end(), [](const Player& p) { return !p.Excluded; }));
}

void countEveryoneIfTooFew(std::vector<Player>& roster) {
  // With five players and one counted, all five are counted again; with two counted, the
  // exclusions stand. A roster of one keeps its flag.
  if (roster.size() < 2 || countCounted(roster) >= 2) return;
  for (Player& p : roster) p.Excluded = false;
}

std::string modeFormula(const RoundMode& mode, const std::vector<Player>& roster) {
  const auto a = static_cast<std::int64_t>(countedPlayers(roster).size());
  const auto x = static_cast<std::int64_t>(roster.size()) - a;
  const std::string suffix = x > 0 ? fmt::format("（已排除 {} 位路人不计入）", x) : std::string();
  const MatchMode playMode = mode.played(a);

  if (playMode == MatchMode::kSolo) {
    // Only a known format falls back to solo.
    const MatchMode picked = mode.layoutMode();
    std::string prefix;
    if (picked != MatchMode::kSolo) {
      // `picked` can be only k22 or k221 here, because effectiveMode changes no other format to
      // solo.
      prefix = fmt::format("当前 {} 人 · {} 要 {} 人，自动各自为战 · ", a, ModeDisplayName(picked),
                           picked == MatchMode::k22 ? kNeeds22 : kNeeds221);
    }
    return fmt::format("{}各自为战（抓1）· 共 {} 人 · 个人计分 = 原始伤害 × 个人系数 · 最低的给其余每人记一份主局{}",
                       prefix, a, suffix);
  }
  if (playMode == MatchMode::kCustom10) {
    return fmt::format("十人自定义 · 蓝队求和 vs 红队求和 · 个人计分 = 原始伤害 × 个人系数，按两队计分总和决胜{}",
                       suffix);
  }
  if (playMode == MatchMode::k22) {
    // In effect this means exactly four, as smaller tables took the solo branch above.
    if (a <= kNeeds22) {
      return fmt::format(
          "2+2 对决 · A组(2人求和) vs B组(2人求和) 1:1 计分直比 · 低的组向高的组记分 · 个人计分 = 原始伤害 × "
          "个人系数{}",
          suffix);
    }
    return fmt::format(
        "2+2 对决 · A组(2人求和) vs B组(2人求和) 1:1 计分直比 · 低的组向高的组记分 · 第 5 "
        "人起放场外把挂位（不计主局，可单独把挂）{}",
        suffix);
  }
  return fmt::format(
      "212 · A组(1-2楼求和) vs B组(3楼单人×2) vs C组(4-5楼求和) · 最低组向最高组记分、中间组持平 · 个人计分 = "
      "原始伤害 × 个人系数{}",
      suffix);
}

// The walk rejects strangers, excluded players and repeats. What passes is a set of distinct
// counted ids, so comparing sizes is enough to reveal someone left unseated.
bool layoutSeatsCounted(const std::vector<Group>& layout, const std::vector<Player>& roster) {
  std::unordered_set<std::string> active;
  for (const Player& p : roster) {
    if (!p.Excluded) active.insert(p.ID);
  }
  if (active.empty()) return layout.empty();
  if (layout.empty()) return false;
  std::unordered_set<std::string> seen;
  for (const Group& g : layout) {
    for (const std::string& id : g.PlayerIDs) {
      if (!active.contains(id) || !seen.insert(id).second) return false;
    }
  }
  return seen.size() == active.size();
}

// The fit is judged by the format actually played: three single groups fit "2+2" with three
// counted players, because that table plays solo.
bool layoutFits(MatchMode mode, const std::vector<Player>& roster, const std::vector<Group>& layout) {
  if (!layoutSeatsCounted(layout, roster)) return false;
  return groupsFitMode(layout, effectiveMode(mode, static_cast<std::int64_t>(countedPlayers(roster).size())));
}

bool layoutFollowsFloors(const std::vector<Group>& layout, const std::vector<Player>& roster) {
  const std::vector<Player> active = countedPlayers(roster);
  if (!completeFloors(active)) return false;
  std::unordered_map<std::string, std::int64_t> floorOf;
  for (const Player& p : active) floorOf.try_emplace(p.ID, p.Floor);
  // Zero works as the start because completeFloors admits positive floors only.
  std::int64_t last = 0;
  for (const Group& g : layout) {
    for (const std::string& id : g.PlayerIDs) {
      auto it = floorOf.find(id);
      if (it == floorOf.end()) continue;  // excluded or unknown ids do not break the walk
      // Order inside a group counts too: A {1, 2}, B {3}, C {5, 4} fails at 4.
      if (it->second <= last) return false;
      last = it->second;
    }
  }
  return true;
}

std::vector<Group> defaultLayout(MatchMode mode, const std::vector<Player>& roster, std::mt19937_64* shuffleWith) {
  const bool shuffle = shuffleWith != nullptr;
  const std::vector<Player> active = countedPlayers(roster);
  std::vector<std::string> ids;
  ids.reserve(active.size());
  for (const Player& p : active) ids.push_back(p.ID);
  const std::size_t n = ids.size();
  const MatchMode playMode = effectiveMode(mode, static_cast<std::int64_t>(n));

  bool floorOrdered = false;
  // Solo ignores the generator and keeps floor or roster order. The n < 2 test also keeps an empty
  // table out of the loop below, where n - 1 would wrap around to a huge unsigned value.
  if (!shuffle || n < 2 || playMode == MatchMode::kSolo) {
    if (completeFloors(active)) {
      std::vector<std::pair<std::int64_t, std::string>> byFloor;
      byFloor.reserve(n);
      for (const Player& p : active) byFloor.emplace_back(p.Floor, p.ID);
      std::stable_sort(byFloor.begin(), byFloor.end(),
                       [](const auto& l, const auto& r) { return l.first < r.first; });
      for (std::size_t i = 0; i < n; ++i) ids[i] = byFloor[i].second;
      floorOrdered = true;
    }
  } else {
    // Fisher–Yates from the last position down to the second.
    for (std::size_t i = n - 1; i >= 1; --i) {
      // Both ends are included, so an id may stay where it is; leaving out i would make some
      // orders impossible.
      std::uniform_int_distribution<std::size_t> pick(0, i);
      std::swap(ids[i], ids[pick(*shuffleWith)]);
    }
  }

  if (playMode == MatchMode::kSolo) return soloLayout(ids, active);
  if (playMode == MatchMode::kCustom10) return custom10Layout(ids, active, shuffle);
  if (playMode == MatchMode::k22) return twoTwoLayout(ids);
  return twoTwoOneLayout(ids, floorOrdered);
}

// With no counted players an empty layout fails the solo test, and the default that replaces it is
// empty again unless the mode is custom10.
std::vector<Group> fittedLayout(MatchMode mode, const std::vector<Player>& roster,
                                const std::vector<Group>& layout) {
  return layoutFits(mode, roster, layout) ? layout : defaultLayout(mode, roster, nullptr);
}

// ---- the live table's wrappers -------------------------------------------------

MatchMode EngineCore::playModeLocked() const {
  return effectiveMode(night.mode, static_cast<std::int64_t>(activePlayersLocked().size()));
}

std::string EngineCore::modeFormulaLocked() const { return modeFormula(night.mode, night.players); }

// Tests a candidate layout before it is stored, while groupsValidLocked tests the stored one. Both
// check seating, not whether the format suits.
bool EngineCore::groupsValidForLocked(const std::vector<Group>& layout) const {
  return layoutSeatsCounted(layout, night.players);
}

bool EngineCore::groupsValidLocked() const { return layoutSeatsCounted(night.groups, night.players); }

bool EngineCore::groupsFollowFloorsLocked() const { return layoutFollowsFloors(night.groups, night.players); }

// Overwrites night.groups from the current mode and players, so both must be set first. A shuffle
// that draws advances `rng`, and the next one continues from there.
void EngineCore::buildDefaultGroupsLocked(bool shuffle) {
  night.groups = defaultLayout(night.mode, night.players, shuffle ? &rng : nullptr);
}

void EngineCore::seedDefaultWaitingRosterLocked() {
  night.players.clear();
  // Five matches kNeeds221, the least that "2+2+1" needs to avoid falling back to solo. The loop
  // also reads avatarPalette[0] to [4], so more slots need enough colours.
  for (std::size_t i = 0; i < 5; ++i) {
    Player p;
    p.ID = fmt::format("slot_{}", i + 1);
    p.Name = fmt::format("{}号玩家", i + 1);
    p.IsHost = i == 0;
    p.AvatarColor = std::string(avatarPalette[i]);
    p.Factor = kDefaultFactor;
    night.players.push_back(std::move(p));
  }
  night.mode = MatchMode::k221;
  night.rosterSource = "manual";
  night.groupsLocked = false;
  // Comes last because it reads the players and mode set above.
  buildDefaultGroupsLocked(false);
}

}  // namespace vt::damage
