// The roster follows the game client's lobby: members become players,
// remembered factors, remarks and exclusions come back, and a lobby whose
// membership signature has not changed costs nothing.

#include "damage/roster/lobby.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/roster/modes.h"
#include "damage/roster/identity.h"

namespace vt::damage {

std::string lobbyMembershipSig(const LobbySnapshot& lobby) {
  std::vector<std::string> entries;
  entries.reserve(lobby.Members.size() + 1);
  for (std::size_t i = 0; i < lobby.Members.size(); ++i) {
    const LobbyMember& m = lobby.Members[i];
    std::string id = CleanPUUID(m.PUUID);
    if (id.empty()) {
      id = m.SummonerID > 0 ? fmt::format("sid_{}", m.SummonerID)
                            : fmt::format("n{}_{}", i, normName(m.DisplayName));
    }
    entries.push_back(fmt::format("{}@{}", id, m.TeamID));
  }
  std::sort(entries.begin(), entries.end());
  if (lobby.IsCustom) entries.emplace_back("custom");
  return vt::text::join(entries, "|");
}

bool samePlayerIDSet(const std::vector<Player>& a, const std::vector<Player>& b) {
  if (a.size() != b.size()) return false;
  std::set<std::string_view> ids;
  for (const Player& p : a) ids.insert(p.ID);
  return std::all_of(b.begin(), b.end(), [&](const Player& p) { return ids.contains(p.ID); });
}

bool samePlayerTeamAssignments(const std::vector<Player>& a, const std::vector<Player>& b) {
  if (a.size() != b.size()) return false;
  std::set<std::pair<std::string_view, std::int64_t>> seats;
  for (const Player& p : a) seats.emplace(p.ID, p.TeamID);
  return std::all_of(b.begin(), b.end(), [&](const Player& p) { return seats.contains({p.ID, p.TeamID}); });
}

bool sameRosterDetails(const std::vector<Player>& a, const std::vector<Player>& b) { return a == b; }

void keepFloorsForSameLobby(const std::vector<Player>& current, std::vector<Player>& next) {
  if (!samePlayerIDSet(current, next)) return;
  std::map<std::string_view, std::int64_t> floorOf;
  for (const Player& p : current) {
    if (p.Floor > 0) floorOf.try_emplace(p.ID, p.Floor);
  }
  for (Player& p : next) {
    if (auto it = floorOf.find(p.ID); it != floorOf.end()) p.Floor = it->second;
  }
}

std::string clientPlayerID(std::string_view puuid, std::int64_t summonerID, std::size_t position,
                           std::string_view name) {
  std::string id = CleanPUUID(puuid);
  if (!id.empty()) return id;
  if (summonerID > 0) return fmt::format("sid_{}", summonerID);
  return fmt::format("lcu_{}_{}", position, normName(name));
}

void qualifyEqualNames(std::vector<Player>& players) {
  std::map<std::string, int> counts;
  for (const Player& p : players) ++counts[normName(p.Name)];
  for (Player& p : players) {
    if (!p.CustomName.empty() || counts[normName(p.Name)] < 2) continue;
    if (p.TagLine.empty() || vt::text::contains(p.Name, "#")) continue;
    p.Name = p.Name + "#" + p.TagLine;
    p.GameName = p.Name;
  }
}

bool EngineCore::isUntouchedDefaultSlotRosterLocked() const {
  if (night.rosterSource != "manual" || night.groupsLocked || !night.hooks.empty()) return false;
  for (std::size_t i = 0; i < night.players.size(); ++i) {
    const Player& p = night.players[i];
    if (!p.ID.starts_with("slot_") || !p.CustomName.empty() || p.Excluded || p.Factor != kDefaultFactor) {
      return false;
    }
    if (vt::text::trim(p.Name) != fmt::format("{}号玩家", i + 1)) return false;
  }
  return true;
}

bool Engine::IsUntouchedDefaultRoster() const {
  const EngineCore& c = *core_;
  std::shared_lock lock(c.mu);
  return c.isUntouchedDefaultSlotRosterLocked();
}

namespace {

// The client's member list can name one account twice. Two seats under one
// player id leave no valid group layout, so every later lobby event would
// rebuild the groups and rewrite the session; the first listing stands.
LobbySnapshot withoutRepeatedMembers(const LobbySnapshot& in) {
  LobbySnapshot out = in;
  out.Members.clear();
  std::set<std::string> seen;
  for (const LobbyMember& m : in.Members) {
    std::string id = CleanPUUID(m.PUUID);
    if (id.empty() && m.SummonerID > 0) id = fmt::format("sid_{}", m.SummonerID);
    // Members known by neither are told apart by their position.
    if (!id.empty() && !seen.insert(std::move(id)).second) continue;
    out.Members.push_back(m);
  }
  return out;
}

// The roster's factors, remarks and exclusions, kept for when the same
// people are seated again.
void rememberSeatedPlayers(EngineCore& e) {
  for (const Player& p : e.night.players) {
    e.rememberFactorLocked(p);
    if (!p.CustomName.empty()) e.rememberAliasLocked(p);
    if (p.Excluded) e.rememberExcludedLocked(p);
  }
}

// People met in a real lobby are companions, and counted again.
void welcomeLobbyCrew(EngineCore& e, const std::vector<LobbyMember>& members) {
  for (const LobbyMember& m : members) {
    std::string name = vt::text::trim(m.GameName);
    if (name.empty()) name = vt::text::trim(m.DisplayName);
    e.clearExcludedForMemberLocked(m.PUUID, m.SummonerID, name);
    e.rememberKnownCrewLocked(m.PUUID, name, "lobby");
  }
}

Player playerOfMember(const EngineCore& e, const LobbyMember& m, std::size_t index) {
  Player p;
  std::string name = vt::text::trim(m.DisplayName);
  if (name.empty()) name = fmt::format("{}号玩家", index + 1);
  p.ID = clientPlayerID(m.PUUID, m.SummonerID, index + 1, name);
  p.PUUID = CleanPUUID(m.PUUID);
  p.SummonerID = m.SummonerID;
  p.Name = name;
  p.GameName = name;
  p.TagLine = m.TagLine;
  p.ProfileIconID = m.ProfileIconID;
  p.IsHost = m.IsLeader;
  p.TeamID = m.TeamID;
  p.AvatarColor = std::string(avatarPalette[index % 10]);
  e.recallMemoriesLocked(p);
  return p;
}

// An excluded player hosts nothing; without a host the first counted
// player is one.
void settleHost(std::vector<Player>& players) {
  bool anyHost = false;
  for (Player& p : players) {
    if (p.Excluded) p.IsHost = false;
    anyHost = anyHost || p.IsHost;
  }
  if (anyHost) return;
  auto first = std::find_if(players.begin(), players.end(), [](const Player& p) { return !p.Excluded; });
  if (first != players.end()) first->IsHost = true;
}

// The roster the lobby seats, with what is remembered of each member.
std::vector<Player> rosterOfLobby(const EngineCore& e, const std::vector<LobbyMember>& members) {
  std::vector<Player> next;
  next.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) next.push_back(playerOfMember(e, members[i], i));
  countEveryoneIfTooFew(next);
  settleHost(next);
  qualifyEqualNames(next);
  keepFloorsForSameLobby(e.night.players, next);
  return next;
}

MatchMode modeForLobby(MatchMode current, bool tenPlayerLobby) {
  if (tenPlayerLobby) return MatchMode::kCustom10;
  return current == MatchMode::kCustom10 ? MatchMode::k221 : current;
}

}  // namespace

