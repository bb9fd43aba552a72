/*
 * Paints one HUD frame from a state snapshot onto a canvas, and holds the text formatting that
 * goes with it. paintHUD builds a short-lived Frame, which draws background, title and badge, then
 * one body section, then the footer. Body and badge each walk their own list of cases in a similar
 * order of precedence, so a new case usually has to be placed in both. Layout numbers are lengths
 * at 96 dpi passed through scalePx, whereas the window's width and height are already device
 * pixels.
 */
#include "hud/painter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "common/identity.h"
#include "common/text.h"
#include "hud/geometry.h"

namespace vt::hud {

namespace {

constexpr std::string_view kDragHint = "本地只读接口 · 独立无边框置顶 · 按住空白处拖动";
constexpr std::string_view kBorderlessHint = "提示：请将游戏画面设为「无边框窗口」以便置顶显示";
// Serves two purposes: the number of rows a table draws, and the player count above which a match
// is treated as a ten-player one.
constexpr std::size_t kMaxRows = 5;

// Muted leaves the switch and shares the final return, which also covers a value outside the
// enumerators.
Color toneColor(BadgeTone t) {
  switch (t) {
    case BadgeTone::Gold: return palette::kAccent;
    case BadgeTone::Emerald: return palette::kGreen;
    case BadgeTone::Muted: break;
  }
  return palette::kMuted;
}

// A missing player list counts as zero, so callers need no check of their own before asking for
// the size.
std::size_t livePlayerCount(const LiveTelemetryPayload& live) {
  return live.Players ? live.Players->size() : 0;
}

std::string kda(std::int64_t k, std::int64_t d, std::int64_t a) { return fmt::format("{}/{}/{}", k, d, a); }

// An unknown or missing team gives an empty text, which the tables take as a sign to keep their
// floor or rank label.
std::string teamPrefix(std::string_view team) {
  if (team == "blue") return "[蓝] ";
  if (team == "red") return "[红] ";
  return {};
}

// The summary shown as a table title: only when the alert takes the footer,
// so the winner line is shown exactly once.
std::string summaryTitle(const HUDState& st, std::string_view fallback) {
  // The alert is tested with isBlank just as in footer(). If the two tests drifted apart, the
  // winner line could appear twice or not at all.
  std::string_view summary = text::trimView(st.WinnerSummary);
  if (!summary.empty() && !text::isBlank(st.BannedAlert)) return std::string(summary);
  return std::string(fallback);
}

// Draws one frame; holds what every section needs.
class Frame {
 public:
  // The fonts depend only on the dpi, so they are made once here and shared by the sections.
  Frame(Canvas& canvas, int width, int height, int dpi, const HUDState& st)
      : c_(canvas), W_(width), H_(height), dpi_(dpi), st_(st),
        title_(titleFont(dpi)), body_(bodyFont(dpi)), small_(smallFont(dpi)) {}

  void paint() {
    // Fills come first because later drawing covers earlier drawing; the border goes last of the
    // three so that neither fill hides it.
    c_.fill({0, 0, W_, H_}, palette::kBackground);
    c_.fill({1, 1, W_ - 1, s(34)}, palette::kHeader);
    c_.frame({0, 0, W_, H_}, palette::kAccent);

    // Decided once and handed to both badge and body, so the two agree on whether the match is
    // live.
    const bool liveShown = isLiveShown(st_);
    // The paused badge has a longer text: it gets 44 more pixels at 96 dpi, and the title gives up
    // 46.
    const bool paused = st_.LiveCloudPaused && liveShown;

    std::string title = "Vantorell HUD";
    if (!st_.RoomCode.empty()) title += " · 房号 " + st_.RoomCode;
    cell(title, s(12), s(4), W_ - s(paused ? 182 : 136), s(32), palette::kAccent, title_);

    const Badge badge = formatHUDBadge(liveShown, st_);
    cell(badge.text, W_ - s(paused ? 186 : 142), s(5), W_ - s(36), s(31), toneColor(badge.tone), small_,
         Align::Right);
    // The sign lies inside the area onCloseBox tests, which runs from 34 to 4 pixels off the right
    // edge at 96 dpi. Move one and the other must follow.
    cell("×", W_ - s(30), s(4), W_ - s(8), s(30), palette::kMuted, small_, Align::Right);

    body(liveShown);
    footer();
  }

 private:
  int s(int v) const { return scalePx(v, dpi_); }

