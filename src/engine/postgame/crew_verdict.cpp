/*
 * Decides which players of a match came with the local player, and gives a custom, confirmed,
 * suspected or solo verdict. evaluateCrew goes from strong evidence to weak and returns at the
 * first layer that settles it: custom room, stored lobby, stored party, then friends and
 * acquaintances together with shared match history. For the history, buildTables turns past
 * records into games per person and makeCandidate reads them back for each remaining player.
 * PUUIDs are compared first, and names mostly serve where a PUUID is missing, so that two people
 * with one name are not mixed up.
 */
#include "engine/postgame/crew_verdict.h"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "common/identity.h"
#include "common/text.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/postgame/crew_keys.h"

namespace vt::engine {
namespace {

// The logged-in player's keys, read once per verdict.
struct LocalCrewKeys {
  std::string PUUID;    // cleaned
  std::string NameKey;  // normCrewName of the game name
  std::string TagLine;  // trimmed
  [[nodiscard]] bool isLocalCrewPlayer(std::string_view puuid, std::string_view name) const;
};

LocalCrewKeys keysOf(const LocalIdentity& me) {
  return LocalCrewKeys{CleanPUUID(me.puuid), normCrewName(text::trim(me.name)), text::trim(me.tagLine)};
}

constexpr std::int64_t kTwoHoursMs = 7'200'000;
constexpr std::int64_t kLockstepGapMs = 1'800'000;
// Used when a record has no positive duration: 900 seconds for the earlier game, 240 for the
// remake itself.
constexpr std::int64_t kPrevDefaultDurSec = 900;
constexpr std::int64_t kCurDefaultDurSec = 240;

// The teammate games of one person in the window.
struct coplayAgg {
  // A set, so a game reported twice for one person counts once.
  std::set<std::string> games;
  // Zero means that no timed game has been seen.
  std::int64_t minTs = 0;
  std::int64_t maxTs = 0;

  void add(const std::string& gameID, std::int64_t ts) {
    games.insert(gameID);
    // A game without a time still counts as a game but leaves the span alone.
    if (ts > 0) {
      if (minTs == 0 || minTs > ts) minTs = ts;
      if (maxTs < ts) maxTs = ts;
    }
  }
  void merge(const coplayAgg& o) {
    games.insert(o.games.begin(), o.games.end());
    // A zero minimum in the other side is skipped, since it would otherwise win as the smallest
    // time. The maximum needs no such test.
    if (o.minTs > 0 && (minTs == 0 || o.minTs < minTs)) minTs = o.minTs;
    maxTs = std::max(maxTs, o.maxTs);
  }
};

struct l4Cand {
  std::string pu;
  std::string nk;
  std::string dn;
  // Empty when no teammate game was found for this person.
  std::optional<coplayAgg> agg;
  // The number of distinct teammate games, the current match included when evaluateCrew added it.
  int cnt = 0;
  // Milliseconds between the first and last timed teammate game, zero when there are not two
  // different times.
  std::int64_t spn = 0;
  int enemyCnt = 0;
};

using AggTable = std::map<std::string, coplayAgg>;
using EnemyTable = std::map<std::string, std::set<std::string>>;

// A member with both PUUID and name goes into the ByPUUID and AnyName tables, one with only a name
// into Nameless and AnyName. A lookup by PUUID can therefore add the nameless games without taking
// in those of another PUUID under the same name.
struct CoplayTables {
  AggTable teamByPUUID, teamNameless, teamAnyName;
  EnemyTable enemyByPUUID, enemyNameless, enemyAnyName;

