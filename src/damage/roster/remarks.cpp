// Remarks of game accounts and how tonight's stored rounds follow them: the
// panel's per-account remark, and the two load-time steps that give settled
// players their missing identities and the remarks set or cleared in another
// workspace meanwhile.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/roster/identity.h"
#include "damage/roster/modes.h"
#include "damage/settle/hooks.h"
#include "damage/settle/report.h"
#include "damage/settle/rounds.h"

namespace vt::damage {

namespace {

constexpr std::size_t kMaxRemarkRunes = 24;

// One game account named by the panel: by PUUID when there is one (the
// ingest roads also key players by their PUUID), else by game name.
struct Account {
  std::string puuid;
  std::string gameName;

  bool is(std::string_view entryPUUID, std::string_view entryID, std::string_view entryGameName) const {
    if (!puuid.empty()) return vt::CleanPUUID(entryPUUID) == puuid || vt::CleanPUUID(entryID) == puuid;
    const std::string own = nameBeforeTag(entryGameName);
    return !own.empty() && vt::text::equalFold(own, gameName);
  }
  bool is(const Player& p) const { return is(p.PUUID, p.ID, p.GameName); }
  bool is(const SettledPlayer& sp) const { return is(sp.PUUID, sp.PlayerID, sp.GameName); }
};

using RenameTable = std::map<std::string, std::string>;

// After players of a round were renamed: hook lines take the new names by
// player id, and a solo round's winner labels follow its group labels.
void followRenames(RoundResult& round, const RenameTable& renamed) {
  if (renamed.empty()) return;
  auto take = [&](const std::string& id, std::string& name) {
    if (auto it = renamed.find(id); it != renamed.end()) name = it->second;
  };
  for (SettledHook& h : round.HookResults) {
    take(h.PlayerAID, h.PlayerAName);
    take(h.PlayerBID, h.PlayerBName);
    take(h.WinnerID, h.WinnerName);
    h.RuleSummary = BuildHookRuleSummary(h.PlayerAName, h.PlayerBName, h.RatioA, h.RatioB, h.UsePersonalFactor);
    h.FormulaText = formatSettledHookFormula(h);
  }
  if (!round.IsRemake && isMode(round.Mode, MatchMode::kSolo)) {
    round.WinnerLabels.clear();
    for (const SettledGroup& g : round.Groups) {
      if (g.IsWinner) round.WinnerLabels.push_back(g.Label);
    }
  }
}

void renameExcludedName(RoundResult& round, const std::string& oldName, const std::string& newName) {
  for (std::string& name : round.ExcludedNames) {
    if (sameShownName(name, oldName)) name = newName;
  }
}

// Renames the account throughout one stored round.
void renameAccountInRound(RoundResult& round, const Account& account, const std::string& remark) {
  RenameTable renamed;
  auto rename = [&](SettledPlayer& sp) -> std::string {
    if (vt::text::isBlank(sp.GameName)) sp.GameName = sp.Name;
    sp.Name = remark.empty() ? vt::text::trim(sp.GameName) : remark;
    return sp.Name;
  };

  const bool solo = isMode(round.Mode, MatchMode::kSolo);
  for (SettledGroup& g : round.Groups) {
    for (SettledPlayer& sp : g.Players) {
      if (!account.is(sp)) continue;
      renamed[sp.PlayerID] = rename(sp);
      if (solo && g.Players.size() == 1) g.Label = sp.Name;
    }
  }
  for (SettledPlayer& sp : round.OutsidePlayers) {
    if (account.is(sp)) renamed[sp.PlayerID] = rename(sp);
  }
  for (SettledPlayer& sp : round.ExcludedPlayers) {
    if (!account.is(sp)) continue;
    const std::string oldName = sp.Name;
    renameExcludedName(round, oldName, rename(sp));
  }
  for (SettledSoloPlayer& line : round.SoloRanking) {
    if (auto it = renamed.find(line.Player.PlayerID); it != renamed.end()) line.Player.Name = it->second;
  }
  followRenames(round, renamed);
}

// A settled player's account PUUID: its own, else its player id when that
// is one (decoupled and outsider lines are keyed by PUUID).
std::string identityPUUID(const SettledPlayer& sp) {
  std::string puuid = vt::CleanPUUID(sp.PUUID);
  if (puuid.empty() && isLikelyPUUID(sp.PlayerID)) puuid = vt::CleanPUUID(sp.PlayerID);
  return puuid;
}

std::string firstAlias(const std::map<std::string, std::string>& aliases, const std::string& key) {
  auto it = aliases.find(key);
  if (it == aliases.end()) return {};
  return vt::text::trim(it->second);
}

}  // namespace

Saved<Result<std::string>> Engine::SetAccountRemark(const std::string& puuidIn, const std::string& gameNameIn,
                                                    const std::string& remarkIn) {
  EngineCore& c = *core_;
  const Account account{vt::CleanPUUID(puuidIn), nameBeforeTag(gameNameIn)};
  if (account.puuid.empty() && account.gameName.empty()) return fail("缺少游戏账号信息，无法写备注");
  // Trimmed again after the cut, so the stored remark is the one every
  // comparison (and the trimmed alias memory) sees.
  const std::string remark =
      vt::text::trim(vt::text::cutRunesView(vt::text::trimView(remarkIn), kMaxRemarkRunes));

  EngineCore::WriteOp op(c);

  if (!remark.empty()) {
    const auto isAccount = [&](const SettledPlayer& sp) { return account.is(sp); };
    if (const RoundResult* clash = roundWithNameTaken(c.night.history, isAccount, remark)) {
      return fail(fmt::format("第 {} 局里已经有另一个人叫「{}」：同一局的两个人不能用同一个备注", clash->RoundNumber,
                              remark));
    }
    bool inRoster = false;
    bool taken = false;
    for (const Player& p : c.night.players) {
      if (account.is(p)) {
        inRoster = true;
      } else if (sameShownName(p.Name, remark)) {
        taken = true;
      }
    }
    if (inRoster && taken) return fail(fmt::format("房间里已经有另一个人叫「{}」，请换一个备注", remark));
  }

  // Checks passed: from here on the remark is applied everywhere.
  Player bare;
  bare.ID = account.puuid;
  bare.PUUID = account.puuid;
  bare.GameName = account.gameName;
  bare.CustomName = remark;
  c.rememberAliasLocked(bare);

  std::optional<std::string> shown;
  const bool solo = c.playModeLocked() == MatchMode::kSolo;
  for (Player& p : c.night.players) {
    if (!account.is(p)) continue;
    p.CustomName = remark;
    if (!remark.empty()) {
      p.Name = remark;
    } else if (!p.GameName.empty()) {
      p.Name = p.GameName;
    }
    c.rememberAliasLocked(p);
    // The live table shows the name wherever the roster rename does.
    if (solo) {
      for (Group& g : c.night.groups) {
        if (g.PlayerIDs.size() == 1 && g.PlayerIDs.front() == p.ID) g.Label = p.Name;
      }
    }
    c.renameInVoteLocked(p.ID, p.Name);
    shown = p.Name;
  }

  c.night.history.editEach([&](RoundResult& round) {
    renameAccountInRound(round, account, remark);
    if (shown) return;
    for (const SettledGroup& g : round.Groups) {
      for (const SettledPlayer& sp : g.Players) {
        if (!shown && account.is(sp)) shown = sp.Name;
      }
    }
  });

  c.refreshLedgerLocked();
  c.persistLocked();

  if (!remark.empty()) return op.done(remark);
  if (shown) return op.done(*shown);
  return op.done(account.gameName);
}

void EngineCore::backfillSettledIdentityLocked() {
  std::map<std::string, std::string> knownGameNames;
  for (const Player& p : night.players) {
    if (!vt::text::isBlank(p.GameName)) knownGameNames[p.ID] = vt::text::trim(p.GameName);
  }
  for (const RoundResult& round : night.history) {
    for (const SettledPlayer& sp : roundPlayersOf(round)) {
      // A blank name says nothing, so it never hides one known earlier.
      if (!vt::text::isBlank(sp.GameName)) knownGameNames[sp.PlayerID] = vt::text::trim(sp.GameName);
    }
  }

  auto fill = [&](SettledPlayer& sp) {
    if (sp.PUUID.empty() && isLikelyPUUID(sp.PlayerID)) sp.PUUID = vt::CleanPUUID(sp.PlayerID);
    if (!vt::text::isBlank(sp.GameName)) return;
    if (auto it = knownGameNames.find(sp.PlayerID); it != knownGameNames.end()) {
      sp.GameName = it->second;
      return;
    }
    Player who;
    who.ID = sp.PlayerID;
    who.PUUID = sp.PUUID;
    // A shown name that is the person's remark is no account name.
    if (const std::string remark = recallAliasLocked(who); !remark.empty() && sameShownName(remark, sp.Name)) return;
    sp.GameName = sp.Name;
  };

  night.history.editEach([&](RoundResult& round) {
    for (SettledGroup& g : round.Groups) {
      for (SettledPlayer& sp : g.Players) fill(sp);
    }
    for (SettledPlayer& sp : round.OutsidePlayers) fill(sp);
    for (SettledPlayer& sp : round.ExcludedPlayers) fill(sp);
    for (SettledSoloPlayer& line : round.SoloRanking) fill(line.Player);
  });
}

void EngineCore::syncHistoryRemarksLocked() {
  // Only a remarks file actually read can say that a remark was cleared.
  if (vt::text::isBlank(remarksPath) || !sharedRemarksLoaded || night.history.empty()) return;

  night.history.editEach([&](RoundResult& round) {
    std::map<std::string, std::string> target;
    std::map<std::string, std::string> claimedBy;  // lower-cased name -> player id
    auto decide = [&](const SettledPlayer& sp) {
      if (sp.PlayerID.empty() || target.contains(sp.PlayerID)) return;
      const std::string current = vt::text::trim(sp.Name);
      std::string name = current;
      if (const std::string puuid = identityPUUID(sp); !puuid.empty()) {
        std::string remark = firstAlias(night.aliasMemory, std::string(kKeyPUUID) + puuid);
        if (remark.empty()) remark = firstAlias(night.aliasMemory, std::string(kKeyID) + puuid);
        if (!remark.empty()) {
          name = std::move(remark);
        } else if (!vt::text::isBlank(sp.GameName)) {
          name = vt::text::trim(sp.GameName);
        }
      }
      // Two people of one round never end up under one name.
      if (auto it = claimedBy.find(vt::text::toLower(name)); it != claimedBy.end() && it->second != sp.PlayerID) {
        name = current;
      }
      if (!name.empty()) claimedBy.emplace(vt::text::toLower(name), sp.PlayerID);
      target[sp.PlayerID] = std::move(name);
    };
    for (const SettledPlayer& sp : roundPlayersOf(round)) decide(sp);
    for (const SettledPlayer& sp : round.ExcludedPlayers) decide(sp);

    // The new name of a line, or empty when it keeps its own.
    auto newNameOf = [&](const SettledPlayer& sp) -> std::string {
      auto it = target.find(sp.PlayerID);
      if (it == target.end() || it->second.empty() || it->second == sp.Name) return {};
      return it->second;
    };

    RenameTable renamed;
    const bool solo = isMode(round.Mode, MatchMode::kSolo);
    for (SettledGroup& g : round.Groups) {
      for (SettledPlayer& sp : g.Players) {
        std::string name = newNameOf(sp);
        if (name.empty()) continue;
        sp.Name = name;
        renamed[sp.PlayerID] = std::move(name);
        if (solo && g.Players.size() == 1) g.Label = sp.Name;
      }
    }
    for (SettledPlayer& sp : round.OutsidePlayers) {
      std::string name = newNameOf(sp);
      if (name.empty()) continue;
      sp.Name = name;
      renamed[sp.PlayerID] = std::move(name);
    }
    for (SettledSoloPlayer& line : round.SoloRanking) {
      if (auto it = renamed.find(line.Player.PlayerID); it != renamed.end()) line.Player.Name = it->second;
    }
    for (SettledPlayer& sp : round.ExcludedPlayers) {
      std::string name = newNameOf(sp);
      if (name.empty()) continue;
      const std::string oldName = sp.Name;
      sp.Name = name;
      renameExcludedName(round, oldName, name);
    }
    followRenames(round, renamed);
  });
}

}  // namespace vt::damage
