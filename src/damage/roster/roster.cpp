// Roster editing by hand: remarks, "路人不算" marks, added and removed players
// and a typed roster. Every command checks everything before it touches the
// table, so a refusal leaves roster, rounds and memories exactly as they were.
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/roster/roster.h"
#include "damage/settle/hooks.h"
#include "damage/roster/identity.h"
#include "damage/roster/modes.h"
#include "damage/settle/report.h"
#include "damage/settle/rounds.h"

namespace vt::damage {

namespace {

// Counted in code points, so a Chinese character costs one just as a Latin letter does. Applies to
// renamed and added players; SetManualRoster only trims its names.
constexpr std::size_t kMaxNameRunes = 24;
constexpr std::size_t kMaxRosterSize = 10;

const char* const kErrPlayerNotFound = "未找到指定的玩家";

// Trimmed and cut to 24 code points. Trimmed again so a cut that ends on a
// blank cannot yield a name that only differs from another by that blank.
std::string cleanShownName(const std::string& raw) {
  return vt::text::trim(vt::text::cutRunesView(vt::text::trimView(raw), kMaxNameRunes));
}

// Gives the host mark to the first counted player, taking it from everyone else.
void moveHostToFirstCounted(std::vector<Player>& players) {
  // Once set, later counted players lose the mark: of an excluded player followed by two counted
  // ones, only the second player ends up as host. If nobody counts, nobody keeps the mark.
  bool given = false;
  for (Player& p : players) {
    p.IsHost = !given && !p.Excluded;
    if (p.IsHost) given = true;
  }
}

// Whether a settled line belongs to the roster player: same player id, or
// the roster player's PUUID found as the line's PUUID or its player id (the
// ingest roads key outsiders and decoupled players by PUUID).
struct SamePerson {
  std::string id;
  // Expected already cleaned by the caller, because the comparison below cleans only the settled
  // line's side.
  std::string puuid;
  bool operator()(const SettledPlayer& sp) const {
    if (sp.PlayerID == id) return true;
    // A typed player has no PUUID. Without this stop, an empty value would match each line whose
    // own PUUID cleans to empty.
    if (puuid.empty()) return false;
    return vt::CleanPUUID(sp.PUUID) == puuid || vt::CleanPUUID(sp.PlayerID) == puuid;
  }
};

// Rewrites one stored round for a renamed person; tells whether the person
// was found in it.
bool renameInRound(RoundResult& round, const SamePerson& isPerson, const Player& rosterPlayer,
                   const std::string& newName) {
  // Ids as the round wrote them. Someone matched by PUUID can have a different id here than on the
  // roster, and hook results refer to people by id.
  std::set<std::string> matchedIDs;
  const bool solo = isMode(round.Mode, MatchMode::kSolo);
  const bool rosterHasGameName = !vt::text::isBlank(rosterPlayer.GameName);

  auto rewrite = [&](SettledPlayer& sp) -> bool {
    if (!isPerson(sp)) return false;
    // Keep visible the name the game was played under.
    if (vt::text::isBlank(sp.GameName)) sp.GameName = rosterHasGameName ? rosterPlayer.GameName : sp.Name;
    // Overwritten only now, because the line above may still need the old name as the game name.
    sp.Name = newName;
    matchedIDs.insert(sp.PlayerID);
    return true;
  };

  for (SettledGroup& g : round.Groups) {
    bool holds = false;
    // The call stands left of the || on purpose: the other way round, the first match would
    // short-circuit and leave later lines of the group unrewritten.
    for (SettledPlayer& sp : g.Players) holds = rewrite(sp) || holds;
    if (holds && solo && g.Players.size() == 1) g.Label = newName;
  }
  // The ranking holds its own copies of the players, so rewriting the groups does not reach them.
  for (SettledSoloPlayer& line : round.SoloRanking) rewrite(line.Player);
  for (SettledPlayer& sp : round.OutsidePlayers) rewrite(sp);
  for (SettledPlayer& sp : round.ExcludedPlayers) {
    // ExcludedNames has no ids, so its entry can only be found through the name the line had
    // before the rewrite.
    const std::string previous = sp.Name;
    if (!rewrite(sp)) continue;
    for (std::string& name : round.ExcludedNames) {
      if (sameShownName(name, previous)) name = newName;
    }
  }

  auto names = [&](const std::string& id) { return id == rosterPlayer.ID || matchedIDs.contains(id); };
  bool hookTouched = false;
  for (SettledHook& h : round.HookResults) {
    bool touched = false;
    if (names(h.PlayerAID)) {
      h.PlayerAName = newName;
      touched = true;
    }
    if (names(h.PlayerBID)) {
      h.PlayerBName = newName;
      touched = true;
    }
    if (names(h.WinnerID)) {
      h.WinnerName = newName;
      touched = true;
    }
    if (!touched) continue;
    hookTouched = true;
    // Both texts contain the names, so they are rebuilt after the name fields are set.
    h.RuleSummary = BuildHookRuleSummary(h.PlayerAName, h.PlayerBName, h.RatioA, h.RatioB, h.UsePersonalFactor);
    h.FormulaText = formatSettledHookFormula(h);
  }

  const bool changed = !matchedIDs.empty() || hookTouched;
  // Solo winner labels are the player names used as group labels, so they are collected again from
  // the winning groups before the report is formatted from the round. A remake keeps its stored
  // text.
  if (changed && !round.IsRemake) {
    if (solo) {
      round.WinnerLabels.clear();
      for (const SettledGroup& g : round.Groups) {
        if (g.IsWinner) round.WinnerLabels.push_back(g.Label);
      }
    }
    round.ReportText = formatRoundReport(round);
  }
  return changed;
}

}  // namespace

Saved<Status> Engine::RenamePlayer(const std::string& playerID, const std::string& name) {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);

