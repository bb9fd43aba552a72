/*
 * Turns one decoded sample into the payload for display. BuildTelemetry finds the local team,
 * indexes the players in Teams, runs the events through eventRecord and then writes the player
 * lines. The events must come before the lines, because eventRecord also counts pentakills into a
 * shared Pentakills, where each line looks up its own number. Players are matched by a full key
 * with the tag or by a looser name key, and a name key can belong to players on both sides; in
 * that case other events are used to find the team, or it is left open.
 */
#include "liveclient/telemetry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/identity.h"
#include "common/rfc3339.h"
#include "common/saturating.h"
#include "common/text.h"

namespace vt::liveclient {

namespace {

constexpr std::size_t kRecentEvents = 6;

// Rounded half away from zero; NaN and negatives count as 0, and a value too
// large for the record stays at the largest one.
std::int64_t roundNonNegative(double d) {
  // Written as a negated test because a comparison with NaN is false, so NaN ends here too.
  if (!(d > 0)) return 0;
  const double r = std::round(d);
  // As a double this literal is 2^63, the first value that no longer fits. Casting it would be
  // undefined, so the test has to come before the cast.
  if (r >= 9223372036854775807.0) return INT64_MAX;
  return static_cast<std::int64_t>(r);
}

std::string upperTrim(std::string_view s) { return text::toUpper(text::trimView(s)); }

// ORDER or CHAOS from either naming of the two sides; empty for anything else.
std::string canonicalTeam(std::string_view team) {
  const std::string t = upperTrim(team);
  if (t == "BLUE" || t == "ORDER") return "ORDER";
  if (t == "RED" || t == "CHAOS") return "CHAOS";
  return {};
}

// Whatever is not ORDER gets the red label, so callers must rule out an empty team first;
// eventRecord does so through its label flags.
std::string_view teamLabel(std::string_view canonical) { return canonical == "ORDER" ? "蓝方" : "红方"; }

// The summoner name is the last resort and helps when it holds a tag itself, since a name without
// one gives no full key.
std::string playerFullKey(const LivePlayer& p) {
  std::string k = fullRiotIDKey(p.riotId, p.riotIdGameName, p.riotIdTagLine);
  return k.empty() ? FullNameKey(p.summonerName) : k;
}

using TeamIndex = std::map<std::string, std::set<std::string>, std::less<>>;

// Counts distinct teams, not players: two players of one name on the same side give 1, and 0 means
// that the name is unknown.
std::size_t teamCount(const TeamIndex& idx, const std::string& key) {
  const auto it = idx.find(key);
  return it == idx.end() ? 0 : it->second.size();
}

// Who is on which team, by full Riot ID and by name key. A key seen on both
// teams tells nothing.
struct Teams {
  TeamIndex byFullKey;
  TeamIndex byName;

  explicit Teams(const std::vector<LivePlayer>& players) {
    for (const LivePlayer& p : players) {
      if (text::isBlank(p.team)) continue;
      // The team is trimmed and upper-cased but not mapped by canonicalTeam. It becomes part of
      // the pentakill key, so lookups must use the same form, as BuildTelemetry does with
      // upperTeam.
      const std::string team = upperTrim(p.team);
      if (std::string k = fullRiotIDKey(p.riotId, p.riotIdGameName, p.riotIdTagLine); !k.empty())
        byFullKey[k].insert(team);
      // The name key drops the tag: Twin#A1 on ORDER and Twin#B2 on CHAOS share one key, which
      // then holds both teams.
      std::string n = normalizePlayerKey(displayPlayerName(p));
      if (n.empty()) n = normalizePlayerKey(p.summonerName);
      if (!n.empty()) byName[n].insert(team);
    }
  }

  [[nodiscard]] std::size_t teamsOfName(const std::string& nameKey) const { return teamCount(byName, nameKey); }

  // The full key goes first because it can decide where the bare name cannot: with Twin#A1 and
  // Twin#B2 on opposite sides, "Twin#B2" finds its team and "Twin" finds none. A key that is
  // unknown or seen on two teams gives an empty result.
  [[nodiscard]] std::string ofName(std::string_view name) const {
    if (const std::string fk = FullNameKey(name); !fk.empty()) {
      const auto it = byFullKey.find(fk);
      if (it != byFullKey.end() && it->second.size() == 1) return *it->second.begin();
    }
    if (const std::string nk = normalizePlayerKey(name); !nk.empty()) {
      const auto it = byName.find(nk);
      if (it != byName.end() && it->second.size() == 1) return *it->second.begin();
    }
    return {};
  }

