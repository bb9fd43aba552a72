// The settlement core: the live roster, groups and hooks plus one game's
// numbers become a finished round. Every road that creates or re-settles a
// round comes through here, so the scoring rules live in exactly one place.
#include "damage/settle.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "damage/engine.h"
#include "damage/hooks.h"
#include "damage/ledger_amounts.h"
#include "damage/modes.h"
#include "damage/night.h"
#include "damage/report.h"
#include "platform/localtime.h"

namespace vt::damage {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Share of `part` in `total` in percent, one decimal; 0 without a total.
double sharePct(std::int64_t part, std::int64_t total) {
  if (total <= 0) return 0;
  return round1(static_cast<double>(part) * 100.0 / static_cast<double>(total));
}

double barPct(double share, double scale) {
  if (scale <= 0) return 0;
  return round1(std::min(100.0, share / scale * 100.0));
}

std::string clockHHMM(TimePoint t) {
  const vt::platform::LocalTm tm = vt::platform::toLocal(t);
  return fmt::format("{:02d}:{:02d}", tm.hour, tm.minute);
}

}  // namespace

std::int64_t ComputeScoredDamage(std::int64_t raw, Factor factor, std::int64_t multiplier) {
  if (raw <= 0) return 0;
  const __int128 f = std::clamp<Factor>(factor, kMinFactor, kMaxFactor);
  const __int128 m = std::max<std::int64_t>(multiplier, 1);
  // raw × factor fits easily; the multiplier can be anything up to INT64_MAX,
  // so test against the saturation point before multiplying again.
  const __int128 base = static_cast<__int128>(raw) * f;
  const __int128 limit = static_cast<__int128>(kInt64Max) * 100;
  if (base > limit / m) return kInt64Max;
  return saturateAmount((base * m + 50) / 100);
}

double round1(double x) { return std::round(x * 10.0) / 10.0; }