  const Player* found = findPlayer(c.night.players, playerID);
  if (found == nullptr) return fail(kErrPlayerNotFound);
  // The index serves twice: to skip the player in the clash check and to reach the same entry for
  // writing later.
  const std::ptrdiff_t idx = found - c.night.players.data();
  const Player& current = *found;

  const std::string remark = cleanShownName(name);
  std::string shown = remark;
  // A blank remark means going back to the game name: "阿强" with game name "Qiang" shows "Qiang"
  // and stores an empty CustomName. Without a game name there is nothing to show.
  if (shown.empty()) {
    shown = vt::text::trim(current.GameName);
    if (shown.empty()) return fail("自定义昵称不能为空");
  }

  for (std::size_t i = 0; i < c.night.players.size(); ++i) {
    // Skipping oneself lets a player keep the current name or change only its spelling.
    if (static_cast<std::ptrdiff_t>(i) == idx) continue;
    if (sameShownName(c.night.players[i].Name, shown)) {
      return fail(fmt::format("昵称「{}」已被其他玩家使用，请换一个名称", shown));
    }
  }

  // Copies the identity before anything is edited. The same predicate drives the clash check and
  // the rewriting, so both agree on who the person is.
  const SamePerson isPerson{current.ID, vt::CleanPUUID(current.PUUID)};
  if (const RoundResult* clash = roundWithNameTaken(c.night.history, isPerson, shown)) {
    return fail(fmt::format("第 {} 局里已经有另一个人叫「{}」：同一局的两个人不能使用相同昵称", clash->RoundNumber,
                            shown));
  }

  // Checks passed: from here on the rename is applied everywhere.
  Player& p = c.night.players[static_cast<std::size_t>(idx)];
  p.CustomName = remark;
  p.Name = shown;
  c.rememberAliasLocked(p);
  c.rememberFactorLocked(p);

  // Asks for the mode actually played, which can differ from the stored one: three counted players
  // under "2+2+1" play solo.
  if (c.playModeLocked() == MatchMode::kSolo) {
    for (Group& g : c.night.groups) {
      if (g.PlayerIDs.size() == 1 && g.PlayerIDs.front() == p.ID) g.Label = shown;
    }
  }
  c.renameInVoteLocked(p.ID, shown);

  // Rounds first, then the ledger, so that it is refreshed from the new names; the save comes last
  // and takes in both.
  c.night.history.editEach([&](RoundResult& round) { renameInRound(round, isPerson, p, shown); });
  c.refreshLedgerLocked();
  c.persistLocked();
  return op.done(Status{});
}

Saved<Status> Engine::SetPlayerExcluded(const std::string& playerID, bool excluded) {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);

  Player* found = findPlayer(c.night.players, playerID);
  if (found == nullptr) return fail(kErrPlayerNotFound);
  Player& p = *found;
  // Returns without op.done, so repeating a command neither raises the revision nor writes the
  // file.
  if (p.Excluded == excluded) return {};
  // The target still counts at this point, so three counted players may drop to two, but two may
  // not drop to one.
  if (excluded && countCounted(c.night.players) < 3) return fail("至少需要保留 2 位参战玩家，无法继续排除");

  p.Excluded = excluded;
  c.rememberExcludedLocked(p);
  if (!excluded) {
    c.rememberKnownCrewLocked(p.PUUID, p.GameName.empty() ? p.Name : p.GameName, "manual");
  }
  // Needs p.Excluded already set, or the leaving host could be picked again. Counting someone
  // again later does not give the mark back.
  if (excluded && p.IsHost) moveHostToFirstCounted(c.night.players);
  c.dropVoteForPlayerLocked(playerID);

  c.night.groupsLocked = false;
  c.buildDefaultGroupsLocked(false);
  c.persistLocked();
  return op.done(Status{});
}