  // Works out the side that made the kill: the killer's team, else the one opposite the victim's,
  // else the team the assisters agree on. A kill by an ambiguous name on a known ORDER victim
  // therefore counts for CHAOS.
  [[nodiscard]] std::string ofEvent(const LiveEvent& e) const {
    if (std::string t = ofName(e.KillerName); !t.empty()) return t;
    const std::string victim = ofName(e.VictimName);
    if (victim == "ORDER") return "CHAOS";
    if (victim == "CHAOS") return "ORDER";
    std::string common;
    for (const std::string& a : e.Assisters) {
      std::string t = ofName(a);
      // An assister without a known team is passed over, but two known ones from different teams
      // leave the result empty.
      if (t.empty()) continue;
      if (common.empty()) {
        common = std::move(t);
      } else if (t != common) {
        return {};
      }
    }
    return common;
  }
};

// The team of a multikill's killer whose name alone does not tell it: an Ace
// by the killer within 2 s, outvoted by the teams of the killer's kills in
// the 30 s before (and half a second after).
std::string multikillTeam(const std::vector<LiveEvent>& events, std::size_t self, const std::string& killerKey,
                          const Teams& teams) {
  const double at = events[self].EventTime;
  std::string candidate;
  int order = 0, chaos = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i == self) continue;
    const LiveEvent& e = events[i];
    // Both ends count: for a multikill at 600 s an Ace at 598 or 602 fits and one at 602.25 does
    // not. If several fit, the last in the list stays.
    if (e.EventName == "Ace" && normalizePlayerKey(e.Acer) == killerKey && std::fabs(e.EventTime - at) <= 2) {
      if (std::string t = canonicalTeam(e.AcingTeam); !t.empty()) candidate = std::move(t);
    } else if (e.EventName == "ChampionKill" && normalizePlayerKey(e.KillerName) == killerKey &&
               e.EventTime >= at - 30 && e.EventTime <= at + 0.5) {
      // The killer's name is usually the unclear part here, so the vote tends to come from the
      // victim or the assisters.
      const std::string t = teams.ofEvent(e);
      if (t == "ORDER") ++order;
      if (t == "CHAOS") ++chaos;
    }
  }
  // A majority of kills beats the Ace. A tie, 0 to 0 included, falls back to the Ace's team, which
  // is empty if none fitted.
  if (order > chaos) return "ORDER";
  if (chaos > order) return "CHAOS";
  return candidate;
}

// Pentakills counted while the events are read, kept apart by whether the killer's team could be
// found.
struct Pentakills {
  std::map<std::pair<std::string, std::string>, std::int64_t> byTeam;  // {team, name key}
  std::map<std::string, std::int64_t> byName;                          // team unknown

  [[nodiscard]] std::int64_t of(const std::string& team, const std::string& nameKey, const Teams& teams) const {
    if (const auto it = byTeam.find({team, nameKey}); it != byTeam.end() && it->second > 0) return it->second;
    // A pentakill without a team, under a name that both sides have, is credited to nobody;
    // otherwise both players would show it.
    if (teams.teamsOfName(nameKey) >= 2) return 0;
    const auto it = byName.find(nameKey);
    return it == byName.end() ? 0 : it->second;
  }
};