RoundResult Engine::buildSettledRoundLocked(const std::string& gameID, const std::string& queueName,
                                            std::int64_t durationSec,
                                            const std::map<std::string, ManualSettlePlayer>& rawInputs,
                                            const std::map<std::string, std::vector<BannedAugmentHit>>* bannedByPlayer,
                                            const std::vector<BannedAugmentHit>& bannedAugments,
                                            const std::vector<std::string>& extraExcludedNames) {
  // 1. Who plays, and under which format.
  const std::vector<Player> active = activePlayersLocked();
  const vt::damage::Mode playMode = effectiveMode(mode, static_cast<std::int64_t>(active.size()));

  // 2. A layout that no longer suits the roster or the format is replaced.
  if (!groupsValidLocked() || !groupsFitMode(groups, playMode)) buildDefaultGroupsLocked(false);

  // 3. Active players by id, and the names left out of this round.
  std::map<std::string, const Player*> activeByID;
  for (const Player& p : active) activeByID.emplace(p.ID, &p);

  std::vector<std::string> excludedNames;
  std::set<std::string> seenLower;
  auto addExcludedName = [&](std::string_view raw) {
    std::string name = vt::text::trim(raw);
    if (name.empty()) return;
    if (!seenLower.insert(vt::text::toLower(name)).second) return;
    excludedNames.push_back(std::move(name));
  };
  for (const Player& p : players) {
    if (p.Excluded) addExcludedName(p.Name);
  }
  for (const std::string& n : extraExcludedNames) addExcludedName(n);

  auto settlePlayer = [&](const Player& p, std::int64_t m) {
    ManualSettlePlayer in;
    if (auto it = rawInputs.find(p.ID); it != rawInputs.end()) in = it->second;
    SettledPlayer sp;
    sp.PlayerID = p.ID;
    sp.PUUID = p.PUUID;
    sp.Name = p.Name;
    sp.GameName = p.GameName;
    sp.ProfileIconID = p.ProfileIconID;
    sp.AvatarColor = p.AvatarColor;
    sp.TeamID = p.TeamID;
    sp.Floor = p.Floor;
    sp.ChampionID = in.ChampionID != 0 ? in.ChampionID : p.ChampionID;
    std::string champ = vt::text::trim(in.ChampionName);
    sp.ChampionName = !champ.empty() ? std::move(champ) : p.ChampionName;
    sp.RawDamage = std::max<std::int64_t>(in.RawDamage, 0);
    sp.PersonalFactor = p.Factor;
    sp.GroupMultiplier = m;
    sp.EffectivePct = saturatingMul(p.Factor, m);
    sp.ScoredDamage = ComputeScoredDamage(sp.RawDamage, p.Factor, m);
    sp.Kills = in.Kills;
    sp.Deaths = in.Deaths;
    sp.Assists = in.Assists;
    if (bannedByPlayer != nullptr) {
      if (auto it = bannedByPlayer->find(p.ID); it != bannedByPlayer->end()) sp.BannedAugments = it->second;
    }
    return sp;
  };

  RoundResult round;
  round.ExcludedNames = std::move(excludedNames);

  // 4. Settle every group of the layout.
  std::map<std::string, SettledPlayer> settledByID;
  for (const Group& g : groups) {
    if (g.PlayerIDs.empty()) continue;
    if (g.OutsideMain) {
      for (const std::string& id : g.PlayerIDs) {
        auto it = activeByID.find(id);
        if (it == activeByID.end()) continue;
        SettledPlayer sp = settlePlayer(*it->second, 1);
        settledByID[id] = sp;
        round.OutsidePlayers.push_back(std::move(sp));
      }
      continue;
    }
    const std::int64_t m = std::max<std::int64_t>(g.Multiplier, 1);
    SettledGroup sg;
    sg.ID = g.ID;
    sg.Label = g.Label;
    sg.Subtitle = g.Subtitle;
    sg.Multiplier = m;
    sg.Accent = g.Accent;
    for (const std::string& id : g.PlayerIDs) {
      auto it = activeByID.find(id);
      if (it == activeByID.end()) continue;
      SettledPlayer sp = settlePlayer(*it->second, m);
      sg.RawDamage = saturatingAdd(sg.RawDamage, sp.RawDamage);
      sg.ScoredDamage = saturatingAdd(sg.ScoredDamage, sp.ScoredDamage);
      settledByID[id] = sp;
      sg.Players.push_back(std::move(sp));
    }
    if (sg.Players.empty()) continue;
    if (playMode == kModeSolo && sg.Players.size() == 1) {
      sg.Label = sg.Players.front().Name;
      sg.Subtitle = "各自为战";
    }
    round.TotalRawDamage = saturatingAdd(round.TotalRawDamage, sg.RawDamage);
    round.TotalScored = saturatingAdd(round.TotalScored, sg.ScoredDamage);
    round.Groups.push_back(std::move(sg));
  }

  // 5. Best first; full ties keep the layout order.
  std::stable_sort(round.Groups.begin(), round.Groups.end(), [](const SettledGroup& a, const SettledGroup& b) {
    if (a.ScoredDamage != b.ScoredDamage) return a.ScoredDamage > b.ScoredDamage;
    return a.RawDamage > b.RawDamage;
  });

  // 6-8. Shares, the bar scale and the bars.
  double largest = 0;
  for (SettledGroup& g : round.Groups) {
    g.RawSharePct = sharePct(g.RawDamage, round.TotalRawDamage);
    g.ScoredSharePct = sharePct(g.ScoredDamage, round.TotalScored);
    largest = std::max({largest, g.RawSharePct, g.ScoredSharePct});
  }
  round.ScaleMaxPct = std::clamp(std::ceil(largest / 5.0) * 5.0, 50.0, 100.0);
  for (SettledGroup& g : round.Groups) {
    g.RawBarPct = barPct(g.RawSharePct, round.ScaleMaxPct);
    g.ScoredBarPct = barPct(g.ScoredSharePct, round.ScaleMaxPct);
  }

  // 9. Everyone tied at the top wins, as long as the top scored anything.
  const std::int64_t top = round.Groups.empty() ? 0 : round.Groups.front().ScoredDamage;
  const std::int64_t lowest = round.Groups.empty() ? 0 : round.Groups.back().ScoredDamage;
  if (top > 0) {
    for (SettledGroup& g : round.Groups) {
      if (g.ScoredDamage != top) continue;
      g.IsWinner = true;
      round.WinnerLabels.push_back(g.Label);
    }
  }

  // 10. Solo ranking: a place is shared only on equal scored and raw damage.
  if (playMode == kModeSolo && !round.Groups.empty()) {
    std::int64_t rank = 1;
    for (std::size_t i = 0; i < round.Groups.size(); ++i) {
      const SettledGroup& g = round.Groups[i];
      if (i > 0) {
        const SettledGroup& prev = round.Groups[i - 1];
        if (g.ScoredDamage != prev.ScoredDamage || g.RawDamage != prev.RawDamage) {
          rank = static_cast<std::int64_t>(i) + 1;
        }
      }
      SettledSoloPlayer s;
      s.Rank = rank;
      s.IsWinner = g.IsWinner;
      s.IsLast = round.Groups.size() > 1 && g.ScoredDamage == lowest && lowest < top;
      s.RawSharePct = g.RawSharePct;
      s.ScoredSharePct = g.ScoredSharePct;
      s.RawBarPct = g.RawBarPct;
      s.ScoredBarPct = g.ScoredBarPct;
      s.GapToFirst = top - g.ScoredDamage;
      s.Player = g.Players.front();
      round.SoloRanking.push_back(std::move(s));
    }
  }

  // 11. Side hooks between two counted players.
  for (const SideHook& h : hooks) {
    if (!h.Active) continue;
    auto ia = activeByID.find(h.PlayerAID);
    auto ib = activeByID.find(h.PlayerBID);
    if (ia == activeByID.end() || ib == activeByID.end()) continue;
    const Player& pa = *ia->second;
    const Player& pb = *ib->second;
    // A player seated in no group still has a line for the hook.
    auto lineOf = [&](const Player& p) {
      auto it = settledByID.find(p.ID);
      return it != settledByID.end() ? it->second : settlePlayer(p, 1);
    };
    const SettledPlayer la = lineOf(pa);
    const SettledPlayer lb = lineOf(pb);

    SettledHook r;
    r.HookID = h.ID;
    r.PlayerAID = pa.ID;
    r.PlayerAName = pa.Name;
    r.PlayerBID = pb.ID;
    r.PlayerBName = pb.Name;
    r.RatioA = clampHookRatio(h.RatioA);
    r.RatioB = clampHookRatio(h.RatioB);
    r.RatioLabel = FormatHookRatio(r.RatioA, r.RatioB);
    r.UsePersonalFactor = h.UsePersonalFactor;
    r.SingleRound = h.SingleRound;
    r.RawA = la.RawDamage;
    r.RawB = lb.RawDamage;
    r.FactorA = pa.Factor;
    r.FactorB = pb.Factor;
    r.ScoreA = ComputeHookScore(r.RawA, pa.Factor, r.RatioA, h.UsePersonalFactor);
    r.ScoreB = ComputeHookScore(r.RawB, pb.Factor, r.RatioB, h.UsePersonalFactor);
    const int cmp = CompareHookScores(r.RawA, pa.Factor, r.RatioA, r.RawB, pb.Factor, r.RatioB, h.UsePersonalFactor);
    if (cmp > 0) {
      r.WinnerID = pa.ID;
      r.WinnerName = pa.Name;
    } else if (cmp < 0) {
      r.WinnerID = pb.ID;
      r.WinnerName = pb.Name;
    } else {
      r.WinnerID = "draw";
      r.WinnerName = "平局";
    }
    r.RuleSummary = BuildHookRuleSummary(pa.Name, pb.Name, r.RatioA, r.RatioB, h.UsePersonalFactor);
    r.Note = h.Note;
    r.FormulaText = formatSettledHookFormula(r);
    round.HookResults.push_back(std::move(r));
  }

  // 12. Keep every input, so the round can be settled again later.
  round.RawInputs = rawInputs;

  // 13. Identity and time.
  round.RoundNumber = static_cast<std::int64_t>(history.size()) + 1;
  round.ID = nextIDLocked(fmt::format("round_{}", round.RoundNumber));
  const TimePoint t = now();
  round.CreatedAt = clockHHMM(t);
  round.PlayedAtMs = unixMillis(t);
  round.SessionDate = gameNightDate(t);
  round.Mode = playMode;
  round.PickedMode = mode;
  round.FormulaSummary = modeFormulaLocked();
  round.GameID = gameID;
  round.QueueName = queueName;
  round.DurationSec = durationSec;
  round.BannedAugments = bannedAugments;
  round.IsRemake = false;

  // 14. Stake lines and the report text.
  applyLedgerLocked(round);
  return round;
}

