// Stored-round edits: settling a round of tonight's history again under
// another mode or hook set, and taking a participant out of it or bringing
// one back. Each rebuilds the round's own table from what the round stored,
// lends it to the settlement core in place of the live one and puts the live
// table back before the lock is released, so no reader sees the borrowed
// state. The round keeps its identity and place in the history.
#include "damage/settle/round_edits.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/roster/roster.h"
#include "damage/roster/identity.h"
#include "damage/roster/lobby.h"
#include "damage/roster/modes.h"
#include "damage/settle/report.h"
#include "damage/settle/settle.h"

namespace vt::damage {

namespace {

constexpr const char* kRoundNotFound = "未找到对应的对局记录";

// Team side implied by a settled group: the "custom10" teams carry one.
std::int64_t sideOfGroup(const std::string& groupID) {
  if (groupID == "BLUE") return 100;
  if (groupID == "RED") return 200;
  return 0;
}

// A settled player's account: its own PUUID, or its id when the id is one
// (players of a game record are keyed by PUUID).
std::string accountPUUID(const SettledPlayer& sp) {
  std::string puuid = CleanPUUID(sp.PUUID);
  if (puuid.empty() && isLikelyPUUID(sp.PlayerID)) puuid = CleanPUUID(sp.PlayerID);
  return puuid;
}

std::string gameNameOr(const SettledPlayer& sp) { return sp.GameName.empty() ? sp.Name : sp.GameName; }

Factor settledFactor(const SettledPlayer& sp) {
  return clampFactor(sp.PersonalFactor > 0 ? sp.PersonalFactor : kDefaultFactor);
}

// A roster player made from a stored round's record, for a person the live
// roster cannot supply.
Player playerFromSettled(const SettledPlayer& sp, std::int64_t side) {
  Player p;
  p.ID = sp.PlayerID;
  p.PUUID = accountPUUID(sp);
  p.Name = sp.Name;
  p.GameName = gameNameOr(sp);
  p.ProfileIconID = sp.ProfileIconID;
  p.ChampionID = sp.ChampionID;
  p.ChampionName = sp.ChampionName;
  p.TeamID = side;
  p.Floor = sp.Floor;
  p.Factor = settledFactor(sp);
  p.AvatarColor = sp.AvatarColor;
  return p;
}

// The identity under which a participant's exclusion is remembered.
Player exclusionIdentity(const SettledPlayer& sp, bool excluded) {
  Player p;
  p.ID = sp.PlayerID;
  p.PUUID = accountPUUID(sp);
  p.Name = sp.Name;
  p.GameName = gameNameOr(sp);
  p.Excluded = excluded;
  return p;
}

std::optional<std::size_t> indexOfRound(const RoundList& history, std::string_view id) {
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (history[i].ID == id) return i;
  }
  return std::nullopt;
}

// A given id must name a round; a blank one means the shown round, and the
// newest when the shown id names none.
std::optional<std::size_t> pickRound(const RoundList& history, std::string_view trimmedID,
                                     const std::string& activeRoundID) {
  if (history.empty()) return std::nullopt;
  if (!trimmedID.empty()) return indexOfRound(history, trimmedID);
  if (auto at = indexOfRound(history, activeRoundID)) return at;
  return history.size() - 1;
}

// What a stored round's participants give the settlement: their inputs
// (completed from the settled records), their banned-augment hits and, in
// the caller's order, one roster entry each.
struct RoundTable {
  std::vector<Player> roster;
  std::set<std::string> seen;
  std::map<std::string, ManualSettlePlayer> rawInputs;
  std::map<std::string, std::vector<BannedAugmentHit>> bannedByPlayer;
  std::vector<BannedAugmentHit> banned;
  std::set<std::string> bannedKeys;

  explicit RoundTable(const RoundResult& round) : rawInputs(round.RawInputs) {}

  // Notes the participant's numbers; false when its id is empty or taken.
  bool admit(const SettledPlayer& sp) {
    if (sp.PlayerID.empty() || !seen.insert(sp.PlayerID).second) return false;
    rawInputs.try_emplace(sp.PlayerID, settleInputOf(sp));
    if (!sp.BannedAugments.empty()) {
      bannedByPlayer[sp.PlayerID] = sp.BannedAugments;
      for (const BannedAugmentHit& hit : sp.BannedAugments) {
        if (bannedKeys.insert(fmt::format("{}:{}", sp.PlayerID, hit.AugmentID)).second) banned.push_back(hit);
      }
    }
    return true;
  }

