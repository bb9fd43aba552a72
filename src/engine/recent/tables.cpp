/*
 * Groups recent games into "tables", runs of consecutive games played by much the same crew, and
 * builds a display summary for each. The entry point sorts the games by start time and walks them
 * once, testing each against the latest open table; an empty split reason means the game joins,
 * and any other text opens a new table and is kept as its explanation. A second pass goes over the
 * tables from newest to oldest to fill in labels, IDs, crew lists and counts. The text helpers
 * word the results, and the JSON writer serialises one finished summary.
 */
#include "engine/recent/tables.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/clock.h"
#include "common/json.h"
#include "damage/night/night.h"
#include "platform/localtime.h"

namespace vt::engine {
namespace {

constexpr std::int64_t kDefaultDurationSec = 900;
constexpr std::int64_t kMinuteMs = 60'000;
// Used twice: a change between custom and matchmade play mentions the gap only from 30 minutes up,
// and a roster counts as growing only below 30 minutes.
constexpr std::int64_t kSwitchGapMs = 30 * kMinuteMs;
// The split text for an unchanged roster spells out "2 小时" by hand, so change both together.
constexpr std::int64_t kBreakUpGapMs = 120 * kMinuteMs;
constexpr std::int64_t kChangeGapMs = 15 * kMinuteMs;
constexpr std::int64_t kNewTableGapMs = 45 * kMinuteMs;
// The split text also writes this limit literally as 45%, so the two must be kept in step.
constexpr double kOverlapThreshold = 0.45;
constexpr double kAnchorThreshold = 0.35;

// One table while it is being collected. The games are borrowed pointers, kept in play order and
// never empty once the table is opened, because the split test reads the last one. The anchor keys
// hold the roster that later games are measured against for drift.
struct tableBuilder {
  std::vector<const tableCandidate*> games;
  std::vector<int> gapsMin;
  std::string splitReason;
  std::map<std::string, int> memberFreq;
  std::map<std::string, std::string> memberName;
  std::set<std::string> anchorKeys;

