/*
 * Turns a night's settled rounds into ranked player standings, head-to-head hook records and the
 * highest single game, then renders them as a text block and as JSON. computeLeaderboard feeds the
 * history in order to a Tally, which gathers the lines into accumulators per person and per pair;
 * summary() then ranks the people, builds the hook lines and formats the text last, because the
 * text reads the finished lists. Names from the current roster win over names stored in the
 * rounds, and a live hook's details win over those of its results. History order matters: a
 * person's first line fixes the player id, while later lines can replace the name and icon.
 */
#include "damage/settle/standings.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "common/json_number.h"
#include "common/text.h"
#include "damage/engine.h"
#include "damage/night/ledger_amounts.h"
#include "damage/night/person_key.h"
#include "damage/settle/hooks.h"
#include "damage/settle/report.h"
#include "damage/settle/settle.h"

namespace vt::damage {
namespace {

struct agg {
  std::string playerID;
  std::string name;
  std::int64_t profileIconID = 0;
  std::string avatarColor;
  std::int64_t games = 0;
  std::int64_t wins = 0;
  // Summed in 128 bits so that adding up 64-bit amounts does not overflow; it is narrowed when the
  // entry is built.
  __int128 totalRaw = 0;
  std::int64_t maxRaw = 0;
};

// One pair's running score. winsA and winsB follow the A and B stored here, which a given result
// may list the other way round, and rounds equals winsA + winsB + draws.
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

// The result points into `hooks`, so it holds only while that vector is left unchanged. Null means
// no live hook has this bet. An equal id is not enough: the hook must still have the same players
// and kind.
const SideHook* findLiveHook(const std::vector<SideHook>& hooks, const SettledHook& r) {
  for (const auto& h : hooks) {
    if (h.ID == r.HookID && sameBet(h, r)) return &h;
  }
  // Reached when the result's hook id is gone or now belongs to another bet. A hook set up again
  // under a new id is still found by its players and kind; the first such hook is taken.
  for (const auto& h : hooks) {
    if (sameBet(h, r)) return &h;
  }
  return nullptr;
}

// The name a result records for one player id, if either side is that id.
std::string recordedName(const SettledHook& r, const std::string& id) {
  // Matched by id and not by side, so the caller need not know which side the player had in this
  // result.
  if (r.PlayerAID == id) return r.PlayerAName;
  if (r.PlayerBID == id) return r.PlayerBName;
  return {};
}

// "%.0f": the nearest integer, exact halves to even, as printf rounds.
std::string percentNoDecimals(double v) {
  char buf[64];
  // The rate arrives already rounded to one decimal: 66.7 prints as 67, and 62.5 (5 wins in 8
  // games) prints as 62.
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
    // games is at least 1, because addLine creates an accumulator and counts its first game in the
    // same call; the divisions here and below rely on that.
    e.WinRatePct = round1(static_cast<double>(a.wins) * 100.0 / static_cast<double>(a.games));
    // Adding half the divisor first makes the integer division round to the nearest for
    // non-negative totals: 2001 over 2 games is (2001 + 1) / 2 = 1001, and 1000 over 3 is (1000 +
    // 1) / 3 = 333.
    e.AvgRawDamage = saturateAmount((a.totalRaw + a.games / 2) / a.games);
    e.MaxRawDamage = a.maxRaw;
    e.TotalRawDamage = saturateAmount(a.totalRaw);
    out.push_back(std::move(e));
  }
  // Rates and averages are compared as shown, after rounding, so a difference too small to display
  // passes on to the next key. Entries equal in all five keys keep the order of their first lines,
  // which needs the stable sort.
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
    if (x.Wins != y.Wins) return x.Wins > y.Wins;
    if (x.WinRatePct != y.WinRatePct) return x.WinRatePct > y.WinRatePct;
    if (x.AvgRawDamage != y.AvgRawDamage) return x.AvgRawDamage > y.AvgRawDamage;
    if (x.MaxRawDamage != y.MaxRawDamage) return x.MaxRawDamage > y.MaxRawDamage;
    return x.Name < y.Name;
  });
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
  h.ScoreLabel = p.draws > 0 ? fmt::format("{} : {}（平{}）", p.winsA, p.winsB, p.draws)
                             : fmt::format("{} : {}", p.winsA, p.winsB);
  // The lead is the margin and not the win count: a score of 3 : 1 reads as a lead of 2.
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