  // The stored game's numbers for settling it again.
  GameNumbers numbers(const RoundResult& round, std::vector<std::string> excludedNames) const {
    return GameNumbers{.gameID = round.GameID,
                       .queueName = round.QueueName,
                       .durationSec = round.DurationSec,
                       .rawInputs = rawInputs,
                       .bannedByPlayer = bannedByPlayer,
                       .bannedAugments = banned,
                       .extraExcludedNames = std::move(excludedNames)};
  }
};

// The round's participants with the side number of their group; outside
// players carry none.
template <typename Visit>
void walkParticipants(const RoundResult& round, Visit&& visit) {
  for (const SettledGroup& g : round.Groups) {
    const std::int64_t side = sideOfGroup(g.ID);
    for (const SettledPlayer& sp : g.Players) visit(sp, side);
  }
  for (const SettledPlayer& sp : round.OutsidePlayers) visit(sp, 0);
}

// A participant still on the live roster keeps its live identity and
// remarks but takes the stored seat, side and factor.
Player fromLivePlayer(Player live, const SettledPlayer& sp, std::int64_t side) {
  live.Excluded = false;
  live.Floor = sp.Floor;
  if (sp.PersonalFactor > 0) live.Factor = clampFactor(sp.PersonalFactor);
  if (live.TeamID == 0 && side != 0) live.TeamID = side;
  return live;
}

// The round's recorded duels between two of the given players, active again.
std::vector<SideHook> hooksOfRound(const RoundResult& round, const std::set<std::string>& seated) {
  std::vector<SideHook> out;
  for (const SettledHook& r : round.HookResults) {
    if (!seated.contains(r.PlayerAID) || !seated.contains(r.PlayerBID)) continue;
    SideHook h;
    h.ID = r.HookID;
    h.PlayerAID = r.PlayerAID;
    h.PlayerBID = r.PlayerBID;
    h.RatioA = r.RatioA;
    h.RatioB = r.RatioB;
    h.UsePersonalFactor = r.UsePersonalFactor;
    h.SingleRound = r.SingleRound;
    h.Note = r.Note;
    h.Active = true;
    out.push_back(std::move(h));
  }
  return out;
}

// The format the round was chosen under, as it stored it; a round of an
// older file without one takes the live table's.
RoundMode modeOfRound(const RoundResult& round, MatchMode live) {
  if (!round.PickedMode.empty()) return RoundMode::fromText(round.PickedMode);
  if (!round.Mode.empty()) return RoundMode::fromText(round.Mode);
  return live;
}

// The settled record takes the stored round's place: same id, number,
// times and crew notes; the fresh id the settlement drew is dropped.
void keepIdentity(RoundResult& fresh, const RoundResult& old) {
  fresh.ID = old.ID;
  fresh.RoundNumber = old.RoundNumber;
  fresh.CreatedAt = old.CreatedAt;
  fresh.PlayedAtMs = old.PlayedAtMs;
  fresh.SessionDate = old.SessionDate;
  fresh.CrewSummary = old.CrewSummary;
  fresh.CrewSource = old.CrewSource;
  fresh.Imported = old.Imported;
}

}  // namespace

// ---- layouts -----------------------------------------------------------------

std::vector<Group> layoutOfRound(const RoundResult& round) {
  std::vector<Group> out;
  out.reserve(round.Groups.size() + 1);
  for (const SettledGroup& sg : round.Groups) {
    Group g;
    g.ID = sg.ID;
    g.Label = sg.Label;
    g.Subtitle = sg.Subtitle;
    g.Multiplier = sg.Multiplier;
    g.Accent = sg.Accent;
    for (const SettledPlayer& sp : sg.Players) g.PlayerIDs.push_back(sp.PlayerID);
    out.push_back(std::move(g));
  }
  if (!round.OutsidePlayers.empty()) {
    std::vector<std::string> ids;
    for (const SettledPlayer& sp : round.OutsidePlayers) ids.push_back(sp.PlayerID);
    out.push_back(outsideSeatGroup(std::move(ids)));
  }
  return out;
}