// Builds the display record of event i, or nothing for kinds and streaks that are not shown. It
// takes the whole list because multikillTeam looks at the events around i. Each event must be
// passed once, as a pentakill adds to pentas on every call.
std::optional<LiveTelemetryEvent> eventRecord(const std::vector<LiveEvent>& events, std::size_t i,
                                              const Teams& teams, Pentakills& pentas) {
  const LiveEvent& e = events[i];
  LiveTelemetryEvent r;
  r.EventName = e.EventName;
  r.EventTimeSec = roundNonNegative(e.EventTime);
  const std::string clock = formatMMSS(e.EventTime);

  if (e.EventName == "Ace") {
    const std::string actor = formatEventActor(e.Acer);
    const std::string team = canonicalTeam(e.AcingTeam);
    // The side is shown just where the name alone is unclear, that is, when it occurs on more than
    // one team.
    const bool label = !team.empty() && teams.teamsOfName(normalizePlayerKey(e.Acer)) > 1;
    const std::string shown = label ? fmt::format("{} [{}]", actor, teamLabel(team)) : actor;
    r.KillerName = actor;
    r.Summary = fmt::format("团灭 (Ace) · {} ({})", shown, clock);
    return r;
  }
  if (e.EventName == "Multikill") {
    if (e.KillStreak < 3) return std::nullopt;
    const std::string killerKey = normalizePlayerKey(e.KillerName);
    std::string team = teams.ofEvent(e);
    // An empty killer key is kept out, since it would match other events that name no killer.
    if (team.empty() && !killerKey.empty()) team = multikillTeam(events, i, killerKey, teams);
    const std::string canonical = canonicalTeam(team);
    const bool label = !canonical.empty() && teams.teamsOfName(killerKey) > 1;
    const std::string shown = label ? fmt::format("{} [{}]", e.KillerName, teamLabel(canonical)) : e.KillerName;
    if (e.KillStreak >= 5) {
      // The count is filed under the team if one was found, else under the bare name, where
      // Pentakills::of accepts it if that name is not on two teams.
      if (!team.empty()) {
        ++pentas.byTeam[{team, killerKey}];
      } else {
        ++pentas.byName[killerKey];
      }
      r.Summary = fmt::format("🔥 五杀！{} ({})", shown, clock);
    } else if (e.KillStreak == 4) {
      r.Summary = fmt::format("四杀！{} ({})", shown, clock);
    } else {
      r.Summary = fmt::format("三杀 · {} ({})", shown, clock);
    }
    r.KillerName = e.KillerName;
    r.KillStreak = e.KillStreak;
    return r;
  }
  if (e.EventName == "FirstBlood") {
    std::string actor = text::trim(e.Recipient);
    // A blank recipient gives way to the killer. With neither there is no record, so the "未知" of
    // formatEventActor does not turn up for a first blood.
    if (actor.empty()) actor = text::trim(e.KillerName);
    if (actor.empty()) return std::nullopt;
    r.KillerName = formatEventActor(actor);
    r.VictimName = e.VictimName;
    r.Summary = fmt::format("一血 · {} ({})", r.KillerName, clock);
    return r;
  }
  if (e.EventName == "TurretKilled") {
    r.KillerName = formatEventActor(e.KillerName);
    r.Summary = fmt::format("推掉防御塔 · {} ({})", r.KillerName, clock);
    return r;
  }
  return std::nullopt;
}

// Counts and prices are the game's to give: absurd ones stay at the largest total.
std::int64_t itemGold(const LivePlayer& p, const lcu::ItemPrices* prices) {
  std::int64_t sum = 0;
  for (const LiveItem& it : p.items) {
    std::int64_t price = it.price;
    if (prices != nullptr && it.itemID > 0) {
      // A listed price replaces the sample's own, even when it is lower; a result of 0 or less
      // leaves the item out of the sum.
      if (const auto f = prices->find(it.itemID); f != prices->end()) price = f->second;
    }
    if (price <= 0) continue;
    // A count below 1, as from a missing key, is taken as one item. Two items at 2^62 would make
    // 2^63, one more than fits, and stay at the largest value.
    sum = saturatingAdd(sum, saturatingMul(std::max<std::int64_t>(it.count, 1), price));
  }
  return sum;
}

// A reported 0 is a real result and is returned, whereas a negative value is treated like a
// missing one. The result is empty when neither field is usable.
std::optional<std::int64_t> damageOf(const LiveScores& s) {
  if (s.damageDealtToChampions && *s.damageDealtToChampions >= 0) return roundNonNegative(*s.damageDealtToChampions);
  if (s.totalDamageDealtToChampions && *s.totalDamageDealtToChampions >= 0)
    return roundNonNegative(*s.totalDamageDealtToChampions);
  return std::nullopt;
}

}  // namespace

std::string normalizePlayerKey(std::string_view name) { return lcu::normalizeMatchKey(name); }