SavedFlag Engine::SyncLobbyMembers(const LobbySnapshot& given) {
  EngineCore& c = *core_;
  if (given.Members.empty()) return false;
  const LobbySnapshot lobby = withoutRepeatedMembers(given);
  const std::vector<LobbyMember>& members = lobby.Members;

  EngineCore::WriteOp op(c);
  bool wasUnconfirmed = c.lcuRosterUnconfirmed;
  c.lcuRosterUnconfirmed = false;

  const std::string sig = lobbyMembershipSig(lobby);
  const bool same = !c.lobbySig.empty() && c.lobbySig == sig;

  if (c.isDemo) {
    if (same) return false;
    c.exitDemoLocked();
    // Leaving a demo may read the session file back; the lobby in hand
    // confirms whatever roster that brought.
    wasUnconfirmed = wasUnconfirmed || c.lcuRosterUnconfirmed;
    c.lcuRosterUnconfirmed = false;
  }

  // A typed roster is not thrown away for a lobby of the local player alone.
  if (c.night.rosterSource == "manual" && !c.isUntouchedDefaultSlotRosterLocked()) {
    if (same) return false;
    if (members.size() < 2 && countCounted(c.night.players) > 1) {
      c.lobbySig = sig;
      return false;
    }
  }

  rememberSeatedPlayers(c);
  if (!same && (members.size() >= 2 || lobby.IsCustom)) welcomeLobbyCrew(c, members);
  std::vector<Player> next = rosterOfLobby(c, members);

  const bool tenPlayerLobby = lobby.IsCustom || members.size() > 5;
  const MatchMode targetMode = modeForLobby(c.night.mode, tenPlayerLobby);

  if (c.night.rosterSource == "lcu" && targetMode == c.night.mode && sameRosterDetails(c.night.players, next) &&
      !c.night.groups.empty() && c.groupsValidLocked()) {
    c.lobbySig = sig;
    // A roster read back from disk is now confirmed by a live lobby; the
    // group-setup push must hear of it even though nothing else moved.
    if (wasUnconfirmed) c.bumpLocked();
    return false;
  }

  bool changed = !samePlayerIDSet(c.night.players, next);
  if (tenPlayerLobby || c.night.mode == MatchMode::kCustom10) {
    changed = changed || !samePlayerTeamAssignments(c.night.players, next);
  }
  c.night.players = std::move(next);
  c.night.rosterSource = "lcu";
  c.lobbySig = sig;
  if (targetMode != c.night.mode) {
    c.night.mode = targetMode;
    changed = true;
  }
  if (changed || c.night.groups.empty() || !c.groupsValidLocked()) {
    c.night.groupsLocked = false;
    c.activeVote.reset();
    c.buildDefaultGroupsLocked(false);
  }
  c.persistLocked();
  return op.done(changed);
}

SavedFlag Engine::ClearLiveLobby() {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);
  if (c.isDemo || c.night.rosterSource != "lcu") return false;
  if (c.night.players.empty() && c.lobbySig.empty() && c.night.groups.empty()) return false;
  rememberSeatedPlayers(c);
  c.night.players.clear();
  c.night.groups.clear();
  c.night.groupsLocked = false;
  c.activeVote.reset();
  c.lobbySig.clear();
  c.lcuRosterUnconfirmed = false;
  c.persistLocked();
  return op.done(true);
}

}  // namespace vt::damage