  // An empty text, or one holding a NUL, draws nothing.
  void cell(std::string_view t, int left, int top, int right, int bottom, Color color, const Font& font,
            Align align = Align::Left) {
    if (t.empty() || t.find('\0') != std::string_view::npos) return;
    c_.text(t, {left, top, right, bottom}, color, font, align);
  }

  // Columns of the tables: name, K/D/A, value, last.
  struct Row {
    int top, bottom;
  };
  // Row values are device pixels, already scaled, and must not go through s() again.
  Row headerRow() const { return {s(42), s(42) + s(18)}; }
  // Each offset is scaled separately and then added, so the distance between rows is the same for
  // all of them at any dpi. At 96 dpi the fifth row spans 42 + 22 + 4 * 30 = 184 to 212, clear of
  // the footer, which starts at 232 in a window 258 high.
  Row dataRow(std::size_t i) const {
    const int top = s(42) + s(22) + static_cast<int>(i) * s(30);
    return {top, top + s(28)};
  }
  // Shades the second and fourth row. Call it before drawing the row's text, or the fill would
  // cover it.
  void stripe(std::size_t i) {
    if (i % 2 == 1) {
      const Row r = dataRow(i);
      c_.fill({s(6), r.top, W_ - s(6), r.bottom}, palette::kStripe);
    }
  }
  void nameCol(std::string_view t, Row r, Color color, const Font& f) { cell(t, s(12), r.top, s(206), r.bottom, color, f); }
  void kdaCol(std::string_view t, Row r, Color color, const Font& f) {
    cell(t, s(208), r.top, s(272), r.bottom, color, f, Align::Right);
  }
  void valueCol(std::string_view t, Row r, Color color, const Font& f) {
    cell(t, s(276), r.top, s(344), r.bottom, color, f, Align::Right);
  }
  // The only table column tied to the right edge; the others sit at fixed offsets from the left,
  // so extra window width goes here.
  void lastCol(std::string_view t, Row r, Color color, const Font& f) {
    cell(t, s(348), r.top, W_ - s(10), r.bottom, color, f, Align::Right);
  }
  // A full-width line of the notice and idle sections.
  void line(std::string_view t, int top, int bottom, Color color, const Font& f) {
    // Unlike the column helpers, this takes top and bottom at 96 dpi and scales them itself.
    cell(t, s(14), s(top), W_ - s(14), s(bottom), color, f);
  }

  // The first matching case wins. A live match without players falls through to the later
  // sections, since there would be no rows to show.
  void body(bool liveShown) {
    if (liveShown && livePlayerCount(*st_.Live) > 0) return liveTable(*st_.Live);
    if (st_.Phase == "Reconnect") {
      line("对局断线重连中，重回战场后将自动恢复实时追踪...", 76, 106, palette::kAccent, body_);
      line("断线期间不清空好友共享房间横幅，重连成功后继续实时同步。", 114, 138, palette::kText, small_);
      line(kBorderlessHint, 152, 176, palette::kGreen, small_);
      return;
    }
    // Tested before the result tables, because a remade game may still carry solo rows or players
    // that would otherwise be shown as a result.
    if (st_.LastIngest && st_.LastIngest->MatchOutcome == "remake") {
      line("本局已判定提前重开 · 自动作废", 76, 106, palette::kAccent, body_);
      line("不计入今晚场次与胜场，已通过的个人系数原样保留。", 114, 138, palette::kText, small_);
      line("返回大厅开始下一局后将自动恢复实时追踪。", 142, 166, palette::kMuted, small_);
      return;
    }
    if (st_.MatchMode == "solo" && !st_.SoloRows.empty()) return soloTable();
    if (st_.LastIngest && !st_.LastIngest->Players.empty()) return lastGameTable(*st_.LastIngest);
    idle();
  }