std::vector<Group> projectGroupsToPlayers(const std::vector<Group>& groups, const std::vector<Player>& players,
                                          MatchMode mode) {
  std::set<std::string_view> keep;
  for (const Player& p : players) keep.insert(p.ID);
  std::vector<Group> out;
  for (const Group& g : groups) {
    Group cut = g;
    cut.PlayerIDs.clear();
    for (const std::string& id : g.PlayerIDs) {
      if (keep.contains(id)) cut.PlayerIDs.push_back(id);
    }
    if (!cut.PlayerIDs.empty()) out.push_back(std::move(cut));
  }
  return normalizeGroupMultipliersAfterRemoval(std::move(out), mode);
}

std::vector<Group> normalizeGroupMultipliersAfterRemoval(std::vector<Group> groups, MatchMode mode) {
  if (mode != MatchMode::k221 || groups.empty()) return groups;
  std::size_t largest = 0;
  for (const Group& g : groups) {
    if (!g.OutsideMain) largest = std::max(largest, g.PlayerIDs.size());
  }
  for (Group& g : groups) {
    if (g.OutsideMain) continue;
    const std::size_t n = g.PlayerIDs.size();
    if (largest > 1 && n == 1) {
      g.Multiplier = 2;
      g.Accent = true;
      g.Subtitle = "单人双倍";
    } else {
      g.Multiplier = 1;
      g.Accent = false;
      g.Subtitle = n >= 2 ? fmt::format("{} 人小队", n) : std::string("1 人小队");
    }
  }
  return groups;
}

namespace {

// The round's layout as it was settled: its groups with the players who have
// an id, then its outside players as one outside seat.
std::vector<Group> settledLayout(const RoundResult& round) {
  std::vector<Group> layout;
  for (const SettledGroup& sg : round.Groups) {
    Group g;
    g.ID = sg.ID;
    g.Label = sg.Label;
    g.Subtitle = sg.Subtitle;
    g.Multiplier = sg.Multiplier;
    g.Accent = sg.Accent;
    for (const SettledPlayer& sp : sg.Players) {
      if (!sp.PlayerID.empty()) g.PlayerIDs.push_back(sp.PlayerID);
    }
    if (!g.PlayerIDs.empty()) layout.push_back(std::move(g));
  }
  std::vector<std::string> outside;
  for (const SettledPlayer& sp : round.OutsidePlayers) {
    if (!sp.PlayerID.empty()) outside.push_back(sp.PlayerID);
  }
  if (!outside.empty()) layout.push_back(outsideSeatGroup(std::move(outside)));
  return layout;
}

// "2+2+1": two pairs left take the restored player as the doubled single
// between them; otherwise the single seat of three groups becomes a pair.
std::optional<std::vector<Group>> restoreInto221(std::vector<Group> layout, const std::string& id) {
  const bool twoPairs = layout.size() == 2 && std::none_of(layout.begin(), layout.end(), [](const Group& g) {
                          return g.OutsideMain || g.PlayerIDs.size() != 2;
                        });
  if (twoPairs) {
    std::stable_sort(layout.begin(), layout.end(), [](const Group& a, const Group& b) { return a.ID < b.ID; });
    Group a = layout[0];
    a.ID = "A";
    a.Label = "A 组";
    Group c = layout[1];
    c.ID = "C";
    c.Label = "C 组";
    Group b;
    b.ID = "B";
    b.Label = "B 组";
    b.Subtitle = "单人双倍";
    b.Multiplier = 2;
    b.Accent = true;
    b.PlayerIDs = {id};
    return std::vector<Group>{std::move(a), std::move(b), std::move(c)};
  }
  if (layout.size() != 3) return std::nullopt;
  auto seat = std::find_if(layout.begin(), layout.end(), [](const Group& g) {
    return !g.OutsideMain && !g.Accent && g.PlayerIDs.size() == 1;
  });
  if (seat == layout.end()) return std::nullopt;
  seat->PlayerIDs.push_back(id);
  return normalizeGroupMultipliersAfterRemoval(std::move(layout), MatchMode::k221);
}

// "custom10": back to the player's own side, else to the smaller one.
std::optional<std::vector<Group>> restoreIntoCustom10(std::vector<Group> layout, const SettledPlayer& restored) {
  Group* blue = nullptr;
  Group* red = nullptr;
  for (Group& g : layout) {
    if (g.ID == "BLUE") blue = &g;
    if (g.ID == "RED") red = &g;
  }
  if (blue == nullptr || red == nullptr) return std::nullopt;
  Group* side = nullptr;
  if (restored.TeamID == 100) {
    side = blue;
  } else if (restored.TeamID == 200) {
    side = red;
  } else {
    side = red->PlayerIDs.size() < blue->PlayerIDs.size() ? red : blue;
  }
  side->PlayerIDs.push_back(restored.PlayerID);
  blue->Subtitle = fmt::format("{} 人阵营", blue->PlayerIDs.size());
  red->Subtitle = fmt::format("{} 人阵营", red->PlayerIDs.size());
  return layout;
}

// "2+2": the first team short of two, else the outside seat.
std::optional<std::vector<Group>> restoreInto22(std::vector<Group> layout, const std::string& id) {
  std::vector<Group*> main;
  Group* outsideSeat = nullptr;
  for (Group& g : layout) {
    if (g.OutsideMain) {
      outsideSeat = &g;
    } else {
      main.push_back(&g);
    }
  }
  if (main.size() != 2) return std::nullopt;
  for (Group* g : main) {
    if (g->PlayerIDs.size() < 2) {
      g->PlayerIDs.push_back(id);
      g->Subtitle = fmt::format("{} 人小队", g->PlayerIDs.size());
      return layout;
    }
  }
  if (outsideSeat != nullptr) {
    outsideSeat->PlayerIDs.push_back(id);
  } else {
    layout.push_back(outsideSeatGroup({id}));
  }
  return layout;
}

}  // namespace