std::string displayPlayerName(const LivePlayer& p) {
  std::string name = text::trim(p.riotIdGameName);
  if (name.empty()) name = text::trim(p.summonerName);
  if (name.empty()) name = text::trim(p.riotId);
  if (name.empty()) return {};
  const std::string tag = text::trim(p.riotIdTagLine);
  // The tag is added when the name has no "#" yet: "Sum" with tag "T1" becomes "Sum#T1", while
  // "Game#X" stays as it is.
  if (!tag.empty() && !text::contains(name, "#")) name += "#" + tag;
  return name;
}

// Unlike displayPlayerName this does not append the tag line; a tag appears when the chosen name
// already contains one.
std::string activePlayerDisplayName(const ActivePlayer& p) {
  std::string name = text::trim(p.riotIdGameName);
  if (name.empty()) name = text::trim(p.summonerName);
  if (name.empty()) name = text::trim(p.riotId);
  return name;
}

// A Riot ID without a tag gives no key and yields to the pair: "Ab" with " Game " and " T1 " gives
// "game#t1".
std::string fullRiotIDKey(std::string_view riotId, std::string_view gameName, std::string_view tagLine) {
  if (std::string k = FullNameKey(riotId); !k.empty()) return k;
  return FullNameKey(gameName, tagLine);
}

std::string mapDisplayName(const LiveGameData& g) {
  const std::string mode = upperTrim(g.gameMode);
  const bool kiwi = text::contains(mode, "KIWI");
  // These tests come before the sample's own map name, so map 12 gets the ARAM title even in
  // CLASSIC mode. The KIWI test looks for a part of the mode, so "kiwi2" matches as well.
  if (g.mapNumber == 12 || mode == "ARAM" || kiwi) {
    return kiwi ? "嚎哭深渊 · 海克斯大乱斗" : "嚎哭深渊 · 极地大乱斗";
  }
  if (!text::isBlank(g.mapName)) return g.mapName;
  return "英雄联盟对局";
}

std::string formatEventActor(std::string_view name) {
  const std::string_view t = text::trimView(name);
  if (t.empty()) return "未知";
  // The prefixes are compared in lower case, but a name that matches none is returned in its own
  // spelling.
  const std::string lower = text::toLower(t);
  if (text::hasPrefix(lower, "minion_")) return "小兵";
  if (text::hasPrefix(lower, "turret_")) return "防御塔";
  if (text::hasPrefix(lower, "sru_") || text::hasPrefix(lower, "ha_")) return "中立单位";
  return std::string(t);
}

// Rounding comes before the split, so 59.5 gives 01:00 and not 00:60. Minutes do not roll over
// into hours: 6000 s is 100:00.
std::string formatMMSS(double seconds) {
  const std::int64_t s = roundNonNegative(seconds);
  return fmt::format("{:02d}:{:02d}", s / 60, s % 60);
}