Saved<Result<Player>> Engine::AddPlayer(const std::string& rawName) {
  EngineCore& c = *core_;
  const std::string name = cleanShownName(rawName);
  if (name.empty()) return fail("请输入玩家昵称");

  EngineCore::WriteOp op(c);
  // Excluded players take up seats too, so ten entries are full however few of them count.
  if (c.night.players.size() >= kMaxRosterSize) return fail("单桌最多支持 10 位玩家");
  for (const Player& other : c.night.players) {
    if (sameShownName(other.Name, name)) return fail(fmt::format("「{}」已在当前名单中", name));
  }

  std::int64_t teamID = 0;
  if (c.night.mode == MatchMode::kCustom10) {
    std::size_t blue = 0;
    std::size_t red = 0;
    for (const Player& other : c.night.players) {
      if (other.Excluded) continue;
      if (other.TeamID == 100) ++blue;
      if (other.TeamID == 200) ++red;
    }
    // The smaller side gets the newcomer and a tie goes to 100: 3 against 2 gives 200, 2 against 2
    // gives 100.
    teamID = blue > red ? 200 : 100;
  }

  Player p;
  p.ID = fmt::format("{}_{}", c.nextIDLocked("custom"), normName(name));
  p.Name = name;
  p.CustomName = name;
  // Evaluated before the newcomer joins the list, so it asks whether anyone else counts.
  p.IsHost = countCounted(c.night.players) == 0;
  p.TeamID = teamID;
  // The size before the append is the newcomer's own index: a sixth player gets palette entry 5.
  p.AvatarColor = std::string(avatarPalette[c.night.players.size() % 10]);
  p.Factor = c.recallFactorLocked(p);

  c.night.players.push_back(p);
  if (!c.isDemo) c.night.rosterSource = "manual";
  // The newcomer is included by now, so the sixth counted player triggers the switch. Solo is
  // exempt and keeps its mode.
  if (countCounted(c.night.players) > 5 && c.night.mode != MatchMode::kCustom10 && c.night.mode != MatchMode::kSolo) {
    c.night.mode = MatchMode::kCustom10;
  }

  c.night.groupsLocked = false;
  c.buildDefaultGroupsLocked(false);
  c.persistLocked();
  return op.done(p);
}

Saved<Status> Engine::RemovePlayer(const std::string& playerID) {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);

  const Player* found = findPlayer(c.night.players, playerID);
  if (found == nullptr) return fail(kErrPlayerNotFound);
  const std::ptrdiff_t idx = found - c.night.players.data();
  const Player& p = *found;
  if (!p.Excluded && countCounted(c.night.players) < 3) return fail("至少需要保留 2 位参战玩家");

  // Copied out because p refers into the vector and no longer means this player after the erase.
  const bool wasHost = p.IsHost;
  c.night.players.erase(c.night.players.begin() + idx);
  if (wasHost) moveHostToFirstCounted(c.night.players);

  // A hook needs both of its players, so either end leaving removes it. Settled rounds are not
  // touched.
  std::erase_if(c.night.hooks, [&](const SideHook& h) { return h.PlayerAID == playerID || h.PlayerBID == playerID; });
  c.dropVoteForPlayerLocked(playerID);
  if (!c.isDemo) c.night.rosterSource = "manual";

  c.night.groupsLocked = false;
  c.buildDefaultGroupsLocked(false);
  c.persistLocked();
  return op.done(Status{});
}

Saved<Status> Engine::SetManualRoster(const std::vector<std::string>& rawNames, std::int64_t hostIndex) {
  EngineCore& c = *core_;
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const std::string& raw : rawNames) {
    std::string name = vt::text::trim(raw);
    if (name.empty()) continue;
    // Compared in lower case while the first spelling is kept: "Amy" followed by "AMY" leaves just
    // "Amy".
    if (!seen.insert(vt::text::toLower(name)).second) continue;
    names.push_back(std::move(name));
  }
  if (names.size() < 2 || names.size() > kMaxRosterSize) return fail("请填写 2~10 位不重名的召唤师昵称");
  const auto n = static_cast<std::int64_t>(names.size());
  if (hostIndex < 0 || hostIndex >= n) hostIndex = 0;

  EngineCore::WriteOp op(c);
  if (c.isDemo) c.exitDemoLocked();

  // Must run before the old roster is replaced: a Bob with factor 150 gets it back below when
  // "bob" is typed again.
  for (const Player& p : c.night.players) c.rememberFactorLocked(p);
  c.night.rosterSource = "manual";
  c.activeVote.reset();
  c.night.groupsLocked = false;

  std::vector<Player> roster;
  roster.reserve(names.size());
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string& name = names[static_cast<std::size_t>(i)];
    Player p;
    p.ID = fmt::format("manual_{}_{}", i + 1, normName(name));
    p.Name = name;
    p.CustomName = name;
    p.IsHost = i == hostIndex;
    // Integer division gives an odd player to the second team: seven names split into three with
    // 100 and four with 200.
    if (n > 5) p.TeamID = i < n / 2 ? 100 : 200;
    p.AvatarColor = std::string(avatarPalette[static_cast<std::size_t>(i) % 10]);
    p.Factor = c.recallFactorLocked(p);
    roster.push_back(std::move(p));
  }
  c.night.players = std::move(roster);
  // The hooks point at ids of the roster just replaced.
  c.night.hooks.clear();

  // Six or more names force custom10. Five or fewer only leave custom10, for "2+2+1"; another mode
  // already chosen stays.
  if (n > 5) {
    c.night.mode = MatchMode::kCustom10;
  } else if (c.night.mode == MatchMode::kCustom10) {
    c.night.mode = MatchMode::k221;
  }

  c.buildDefaultGroupsLocked(false);
  c.persistLocked();
  return op.done(Status{});
}

}  // namespace vt::damage