std::optional<std::vector<Group>> buildRestoredGroupsFromOrig(MatchMode mode, const RoundResult& round,
                                                             const SettledPlayer& restored) {
  if (mode == MatchMode::kSolo || round.Groups.empty()) return std::nullopt;
  std::vector<Group> layout = settledLayout(round);
  switch (mode) {
    case MatchMode::k221: return restoreInto221(std::move(layout), restored.PlayerID);
    case MatchMode::kCustom10: return restoreIntoCustom10(std::move(layout), restored);
    case MatchMode::k22: return restoreInto22(std::move(layout), restored.PlayerID);
    case MatchMode::kSolo: break;
  }
  return std::nullopt;
}

// ---- engine ------------------------------------------------------------------

Saved<Result<RoundResult>> Engine::RecomputeRound(const std::string& roundID, const vt::damage::Mode& asked,
                                                  bool syncLiveMode, bool syncCurrentHooks) {
  EngineCore& c = *core_;
  const std::optional<MatchMode> parsed = parseMatchMode(asked);
  if (!parsed) return fail(fmt::format("不支持的对局模式: {}", asked));
  const MatchMode mode = *parsed;

  EngineCore::WriteOp op(c);
  if (c.night.history.empty()) return fail("当前没有可重新结算的对局");
  const std::optional<std::size_t> at = pickRound(c.night.history, vt::text::trimView(roundID), c.night.activeRoundID);
  if (!at) return fail(kRoundNotFound);
  const RoundResult old = c.night.history[*at];

  // The table asked to play this mode from now on; this holds even when the
  // round itself cannot be settled again.
  bool liveModeSwitched = false;
  if (syncLiveMode && c.night.mode != mode) {
    c.night.mode = mode;
    c.night.groupsLocked = false;
    c.buildDefaultGroupsLocked(false);
    liveModeSwitched = true;
  }

  if (old.IsRemake) {
    RoundResult remake = old;
    remake.Mode = modeText(mode);
    c.night.history.set(*at, remake);
    c.persistLocked();
    return op.done(remake);
  }

  RoundTable table(old);
  walkParticipants(old, [&](const SettledPlayer& sp, std::int64_t side) {
    if (!table.admit(sp)) return;
    const Player* live = findPlayer(c.night.players, sp.PlayerID);
    table.roster.push_back(live != nullptr && !live->Excluded ? fromLivePlayer(*live, sp, side)
                                                              : playerFromSettled(sp, side));
  });
  if (table.roster.empty()) {
    // The switch of the live mode stays, so it must reach the file and the
    // pages like any other change.
    if (liveModeSwitched) c.persistLocked();
    return fail("本局没有可重新结算的玩家数据");
  }

  std::vector<SideHook> roundHooks;
  if (syncCurrentHooks) {
    // A single-round duel this round closed counts for it again.
    std::set<std::string> settledSingles;
    for (const SettledHook& r : old.HookResults) {
      if (r.SingleRound && !r.HookID.empty()) settledSingles.insert(r.HookID);
    }
    roundHooks = c.night.hooks;
    for (SideHook& h : roundHooks) {
      if (settledSingles.contains(h.ID)) h.Active = true;
    }
  } else {
    roundHooks = hooksOfRound(old, table.seen);
  }

  // The live arrangement is kept when it still describes this round's
  // players under the same mode, cut down to them when it partly does.
  std::vector<Group> layout;
  bool placed = false;
  if (c.night.mode == mode && samePlayerIDSet(countedPlayers(c.night.players), table.roster) &&
      layoutSeatsCounted(c.night.groups, table.roster)) {
    layout = c.night.groups;
    placed = true;
  } else if (c.night.mode == mode && !c.night.groups.empty()) {
    const MatchMode playMode = effectiveMode(mode, static_cast<std::int64_t>(table.roster.size()));
    std::vector<Group> projected = projectGroupsToPlayers(c.night.groups, table.roster, playMode);
    if (!projected.empty() && layoutSeatsCounted(projected, table.roster) && groupsFitMode(projected, playMode)) {
      layout = std::move(projected);
      placed = true;
    }
  }
  if (!placed) layout = defaultLayout(mode, table.roster, nullptr);

  RoundResult fresh = settleRound(SettleTable{mode, table.roster, layout, roundHooks},
                                  table.numbers(old, old.ExcludedNames), c.night.ledgerRule,
                                  static_cast<std::int64_t>(c.night.history.size()) + 1, c.now(), c.nextIDFnLocked());
  keepIdentity(fresh, old);
  fresh.ExcludedPlayers = old.ExcludedPlayers;
  fresh.LayoutsBeforeExclude = old.LayoutsBeforeExclude;
  fresh.ReportText = formatRoundReport(fresh);

  c.night.history.set(*at, fresh);
  c.night.activeRoundID = fresh.ID;

  if (syncCurrentHooks) c.completeSingleRoundHooksLocked(fresh);
  c.persistLocked();
  return op.done(fresh);
}

