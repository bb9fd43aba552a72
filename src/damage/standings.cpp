/*
 * Turns the night's settled rounds into a leaderboard: totals per person, scores per duel and the
 * highest single damage. computeLeaderboardLocked walks the history once, folding each counted
 * line into accumulators found by key, then ranks the people and converts both kinds of
 * accumulator into entries. The text is built last, from the finished summary, so it shows the
 * same figures as the entries. The to_json overloads write that summary out and drop certain
 * fields when they are empty or zero.
 */
#include "damage/standings.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "common/json_number.h"
#include "common/text.h"
#include "damage/engine.h"
#include "damage/hooks.h"
#include "damage/ledger_amounts.h"
#include "damage/person_key.h"
#include "damage/report.h"
#include "damage/settle.h"

namespace vt::damage {
namespace {

// Running totals for one person. The sum is 128 bits wide so that adding 64-bit damages cannot
// overflow it; it is narrowed only through saturateAmount. playerID and avatarColor stay as the
// person's first line gave them, while name and icon follow later lines.
struct agg {
  std::string playerID;
  std::string name;
  std::int64_t profileIconID = 0;
  std::string avatarColor;
  std::int64_t games = 0;
  std::int64_t wins = 0;
  __int128 totalRaw = 0;
  std::int64_t maxRaw = 0;
};

// Which player is A and which is B is fixed when the entry is created, and winsA and winsB count
// by that order even if a later result lists the two the other way round.
struct hookAgg {
  std::string hookID;
  std::string playerAID, playerAName;
  std::string playerBID, playerBName;
  std::string ratioLabel;
  bool singleRound = false;
  bool active = false;
  std::int64_t rounds = 0, winsA = 0, winsB = 0, draws = 0;
  std::string note;
};


// The live hook and the settled result are one bet: same players, same kind.
bool sameBet(const SideHook& h, const SettledHook& r) {
  return h.SingleRound == r.SingleRound && samePair(h.PlayerAID, h.PlayerBID, r.PlayerAID, r.PlayerBID);
}

// The recorded id is tried first, then the first hook with the same players and kind, so a bet set
// up again under a new id is still found. An id match alone is not enough: the hook must also
// still be the same bet. The pointer refers into the given vector.
const SideHook* findLiveHook(const std::vector<SideHook>& hooks, const SettledHook& r) {
  for (const auto& h : hooks) {
    if (h.ID == r.HookID && sameBet(h, r)) return &h;
  }
  for (const auto& h : hooks) {
    if (sameBet(h, r)) return &h;
  }
  return nullptr;
}

// The name a result records for one player id, if either side is that id.
std::string recordedName(const SettledHook& r, const std::string& id) {
  if (r.PlayerAID == id) return r.PlayerAName;
  if (r.PlayerBID == id) return r.PlayerBName;
  return {};
}

// "%.0f": the nearest integer, exact halves to even, as printf rounds.
std::string percentNoDecimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

// One entry per person, best first (wins, win rate, average, best game,
// name), ranked from 1.
std::vector<LeaderboardEntry> rankedEntries(const std::vector<agg>& aggs) {
  std::vector<LeaderboardEntry> out;
  for (const auto& a : aggs) {
    LeaderboardEntry e;
    e.PlayerID = a.playerID;
    e.Name = a.name;
    e.ProfileIconID = a.profileIconID;
    e.AvatarColor = a.avatarColor;
    e.Games = a.games;
    e.Wins = a.wins;
    // The division relies on games being at least 1, which holds because an accumulator is counted
    // in the same step that creates it.
    e.WinRatePct = round1(static_cast<double>(a.wins) * 100.0 / static_cast<double>(a.games));
    // Adding half the divisor rounds the integer average to nearest: a total of 10 over 4 games
    // gives (10 + 2) / 4 = 3, and 9 gives 11 / 4 = 2.
    e.AvgRawDamage = saturateAmount((a.totalRaw + a.games / 2) / a.games);
    e.MaxRawDamage = a.maxRaw;
    e.TotalRawDamage = saturateAmount(a.totalRaw);
    out.push_back(std::move(e));
  }
  // Wins outrank the rate, so 3 wins in 10 games stand above 2 in 2. Entries equal in all five
  // fields keep the order of first appearance, which needs the stable sort.
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
    if (x.Wins != y.Wins) return x.Wins > y.Wins;
    if (x.WinRatePct != y.WinRatePct) return x.WinRatePct > y.WinRatePct;
    if (x.AvgRawDamage != y.AvgRawDamage) return x.AvgRawDamage > y.AvgRawDamage;
    if (x.MaxRawDamage != y.MaxRawDamage) return x.MaxRawDamage > y.MaxRawDamage;
    return x.Name < y.Name;
  });
  // Ranks are plain positions, so full ties still get different numbers.
  for (std::size_t i = 0; i < out.size(); ++i) out[i].Rank = static_cast<std::int64_t>(i) + 1;
  return out;
}