// A night's tallies as its rounds are walked: one accumulator per person and
// one per duel pair, each in the order of its first line so that equal
// entries come out the same on every snapshot.
class Tally {
 public:
  // The roster's names are copied, but the hooks are held by reference and must outlive the tally.
  // If an id occurs twice in the roster, emplace keeps the first name.
  Tally(const std::vector<Player>& roster, const std::vector<SideHook>& hooks) : hooks_(hooks) {
    for (const auto& p : roster) currentName_.emplace(p.ID, p.Name);
  }

  // A remake is counted and then left at once, so its damage, wins and hook results touch nothing
  // else.
  void addRound(const RoundResult& round) {
    if (round.IsRemake) {
      ++s_.RemakeRounds;
      return;
    }
    for (const auto& g : round.Groups) {
      for (const auto& line : g.Players) addLine(line, g.IsWinner, round.RoundNumber);
    }
    // Outside players compete for the highest single game but get no entry, games or wins. They
    // come after the groups, so at equal damage a group player of the same round keeps the record.
    for (const auto& line : round.OutsidePlayers) {
      std::string now = nameNow(line.PlayerID);
      offerHighest(now.empty() ? line.Name : now, line, round.RoundNumber);
    }
    for (const auto& r : round.HookResults) addHookResult(r);
    ++s_.ValidRounds;
  }

  // Callable on an rvalue only, since it moves the summary out and leaves the tally spent.
  [[nodiscard]] LeaderboardSummary summary() && {
    s_.Entries = rankedEntries(aggs_);
    for (const auto& p : pairs_) s_.HookEntries.push_back(hookEntryOf(p));
    // The first entry is named even if it has no wins; without entries the name stays empty and
    // the numbers zero.
    if (!s_.Entries.empty()) {
      s_.TopWinnerName = s_.Entries.front().Name;
      s_.TopWinnerWins = s_.Entries.front().Wins;
      s_.TopWinnerRate = s_.Entries.front().WinRatePct;
    }
    s_.LeaderboardText = formatLeaderboardText(s_);
    return std::move(s_);
  }

 private:
  // The roster's name of a player id, empty when the id left the roster.
  [[nodiscard]] std::string nameNow(const std::string& id) const {
    auto it = currentName_.find(id);
    return it == currentName_.end() ? std::string{} : it->second;
  }

  void offerHighest(const std::string& name, const SettledPlayer& line, std::int64_t round) {
    // Strictly greater, so the earliest of equal games keeps the record. The very first line sets
    // it even with 0 damage.
    if (!s_.HighestSingle || line.RawDamage > s_.HighestSingle->RawDamage) {
      s_.HighestSingle = HighestDamageRecord{name, line.ChampionName, line.RawDamage, round};
    }
  }

  void addLine(const SettledPlayer& line, bool won, std::int64_t round) {
    const std::string key = leaderboardPlayerKey(line);
    // The index stored is the slot the new accumulator is about to take, so the push_back must
    // follow before aggs_ changes in any other way. Indices stay valid when the vector grows,
    // where pointers would not.
    auto [it, fresh] = aggIndex_.try_emplace(key, aggs_.size());
    if (fresh) aggs_.push_back(agg{line.PlayerID, line.Name, line.ProfileIconID, line.AvatarColor});
    agg& a = aggs_[it->second];
    // Set again on every line, so the person's last line decides: the roster's name for that
    // line's id, or else the name on the line itself.
    std::string now = nameNow(line.PlayerID);
    a.name = now.empty() ? line.Name : now;
    if (line.ProfileIconID > 0) a.profileIconID = line.ProfileIconID;
    ++a.games;
    if (won) ++a.wins;
    a.totalRaw += line.RawDamage;
    a.maxRaw = std::max(a.maxRaw, line.RawDamage);
    offerHighest(a.name, line, round);
  }