std::optional<RoundResult> Engine::RoundByGameID(const std::string& gameID) const {
  const EngineCore& c = *core_;
  if (vt::text::isBlank(gameID)) return std::nullopt;
  std::shared_lock lock(c.mu);
  for (auto it = c.night.history.rbegin(); it != c.night.history.rend(); ++it) {
    if (it->GameID == gameID) return *it;
  }
  return std::nullopt;
}

Saved<Result<RoundResult>> Engine::ExcludePlayerFromRound(const std::string& roundID, const std::string& playerKey) {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);
  const std::optional<std::size_t> at = pickRound(c.night.history, vt::text::trimView(roundID), c.night.activeRoundID);
  if (!at) return fail(kRoundNotFound);
  const RoundResult old = c.night.history[*at];
  if (old.IsRemake) return fail("重开作废局无需排除玩家");

  std::set<std::string> distinct;
  std::optional<SettledPlayer> target;
  walkParticipants(old, [&](const SettledPlayer& sp, std::int64_t) {
    if (!distinct.insert(sp.PlayerID).second) return;
    if (sp.PlayerID == playerKey || (!sp.PUUID.empty() && sp.PUUID == playerKey)) target = sp;
  });
  if (!target) return fail("该玩家不在本局参战名单中");
  if (distinct.size() < 3) return fail("至少需要保留 2 位参战玩家，无法继续排除");

  c.rememberExcludedLocked(exclusionIdentity(*target, true));

  RoundTable table(old);
  walkParticipants(old, [&](const SettledPlayer& sp, std::int64_t side) {
    if (sp.PlayerID == target->PlayerID || !table.admit(sp)) return;
    const Player* live = findPlayer(c.night.players, sp.PlayerID);
    table.roster.push_back(live != nullptr ? fromLivePlayer(*live, sp, side) : playerFromSettled(sp, side));
  });

  const RoundMode roundMode = modeOfRound(old, c.night.mode);

  std::vector<Group> regrouped;
  for (const Group& g : layoutOfRound(old)) {
    if (g.OutsideMain) continue;
    Group kept = g;
    std::erase_if(kept.PlayerIDs, [&](const std::string& id) {
      return id == target->PlayerID || !table.seen.contains(id);
    });
    if (!kept.PlayerIDs.empty()) regrouped.push_back(std::move(kept));
  }
  std::vector<std::string> outsideLeft;
  for (const SettledPlayer& sp : old.OutsidePlayers) {
    if (sp.PlayerID != target->PlayerID && table.seen.contains(sp.PlayerID)) outsideLeft.push_back(sp.PlayerID);
  }
  if (!outsideLeft.empty()) regrouped.push_back(outsideSeatGroup(std::move(outsideLeft)));
  if (const std::optional<MatchMode> known = roundMode.known()) {
    regrouped = normalizeGroupMultipliersAfterRemoval(std::move(regrouped), *known);
  }

  std::vector<std::string> excludedNames = old.ExcludedNames;
  if (!target->Name.empty()) excludedNames.push_back(target->Name);

  std::vector<Group> layout = layoutSeatsCounted(regrouped, table.roster)
                                  ? std::move(regrouped)
                                  : defaultLayout(roundMode.layoutMode(), table.roster, nullptr);
  const std::vector<SideHook> roundHooks = hooksOfRound(old, table.seen);

  RoundResult fresh = settleRound(SettleTable{roundMode, table.roster, layout, roundHooks},
                                  table.numbers(old, excludedNames), c.night.ledgerRule,
                                  static_cast<std::int64_t>(c.night.history.size()) + 1, c.now(), c.nextIDFnLocked());
  keepIdentity(fresh, old);

  fresh.ExcludedPlayers = old.ExcludedPlayers;
  const bool listed = std::any_of(fresh.ExcludedPlayers.begin(), fresh.ExcludedPlayers.end(),
                                  [&](const SettledPlayer& sp) { return sp.PlayerID == target->PlayerID; });
  if (!listed) {
    SettledPlayer rec = *target;
    if (rec.PUUID.empty()) rec.PUUID = accountPUUID(rec);
    if (rec.GameName.empty()) rec.GameName = rec.Name;
    fresh.ExcludedPlayers.push_back(std::move(rec));
  }
  fresh.LayoutsBeforeExclude = old.LayoutsBeforeExclude;
  fresh.LayoutsBeforeExclude[target->PlayerID] = layoutOfRound(old);
  fresh.ReportText = formatRoundReport(fresh);

  c.night.history.set(*at, fresh);
  c.night.activeRoundID = fresh.ID;
  c.persistLocked();
  return op.done(fresh);
}

