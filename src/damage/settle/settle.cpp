// The settlement core: a table (roster, layout, side hooks) plus one game's
// numbers become a finished round. Every road that creates or re-settles a
// round comes through here, so the scoring rules live in exactly one place.
#include "damage/settle/settle.h"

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
#include "damage/engine_core.h"
#include "damage/settle/hooks.h"
#include "damage/night/ledger.h"
#include "damage/night/ledger_amounts.h"
#include "damage/roster/modes.h"
#include "damage/night/night.h"
#include "damage/settle/report.h"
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

// The names shown as left out: the table's excluded players, then the extra
// names, trimmed, each once ignoring case.
std::vector<std::string> excludedNamesOf(const std::vector<Player>& players, const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  std::set<std::string> seenLower;
  auto add = [&](std::string_view raw) {
    std::string name = vt::text::trim(raw);
    if (name.empty()) return;
    if (!seenLower.insert(vt::text::toLower(name)).second) return;
    out.push_back(std::move(name));
  };
  for (const Player& p : players) {
    if (p.Excluded) add(p.Name);
  }
  for (const std::string& n : extra) add(n);
  return out;
}

// One player's line under the group multiplier `m`, from the game's numbers
// (champion falls back to the roster's).
SettledPlayer settlePlayerLine(const Player& p, std::int64_t m, const GameNumbers& game) {
  ManualSettlePlayer in;
  if (auto it = game.rawInputs.find(p.ID); it != game.rawInputs.end()) in = it->second;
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
  if (auto it = game.bannedByPlayer.find(p.ID); it != game.bannedByPlayer.end()) sp.BannedAugments = it->second;
  return sp;
}

using ActiveByID = std::map<std::string, const Player*>;
using LinesByID = std::map<std::string, SettledPlayer>;