LiveTelemetryPayload BuildTelemetry(const AllGameData* data, const lcu::FloorSnapshot* floors, bool allTeams,
                                    std::string_view senderName, const lcu::ItemPrices* prices, const NowFn& now) {
  LiveTelemetryPayload out;
  out.Source = "liveclient";
  // Without a sample the payload leaves here with its lists unset, which is different from the
  // empty lists of a sample without players or events.
  if (data == nullptr) {
    out.Phase = "None";
    return out;
  }

  // The local team, by the active player's full Riot ID, else by name.
  const ActivePlayer& me = data->activePlayer;
  const std::string activeName = activePlayerDisplayName(me);
  std::string activeFullKey = fullRiotIDKey(me.riotId, me.riotIdGameName, me.riotIdTagLine);
  if (activeFullKey.empty()) activeFullKey = FullNameKey(me.summonerName);
  const std::string activeNameKey = normalizePlayerKey(activeName);
  std::string localTeam;
  if (!activeFullKey.empty()) {
    for (const LivePlayer& p : data->allPlayers) {
      if (playerFullKey(p) == activeFullKey) {
        // Kept as the sample spells it, because the player loop below compares it with p.team
        // unchanged.
        localTeam = p.team;
        break;
      }
    }
  }
  // Also reached when the full key matched a player whose team is empty. The first player with the
  // name wins, so this looser match comes second.
  if (localTeam.empty() && !activeNameKey.empty()) {
    for (const LivePlayer& p : data->allPlayers) {
      if (normalizePlayerKey(p.riotIdGameName) == activeNameKey || normalizePlayerKey(p.summonerName) == activeNameKey ||
          normalizePlayerKey(p.riotId) == activeNameKey) {
        localTeam = p.team;
        break;
      }
    }
  }

  const Teams teams(data->allPlayers);
  Pentakills pentas;
  std::vector<LiveTelemetryEvent> records;
  const auto& events = data->events.Events;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (auto r = eventRecord(events, i, teams, pentas)) records.push_back(std::move(*r));
  }
  // Trimmed after the loop so that pentakills in dropped records still count: of nine records the
  // first three go, but all nine have been through eventRecord.
  if (records.size() > kRecentEvents) records.erase(records.begin(), records.end() - kRecentEvents);

  std::vector<LiveTelemetryPlayer> players;
  for (const LivePlayer& p : data->allPlayers) {
    // If the local team is unknown, as for a spectator, everybody counts as local and both teams
    // are kept.
    const bool localSide = localTeam.empty() || p.team == localTeam;
    if (!allTeams && !localSide) continue;
    LiveTelemetryPlayer line;
    std::string name = displayPlayerName(p);
    // Opponents keep floor 0, so one with a local player's name or champion is not given that
    // player's floor.
    if (localSide) line.Floor = lcu::ResolveFloor(floors, {}, 0, name, 0, p.championName);
    // A player without a name can still be seated by champion, and the floor's entry then supplies
    // the name. This has to come before the pentakill lookup, which goes by name.
    if (name.empty() && line.Floor > 0 && floors != nullptr) {
      for (const lcu::FloorEntry& e : floors->Entries()) {
        if (e.Floor == line.Floor && !text::isBlank(e.SummonerName)) {
          name = text::trim(e.SummonerName);
          break;
        }
      }
    }
    const std::string upperTeam = upperTrim(p.team);
    line.Team10p = upperTeam == "CHAOS" ? "red" : upperTeam == "ORDER" ? "blue" : "";
    line.DamageDealtToChampions = damageOf(p.scores);
    if (line.DamageDealtToChampions) out.DamageAvailable = true;
    // Rounds to tenths of a second: 12.34 becomes 123.4, then 123, then 12.3. Negative timers
    // become 0.
    line.RespawnTimerSec = static_cast<double>(roundNonNegative(p.respawnTimer * 10)) / 10;
    line.Pentakills = pentas.of(upperTeam, normalizePlayerKey(name), teams);
    // The move empties name, so the lookup above must stay ahead of it.
    line.SummonerName = std::move(name);
    line.ChampionName = p.championName;
    line.Level = p.level;
    line.Kills = p.scores.kills;
    line.Deaths = p.scores.deaths;
    line.Assists = p.scores.assists;
    line.CS = p.scores.creepScore;
    line.ItemGold = itemGold(p, prices);
    line.IsDead = p.isDead;
    players.push_back(std::move(line));
  }
  const bool allSeated = std::all_of(players.begin(), players.end(), [](const auto& l) { return l.Floor > 0; });
  // Lines are sorted by floor just for a group of two to five with a floor for each; a partly
  // seated group keeps the sample's order, since players on floor 0 would otherwise jump to the
  // front.
  if (players.size() >= 2 && players.size() <= 5 && allSeated) {
    std::stable_sort(players.begin(), players.end(), [](const auto& a, const auto& b) { return a.Floor < b.Floor; });
  }

  // A sample that yields no lines is inactive although its phase is InProgress.
  out.Active = !players.empty();
  out.Phase = "InProgress";
  out.GameMode = text::trim(data->gameData.gameMode);
  // The default applies to the payload's mode alone. mapDisplayName reads the sample, so a blank
  // mode does not by itself give the ARAM map title.
  if (out.GameMode.empty()) out.GameMode = "ARAM";
  out.MapName = mapDisplayName(data->gameData);
  out.GameTimeSec = roundNonNegative(data->gameData.gameTime);
  out.ActivePlayerName = activeName;
  out.SenderName = std::string(senderName);
  out.UpdatedAt = formatRFC3339UTC(nowFrom(now));
  out.Players = std::move(players);
  out.RecentEvents = std::move(records);
  return out;
}

}  // namespace vt::liveclient