  // Needs live.Players to be set, as it is dereferenced unchecked; body() makes sure by asking for
  // a count above zero.
  void liveTable(const LiveTelemetryPayload& live) {
    const auto& players = *live.Players;
    const bool champSelect = live.Phase == "ChampSelect";
    const Row h = headerRow();
    nameCol("楼层 / 玩家(英雄)", h, palette::kMuted, small_);
    if (champSelect) {
      cell("阶段", s(276), h.top, W_ - s(10), h.bottom, palette::kAccent, small_, Align::Right);
    } else {
      kdaCol("K/D/A", h, palette::kMuted, small_);
      valueCol(live.DamageAvailable ? "实时伤害" : "装备经济", h, palette::kAccent, small_);
      lastCol("状态", h, palette::kMuted, small_);
    }
    const bool tenPlayers = players.size() > kMaxRows;
    for (std::size_t i = 0; i < std::min(players.size(), kMaxRows); ++i) {
      const LiveTelemetryPlayer& p = players[i];
      // The list position is only the fallback: the first player with Floor 3 reads "3F ", and in
      // a ten-player match a known team replaces the number altogether.
      std::string label = fmt::format("{}F ", i + 1);
      if (tenPlayers) {
        if (std::string t = teamPrefix(p.Team10p); !t.empty()) label = t;
      } else if (p.Floor > 0) {
        label = fmt::format("{}F ", p.Floor);
      }
      label += shortName(p.SummonerName);
      if (!p.ChampionName.empty()) label += " (" + p.ChampionName + ")";

      stripe(i);
      const Row r = dataRow(i);
      if (champSelect) {
        // There is no K/D/A during champion select, so the name may run on to 290 instead of
        // stopping at 206.
        cell(label, s(12), r.top, s(290), r.bottom, palette::kText, body_);
        cell("已锁定楼层", s(292), r.top, W_ - s(10), r.bottom, palette::kAccent, body_, Align::Right);
        continue;
      }
      nameCol(label, r, palette::kText, body_);
      kdaCol(kda(p.Kills, p.Deaths, p.Assists), r, palette::kText, body_);
      // Damage is used only when the payload offers it and this player has a value; the second
      // test also guards the dereference. Otherwise the item gold is shown.
      const std::int64_t value =
          live.DamageAvailable && p.DamageDealtToChampions ? *p.DamageDealtToChampions : p.ItemGold;
      valueCol(formatCompactNum(value), r, palette::kAccent, body_);
      // A pentakill takes precedence over the dead and alive states, so such a player shows no
      // respawn time.
      if (p.Pentakills >= 1) {
        lastCol("五杀!", r, palette::kAccent, body_);
      } else if (p.IsDead) {
        // Rounded up so that a running timer does not read zero: 0.2 shows as 1s and 4.2 as 5s.
        const auto secs = static_cast<std::int64_t>(std::ceil(p.RespawnTimerSec));
        lastCol(fmt::format("复活{}s", secs), r, palette::kRed, body_);
      } else {
        lastCol("存活", r, palette::kGreen, body_);
      }
    }
  }

  void soloTable() {
    const Row h = headerRow();
    nameCol(summaryTitle(st_, "各自为战结算 · 个人排行"), h, palette::kAccent, small_);
    kdaCol("K/D/A", h, palette::kMuted, small_);
    valueCol("最终计分", h, palette::kAccent, small_);
    lastCol("原始伤害", h, palette::kMuted, small_);
    // Rows keep the order they arrive in; nothing is sorted here.
    for (std::size_t i = 0; i < std::min(st_.SoloRows.size(), kMaxRows); ++i) {
      const HUDSoloRow& p = st_.SoloRows[i];
      // A rank of zero or less falls back to the row's position, counted from 1. The cast gives
      // both branches the same type.
      std::string label = fmt::format("#{} ", p.Rank > 0 ? p.Rank : static_cast<std::int64_t>(i + 1));
      label += shortName(p.Name);
      if (!p.ChampionName.empty()) label += "(" + p.ChampionName + ")";
      stripe(i);
      const Row r = dataRow(i);
      nameCol(label, r, p.IsWinner ? palette::kAccent : palette::kText, body_);
      kdaCol(kda(p.Kills, p.Deaths, p.Assists), r, palette::kText, body_);
      valueCol(formatExactNum(p.ScoredDamage), r, palette::kAccent, body_);
      lastCol(formatCompactNum(p.RawDamage), r, palette::kMuted, body_);
    }
  }