  // A pair's first result takes the live hook's face when there is one.
  hookAgg newPair(const SettledHook& r) const {
    hookAgg p;
    p.singleRound = r.SingleRound;
    // Runs once per pair. Without a live hook the result's stored label and note are used, and
    // active stays false.
    if (const SideHook* live = findLiveHook(hooks_, r)) {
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
    return p;
  }

  // Results of either orientation fall on one pair.
  void addHookResult(const SettledHook& r) {
    // Sorting the ids gives a-b and b-a the one key "a::b::false". The kind is part of the key, so
    // a single-round bet between the same players is scored apart.
    const auto& lo = std::min(r.PlayerAID, r.PlayerBID);
    const auto& hi = std::max(r.PlayerAID, r.PlayerBID);
    const std::string key = fmt::format("{}::{}::{}", lo, hi, r.SingleRound ? "true" : "false");
    auto [it, fresh] = pairIndex_.try_emplace(key, pairs_.size());
    if (fresh) pairs_.push_back(newPair(r));
    hookAgg& p = pairs_[it->second];
    ++p.rounds;
    // Compared with the pair's sides and not the result's. If the pair has a as A and a later
    // result lists b first with a as winner, the point still goes to winsA.
    if (r.WinnerID == p.playerAID) {
      ++p.winsA;
    } else if (r.WinnerID == p.playerBID) {
      ++p.winsB;
    } else {
      // A winner id that is neither side lands here, such as the text "draw".
      ++p.draws;
    }
  }

  const std::vector<SideHook>& hooks_;
  std::unordered_map<std::string, std::string> currentName_;
  LeaderboardSummary s_;
  std::vector<agg> aggs_;
  std::unordered_map<std::string, std::size_t> aggIndex_;
  std::vector<hookAgg> pairs_;
  std::unordered_map<std::string, std::size_t> pairIndex_;
};

}  // namespace

std::string leaderboardPlayerKey(const SettledPlayer& p) { return personKey(p); }

LeaderboardSummary computeLeaderboard(const std::vector<Player>& roster, const std::vector<SideHook>& hooks,
                                      const RoundList& history) {
  Tally tally(roster, hooks);
  for (const auto& round : history) tally.addRound(round);
  return std::move(tally).summary();
}

// Sections without data are left out. Lines end in a newline and the closing trim removes the last
// one, so an empty night gives just the header.
std::string formatLeaderboardText(const LeaderboardSummary& s) {
  std::string out = fmt::format("【海克斯大乱斗 · 今晚伤害局总榜（有效 {} 局）】\n", s.ValidRounds);
  for (const auto& e : s.Entries) {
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
    // Trimmed for the text alone; the JSON keeps the name as recorded. A name of nothing but
    // blanks counts as missing here.
    std::string champ = text::trim(hi.ChampionName);
    if (!champ.empty()) {
      out += fmt::format("单局最高实际伤害：{}（{} · {}）", hi.PlayerName, champ, formatIntComma(hi.RawDamage));
    } else {
      out += fmt::format("单局最高实际伤害：{}（{}）", hi.PlayerName, formatIntComma(hi.RawDamage));
    }
  }
  return text::trim(out);
}

void to_json(Json& j, const LeaderboardEntry& v) {
  j = Json::object();
  j["rank"] = v.Rank;
  j["playerId"] = v.PlayerID;
  j["name"] = v.Name;
  // Zero stands for no icon, so the key is left out.
  if (v.ProfileIconID != 0) j["profileIconId"] = v.ProfileIconID;
  j["avatarColor"] = v.AvatarColor;
  j["games"] = v.Games;
  j["wins"] = v.Wins;
  j["winRatePct"] = jsonNumber(v.WinRatePct);
  j["avgRawDamage"] = v.AvgRawDamage;
  j["maxRawDamage"] = v.MaxRawDamage;
  j["totalRawDamage"] = v.TotalRawDamage;
}

void to_json(Json& j, const HookLeaderboardEntry& v) {
  j = Json::object();
  j["hookId"] = v.HookID;
  j["playerAId"] = v.PlayerAID;
  j["playerAName"] = v.PlayerAName;
  j["playerBId"] = v.PlayerBID;
  j["playerBName"] = v.PlayerBName;
  j["ratioLabel"] = v.RatioLabel;
  // Written only when true, unlike "active", which is written either way.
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

void to_json(Json& j, const LeaderboardSummary& v) {
  j = Json::object();
  j["validRounds"] = v.ValidRounds;
  j["remakeRounds"] = v.RemakeRounds;
  // The name can be absent while the wins and rate beside it are still written, as zeros on a
  // night without entries.
  if (!v.TopWinnerName.empty()) j["topWinnerName"] = v.TopWinnerName;
  j["topWinnerWins"] = v.TopWinnerWins;
  j["topWinnerRate"] = jsonNumber(v.TopWinnerRate);
  if (v.HighestSingle) j["highestSingle"] = Json(*v.HighestSingle);
  // Written even when empty, so readers find [] and not a missing key; hookEntries below is
  // dropped when empty.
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