  void addTeammate(const std::string& pu, const std::string& nk, const std::string& gameID, std::int64_t ts) {
    if (gameID.empty()) return;
    if (!pu.empty()) {
      teamByPUUID[pu].add(gameID, ts);
    } else if (!nk.empty()) {
      teamNameless[nk].add(gameID, ts);
    }
    if (!nk.empty()) teamAnyName[nk].add(gameID, ts);
  }
  void addEnemy(const std::string& pu, const std::string& nk, const std::string& gameID) {
    if (gameID.empty()) return;
    if (!pu.empty()) {
      enemyByPUUID[pu].insert(gameID);
    } else if (!nk.empty()) {
      enemyNameless[nk].insert(gameID);
    }
    if (!nk.empty()) enemyAnyName[nk].insert(gameID);
  }
};

// The evidence copied under the crew lock.
std::string joinNames(const std::vector<std::string>& names) { return text::join(names, "、"); }

// The last resort, when no layer found anybody. CrewSize 1 is the local player.
CrewEvaluation soloRow() {
  CrewEvaluation ev;
  ev.Kind = CrewVerdictKind::kSolo;
  ev.Source = "solo";
  ev.BadgeLabel = "单排(全路人)";
  ev.BadgeKind = "solo";
  ev.CrewSize = 1;
  ev.Reason = "未检测到同房车友、好友或常玩队友，判定为单排路人局";
  return ev;
}

CrewEvaluation soloLobbyRow() {
  CrewEvaluation ev;
  ev.Kind = CrewVerdictKind::kSolo;
  ev.Source = "L1_solo_lobby";
  ev.BadgeLabel = "单排(大厅1人)";
  ev.BadgeKind = "solo";
  ev.CrewSize = 1;
  ev.Reason = "开排前客户端大厅仅你 1 人（实时大厅负向单排铁证）";
  return ev;
}

// Everyone in a custom room counts, so no evidence is consulted. The local player is in the key
// sets and the size but is left out of the display names.
CrewEvaluation customVerdict(const LocalCrewKeys& local, const std::vector<MatchIngestPlayer>& players) {
  CrewEvaluation ev;
  const int n = static_cast<int>(players.size());
  ev.CrewSize = n;
  if (n < 2) {
    ev.Kind = CrewVerdictKind::kSolo;
    ev.Source = "L1_custom_solo";
    ev.BadgeLabel = "单人自定义(未成桌)";
    ev.BadgeKind = "solo";
    ev.Reason = "自定义房间仅你 1 人（练习/测试空房），不构成多人内战或坐桌";
    return ev;
  }
  ev.Kind = CrewVerdictKind::kCustom;
  ev.Source = "L1_custom";
  ev.BadgeLabel = fmt::format("自定义内战 · {}人", n);
  ev.BadgeKind = "custom";
  ev.Reason = fmt::format("自定义内战房间（共 {} 名人类玩家），全体玩家均计入", n);
  for (const auto& p : players) {
    if (auto pu = CleanPUUID(p.PUUID); !pu.empty()) ev.CrewPUUIDs.insert(std::move(pu));
    if (auto nk = normCrewName(p.SummonerName); !nk.empty()) ev.CrewNames.insert(std::move(nk));
    if (!local.isLocalCrewPlayer(p.PUUID, p.SummonerName)) {
      if (auto dn = displayShortName(p.SummonerName); !dn.empty()) ev.CrewDisplay.push_back(std::move(dn));
    }
  }
  return ev;
}

// The players found in one group of members (a lobby or a party): PUUIDs
// first, then names under the layer's rule. Gives n, the local player
// counted.
struct LayerMatch {
  int n = 0;
  std::set<std::string> puuids, names;
  std::vector<std::string> display;
};

// Takes players by PUUID in a first pass and by name in a second. With two players called "ann",
// one matched by PUUID, the name is already used up and the other is not taken for the same
// member.
LayerMatch matchLayer(const LocalCrewKeys& local, const std::vector<MatchIngestPlayer>& players,
                      const std::set<std::string>& memberPUUIDs, const std::set<std::string>& memberNames,
                      const std::function<bool(const std::string& pu, const std::string& nk)>& nameMayMatch) {
  LayerMatch out;
  std::set<std::string> usedNames;
  std::vector<bool> matched(players.size(), false);
  // Counts the player and marks the name as used. The local player is counted too, but not
  // displayed.
  auto take = [&](std::size_t i, const std::string& pu, const std::string& nk) {
    matched[i] = true;
    ++out.n;
    if (!pu.empty()) out.puuids.insert(pu);
    if (!nk.empty()) {
      out.names.insert(nk);
      usedNames.insert(nk);
    }
    const auto& p = players[i];
    if (!local.isLocalCrewPlayer(p.PUUID, p.SummonerName)) {
      if (auto dn = displayShortName(p.SummonerName); !dn.empty()) out.display.push_back(std::move(dn));
    }
  };
  for (std::size_t i = 0; i < players.size(); ++i) {
    const std::string pu = CleanPUUID(players[i].PUUID);
    if (!pu.empty() && memberPUUIDs.contains(pu)) take(i, pu, normCrewName(players[i].SummonerName));
  }
  for (std::size_t i = 0; i < players.size(); ++i) {
    if (matched[i]) continue;
    const std::string pu = CleanPUUID(players[i].PUUID);
    const std::string nk = normCrewName(players[i].SummonerName);
    if (nk.empty() || !memberNames.contains(nk) || usedNames.contains(nk)) continue;
    // The layer's own rule has the last word on whether a name is enough for this player.
    if (nameMayMatch(pu, nk)) take(i, pu, nk);
  }
  return out;
}

CrewEvaluation confirmedLayer(const LayerMatch& m, std::string source, std::string badge, std::string reason) {
  CrewEvaluation ev;
  ev.Kind = CrewVerdictKind::kConfirmed;
  ev.Source = std::move(source);
  ev.BadgeLabel = std::move(badge);
  ev.BadgeKind = "crew";
  // Already includes the local player when matched, so nothing is added here, unlike the m + 1 of
  // the later layers.
  ev.CrewSize = m.n;
  ev.CrewPUUIDs = m.puuids;
  ev.CrewNames = m.names;
  ev.CrewDisplay = m.display;
  ev.Reason = std::move(reason);
  return ev;
}

CoplayTables buildTables(const std::vector<lcu::MatchCoplayRecord>& records) {
  CoplayTables t;
  for (const auto& r : records) {
    // A remake with fewer than two humans says nothing about company, so neither side of it is
    // counted.
    if (r.IsRemake && r.HumanCount < 2) continue;
    // Opponents in a custom game are not counted as enemies, though its teammates still count
    // below.
    if (!r.IsCustom) {
      for (const auto& m : r.EnemyCoPlayers) t.addEnemy(CleanPUUID(m.PUUID), m.NormName, r.GameID);
    }
    // This comes after the enemies on purpose: a remake's enemies count in any case, its teammates
    // only when the same group played on together.
    if (r.IsRemake && !isExemptLockstepRemake(&r, records)) continue;
    for (const auto& m : r.CoPlayers) t.addTeammate(CleanPUUID(m.PUUID), m.NormName, r.GameID, r.CreatedAtMs);
  }
  return t;
}

template <class Table>
const typename Table::mapped_type* find(const Table& t, const std::string& key) {
  if (key.empty()) return nullptr;
  auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

// Joins all that the tables know of one person and counts distinct games. If g1 and g2 are stored
// under the PUUID and g2 and g3 under the bare name, cnt is 3, not 4.
l4Cand makeCandidate(const CoplayTables& t, const std::string& pu, const std::string& nk, std::string dn) {
  l4Cand c{pu, nk, std::move(dn), std::nullopt, 0, 0, 0};
  std::set<std::string> enemies;
  auto mergeAgg = [&c](const coplayAgg* a) {
    if (a == nullptr) return;
    if (!c.agg) {
      c.agg = *a;
    } else {
      c.agg->merge(*a);
    }
  };
  auto mergeEnemies = [&enemies](const std::set<std::string>* e) {
    if (e != nullptr) enemies.insert(e->begin(), e->end());
  };
  // With a PUUID only the nameless records are added by name. Without one, any record under the
  // name has to do.
  if (!pu.empty()) {
    mergeAgg(find(t.teamByPUUID, pu));
    mergeAgg(find(t.teamNameless, nk));
    mergeEnemies(find(t.enemyByPUUID, pu));
    mergeEnemies(find(t.enemyNameless, nk));
  } else if (!nk.empty()) {
    mergeAgg(find(t.teamAnyName, nk));
    mergeEnemies(find(t.enemyAnyName, nk));
  }
  if (c.agg) {
    c.cnt = static_cast<int>(c.agg->games.size());
    if (c.agg->minTs > 0 && c.agg->minTs < c.agg->maxTs) c.spn = c.agg->maxTs - c.agg->minTs;
  }
  c.enemyCnt = static_cast<int>(enemies.size());
  return c;
}

}  // namespace

bool LocalCrewKeys::isLocalCrewPlayer(std::string_view puuid, std::string_view name) const {
  const std::string pu = CleanPUUID(puuid);
  // When both PUUIDs are known they decide alone, so a renamed player is still recognised and a
  // namesake is not.
  if (!pu.empty() && !PUUID.empty()) return pu == PUUID;
  if (NameKey.empty()) return false;
  if (normCrewName(name) != NameKey) return false;
  const std::string tag = extractCrewTagLine(name);
  // Tags only speak against a match when both are present: "Ann" fits a local Ann with tag EUW,
  // "Ann#NA" does not.
  return TagLine.empty() || tag.empty() || text::equalFold(tag, TagLine);
}

bool isLocalCrewPlayer(const LocalIdentity& me, std::string_view puuid, std::string_view name) {
  return keysOf(me).isLocalCrewPlayer(puuid, name);
}

std::string coplayMemberIdentityKey(const lcu::CoplayMember& m) {
  // The prefixes keep a name from ever equalling a PUUID. The result is empty when the member has
  // neither.
  if (auto pu = CleanPUUID(m.PUUID); !pu.empty()) return "puuid:" + pu;
  if (!m.NormName.empty()) return "name:" + m.NormName;
  return {};
}

// Picks a run of kCoplayWindow games around the given one, or the first ones when it is empty or
// not in the list. If the window were 20, game 45 of 50 (counted from zero) would give start 35,
// pulled back to 30 so the run stays inside the list.
std::vector<std::string> selectCoplayWindow(const std::vector<std::string>& order, const std::string& gameID) {
  if (order.size() <= kCoplayWindow) return order;
  std::size_t start = 0;
  if (!gameID.empty()) {
    if (auto it = std::find(order.begin(), order.end(), gameID); it != order.end()) {
      const auto i = static_cast<std::size_t>(it - order.begin());
      start = i > kCoplayWindow / 2 ? i - kCoplayWindow / 2 : 0;
      start = std::min(start, order.size() - kCoplayWindow);
    }
  }
  return {order.begin() + static_cast<std::ptrdiff_t>(start),
          order.begin() + static_cast<std::ptrdiff_t>(start + kCoplayWindow)};
}

// Tells whether a remake's teammates may count: the same four mates must also have played the
// nearest real game before or after it, close in time and against different enemies.
bool isExemptLockstepRemake(const lcu::MatchCoplayRecord* current, const std::vector<lcu::MatchCoplayRecord>& records) {
  if (current == nullptr || !current->IsRemake || current->IsCustom || current->CoPlayers.size() != 4) return false;
  std::set<std::string> mates;
  for (const auto& m : current->CoPlayers) {
    auto k = coplayMemberIdentityKey(m);
    if (k.empty()) return false;
    mates.insert(std::move(k));
  }
  // Two members with the same key would leave fewer than four distinct mates.
  if (mates.size() != 4) return false;
  std::set<std::string> enemies;
  for (const auto& m : current->EnemyCoPlayers) {
    if (auto k = coplayMemberIdentityKey(m); !k.empty()) enemies.insert(std::move(k));
  }

  std::vector<const lcu::MatchCoplayRecord*> list;
  for (const auto& r : records) {
    if (r.IsCustom || (r.IsRemake && r.HumanCount < 2)) continue;
    // Remakes with at least two humans stay in the list, because the current game must be found in
    // it. The pointers refer to the caller's records.
    list.push_back(&r);
  }
  // Without a time for the current game the given order is kept, and "before" and "after" mean
  // positions in it.
  if (current->CreatedAtMs > 0) {
    std::stable_sort(list.begin(), list.end(), [](const auto* a, const auto* b) {
      if (a->CreatedAtMs != b->CreatedAtMs) return a->CreatedAtMs < b->CreatedAtMs;
      return a->GameID < b->GameID;
    });
  }
  auto at = std::find_if(list.begin(), list.end(), [&](const auto* r) { return r->GameID == current->GameID; });
  if (at == list.end()) return false;

  auto exempts = [&](const lcu::MatchCoplayRecord& nb, bool earlier) {
    if (nb.IsRemake || nb.IsCustom || nb.CoPlayers.size() != 4) return false;
    // The gap is checked only when both times are known.
    if (current->CreatedAtMs > 0 && nb.CreatedAtMs > 0) {
      std::int64_t gap = 0;
      if (earlier) {
        const std::int64_t dur = nb.DurationSec > 0 ? nb.DurationSec : kPrevDefaultDurSec;
        // Measured from the end of the earlier game. If that began at 0 and lasted 900 seconds, a
        // remake at 2,700,000 ms has a gap of 1,800,000 and just passes.
        gap = current->CreatedAtMs - nb.CreatedAtMs - dur * 1000;
      } else {
        const std::int64_t dur = current->DurationSec > 0 ? current->DurationSec : kCurDefaultDurSec;
        gap = nb.CreatedAtMs - current->CreatedAtMs - dur * 1000;
      }
      // Overlapping times give a negative gap, which is treated as none.
      if (std::max<std::int64_t>(gap, 0) > kLockstepGapMs) return false;
    }
    std::set<std::string> nbMates;
    for (const auto& m : nb.CoPlayers) {
      const auto k = coplayMemberIdentityKey(m);
      if (enemies.contains(k)) return false;
      nbMates.insert(k);
    }
    // The sets must be equal, so a mate without a key, stored here as an empty string, also fails
    // the test.
    if (nbMates != mates) return false;
    for (const auto& m : nb.EnemyCoPlayers) {
      if (enemies.contains(coplayMemberIdentityKey(m))) return false;
    }
    return true;
  };

  // Other remakes are stepped over. The nearest real game before can only say yes; if it does not,
  // the search goes on to the one after.
  for (auto it = at; it != list.begin();) {
    --it;
    if ((*it)->IsRemake) continue;
    if (exempts(**it, true)) return true;
    break;
  }
  for (auto it = at + 1; it != list.end(); ++it) {
    if ((*it)->IsRemake) continue;
    return exempts(**it, false);
  }
  return false;
}

CrewEvaluation evaluateCrew(const CrewEvidence& crew, const LocalIdentity& me, const CrewVerdictRequest& req,
                            CrewVerdictHooks& hooks) {
  const LocalCrewKeys local = keysOf(me);
  const auto& players = req.Players;
  // Custom rooms leave before any hook or stored evidence is used.
  if (req.Custom) return customVerdict(local, players);
  const TimePoint now = hooks.now();

  // Lobby and party: the strongest evidence, stored when the game started.
  const GameLayers layers = crew.gameLayers(req.GameID, req.UseLive, now);
  if (layers.lobby) {
    const auto& lobby = *layers.lobby;
    // A lobby confirmed as solo ends the search, so friends met by chance in the match do not make
    // a crew.
    if (lobby.SoloConfirmed) return soloLobbyRow();
    if (lobby.Members.size() >= 2 || lobby.IsCustom) {
      // Names of lobby members that came without a PUUID. Only a name can identify them, even
      // against a player whose PUUID is known.
      std::set<std::string> namesWithoutPUUID;
      for (const auto& m : lobby.Members) {
        if (!CleanPUUID(m.PUUID).empty()) continue;
        for (const auto& name : {m.GameName, m.DisplayName}) {
          if (auto k = normCrewName(name); !k.empty()) namesWithoutPUUID.insert(std::move(k));
        }
      }
      const bool lobbyHasPUUIDs = !lobby.MemberPUUIDs.empty();
      const auto m = matchLayer(local, players, lobby.MemberPUUIDs, lobby.MemberNames,
                                [&](const std::string& pu, const std::string& nk) {
                                  // A player with a PUUID that the lobby does not list is refused
                                  // by name, unless the name belongs to a member without PUUID or
                                  // the lobby has no PUUIDs at all.
                                  return pu.empty() || namesWithoutPUUID.contains(nk) || !lobbyHasPUUIDs;
                                });
      // A single match is no group, so the search moves on to the party.
      if (m.n > 1) {
        return confirmedLayer(m, "L1_lobby", fmt::format("{}人车队 · 实时大厅", m.n),
                              fmt::format("开排前同大厅 {} 人车队铁证，已自动剥离补位路人", m.n));
      }
    }
  }
  if (layers.party && layers.party->HasPartyData) {
    const auto& party = *layers.party;
    const bool partyHasPUUIDs = !party.SamePartyPUUIDs.empty();
    const auto m = matchLayer(local, players, party.SamePartyPUUIDs, party.SamePartyNames,
                              [&](const std::string& pu, const std::string&) { return pu.empty() || !partyHasPUUIDs; });
    if (m.n > 1) {
      return confirmedLayer(m, "L2_session", fmt::format("{}人车队 · 同队组排", m.n),
                            fmt::format("对局会话 teamParticipantId 确认 {} 人组排", m.n));
    }
  }

  // Reached only when lobby and party settled nothing. It must come before coplayWindow, whose
  // copy also carries the friends list used below.
  hooks.refreshFriends();
  const CoplayWindowEvidence w = crew.coplayWindow(req.GameID);

  CoplayTables tables = buildTables(w.records);
  // addTeammate drops an empty game id, so an unnamed match needs a key of its own to be counted.
  const std::string currentKey = req.GameID.empty() ? std::string(kCurrentMatchKey) : req.GameID;
  // Adds the match being judged when the records lack it, so two earlier shared games plus this
  // one make three. If the records have it, adding it again is needless, and a remake is not
  // added.
  if (!w.currentFound && !req.Remake) {
    const std::int64_t ts = req.RefTimeMs > 0 ? req.RefTimeMs : (req.UseLive ? unixMillis(now) : 0);
    for (const auto& p : players) {
      if (local.isLocalCrewPlayer(p.PUUID, p.SummonerName)) continue;
      tables.addTeammate(CleanPUUID(p.PUUID), normCrewName(p.SummonerName), currentKey, ts);
    }
  }

  CrewEvaluation ev;
  // The local player belongs to the crew sets even when absent from the player list.
  if (!local.PUUID.empty()) ev.CrewPUUIDs.insert(local.PUUID);
  if (!local.NameKey.empty()) ev.CrewNames.insert(local.NameKey);
  // Counts crew members other than the local player, hence the m + 1 below.
  int m = 0;
  int friends = 0;
  int acquaintances = 0;
  auto join = [&ev, &m](const std::string& pu, const std::string& nk, const std::string& dn) {
    if (!pu.empty()) ev.CrewPUUIDs.insert(pu);
    if (!nk.empty()) ev.CrewNames.insert(nk);
    if (!dn.empty()) ev.CrewDisplay.push_back(dn);
    ++m;
  };
  std::vector<l4Cand> cands;
  for (const auto& p : players) {
    const std::string pu = CleanPUUID(p.PUUID);
    const std::string nk = normCrewName(p.SummonerName);
    if (local.isLocalCrewPlayer(p.PUUID, p.SummonerName)) {
      if (!pu.empty()) ev.CrewPUUIDs.insert(pu);
      if (!nk.empty()) ev.CrewNames.insert(nk);
      continue;
    }
    const std::string dn = displayShortName(p.SummonerName);
    bool isFriend = !pu.empty() && w.friendsByPUUID.contains(pu);
    if (!isFriend && !nk.empty()) {
      if (auto it = w.friendsByNormName.find(nk); it != w.friendsByNormName.end()) {
        const auto& f = it->second;
        const std::string tag = extractCrewTagLine(p.SummonerName);
        // A friend found by name is rejected only when both sides have a PUUID, or both have a
        // tag, and these differ.
        isFriend = (f.PUUID.empty() || pu.empty() || f.PUUID == pu) &&
                   (f.TagLine.empty() || tag.empty() || text::equalFold(f.TagLine, tag));
      }
    }
    if (isFriend) {
      join(pu, nk, dn);
      ++friends;
      // Friends and acquaintances skip the history test, and each person is counted under one
      // heading only.
      continue;
    }
    if (hooks.isAcquaintance(pu, p.SummonerName)) {
      join(pu, nk, dn);
      ++acquaintances;
      continue;
    }
    cands.push_back(makeCandidate(tables, pu, nk, dn));
  }

  // Three games together are enough only if they outnumber those against: 4 with and 1 against is
  // strong, 3 with and 3 against is not.
  auto strong = [](const l4Cand& c) { return c.cnt >= 3 && c.enemyCnt < c.cnt; };
  auto pairLike = [](const l4Cand& c) { return c.cnt == 2 && c.enemyCnt == 0; };
  std::vector<bool> promoted(cands.size(), false);
  // Promotion is tried only when no other sign of a crew exists. Beside a friend, such players
  // stay mere suspects.
  if (friends == 0 && acquaintances == 0 && std::none_of(cands.begin(), cands.end(), strong)) {
    // Three or more strangers who came back together are a crew, not chance.
    std::map<std::string, int> playedBy;
    for (const auto& c : cands) {
      if (!pairLike(c) || !c.agg) continue;
      for (const auto& g : c.agg->games) {
        // The current match is left out because all its players share it and would vouch for each
        // other. If A, B and C each have g7 and this match, g7 reaches 3 and all three are
        // promoted; with only A and B it stays at 2.
        if (g != currentKey) ++playedBy[g];
      }
    }
    for (std::size_t i = 0; i < cands.size(); ++i) {
      const auto& c = cands[i];
      if (!pairLike(c) || !c.agg) continue;
      promoted[i] = std::any_of(c.agg->games.begin(), c.agg->games.end(),
                                [&](const std::string& g) { return g != currentKey && playedBy[g] >= 3; });
    }
  }

  bool pool = false;
  std::int64_t maxSpan = 0;
  for (std::size_t i = 0; i < cands.size(); ++i) {
    const auto& c = cands[i];
    if (strong(c) || promoted[i]) {
      join(c.pu, c.nk, c.dn);
      continue;
    }
    // Often together but at least as often opposed, which fits players who keep meeting in one
    // queue.
    const bool isPool = c.cnt >= 3 && c.enemyCnt >= c.cnt;
    if (!pairLike(c) && !isPool) continue;
    if (!c.dn.empty()) ev.SuspectedNames.push_back(c.dn);
    // Kept even when the display name is empty, so the crew size is taken from this list and not
    // from the names.
    ev.SuspectedRefs.push_back({c.pu, c.dn});
    pool = pool || isPool;
    maxSpan = std::max(maxSpan, c.spn);
  }

  // One confirmed member settles the verdict. Suspects found beside them stay listed in the result
  // but are not in its size.
  if (m > 0) {
    ev.Kind = CrewVerdictKind::kConfirmed;
    ev.Source = friends > 0 || acquaintances > 0 ? "L3_friends" : "L4_coplay";
    // The badge names the strongest evidence but counts everyone: two friends and one frequent
    // teammate give a crew of 4 with 2 friends.
    if (friends > 0) {
      ev.BadgeLabel = fmt::format("{}人车队 · 含{}好友", m + 1, friends);
    } else if (acquaintances > 0) {
      ev.BadgeLabel = fmt::format("{}人车队 · 熟人簿", m + 1);
    } else {
      ev.BadgeLabel = fmt::format("{}人车队 · 常玩同队", m + 1);
    }
    ev.BadgeKind = "crew";
    ev.CrewSize = m + 1;
    ev.Reason = fmt::format("已识别 {}，自动剥离补位路人", ev.BadgeLabel);
    return ev;
  }
  if (!ev.SuspectedRefs.empty()) {
    // A fresh result, so the local player's keys gathered in ev do not appear as a crew in a
    // verdict that is only suspected.
    CrewEvaluation s;
    s.Kind = CrewVerdictKind::kSuspected;
    s.Source = "L4_suspected";
    s.BadgeKind = "suspected";
    s.CrewSize = static_cast<int>(ev.SuspectedRefs.size()) + 1;
    s.SuspectedNames = std::move(ev.SuspectedNames);
    s.SuspectedRefs = std::move(ev.SuspectedRefs);
    // One player of the pool kind sets the wording for the whole list, even if others are plain
    // two-game suspects.
    if (pool) {
      s.BadgeLabel = "疑似同池撞车";
      s.Reason = fmt::format("与非好友 {} 同队与对位次数相近（疑似高分段同池撞车），请确认是否为车友",
                             joinNames(s.SuspectedNames));
    } else {
      s.BadgeLabel = "疑似车友 (同队2场)";
      // The widest span among the suspects decides, and exactly two hours still counts as within.
      s.Reason = fmt::format("与非好友 {} 在近 20 局内同队 2 场（{}），请确认是否为车友", joinNames(s.SuspectedNames),
                             maxSpan <= kTwoHoursMs ? "2 小时内" : "跨时段");
    }
    return s;
  }
  return soloRow();
}

}  // namespace vt::engine