// A duel's line: its score and who leads it.
HookLeaderboardEntry hookEntryOf(const hookAgg& p) {
  HookLeaderboardEntry h;
  h.HookID = p.hookID;
  h.PlayerAID = p.playerAID;
  h.PlayerAName = p.playerAName;
  h.PlayerBID = p.playerBID;
  h.PlayerBName = p.playerBName;
  h.RatioLabel = p.ratioLabel;
  h.SingleRound = p.singleRound;
  h.Active = p.active;
  h.Rounds = p.rounds;
  h.WinsA = p.winsA;
  h.WinsB = p.winsB;
  h.Draws = p.draws;
  // Draws show only when there are some: 3 wins, 1 loss and 2 draws read "3 : 1（平2）", without
  // draws "3 : 1".
  h.ScoreLabel = p.draws > 0 ? fmt::format("{} : {}（平{}）", p.winsA, p.winsB, p.draws)
                             : fmt::format("{} : {}", p.winsA, p.winsB);
  if (p.winsA > p.winsB) {
    h.LeaderText = fmt::format("{} 领先 {} 局", p.playerAName, p.winsA - p.winsB);
  } else if (p.winsB > p.winsA) {
    h.LeaderText = fmt::format("{} 领先 {} 局", p.playerBName, p.winsB - p.winsA);
  } else {
    h.LeaderText = "双方战平";
  }
  h.Note = p.note;
  return h;
}

}  // namespace

std::string leaderboardPlayerKey(const SettledPlayer& p) { return personKey(p); }