// Every group of the layout settled into the round (outside seats as
// outside players), with the round's totals; every line by player id.
LinesByID settleGroups(const std::vector<Group>& layout, const ActiveByID& active, MatchMode playMode,
                       const GameNumbers& game, RoundResult& round) {
  LinesByID lines;
  for (const Group& g : layout) {
    if (g.PlayerIDs.empty()) continue;
    if (g.OutsideMain) {
      for (const std::string& id : g.PlayerIDs) {
        auto it = active.find(id);
        if (it == active.end()) continue;
        SettledPlayer sp = settlePlayerLine(*it->second, 1, game);
        lines[id] = sp;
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
      auto it = active.find(id);
      if (it == active.end()) continue;
      SettledPlayer sp = settlePlayerLine(*it->second, m, game);
      sg.RawDamage = saturatingAdd(sg.RawDamage, sp.RawDamage);
      sg.ScoredDamage = saturatingAdd(sg.ScoredDamage, sp.ScoredDamage);
      lines[id] = sp;
      sg.Players.push_back(std::move(sp));
    }
    if (sg.Players.empty()) continue;
    if (playMode == MatchMode::kSolo && sg.Players.size() == 1) {
      sg.Label = sg.Players.front().Name;
      sg.Subtitle = "各自为战";
    }
    round.TotalRawDamage = saturatingAdd(round.TotalRawDamage, sg.RawDamage);
    round.TotalScored = saturatingAdd(round.TotalScored, sg.ScoredDamage);
    round.Groups.push_back(std::move(sg));
  }
  return lines;
}

// Best first (scored, then raw damage); full ties keep the layout order.
// Then the shares, the bar scale and the bars.
void rankAndScaleGroups(RoundResult& round) {
  std::stable_sort(round.Groups.begin(), round.Groups.end(), [](const SettledGroup& a, const SettledGroup& b) {
    if (a.ScoredDamage != b.ScoredDamage) return a.ScoredDamage > b.ScoredDamage;
    return a.RawDamage > b.RawDamage;
  });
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
}

// Everyone tied at the top wins, as long as the top scored anything.
void markWinners(RoundResult& round) {
  const std::int64_t top = round.Groups.empty() ? 0 : round.Groups.front().ScoredDamage;
  if (top <= 0) return;
  for (SettledGroup& g : round.Groups) {
    if (g.ScoredDamage != top) continue;
    g.IsWinner = true;
    round.WinnerLabels.push_back(g.Label);
  }
}

// Solo ranking of ranked groups: a place is shared only on equal scored and
// raw damage.
void rankSoloPlayers(RoundResult& round) {
  if (round.Groups.empty()) return;
  const std::int64_t top = round.Groups.front().ScoredDamage;
  const std::int64_t lowest = round.Groups.back().ScoredDamage;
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

// The active side hooks between two counted players; a player seated in no
// group still has a line for the hook.
void settleSideHooks(const std::vector<SideHook>& hooks, const ActiveByID& active, const LinesByID& lines,
                     const GameNumbers& game, RoundResult& round) {
  auto sideOf = [&](const Player& p) {
    auto it = lines.find(p.ID);
    const SettledPlayer line = it != lines.end() ? it->second : settlePlayerLine(p, 1, game);
    return HookSide{.ID = p.ID, .Name = p.Name, .Raw = line.RawDamage, .Factor = p.Factor};
  };
  for (const SideHook& h : hooks) {
    if (!h.Active) continue;
    auto ia = active.find(h.PlayerAID);
    auto ib = active.find(h.PlayerBID);
    if (ia == active.end() || ib == active.end()) continue;
    round.HookResults.push_back(settleHook(h.ID, sideOf(*ia->second), sideOf(*ib->second), h.RatioA, h.RatioB,
                                           h.UsePersonalFactor, h.SingleRound, h.Note));
  }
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

RoundResult settleRound(const SettleTable& table, const GameNumbers& game, const LedgerRule& rule,
                        std::int64_t roundNumber, TimePoint at, const NextID& nextID) {
  // Who plays, under which format, in which layout.
  const std::vector<Player> active = countedPlayers(table.players);
  const auto activeCount = static_cast<std::int64_t>(active.size());
  const MatchMode playMode = table.mode.played(activeCount);
  // fittedLayout, under the format the round is played as.
  const std::vector<Group> layout =
      layoutSeatsCounted(table.groups, table.players) && groupsFitMode(table.groups, playMode)
          ? table.groups
          : defaultLayout(table.mode.layoutMode(), table.players, nullptr);
  ActiveByID activeByID;
  for (const Player& p : active) activeByID.emplace(p.ID, &p);

  RoundResult round;
  round.ExcludedNames = excludedNamesOf(table.players, game.extraExcludedNames);
  const LinesByID lines = settleGroups(layout, activeByID, playMode, game, round);
  rankAndScaleGroups(round);
  markWinners(round);
  if (playMode == MatchMode::kSolo) rankSoloPlayers(round);
  settleSideHooks(table.hooks, activeByID, lines, game, round);

  // Every input is kept, so the round can be settled again later.
  round.RawInputs = game.rawInputs;

  round.RoundNumber = roundNumber;
  round.ID = nextID(fmt::format("round_{}", round.RoundNumber));
  round.CreatedAt = clockHHMM(at);
  round.PlayedAtMs = unixMillis(at);
  round.SessionDate = gameNightDate(at);
  round.Mode = table.mode.playedText(activeCount);
  round.PickedMode = table.mode.text();
  round.FormulaSummary = modeFormula(table.mode, table.players);
  round.GameID = game.gameID;
  round.QueueName = game.queueName;
  round.DurationSec = game.durationSec;
  round.BannedAugments = game.bannedAugments;
  round.IsRemake = false;

  priceRound(rule, round);
  return round;
}

RoundResult EngineCore::settleLiveTableLocked(const GameNumbers& game) {
  // The live layout follows the table: one that no longer fits it is
  // replaced for good, as the panel then shows it.
  if (!layoutFits(night.mode, night.players, night.groups)) buildDefaultGroupsLocked(false);
  return settleRound(SettleTable{night.mode, night.players, night.groups, night.hooks}, game, night.ledgerRule,
                     static_cast<std::int64_t>(night.history.size()) + 1, now(), nextIDFnLocked());
}

RoundResult EngineCore::recordRemakeLocked(const std::string& gameID, const std::string& queueName,
                                       std::int64_t durationSec, const std::string& reason) {
  RoundResult round;
  round.RoundNumber = static_cast<std::int64_t>(night.history.size()) + 1;
  round.ID = nextIDLocked(fmt::format("round_{}", round.RoundNumber));
  const TimePoint t = now();
  round.Mode = modeText(effectiveMode(night.mode, static_cast<std::int64_t>(activePlayersLocked().size())));
  round.PickedMode = modeText(night.mode);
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

  night.history.push_back(round);
  night.activeRoundID = round.ID;
  night.sessionDate = round.SessionDate;
  night.lastRoundAt = round.CreatedAt;
  return round;
}

void EngineCore::syncSessionTimestampsLocked() {
  if (night.history.empty()) {
    night.sessionDate.clear();
    night.lastRoundAt.clear();
    return;
  }
  // The round played last (greatest positive play time, later one on a tie);
  // without any play time, the last round of the list.
  const RoundResult* ref = &night.history.back();
  std::int64_t best = ref->PlayedAtMs;
  for (const RoundResult& r : night.history) {
    if (r.PlayedAtMs > 0 && r.PlayedAtMs >= best) {
      ref = &r;
      best = r.PlayedAtMs;
    }
  }
  night.lastRoundAt = vt::text::trim(ref->CreatedAt);
  std::string date = vt::text::trim(ref->SessionDate);
  if (!date.empty()) {
    night.sessionDate = std::move(date);
  } else if (ref->PlayedAtMs > 0) {
    night.sessionDate = gameNightDate(fromUnixMillis(ref->PlayedAtMs));
  }
}

ManualSettlePlayer settleInputOf(const Player& p, const MatchIngestPlayer* rec) {
  ManualSettlePlayer in{.PlayerID = p.ID, .Name = p.Name};
  if (rec != nullptr) {
    in.ChampionID = rec->ChampionID;
    in.ChampionName = rec->ChampionName;
    in.RawDamage = rec->Damage;
    in.Kills = rec->Kills;
    in.Deaths = rec->Deaths;
    in.Assists = rec->Assists;
  }
  return in;
}

ManualSettlePlayer settleInputOf(const SettledPlayer& line) {
  return ManualSettlePlayer{.PlayerID = line.PlayerID,
                            .Name = line.Name,
                            .ChampionID = line.ChampionID,
                            .ChampionName = line.ChampionName,
                            .RawDamage = line.RawDamage,
                            .Kills = line.Kills,
                            .Deaths = line.Deaths,
                            .Assists = line.Assists};
}

}  // namespace vt::damage
