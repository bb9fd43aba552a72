/*
 * Turns settled results into display text without computing any score: amounts, ranks, shares and
 * winners are printed as the caller stored them. formatRoundReport builds the text line by line,
 * with a solo ranking or a group table in the middle and optional blocks for hooks, ledger,
 * excluded names and augments after it. It prints the FormulaText already held by each hook
 * result, so formatSettledHookFormula has to have filled that field beforehand.
 */
#include "damage/settle/report.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "damage/engine.h"
#include "damage/settle/hooks.h"
#include "damage/night/night_ledger.h"
#include "damage/roster/modes.h"

namespace vt::damage {

namespace {

std::string championTag(const SettledPlayer& p) {
  return p.ChampionName.empty() ? std::string() : "[" + p.ChampionName + "]";
}

}  // namespace

std::string formatIntComma(std::int64_t n) {
  // Through the unsigned magnitude so INT64_MIN has one.
  const std::uint64_t mag = n < 0 ? ~static_cast<std::uint64_t>(n) + 1 : static_cast<std::uint64_t>(n);
  const std::string digits = fmt::format("{}", mag);
  std::string out;
  if (n < 0) out.push_back('-');
  // Number of digits before the first comma, or 0 when the length is a multiple of three: 2 for
  // 12345, 0 for 123456.
  const std::size_t lead = digits.size() % 3;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Adding 3 before subtracting lead keeps the unsigned value from wrapping while i < lead. For
    // 12345, i = 1 gives 2 and no comma, i = 2 gives 3 and a comma. The test i > 0 stops 123456
    // from starting with one.
    if (i > 0 && (i + 3 - lead) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string formatSettledHookFormula(const SettledHook& h) {
  const std::string rA = FormatRatioNum(h.RatioA);
  const std::string rB = FormatRatioNum(h.RatioB);
  auto side = [&](const std::string& name, std::int64_t raw, Factor factor, const std::string& ratio,
                  std::int64_t score) {
    // The factor is printed only where it took part in the score, so the shown product matches the
    // stored result.
    if (h.UsePersonalFactor) {
      return fmt::format("{} {} × {} × {} = {}", name, formatIntComma(raw), FormatFactor(factor), ratio,
                         formatIntComma(score));
    }
    return fmt::format("{} {} × {} = {}", name, formatIntComma(raw), ratio, formatIntComma(score));
  };
  // An empty winner id and "draw" both mean a tie, and WinnerName is then ignored. The scores are
  // not compared here.
  const std::string outcome =
      (h.WinnerID.empty() || h.WinnerID == "draw") ? std::string("平局") : h.WinnerName + " 胜";
  return fmt::format("{} vs {} → {}", side(h.PlayerAName, h.RawA, h.FactorA, rA, h.ScoreA),
                     side(h.PlayerBName, h.RawB, h.FactorB, rB, h.ScoreB), outcome);
}

std::string formatRoundReport(const RoundResult& r) {
  std::string out;
  auto line = [&out](const std::string& s) {
    out += s;
    out += '\n';
  };

  line(fmt::format("【{} · 伤害局第 {} 局 ({})】", r.QueueName, r.RoundNumber, modeDisplayText(r.Mode)));
  if (!r.FormulaSummary.empty()) line(fmt::format("计分口径：{}", r.FormulaSummary));

  // A solo round without a ranking falls through to the group table instead of printing nothing.
  if (isMode(r.Mode, MatchMode::kSolo) && !r.SoloRanking.empty()) {
    if (!r.WinnerLabels.empty()) {
      line(fmt::format("本局第一：{}（各自为战共 {} 人）", vt::text::join(r.WinnerLabels, " / "),
                       r.SoloRanking.size()));
    }
    for (const SettledSoloPlayer& s : r.SoloRanking) {
      // Without a winner the rank is still shown: when nobody scored, rank 1 prints as a plain #1
      // with no trophy.
      const std::string marker = s.IsWinner ? std::string("🏆 #1") : fmt::format("#{}", s.Rank);
      const std::string gap = s.GapToFirst > 0 ? " · 距第1差 " + formatIntComma(s.GapToFirst) : std::string();
      line(fmt::format("{} {}{}：原始 {} × {} = {} ({:.1f}%{})", marker, s.Player.Name, championTag(s.Player),
                       formatIntComma(s.Player.RawDamage), FormatFactor(s.Player.PersonalFactor),
                       formatIntComma(s.Player.ScoredDamage), s.ScoredSharePct, gap));
    }
  } else {
    if (!r.WinnerLabels.empty()) line("本局胜出：" + vt::text::join(r.WinnerLabels, " / "));
    for (std::size_t i = 0; i < r.Groups.size(); ++i) {
      const SettledGroup& g = r.Groups[i];
      // The number is the position in r.Groups, so the caller must have put the groups in the
      // order to be shown.
      const std::string marker = g.IsWinner ? std::string("🏆") : fmt::format("#{}", i + 1);
      const std::string mult = g.Multiplier > 1 ? fmt::format(" (×{}双倍)", g.Multiplier) : std::string();
      line(fmt::format("{} {}{}：计分 {} ({:.1f}%) | 原始 {} ({:.1f}%)", marker, g.Label, mult,
                       formatIntComma(g.ScoredDamage), g.ScoredSharePct, formatIntComma(g.RawDamage),
                       g.RawSharePct));
      for (const SettledPlayer& p : g.Players) {
        std::string l = fmt::format("   - {}{}：原始 {} × {}", p.Name, championTag(p), formatIntComma(p.RawDamage),
                                    FormatFactor(p.PersonalFactor));
        // A multiplier of 1 is left out, as it would not change the product.
        if (p.GroupMultiplier > 1) l += fmt::format(" × {}", p.GroupMultiplier);
        l += " = " + formatIntComma(p.ScoredDamage);
        line(l);
      }
    }
    // Reached for group rounds only; a printed solo ranking has no line for outside players.
    if (!r.OutsidePlayers.empty()) {
      std::vector<std::string> parts;
      for (const SettledPlayer& p : r.OutsidePlayers) {
        parts.push_back(fmt::format("{}{} 原始 {}", p.Name, championTag(p), formatIntComma(p.RawDamage)));
      }
      line("场外把挂位（不计主局）：" + vt::text::join(parts, "、"));
    }
  }

  if (!r.HookResults.empty()) {
    line("【本局独立把挂 / 单挑结算】");
    for (const SettledHook& h : r.HookResults) {
      const std::string note = h.Note.empty() ? std::string() : " · " + h.Note;
      line(fmt::format("· [{}] {} vs {}（{}{}）：{}", h.SingleRound ? "单局单挑" : "把挂", h.PlayerAName,
                       h.PlayerBName, h.RatioLabel, note, h.FormulaText));
    }
  }

  // A note alone opens the block too, so a round without transfers can still say why.
  if (!r.Ledger.empty() || !r.LedgerNote.empty()) {
    line("【本局算分 · 自动累计，散场统一清分】");
    const std::string unit = r.LedgerUnit.empty() ? std::string("分") : r.LedgerUnit;
    for (const LedgerLine& l : r.Ledger) {
      line(fmt::format("· {} → {} {}{}（{}）", l.FromName, l.ToName, FormatLedgerAmount(l.Amount), unit, l.Note));
    }
    if (!r.LedgerNote.empty()) line("· " + r.LedgerNote);
  }

  if (!r.ExcludedNames.empty()) line("已排除路人（未计入本局）：" + vt::text::join(r.ExcludedNames, "、"));

  if (!r.BannedAugments.empty()) {
    std::vector<std::string> parts;
    for (const BannedAugmentHit& b : r.BannedAugments) parts.push_back(fmt::format("{}({})", b.SummonerName, b.CNName));
    line("禁选海克斯提醒：" + vt::text::join(parts, "、"));
  }

  // Removes the line break that the helper puts after the last line.
  return vt::text::trim(out);
}

// The queue name is part of the fixed text, so a remake typed under another queue reads the same.
std::string remakeReportText(std::int64_t roundNumber) {
  return fmt::format("【海克斯大乱斗 · 第 {} 局】重开作废（不计胜场，个人系数保留）", roundNumber);
}

}  // namespace vt::damage