// Takes no lock itself, so the caller must keep the night's state from changing meanwhile.
// Everything is recomputed from the history on each call; nothing is cached.
LeaderboardSummary EngineCore::computeLeaderboardLocked() const {
  LeaderboardSummary s;

  std::unordered_map<std::string, std::string> currentName;
  for (const auto& p : night.players) currentName.emplace(p.ID, p.Name);
  // Empty means either an unknown id or a blank roster name; callers then fall back to the name
  // recorded in the round.
  auto nameNow = [&](const std::string& id) -> std::string {
    auto it = currentName.find(id);
    return it == currentName.end() ? std::string{} : it->second;
  };

  // Accumulators keep the order of their first line so equal entries come
  // out the same on every snapshot.
  std::vector<agg> aggs;
  // Maps a key to a position rather than a pointer, because growing the vector may move its
  // elements.
  std::unordered_map<std::string, std::size_t> aggIndex;
  std::vector<hookAgg> pairs;
  std::unordered_map<std::string, std::size_t> pairIndex;

  auto offerHighest = [&](const std::string& name, const SettledPlayer& line, std::int64_t round) {
    // Strictly greater, so on equal damage the earlier record stays. The first line offered is
    // taken whatever its damage.
    if (!s.HighestSingle || line.RawDamage > s.HighestSingle->RawDamage) {
      s.HighestSingle = HighestDamageRecord{name, line.ChampionName, line.RawDamage, round};
    }
  };

  for (const auto& round : night.history) {
    // A remake adds to its own counter only: no games, wins, duel results or highest damage come
    // from it.
    if (round.IsRemake) {
      ++s.RemakeRounds;
      continue;
    }
    for (const auto& g : round.Groups) {
      for (const auto& line : g.Players) {
        const std::string key = leaderboardPlayerKey(line);
        // The size is read before the push below, so the stored index is exactly the slot the new
        // accumulator gets.
        auto [it, fresh] = aggIndex.try_emplace(key, aggs.size());
        if (fresh) {
          aggs.push_back(agg{line.PlayerID, line.Name, line.ProfileIconID, line.AvatarColor});
        }
        agg& a = aggs[it->second];
        std::string now = nameNow(line.PlayerID);
        a.name = now.empty() ? line.Name : now;
        // A line without an icon must not wipe out one already known.
        if (line.ProfileIconID > 0) a.profileIconID = line.ProfileIconID;
        ++a.games;
        if (g.IsWinner) ++a.wins;
        a.totalRaw += line.RawDamage;
        a.maxRaw = std::max(a.maxRaw, line.RawDamage);
        offerHighest(a.name, line, round.RoundNumber);
      }
    }
    // Outside players compete for the highest single damage but gain no games, wins or totals
    // here.
    for (const auto& line : round.OutsidePlayers) {
      std::string now = nameNow(line.PlayerID);
      offerHighest(now.empty() ? line.Name : now, line, round.RoundNumber);
    }
    for (const auto& r : round.HookResults) {
      // Sorting the two ids makes the key independent of side: p2 against p1 and p1 against p2
      // both give "p1::p2::false". Single-round duels get a separate key and so a separate score.
      const auto& lo = std::min(r.PlayerAID, r.PlayerBID);
      const auto& hi = std::max(r.PlayerAID, r.PlayerBID);
      const std::string key = fmt::format("{}::{}::{}", lo, hi, r.SingleRound ? "true" : "false");
      auto [it, fresh] = pairIndex.try_emplace(key, pairs.size());
      if (fresh) {
        hookAgg p;
        p.singleRound = r.SingleRound;
        // Looked up only at the duel's first result. A live hook supplies the current ratio, note
        // and active flag; without one, that first result's own record is used and the duel stays
        // inactive.
        if (const SideHook* live = findLiveHook(night.hooks, r)) {
          p.hookID = live->ID;
          p.playerAID = live->PlayerAID;
          p.playerBID = live->PlayerBID;
          p.ratioLabel = FormatHookRatio(live->RatioA, live->RatioB);
          p.note = live->Note;
          p.active = live->Active;
        } else {
          p.hookID = r.HookID;
          p.playerAID = r.PlayerAID;
          p.playerBID = r.PlayerBID;
          p.ratioLabel = r.RatioLabel;
          p.note = r.Note;
        }
        std::string a = nameNow(p.playerAID);
        p.playerAName = a.empty() ? recordedName(r, p.playerAID) : a;
        std::string b = nameNow(p.playerBID);
        p.playerBName = b.empty() ? recordedName(r, p.playerBID) : b;
        pairs.push_back(std::move(p));
      }
      hookAgg& p = pairs[it->second];
      ++p.rounds;
      // Compared with the accumulator's sides, not the result's. If the duel began as p1 against
      // p2, a later result listing p2 first and won by p2 still adds to winsB. A winner id
      // matching neither side counts as a draw.
      if (r.WinnerID == p.playerAID) {
        ++p.winsA;
      } else if (r.WinnerID == p.playerBID) {
        ++p.winsB;
      } else {
        ++p.draws;
      }
    }
    ++s.ValidRounds;
  }

  s.Entries = rankedEntries(aggs);

  // Duels stay in order of first appearance; they are not ranked by score.
  for (const auto& p : pairs) s.HookEntries.push_back(hookEntryOf(p));

  // front() needs a non-empty list; with no entries the top winner fields keep their defaults.
  if (!s.Entries.empty()) {
    s.TopWinnerName = s.Entries.front().Name;
    s.TopWinnerWins = s.Entries.front().Wins;
    s.TopWinnerRate = s.Entries.front().WinRatePct;
  }
  s.LeaderboardText = formatLeaderboardText(s);
  return s;
}