  void lastGameTable(const MatchIngestPayload& game) {
    const bool tenPlayers = game.Players.size() > kMaxRows;
    std::string title;
    if (tenPlayers) {
      // The totals cover all players of each team, not just the five shown. Players with another
      // team value are left out of both.
      std::int64_t blue = 0, red = 0;
      for (const MatchIngestPlayer& p : game.Players) {
        if (p.Team10p == "blue") blue += p.Damage;
        if (p.Team10p == "red") red += p.Damage;
      }
      // This title leaves no room for the winner summary, so footer() joins the summary to the
      // alert when there are more than five players.
      title = fmt::format("蓝 {} vs 红 {} · TOP5", formatCompactNum(blue), formatCompactNum(red));
    } else {
      title = summaryTitle(st_, "最近精准结算 · 伤害排行");
    }
    const Row h = headerRow();
    nameCol(title, h, palette::kAccent, small_);
    kdaCol("K/D/A", h, palette::kMuted, small_);
    valueCol("精准伤害", h, palette::kAccent, small_);
    lastCol("承伤", h, palette::kMuted, small_);

    // The shared record is never reordered: sort pointers into it.
    std::vector<const MatchIngestPlayer*> order;
    order.reserve(game.Players.size());
    for (const MatchIngestPlayer& p : game.Players) order.push_back(&p);
    // Highest damage first. Being stable, the sort leaves players with equal damage in the order
    // of the record, so rows do not swap between repaints. The comparison must stay strict, as the
    // algorithm requires.
    std::stable_sort(order.begin(), order.end(),
                     [](const MatchIngestPlayer* a, const MatchIngestPlayer* b) { return a->Damage > b->Damage; });

    for (std::size_t i = 0; i < std::min(order.size(), kMaxRows); ++i) {
      const MatchIngestPlayer& p = *order[i];
      // The rank shows only when there is neither a team prefix, in a ten-player match, nor a
      // floor number, in a smaller one.
      std::string label = fmt::format("#{} ", i + 1);
      if (tenPlayers) {
        if (std::string t = teamPrefix(p.Team10p); !t.empty()) label = t;
      } else if (p.Floor > 0) {
        label = fmt::format("{}F ", p.Floor);
      }
      label += shortName(p.SummonerName);
      if (!p.ChampionName.empty()) label += "(" + p.ChampionName + ")";
      stripe(i);
      const Row r = dataRow(i);
      nameCol(label, r, palette::kText, body_);
      kdaCol(kda(p.Kills, p.Deaths, p.Assists), r, palette::kText, body_);
      valueCol(formatExactNum(p.Damage), r, palette::kAccent, body_);
      lastCol(formatCompactNum(p.DamageTaken), r, palette::kMuted, body_);
    }
  }

  void idle() {
    // A view is enough: it refers to the state or to a literal, and both outlive the draw call.
    std::string_view status = st_.StatusDetail;
    // The elevation notice replaces even a status text that is present.
    if (st_.LCUStatus == "elevation_required") {
      status = "检测到 WeGame 管理员运行，请在主面板点「管理员重启」";
    } else if (status.empty()) {
      status = "等待进入极地 / 海克斯大乱斗对局...";
    }
    line(status, 72, 102, palette::kText, body_);
    // The title alone decides for both lines: with a blank title, SetupGroups is not shown.
    if (!text::isBlank(st_.SetupTitle)) {
      line(st_.SetupTitle, 110, 134, palette::kAccent, small_);
      line(st_.SetupGroups, 136, 160, palette::kText, small_);
    } else {
      line("局中实时同步官方 KDA / 装备经济 / 复活 / 五杀", 110, 134, palette::kMuted, small_);
      line("局末零延迟精准拉取全员英雄伤害与三禁海克斯", 136, 160, palette::kAccent, small_);
    }
    line(kBorderlessHint, 168, 192, palette::kGreen, small_);
  }

  // Draws exactly one line, or none if its text is empty. It is placed up from the bottom edge,
  // while the tables hang from the top.
  void footer() {
    auto put = [&](std::string_view t, Color color) {
      cell(t, s(12), H_ - s(26), W_ - s(12), H_ - s(6), color, small_);
    };
    if (st_.Live && st_.Live->Active) {
      const LiveTelemetryPayload& live = *st_.Live;
      // Only the last entry of the list is shown, and it takes precedence over the player count
      // and the hint.
      if (live.RecentEvents && !live.RecentEvents->empty()) return put(live.RecentEvents->back().Summary, palette::kAccent);
      const std::size_t n = livePlayerCount(live);
      if (n > kMaxRows) return put(fmt::format("10人内战进行中 (共 {} 人) · 展示前 5 名，完整战绩见主面板", n), palette::kMuted);
      return put(kDragHint, palette::kMuted);
    }
    const std::string_view summary = text::trimView(st_.WinnerSummary);
    if (!text::isBlank(st_.BannedAlert)) {
      // With five players or fewer the summary goes into the table title instead, so only the
      // alert is put here.
      if (st_.LastIngest && st_.LastIngest->Players.size() > kMaxRows && !summary.empty()) {
        return put(std::string(summary) + " | " + st_.BannedAlert, palette::kRed);
      }
      return put(st_.BannedAlert, palette::kRed);
    }
    if (!summary.empty()) return put(st_.WinnerSummary, palette::kAccent);
    put(kDragHint, palette::kMuted);
  }