  // Call once for each game added, remakes included, since the core crew threshold is taken from
  // the total number of games. A later non-empty name replaces an earlier one, so with games added
  // in time order the newest name wins.
  void count(const tableCandidate& g) {
    for (const tableMember& m : g.CrewMembers) {
      if (m.PersonKey.empty()) continue;
      ++memberFreq[m.PersonKey];
      if (!m.DisplayName.empty()) memberName[m.PersonKey] = m.DisplayName;
    }
  }
};

std::set<std::string> keysOf(const tableCandidate& g) {
  std::set<std::string> keys;
  for (const tableMember& m : g.CrewMembers) {
    if (!m.PersonKey.empty()) keys.insert(m.PersonKey);
  }
  return keys;
}

int overlapOf(const std::set<std::string>& a, const std::set<std::string>& b) {
  int n = 0;
  for (const std::string& k : a) n += b.contains(k) ? 1 : 0;
  return n;
}

// Overlap and Jaccard index; two empty sets count as identical with no overlap.
std::pair<int, double> jaccard(const std::set<std::string>& a, const std::set<std::string>& b) {
  // For {a,b,c} and {b,c,d} the overlap is 2 and the union 3 + 3 - 2 = 4, giving 0.5.
  const int overlap = overlapOf(a, b);
  const int unionSize = static_cast<int>(a.size() + b.size()) - overlap;
  if (unionSize == 0) return {0, 1.0};
  return {overlap, static_cast<double>(overlap) / unionSize};
}

// 0 when the start is not known.
std::int64_t gameEndMs(const tableCandidate& g) {
  if (g.CreatedAtMs <= 0) return 0;
  // Without a recorded duration the game is taken to last 900 seconds, so a gap can still be
  // worked out from the start time alone.
  const std::int64_t dur = g.DurationSec > 0 ? g.DurationSec : kDefaultDurationSec;
  return g.CreatedAtMs + dur * 1000;
}

std::string nightDate(std::int64_t ms) { return damage::gameNightDate(fromUnixMillis(ms)); }

std::string monthDay(const platform::LocalTm& t) { return fmt::format("{:02d}-{:02d}", t.month, t.day); }
std::string hourMinute(const platform::LocalTm& t) { return fmt::format("{:02d}:{:02d}", t.hour, t.minute); }

std::string timeRange(std::int64_t startMs, std::int64_t endMs) {
  const platform::LocalTm s = platform::toLocal(fromUnixMillis(startMs));
  if (endMs <= startMs) return monthDay(s) + " " + hourMinute(s);
  const platform::LocalTm e = platform::toLocal(fromUnixMillis(endMs));
  // Compares local calendar dates, so a session from 23:50 to 00:20 prints both dates, even though
  // the date label uses the game night instead.
  if (s.month == e.month && s.day == e.day) {
    return fmt::format("{} {}–{}", monthDay(s), hourMinute(s), hourMinute(e));
  }
  return fmt::format("{} {}–{} {}", monthDay(s), hourMinute(s), monthDay(e), hourMinute(e));
}

std::string switchText(bool toCustom) {
  return toCustom ? "玩法切换：匹配车队 → 自定义内战" : "玩法切换：自定义内战 → 匹配车队";
}

// The reason `cur` cannot join the table, or empty when it joins. Sets
// `growth` and the known break for the caller's join.
std::string splitReason(const tableBuilder& t, const tableCandidate& cur, const std::set<std::string>& d,
                        bool& growth, std::optional<std::int64_t>& gap) {
  // Only the latest game is compared for gap and roster; the anchor check further down covers the
  // table as a whole. The tests run in order and the first match supplies the text.
  const tableCandidate& p = *t.games.back();
  const std::int64_t pEnd = gameEndMs(p);
  gap.reset();
  // The gap stays unset unless both start times are known, and it is clamped to 0 when the games
  // overlap in time.
  if (pEnd > 0 && cur.CreatedAtMs > 0) gap = std::max<std::int64_t>(0, cur.CreatedAtMs - pEnd);

  const std::set<std::string> f = keysOf(p);
  const auto [overlap, j] = jaccard(f, d);
  const auto [anchorOverlap, aj] = jaccard(t.anchorKeys, d);
  // Growth means that everyone from the last game stayed and others joined within 30 minutes. It
  // exempts the game from both similarity limits: {a,b} becoming {a,b,c,d,e} scores only 2/5 = 0.4
  // but still joins.
  growth = gap && *gap < kSwitchGapMs && overlap == static_cast<int>(f.size()) && overlap > 0 && d.size() > f.size();

  if (p.IsCustom != cur.IsCustom) {
    if (gap && *gap >= kSwitchGapMs) return fmt::format("距上一桌间隔 {} · {}", formatTableGap(*gap), switchText(cur.IsCustom));
    return switchText(cur.IsCustom);
  }
  if (gap && *gap >= kBreakUpGapMs) {
    if (j < 1) return fmt::format("距上一桌间隔 {} · {}", formatTableGap(*gap), describeRosterDelta(f, d, overlap));
    return fmt::format("距上一桌间隔 {}（超过 2 小时已散场重开）", formatTableGap(*gap));
  }
  if (overlap == 0) {
    if (!gap || *gap < kChangeGapMs) return "同玩队友完全更换（0 人重合），已换桌开黑";
    return fmt::format("距上一桌间隔 {} · 同玩队友完全更换（0 人重合）", formatTableGap(*gap));
  }
  // Since every join passes this test, a table holds either only suspected games or none, which
  // the summary pass relies on when it picks the table's kind.
  if ((p.Eval.Kind == CrewVerdictKind::kSuspected) != (cur.Eval.Kind == CrewVerdictKind::kSuspected)) {
    return "车队确认级别不同（已确认车队 ↔ 疑似车友）";
  }
  // From 45 minutes on, any roster change is enough to split. An unchanged roster goes on to the
  // next test and splits only if the game night has changed too.
  if (gap && *gap >= kNewTableGapMs && j < 1) {
    return fmt::format("距上一桌间隔 {} · {}", formatTableGap(*gap), describeRosterDelta(f, d, overlap));
  }
  if (gap && *gap >= kNewTableGapMs && nightDate(pEnd) != nightDate(cur.CreatedAtMs)) {
    return fmt::format("跨游戏日重开新桌（间隔 {}）", formatTableGap(*gap));
  }
  if (j < kOverlapThreshold && !growth) {
    const int pct = static_cast<int>(j * 100 + 0.5);
    return fmt::format("{}（队友重合度 {}% < 45%）", describeRosterDelta(f, d, overlap), pct);
  }
  // Catches slow drift, where each game resembles the one before but the opening crew is gone.
  // Both the ratio and the head count must fall short: with anchors {a,b,c,d} and a game of
  // {a,e,f,g}, the index is 1/7 and the overlap 1 is below 2, so it splits. With one or two
  // anchors, a single remaining member is enough to stay.
  const int anchorMin = t.anchorKeys.size() >= 3 ? 2 : 1;
  if (aj < kAnchorThreshold && anchorOverlap < anchorMin && !growth) {
    return fmt::format("连续换人已偏离初始阵容（与开桌阵容仅 {} 人重合）", anchorOverlap);
  }
  return {};
}

tableBuilder openTable(const tableCandidate& g, std::set<std::string> keys, std::string reason) {
  tableBuilder t;
  t.games.push_back(&g);
  t.splitReason = std::move(reason);
  t.anchorKeys = std::move(keys);
  t.count(g);
  return t;
}

// Needs at least one game, because the fallback reads the first. Blank queue names are not
// counted.
std::string mostFrequentQueue(const std::vector<const tableCandidate*>& games) {
  std::map<std::string, int> counts;
  for (const tableCandidate* g : games) {
    if (!g->QueueName.empty()) ++counts[g->QueueName];
  }
  // Ties go to the queue name first in byte order, so the title is stable.
  std::string best;
  int bestCount = 0;
  for (const auto& [name, n] : counts) {
    if (n > bestCount) {
      best = name;
      bestCount = n;
    }
  }
  return bestCount > 0 ? best : games.front()->QueueName;
}

}  // namespace

std::string describeRosterDelta(const std::set<std::string>& prev, const std::set<std::string>& cur, int overlap) {
  // Equal sizes with someone missing read as replacements. Otherwise departures and arrivals are
  // listed apart: going from 4 to 5 people with 3 in common gives 1 left and 2 new.
  const int left = static_cast<int>(prev.size()) - overlap;
  const int added = static_cast<int>(cur.size()) - overlap;
  if (left > 0 && prev.size() == cur.size()) return fmt::format("更换了 {} 位队友", left);
  std::vector<std::string> parts;
  if (left > 0) parts.push_back(fmt::format("{} 人离桌", left));
  if (added > 0) parts.push_back(fmt::format("{} 人新进", added));
  if (parts.empty()) return "队友变动";
  return fmt::format("{}", fmt::join(parts, "、"));
}

std::string formatTableGap(std::int64_t gapMs) {
  // Rounds to the nearest minute, so 90 seconds becomes 2, and anything shorter shows as 1. Once a
  // full day is reached the minutes are dropped: 1500 minutes reads as 1 day 1 hour.
  const std::int64_t minutes = (gapMs + 30'000) / kMinuteMs;
  if (minutes < 60) return minutes <= 1 ? "1 分钟" : fmt::format("{} 分钟", minutes);
  const std::int64_t days = minutes / 1440;
  const std::int64_t hours = minutes % 1440 / 60;
  const std::int64_t rest = minutes % 60;
  if (days > 0) return hours > 0 ? fmt::format("{} 天 {} 小时", days, hours) : fmt::format("{} 天", days);
  return rest > 0 ? fmt::format("{} 小时 {} 分", hours, rest) : fmt::format("{} 小时", hours);
}

std::string buildTableEvidenceLabel(const std::string& kind, bool lobby, bool friends, bool acquaintances,
                                    int validGames, bool sameCrew) {
  if (kind == "custom") {
    return validGames >= 2 && sameCrew ? fmt::format("自定义内战 · {} 局全员重合", validGames) : "自定义内战房间";
  }
  if (kind == "suspected") {
    return validGames >= 2 ? fmt::format("非好友连同 {} 场（待确认）", validGames) : "疑似车友（单局偶遇 · 待确认）";
  }
  // The strongest evidence seen in any of the table's games wins, in the order lobby, friends,
  // acquaintances.
  std::string first = lobby ? "实时大厅铁证" : friends ? "含好友" : acquaintances ? "熟人簿" : "近期共现识别";
  if (validGames >= 2 && sameCrew) return fmt::format("{} · {} 局零换人", first, validGames);
  return first;
}

std::string buildTableMergeNote(const std::string& kind, int validGames, int remakes, const std::vector<int>& gapsMin,
                                bool sameCrew, int subs) {
  // A single valid game with a remake beside it still gets the long form, as there is more than
  // one game to describe.
  if (validGames <= 1 && remakes == 0) return kind == "suspected" ? "单局疑似车友（待确认）" : "单局开黑";
  const std::string count =
      remakes == 0 ? fmt::format("{} 局连排", validGames) : fmt::format("有效 {} 局 + 重开 {} 局", validGames, remakes);
  const std::string crew = sameCrew   ? "阵容 100% 相同"
                           : subs > 0 ? fmt::format("核心连排（含 {} 位中途替补）", subs)
                                      : "核心连排（中途增减员）";
  if (gapsMin.empty()) return count + " · " + crew;
  // The early return above guarantees an element here; on an empty list both iterators would be
  // the end and could not be dereferenced.
  const auto [lo, hi] = std::minmax_element(gapsMin.begin(), gapsMin.end());
  const std::string breaks =
      *lo == *hi ? fmt::format("局间间隔约 {} 分钟", *lo) : fmt::format("局间间隔 {}–{} 分钟", *lo, *hi);
  return count + " · " + crew + " · " + breaks;
}

ClusteredTables clusterRecentMatchesIntoTables(const std::vector<tableCandidate>& candidates) {
  ClusteredTables out;

  // Solo and aborted games take no part in tables.
  std::vector<const tableCandidate*> games;
  // Must bind by reference, because the addresses stored below have to point into the caller's
  // vector and not at a loop copy. A custom game with no crew members is still kept for the
  // tables.
  for (const tableCandidate& c : candidates) {
    if ((c.IsRemake && c.HumanCount < 2) || c.Eval.Source == "L1_custom_solo") {
      out.AbortedIDs.push_back(c.GameID);
    } else if (c.Eval.Kind == CrewVerdictKind::kSolo || (c.CrewMembers.empty() && !c.IsCustom)) {
      (c.IsRemake ? out.AbortedIDs : out.SoloIDs).push_back(c.GameID);
    } else {
      games.push_back(&c);
    }
  }
  if (games.empty()) return out;

  // The split test assumes time order. Games with no start time sort to the front, and equal times
  // fall back to the game ID so that the result does not depend on input order.
  std::stable_sort(games.begin(), games.end(), [](const tableCandidate* a, const tableCandidate* b) {
    if (a->CreatedAtMs != b->CreatedAtMs) return a->CreatedAtMs < b->CreatedAtMs;
    return a->GameID < b->GameID;
  });

  std::vector<tableBuilder> tables;
  for (const tableCandidate* g : games) {
    std::set<std::string> d = keysOf(*g);
    if (tables.empty()) {
      tables.push_back(openTable(*g, std::move(d), {}));
      continue;
    }
    tableBuilder& t = tables.back();
    bool growth = false;
    std::optional<std::int64_t> gap;
    std::string reason = splitReason(t, *g, d, growth, gap);
    if (!reason.empty()) {
      // Appending may reallocate the vector and leave the reference to the previous table
      // dangling, so it must not be used after this point.
      tables.push_back(openTable(*g, std::move(d), std::move(reason)));
      continue;
    }
    t.games.push_back(g);
    // A grown roster becomes the new anchor; otherwise later games would be measured against the
    // smaller opening crew and look like drift.
    if (growth) t.anchorKeys = std::move(d);
    // Rounded to the nearest minute, but here 0 is possible, as with a 20 second break. Unknown
    // gaps are skipped, so the list can be shorter than the number of joins.
    if (gap) t.gapsMin.push_back(static_cast<int>((*gap + 30'000) / kMinuteMs));
    t.count(*g);
  }

  // Walking backwards puts the newest table first and gives it the lowest number.
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    const tableBuilder& t = *it;
    RecentTableSummary s;
    int valid = 0;
    std::map<std::string, int> presence;
    bool suspectedOnly = true;
    bool lobby = false;
    bool friends = false;
    bool acquaintances = false;
    for (const tableCandidate* g : t.games) {
      s.GameIDs.push_back(g->GameID);
      if (g->IsRemake) {
        ++s.RemakeCount;
      } else {
        ++valid;
        // Counts each key once per valid game, while the builder's frequency counts member entries
        // across all games, remakes included.
        for (const std::string& k : keysOf(*g)) ++presence[k];
      }
      s.CrewSize = std::max(s.CrewSize, g->Eval.CrewSize);
      s.IsCustom = s.IsCustom || g->IsCustom;
      s.ImportedCount += g->AlreadyImported ? 1 : 0;
      s.ArchivedCount += g->ArchivedDate.empty() ? 0 : 1;
      suspectedOnly = suspectedOnly && g->Eval.Kind == CrewVerdictKind::kSuspected;
      lobby = lobby || g->Eval.Source == "L1_lobby";
      if (g->Eval.Source == "L3_friends") {
        (g->Eval.BadgeLabel.find("好友") != std::string::npos ? friends : acquaintances) = true;
      }
    }
    // A table made up only of remakes is dropped before it takes a number or ID, and its games are
    // reported as aborted.
    if (valid == 0) {
      out.AbortedIDs.insert(out.AbortedIDs.end(), s.GameIDs.begin(), s.GameIDs.end());
      continue;
    }
    s.GameCount = valid;
    s.StartMs = t.games.front()->CreatedAtMs;
    s.EndMs = gameEndMs(*t.games.back());
    if (s.StartMs > 0) {
      s.DateLabel = nightDate(s.StartMs);
      s.TimeRange = timeRange(s.StartMs, s.EndMs);
    }

    std::string dateKey = s.DateLabel;
    std::erase(dateKey, '-');
    if (dateKey.empty()) dateKey = "recent";
    if (suspectedOnly) {
      // Suspected tables are numbered by their place in the output, confirmed ones by their own
      // running count. After one confirmed table, a suspected one therefore ends in 2 and the next
      // confirmed one also in 2.
      s.ID = fmt::format("sus_{}_{}", dateKey, out.Tables.size() + 1);
    } else {
      s.TableNumber = ++out.ConfirmedCount;
      s.ID = fmt::format("tbl_{}_{}", dateKey, s.TableNumber);
    }
    for (const std::string& id : s.GameIDs) out.TableOfGame[id] = s.ID;
    s.QueueName = mostFrequentQueue(t.games);

    std::vector<std::pair<std::string, int>> crew;
    for (const auto& [key, n] : t.memberFreq) {
      auto name = t.memberName.find(key);
      crew.emplace_back(name != t.memberName.end() ? name->second : key, n);
    }
    std::stable_sort(crew.begin(), crew.end(), [](const auto& a, const auto& b) {
      if (a.second != b.second) return a.second > b.second;
      return a.first < b.first;
    });
    const int total = static_cast<int>(t.games.size());
    // With one or two games a core member must be in all of them, and beyond that in at least
    // half, rounded up: 2 of 3, 2 of 4, 3 of 5.
    const int threshold = total <= 2 ? total : (total + 1) / 2;
    for (const auto& [name, n] : crew) (n >= threshold ? s.CoreCrew : s.SubCrew).push_back(name);
    // If nobody reaches the threshold, everyone is listed as core, so the core list is empty only
    // when no member has a key.
    if (s.CoreCrew.empty() && !s.SubCrew.empty()) std::swap(s.CoreCrew, s.SubCrew);

    bool sameCrew = !t.memberFreq.empty();
    for (const auto& [key, n] : t.memberFreq) {
      auto p = presence.find(key);
      // Both counts must match: the first covers remakes too, and the second makes sure that a key
      // listed twice in one game cannot hide its absence from a valid one.
      sameCrew = sameCrew && n == total && p != presence.end() && p->second == valid;
    }

    // Suspected takes precedence over custom, so a suspected custom table gets the suspected title
    // and mode.
    if (suspectedOnly) {
      s.Kind = "suspected";
      s.Title = fmt::format("疑似车友 ({}人) · {}", s.CrewSize, s.QueueName);
      s.SuggestedMode = MatchMode::kSolo;
    } else if (s.IsCustom) {
      s.Kind = "custom";
      s.Title = fmt::format("{}人自定义内战 · {}", s.CrewSize, s.QueueName);
      s.SuggestedMode = s.CrewSize > 5 ? MatchMode::kCustom10 : s.CrewSize == 5 ? MatchMode::k221 : MatchMode::kSolo;
    } else {
      s.Kind = "crew";
      s.Title = fmt::format("{}人车队 · {}", s.CrewSize, s.QueueName);
      s.SuggestedMode = s.CrewSize >= 5 ? MatchMode::k221 : MatchMode::kSolo;
    }
    s.EvidenceLabel = buildTableEvidenceLabel(s.Kind, lobby, friends, acquaintances, valid, sameCrew);
    s.MergeNote = buildTableMergeNote(s.Kind, valid, s.RemakeCount, t.gapsMin, sameCrew,
                                      static_cast<int>(s.SubCrew.size()));
    s.SplitReason = t.splitReason;
    out.Tables.push_back(std::move(s));
  }
  return out;
}

// Optional fields are left out when zero, false or empty, but an empty core crew is written as
// null, so readers can count on that key being there.
void to_json(Json& j, const RecentTableSummary& t) {
  j = Json::object();
  j["id"] = t.ID;
  j["tableNumber"] = t.TableNumber;
  j["kind"] = t.Kind;
  j["title"] = t.Title;
  j["dateLabel"] = t.DateLabel;
  j["timeRange"] = t.TimeRange;
  j["startMs"] = t.StartMs;
  j["endMs"] = t.EndMs;
  j["gameCount"] = t.GameCount;
  if (t.RemakeCount != 0) j["remakeCount"] = t.RemakeCount;
  j["crewSize"] = t.CrewSize;
  j["queueName"] = t.QueueName;
  if (t.IsCustom) j["isCustom"] = true;
  j["coreCrew"] = t.CoreCrew.empty() ? Json(nullptr) : Json(t.CoreCrew);
  if (!t.SubCrew.empty()) j["subCrew"] = t.SubCrew;
  j["evidenceLabel"] = t.EvidenceLabel;
  if (!t.SplitReason.empty()) j["splitReason"] = t.SplitReason;
  if (!t.MergeNote.empty()) j["mergeNote"] = t.MergeNote;
  j["gameIds"] = t.GameIDs;
  j["importedCount"] = t.ImportedCount;
  j["archivedCount"] = t.ArchivedCount;
  if (t.SuggestedMode) j["suggestedMode"] = std::string(modeText(*t.SuggestedMode));
}

}  // namespace vt::engine