std::string formatLeaderboardText(const LeaderboardSummary& s) {
  std::string out = fmt::format("【海克斯大乱斗 · 今晚伤害局总榜（有效 {} 局）】\n", s.ValidRounds);
  for (const auto& e : s.Entries) {
    // The rate is shortened to a whole percent for the text alone: 62.5 prints as 62, 66.7 as 67.
    out += fmt::format("{}. {} | {}场 {}胜 ({}%) | 场均 {} | 最高 {}\n", e.Rank, e.Name, e.Games, e.Wins,
                       percentNoDecimals(e.WinRatePct), formatIntComma(e.AvgRawDamage),
                       formatIntComma(e.MaxRawDamage));
  }
  if (!s.HookEntries.empty()) {
    out += "【今晚独立把挂战绩】\n";
    for (const auto& h : s.HookEntries) {
      out += fmt::format("· {}{} vs {}（比例 {}）：{}（{}）\n", h.SingleRound ? "[单局单挑] " : "", h.PlayerAName,
                         h.PlayerBName, h.RatioLabel, h.ScoreLabel, h.LeaderText);
    }
  }
  if (s.HighestSingle) {
    const auto& hi = *s.HighestSingle;
    // A champion name of nothing but blanks is treated as missing, which avoids an empty slot in
    // the brackets.
    std::string champ = text::trim(hi.ChampionName);
    if (!champ.empty()) {
      out += fmt::format("单局最高实际伤害：{}（{} · {}）", hi.PlayerName, champ, formatIntComma(hi.RawDamage));
    } else {
      out += fmt::format("单局最高实际伤害：{}（{}）", hi.PlayerName, formatIntComma(hi.RawDamage));
    }
  }
  // Removes the trailing newline left when no highest damage line follows.
  return text::trim(out);
}

void to_json(Json& j, const LeaderboardEntry& v) {
  j = Json::object();
  j["rank"] = v.Rank;
  j["playerId"] = v.PlayerID;
  j["name"] = v.Name;
  if (v.ProfileIconID != 0) j["profileIconId"] = v.ProfileIconID;
  j["avatarColor"] = v.AvatarColor;
  j["games"] = v.Games;
  j["wins"] = v.Wins;
  j["winRatePct"] = jsonNumber(v.WinRatePct);
  j["avgRawDamage"] = v.AvgRawDamage;
  j["maxRawDamage"] = v.MaxRawDamage;
  j["totalRawDamage"] = v.TotalRawDamage;
}

// singleRound appears only when true and note only when filled, whereas active is written even
// when false.
void to_json(Json& j, const HookLeaderboardEntry& v) {
  j = Json::object();
  j["hookId"] = v.HookID;
  j["playerAId"] = v.PlayerAID;
  j["playerAName"] = v.PlayerAName;
  j["playerBId"] = v.PlayerBID;
  j["playerBName"] = v.PlayerBName;
  j["ratioLabel"] = v.RatioLabel;
  if (v.SingleRound) j["singleRound"] = true;
  j["active"] = v.Active;
  j["rounds"] = v.Rounds;
  j["winsA"] = v.WinsA;
  j["winsB"] = v.WinsB;
  j["draws"] = v.Draws;
  j["scoreLabel"] = v.ScoreLabel;
  j["leaderText"] = v.LeaderText;
  if (!v.Note.empty()) j["note"] = v.Note;
}

void to_json(Json& j, const HighestDamageRecord& v) {
  j = Json::object();
  j["playerName"] = v.PlayerName;
  if (!v.ChampionName.empty()) j["championName"] = v.ChampionName;
  j["rawDamage"] = v.RawDamage;
  j["roundNumber"] = v.RoundNumber;
}

// "entries" is written as an empty list when nobody has played, but "hookEntries", "highestSingle"
// and "topWinnerName" are left out when there is nothing to show, so readers must accept their
// absence.
void to_json(Json& j, const LeaderboardSummary& v) {
  j = Json::object();
  j["validRounds"] = v.ValidRounds;
  j["remakeRounds"] = v.RemakeRounds;
  if (!v.TopWinnerName.empty()) j["topWinnerName"] = v.TopWinnerName;
  j["topWinnerWins"] = v.TopWinnerWins;
  j["topWinnerRate"] = jsonNumber(v.TopWinnerRate);
  if (v.HighestSingle) j["highestSingle"] = Json(*v.HighestSingle);
  Json entries = Json::array();
  for (const auto& e : v.Entries) entries.push_back(Json(e));
  j["entries"] = std::move(entries);
  if (!v.HookEntries.empty()) {
    Json hooksJ = Json::array();
    for (const auto& h : v.HookEntries) hooksJ.push_back(Json(h));
    j["hookEntries"] = std::move(hooksJ);
  }
  j["leaderboardText"] = v.LeaderboardText;
}

}  // namespace vt::damage