  // The canvas and the state are held by reference, so a Frame must not outlive the paintHUD call
  // that made it.
  Canvas& c_;
  const int W_, H_, dpi_;
  const HUDState& st_;
  const Font title_, body_, small_;
};

// Minutes are not split into hours: 3725 seconds reads 62:05.
std::string clock(const LiveTelemetryPayload& live) {
  return fmt::format("{:02}:{:02}", live.GameTimeSec / 60, live.GameTimeSec % 60);
}

}  // namespace

// The sizes are rounded by scalePx: at 144 dpi the three fonts get 21, 20 and 17.
Font titleFont(int dpi) { return {FontRole::Title, scalePx(14, dpi), 700}; }
Font bodyFont(int dpi) { return {FontRole::Body, scalePx(13, dpi), 400}; }
Font smallFont(int dpi) { return {FontRole::Small, scalePx(11, dpi), 400}; }

// A payload may still be marked active once the game is over. Excluding the three closing phases
// lets the result sections take its place. The null test must stay first.
bool isLiveShown(const HUDState& st) {
  return st.Live && st.Live->Active && st.Phase != "WaitingForStats" && st.Phase != "PreEndOfGame" &&
         st.Phase != "EndOfGame";
}

// Pass liveShown as returned by isLiveShown for the same state: when it is true, st.Live is
// dereferenced without a check. An offline checkout outranks everything, a live match included.
Badge formatHUDBadge(bool liveShown, const HUDState& st) {
  if (st.OfflineCheckout) return {"离线清分", BadgeTone::Gold};
  if (liveShown) {
    const LiveTelemetryPayload& live = *st.Live;
    if (live.Phase == "ChampSelect") {
      return st.LiveCloudPaused ? Badge{"单排 · 仅本机", BadgeTone::Gold} : Badge{"选人 1F-5F", BadgeTone::Gold};
    }
    const std::string demo = live.IsDemo ? "演示 " : "";
    // Tested before the player count, so a paused match shows the same badge whatever its size.
    if (st.LiveCloudPaused) return {demo + "单排 · 仅本机 " + clock(live), BadgeTone::Gold};
    // The same split as kMaxRows, written as a number: five or fewer here, six or more below.
    // Change both together.
    if (livePlayerCount(live) < 6) return {demo + "对局 " + clock(live), BadgeTone::Emerald};
    return {demo + "10人 " + clock(live), BadgeTone::Emerald};
  }
  if (st.Phase == "Reconnect") return {"重连中", BadgeTone::Gold};
  if (st.LastIngest && st.LastIngest->MatchOutcome == "remake") return {"提前重开 · 作废", BadgeTone::Gold};
  if (st.MatchMode == "solo" && !st.SoloRows.empty()) return {"各自为战结算", BadgeTone::Gold};
  if (st.LastIngest && !st.LastIngest->Players.empty()) {
    return st.LastIngest->Players.size() <= kMaxRows ? Badge{"局末精准伤害", BadgeTone::Gold}
                                                     : Badge{"10人结算 · TOP5", BadgeTone::Gold};
  }
  if (st.Phase == "ChampSelect") return {"选人中", BadgeTone::Gold};
  return {"待机中", BadgeTone::Muted};
}

// 9999 stays as it is, 10000 becomes 10.0k and 12345 becomes 12.3k. Negative numbers are below the
// limit and are written out in full.
std::string formatCompactNum(std::int64_t n) {
  if (n < 10000) return fmt::format("{}", n);
  return fmt::format("{:.1f}k", static_cast<double>(n) / 1000.0);
}

std::string formatExactNum(std::int64_t n) {
  // The magnitude is formed in unsigned arithmetic, because negating the smallest 64-bit value
  // would overflow as a signed number.
  const std::uint64_t mag = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const std::string digits = fmt::format("{}", mag);
  std::string out = n < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three: 1234567 has six left at
    // index 1 and three at index 4, giving 1,234,567. The test on i keeps 123 from starting with a
    // comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string shortName(std::string_view name) { return NameBeforeTag(name); }

void paintHUD(Canvas& canvas, int width, int height, int dpi, const HUDState& st) {
  // A window without area draws nothing, and the canvas is not touched.
  if (width <= 0 || height <= 0) return;
  Frame(canvas, width, height, dpi, st).paint();
}

}  // namespace vt::hud