RoundResult Engine::recordRemakeLocked(const std::string& gameID, const std::string& queueName,
                                       std::int64_t durationSec, const std::string& reason) {
  RoundResult round;
  round.RoundNumber = static_cast<std::int64_t>(history.size()) + 1;
  round.ID = nextIDLocked(fmt::format("round_{}", round.RoundNumber));
  const TimePoint t = now();
  round.Mode = effectiveMode(mode, static_cast<std::int64_t>(activePlayersLocked().size()));
  round.PickedMode = mode;
  round.GameID = gameID;
  round.QueueName = queueName;
  round.DurationSec = durationSec;
  round.RemakeReason = reason;
  round.CreatedAt = clockHHMM(t);
  round.PlayedAtMs = unixMillis(t);
  round.SessionDate = gameNightDate(t);
  round.IsRemake = true;
  round.ReportText = remakeReportText(round.RoundNumber);
  // Priced like every stored round (no lines, the night's unit), so the
  // round reads the same before and after a reload.
  applyLedgerLocked(round);

  history.push_back(round);
  activeRoundID = round.ID;
  sessionDate = round.SessionDate;
  lastRoundAt = round.CreatedAt;
  return round;
}

void Engine::syncSessionTimestampsLocked() {
  if (history.empty()) {
    sessionDate.clear();
    lastRoundAt.clear();
    return;
  }
  // The round played last (greatest positive play time, later one on a tie);
  // without any play time, the last round of the list.
  const RoundResult* ref = &history.back();
  std::int64_t best = ref->PlayedAtMs;
  for (const RoundResult& r : history) {
    if (r.PlayedAtMs > 0 && r.PlayedAtMs >= best) {
      ref = &r;
      best = r.PlayedAtMs;
    }
  }
  lastRoundAt = vt::text::trim(ref->CreatedAt);
  std::string date = vt::text::trim(ref->SessionDate);
  if (!date.empty()) {
    sessionDate = std::move(date);
  } else if (ref->PlayedAtMs > 0) {
    sessionDate = gameNightDate(fromUnixMillis(ref->PlayedAtMs));
  }
}

}  // namespace vt::damage