Saved<Result<RoundResult>> Engine::RestorePlayerToRound(const std::string& roundID, const std::string& playerID) {
  EngineCore& c = *core_;
  const std::string wanted = vt::text::trim(playerID);
  if (wanted.empty()) return fail("请指定要恢复的玩家");

  EngineCore::WriteOp op(c);
  const std::optional<std::size_t> at = pickRound(c.night.history, vt::text::trimView(roundID), c.night.activeRoundID);
  if (!at) return fail(kRoundNotFound);
  const RoundResult old = c.night.history[*at];
  if (old.IsRemake) return fail("重开作废局无需恢复玩家");

  auto entry = std::find_if(old.ExcludedPlayers.begin(), old.ExcludedPlayers.end(), [&](const SettledPlayer& sp) {
    return sp.PlayerID == wanted || (!sp.PUUID.empty() && sp.PUUID == wanted);
  });
  if (entry == old.ExcludedPlayers.end()) return fail("该玩家不在本局已排除名单中，或历史版本未记录其完整伤害");
  const SettledPlayer restored = *entry;
  std::vector<SettledPlayer> stillExcluded;
  for (auto it = old.ExcludedPlayers.begin(); it != old.ExcludedPlayers.end(); ++it) {
    if (it != entry) stillExcluded.push_back(*it);
  }

  // The person counts again: every key the exclusion was remembered under
  // goes, the player-id key of a typed or seat id included.
  const std::string puuid = accountPUUID(restored);
  const std::string memoryName = gameNameOr(restored);
  c.rememberExcludedLocked(exclusionIdentity(restored, false));
  c.clearExcludedForMemberLocked(puuid, 0, memoryName);
  c.clearExcludedForMemberLocked(puuid, 0, restored.Name);
  c.rememberKnownCrewLocked(puuid, memoryName, "restored");

  RoundTable table(old);
  auto seat = [&](const SettledPlayer& sp, std::int64_t side) {
    const std::size_t position = table.roster.size();
    if (!table.admit(sp)) return;
    Player p = playerFromSettled(sp, side);
    if (p.AvatarColor.empty()) p.AvatarColor = std::string(avatarPalette[position % 10]);
    if (std::string remark = c.recallAliasLocked(p); !remark.empty()) {
      p.CustomName = remark;
      p.Name = std::move(remark);
    }
    table.roster.push_back(std::move(p));
  };
  for (const SettledGroup& g : old.Groups) {
    const std::int64_t side = sideOfGroup(g.ID);
    for (const SettledPlayer& sp : g.Players) seat(sp, side);
  }
  for (const SettledPlayer& sp : old.OutsidePlayers) seat(sp, sp.TeamID);
  seat(restored, restored.TeamID);

  std::vector<std::string> excludedNames;
  for (const SettledPlayer& sp : stillExcluded) excludedNames.push_back(sp.Name);
  const std::string ownName = vt::text::toLower(vt::text::trimView(restored.Name));
  const std::string ownMemoryName = vt::text::toLower(vt::text::trimView(memoryName));
  for (const std::string& n : old.ExcludedNames) {
    if (vt::text::isBlank(n)) continue;
    const std::string folded = vt::text::toLower(vt::text::trimView(n));
    if (folded != ownName && folded != ownMemoryName) excludedNames.push_back(n);
  }

  const RoundMode roundMode = modeOfRound(old, c.night.mode);

  const std::vector<SideHook> roundHooks = hooksOfRound(old, table.seen);

  // The layout from before the exclusion, unless a later exclusion made it
  // name someone who is still out; then the stored layout with the player
  // seated again; then the default one.
  std::vector<Group> layout;
  if (auto kept = old.LayoutsBeforeExclude.find(restored.PlayerID);
      kept != old.LayoutsBeforeExclude.end() && layoutSeatsCounted(kept->second, table.roster)) {
    layout = kept->second;
  } else if (auto rebuilt = roundMode.known() ? buildRestoredGroupsFromOrig(*roundMode.known(), old, restored)
                                              : std::nullopt;
             rebuilt && layoutSeatsCounted(*rebuilt, table.roster)) {
    layout = std::move(*rebuilt);
  } else {
    layout = defaultLayout(roundMode.layoutMode(), table.roster, nullptr);
  }

  RoundResult fresh = settleRound(SettleTable{roundMode, table.roster, layout, roundHooks},
                                  table.numbers(old, excludedNames), c.night.ledgerRule,
                                  static_cast<std::int64_t>(c.night.history.size()) + 1, c.now(), c.nextIDFnLocked());
  keepIdentity(fresh, old);
  fresh.ExcludedPlayers = std::move(stillExcluded);
  fresh.LayoutsBeforeExclude = old.LayoutsBeforeExclude;
  fresh.LayoutsBeforeExclude.erase(restored.PlayerID);
  fresh.ReportText = formatRoundReport(fresh);

  c.night.history.set(*at, fresh);
  c.night.activeRoundID = fresh.ID;
  c.persistLocked();
  return op.done(fresh);
}

}  // namespace vt::damage
