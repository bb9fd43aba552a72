/*
 * Runs the painter over hand-built HUD states and compares the calls it makes with expected
 * rectangles, colours, fonts and texts. The small builders make live and finished-game records on
 * one side and expected draw calls on the other, and paint() joins them by drawing into a canvas
 * that records instead of showing pixels. Many checks depend on call order: the first six calls
 * are the header, with the title at index 3 and the badge at index 4, then comes the section, and
 * the footer is last. Badge rules, number formats and name shortening are tested directly, without
 * a canvas.
 */
#include "hud/painter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hud/geometry.h"
#include "hud/recording_canvas.h"

namespace vt::hud {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in vt::hud and not
// move into the anonymous namespace below. Without it a failed comparison would not print the call
// in this readable form.
void PrintTo(const DrawCall& d, std::ostream* os) {
  // Indexed by the numeric value of Kind, so the names must stay in the order of the enumerators.
  static const char* kinds[] = {"fill", "frame", "text"};
  *os << kinds[static_cast<int>(d.kind)] << " [" << d.rect.left << "," << d.rect.top << "," << d.rect.right << ","
      << d.rect.bottom << "] #" << std::hex << (d.color.r << 16 | d.color.g << 8 | d.color.b) << std::dec;
  // Font and alignment carry meaning only for text; fills and frames are recorded with default
  // values there. The std::dec above matters here, because otherwise the font numbers would print
  // in hex.
  if (d.kind == DrawCall::Kind::Text) {
    *os << " \"" << d.text << "\" font " << static_cast<int>(d.font.role) << "/" << d.font.pixelHeight << "/"
        << d.font.weight << (d.align == Align::Right ? " right" : " left");
  }
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = DrawCall::Kind;
namespace pal = palette;

// Frame size in pixels at 96 dpi, where layout lengths apply unscaled. At 120 dpi the same frame
// is 410 * 1.25 = 512.5 by 322.5, which is where the 513 x 323 of the scaling test comes from.
constexpr int W = 410;
constexpr int H = 258;

// Each call starts with an empty canvas, so indexes into calls() count from the start of this one
// frame.
RecordingCanvas paint(const HUDState& st, int dpi = 96, int w = W, int h = H) {
  RecordingCanvas c;
  paintHUD(c, w, h, dpi, st);
  return c;
}

DrawCall textCall(std::string text, Rect r, Color color, Font font, Align align = Align::Left) {
  return {Kind::Text, r, color, std::move(text), font, align};
}

// Expected calls take their fonts from the painter's own functions, so these values alone cannot
// reveal a wrong size. The idle frame test therefore compares them with literal numbers.
const Font kTitle = titleFont(96);
const Font kBody = bodyFont(96);
const Font kSmall = smallFont(96);

// Every call after the header (background, strip, border, title, badge, close glyph).
std::vector<DrawCall> bodyCalls(const RecordingCanvas& c) {
  // Needs a frame with at least the six header calls; a frame of zero size records none and would
  // put the start past the end. Returning a copy lets callers pass a temporary canvas and loop
  // over the result after that canvas is gone.
  return {c.calls().begin() + 6, c.calls().end()};
}

// Anchored to the bottom edge: with h = 258 the line lies at 232..252. The text is compared
// exactly, so leading and trailing spaces count.
DrawCall footer(std::string text, Color color, int w = W, int h = H) {
  return textCall(std::move(text), {12, h - 26, w - 12, h - 6}, color, kSmall);
}

// Table cells at 96 dpi: header row at 42..60, data row i at 64 + 30i, 28 high.
Rect nameCell(int row) { return row < 0 ? Rect{12, 42, 206, 60} : Rect{12, 64 + 30 * row, 206, 92 + 30 * row}; }
// A negative row selects the header cell. For row 2 the top is 64 + 60 = 124 and the bottom 152,
// leaving a gap of 2 before row 3 starts at 154.
Rect kdaCell(int row) { return row < 0 ? Rect{208, 42, 272, 60} : Rect{208, 64 + 30 * row, 272, 92 + 30 * row}; }
Rect valueCell(int row) { return row < 0 ? Rect{276, 42, 344, 60} : Rect{276, 64 + 30 * row, 344, 92 + 30 * row}; }
// The last column ends at W - 10 = 400, so unlike the other three it depends on the frame width.
Rect lastCell(int row) { return row < 0 ? Rect{348, 42, W - 10, 60} : Rect{348, 64 + 30 * row, W - 10, 92 + 30 * row}; }
// Expected under odd rows only, counting from 0, and ahead of the row's texts, since a fill drawn
// later would cover them.
DrawCall stripe(int row) { return {Kind::Fill, {6, 64 + 30 * row, W - 6, 92 + 30 * row}, pal::kStripe, {}, {}, {}}; }

// A floor of 0 stands for "not given": the label then falls back to the row number, so a second
// player without a floor shows as "2F".
LiveTelemetryPlayer livePlayer(std::string name, std::string champ, std::int64_t floor = 0, std::string team = {}) {
  LiveTelemetryPlayer p;
  p.SummonerName = std::move(name);
  p.ChampionName = std::move(champ);
  p.Floor = floor;
  p.Team10p = std::move(team);
  return p;
}

// The default game time of 754 seconds reads as 12:34 in the badge. The result is const, so tests
// that need other fields copy it into a new record and change that before painting.
std::shared_ptr<const LiveTelemetryPayload> live(std::vector<LiveTelemetryPlayer> players, std::string phase = "InProgress",
                                                 std::int64_t gameTime = 754) {
  auto l = std::make_shared<LiveTelemetryPayload>();
  l->Active = true;
  l->Phase = std::move(phase);
  l->GameTimeSec = gameTime;
  l->Players = std::move(players);
  return l;
}

MatchIngestPlayer gamePlayer(std::string name, std::int64_t damage, std::string team = {}) {
  MatchIngestPlayer p;
  p.SummonerName = std::move(name);
  p.Damage = damage;
  p.Team10p = std::move(team);
  return p;
}

// The outcome matters only where a test passes "remake", which selects the remake notice even with
// an empty player list.
std::shared_ptr<const MatchIngestPayload> game(std::vector<MatchIngestPlayer> players, std::string outcome = "win") {
  auto g = std::make_shared<MatchIngestPayload>();
  g->MatchOutcome = std::move(outcome);
  g->Players = std::move(players);
  return g;
}

// Pins the whole frame of a default state, including the order: background, strip and border come
// before the texts, because later drawing lands on top of earlier drawing.
TEST(HudPainter, IdleFrameCallByCall) {
  const RecordingCanvas c = paint(HUDState{});
  EXPECT_THAT(c.calls(),
              ElementsAre(DrawCall{Kind::Fill, {0, 0, W, H}, pal::kBackground, {}, {}, {}},
                          DrawCall{Kind::Fill, {1, 1, W - 1, 34}, pal::kHeader, {}, {}, {}},
                          DrawCall{Kind::Frame, {0, 0, W, H}, pal::kAccent, {}, {}, {}},
                          textCall("Vantorell HUD", {12, 4, W - 136, 32}, pal::kAccent, kTitle),
                          textCall("待机中", {W - 142, 5, W - 36, 31}, pal::kMuted, kSmall, Align::Right),
                          textCall("×", {W - 30, 4, W - 8, 30}, pal::kMuted, kSmall, Align::Right),
                          textCall("等待进入极地 / 海克斯大乱斗对局...", {14, 72, W - 14, 102}, pal::kText, kBody),
                          textCall("局中实时同步官方 KDA / 装备经济 / 复活 / 五杀", {14, 110, W - 14, 134}, pal::kMuted, kSmall),
                          textCall("局末零延迟精准拉取全员英雄伤害与三禁海克斯", {14, 136, W - 14, 160}, pal::kAccent, kSmall),
                          textCall("提示：请将游戏画面设为「无边框窗口」以便置顶显示", {14, 168, W - 14, 192}, pal::kGreen, kSmall),
                          footer("本地只读接口 · 独立无边框置顶 · 按住空白处拖动", pal::kMuted)));
  // Literal sizes, so that a change in the font functions fails here even though the expected
  // calls above would change along with it.
  EXPECT_EQ(kTitle, (Font{FontRole::Title, 14, 700}));
  EXPECT_EQ(kBody, (Font{FontRole::Body, 13, 400}));
  EXPECT_EQ(kSmall, (Font{FontRole::Small, 11, 400}));
}

// Covers a zero width and a negative height; either one alone must stop the painting before the
// background fill.
TEST(HudPainter, NothingForAnEmptyClientArea) {
  EXPECT_THAT(paint(HUDState{}, 96, 0, H).calls(), IsEmpty());
  EXPECT_THAT(paint(HUDState{}, 96, W, -1).calls(), IsEmpty());
}

// The scale is 120 / 96 = 1.25 and halves round up. The test also fixes where rounding happens: on
// each length separately, not on the finished coordinate.
TEST(HudPainter, ScalesEveryLengthAt120Dpi) {
  HUDState st;
  st.Live = live({livePlayer("a", ""), livePlayer("b", "")});
  const int w = 513, h = 323;
  const RecordingCanvas c = paint(st, 120, w, h);
  EXPECT_EQ(c.calls()[1].rect, (Rect{1, 1, w - 1, 43}));  // s(34) = 42.5 rounds up
  auto a = c.findText("1F a");
  auto b = c.findText("2F b");
  // Both results are dereferenced below, so the test has to stop here if either label is missing.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->rect.top - a->rect.top, 38);  // s(30) = 37.5
  // The row top is the rounded header top plus a rounded offset: 42 * 1.25 = 52.5 gives 53, 22 *
  // 1.25 = 27.5 gives 28, together 81. Scaling 64 in one step would give 80.
  EXPECT_EQ(a->rect, (Rect{15, 53 + 28, 258, 53 + 28 + 35}));
  EXPECT_EQ(a->font, (Font{FontRole::Body, 16, 400}));
  EXPECT_EQ(c.findText("对局 12:34")->rect, (Rect{w - 178, 6, w - 45, 39}));
}

TEST(HudPainter, TitleCarriesTheRoomAndMakesWayForThePausedBadge) {
  HUDState st;
  st.RoomCode = "8XQ2KD";
  EXPECT_EQ(paint(st).calls()[3].text, "Vantorell HUD · 房号 8XQ2KD");
  EXPECT_EQ(paint(st).calls()[3].rect.right, W - 136);

  st.LiveCloudPaused = true;
  EXPECT_EQ(paint(st).calls()[3].rect.right, W - 136);  // paused without a live table changes nothing

  // With a live table the pause takes effect: the badge text is longer, so the title's right edge
  // moves from 274 to 228 and the badge's left edge from 268 to 224.
  st.Live = live({livePlayer("a", "")});
  const RecordingCanvas c = paint(st);
  EXPECT_EQ(c.calls()[3].rect.right, W - 182);
  EXPECT_EQ(c.calls()[4], textCall("单排 · 仅本机 12:34", {W - 186, 5, W - 36, 31}, pal::kAccent, kSmall, Align::Right));
}

// Each row covers different fallbacks of the label, value and status columns, and the full call
// list also fixes the order of cells within a row.
TEST(HudPainter, LiveTableRows) {
  HUDState st;
  // The first player shows his own floor and loses the tag, the second and third get row numbers 2
  // and 3, and the last keeps a name that begins with "#". Two rows may therefore both read "3F".
  std::vector<LiveTelemetryPlayer> ps = {livePlayer("长夜将至#CN1", "伊泽瑞尔", 3), livePlayer("Ezreal", "拉克丝"),
                                         livePlayer("烤红薯", ""), livePlayer("#Tag", "金克丝", 5)};
  ps[0].Kills = 4, ps[0].Deaths = 2, ps[0].Assists = 10, ps[0].ItemGold = 8000, ps[0].DamageDealtToChampions = 12345;
  // The countdown rounds up, so 7.2 seconds shows as 8. The damage of 10000 is the smallest value
  // written in thousands.
  ps[1].IsDead = true, ps[1].RespawnTimerSec = 7.2, ps[1].DamageDealtToChampions = 10000;
  // This player is dead with 3 seconds left, yet the pentakill text wins over the countdown.
  // Without a damage value the cell shows item gold, even under the damage heading.
  ps[2].IsDead = true, ps[2].RespawnTimerSec = 3, ps[2].Pentakills = 1, ps[2].ItemGold = 9999;  // no damage value
  ps[3].DamageDealtToChampions = -1234;
  auto l = std::make_shared<LiveTelemetryPayload>(*live(ps));
  // Switches both the column heading and the source of the values from item gold to damage.
  l->DamageAvailable = true;
  st.Live = l;
  const RecordingCanvas c = paint(st);
  EXPECT_THAT(bodyCalls(c),
              ElementsAre(textCall("楼层 / 玩家(英雄)", nameCell(-1), pal::kMuted, kSmall),
                          textCall("K/D/A", kdaCell(-1), pal::kMuted, kSmall, Align::Right),
                          textCall("实时伤害", valueCell(-1), pal::kAccent, kSmall, Align::Right),
                          textCall("状态", lastCell(-1), pal::kMuted, kSmall, Align::Right),
                          textCall("3F 长夜将至 (伊泽瑞尔)", nameCell(0), pal::kText, kBody),
                          textCall("4/2/10", kdaCell(0), pal::kText, kBody, Align::Right),
                          textCall("12.3k", valueCell(0), pal::kAccent, kBody, Align::Right),
                          textCall("存活", lastCell(0), pal::kGreen, kBody, Align::Right),
                          stripe(1),
                          textCall("2F Ezreal (拉克丝)", nameCell(1), pal::kText, kBody),
                          textCall("0/0/0", kdaCell(1), pal::kText, kBody, Align::Right),
                          textCall("10.0k", valueCell(1), pal::kAccent, kBody, Align::Right),
                          textCall("复活8s", lastCell(1), pal::kRed, kBody, Align::Right),
                          textCall("3F 烤红薯", nameCell(2), pal::kText, kBody),
                          textCall("0/0/0", kdaCell(2), pal::kText, kBody, Align::Right),
                          textCall("9999", valueCell(2), pal::kAccent, kBody, Align::Right),
                          textCall("五杀!", lastCell(2), pal::kAccent, kBody, Align::Right),
                          stripe(3),
                          textCall("5F #Tag (金克丝)", nameCell(3), pal::kText, kBody),
                          textCall("0/0/0", kdaCell(3), pal::kText, kBody, Align::Right),
                          textCall("-1234", valueCell(3), pal::kAccent, kBody, Align::Right),
                          textCall("存活", lastCell(3), pal::kGreen, kBody, Align::Right),
                          footer("本地只读接口 · 独立无边框置顶 · 按住空白处拖动", pal::kMuted)));
}

TEST(HudPainter, LiveTableWithoutDamageShowsItemGold) {
  HUDState st;
  auto p = livePlayer("a", "");
  p.ItemGold = 10500;
  p.DamageDealtToChampions = 99999;  // ignored while damage is not available
  st.Live = live({p});
  const RecordingCanvas c = paint(st);
  // The heading has to change together with the numbers, otherwise gold would be read as damage.
  EXPECT_TRUE(c.findText("装备经济"));
  EXPECT_FALSE(c.findText("实时伤害"));
  EXPECT_TRUE(c.findText("10.5k"));
}

// More than five players switches the table to team labels, cuts it to five rows and replaces the
// footer with a note that gives the full count.
TEST(HudPainter, TenPlayerLiveGameShowsTeamsInRecordOrder) {
  HUDState st;
  std::vector<LiveTelemetryPlayer> ps;
  const char* teams[] = {"blue", "red", "red", "", "blue", "blue", "red", "blue", "red", "red"};
  for (int i = 0; i < 10; ++i) {
    // All players get floor 3, so a label that still used the floor would read "3F" and fail. The
    // mixed teams show that rows are not grouped by team.
    ps.push_back(livePlayer("p" + std::to_string(i), "", 3, teams[i]));
    ps.back().ItemGold = 1000 * (10 - i);
  }
  st.Live = live(ps, "InProgress", 65);
  const RecordingCanvas c = paint(st);
  std::vector<std::string> labels;
  // Picking texts by their cell ties each label to its row; a search by text would only prove that
  // it was drawn somewhere.
  for (int row = 0; row < 5; ++row) {
    for (const DrawCall& d : c.calls()) {
      if (d.kind == Kind::Text && d.rect == nameCell(row)) labels.push_back(d.text);
    }
  }
  // Floors do not count in a ten-player game; a player without a team keeps the row number.
  EXPECT_THAT(labels, ElementsAre("[蓝] p0", "[红] p1", "[红] p2", "4F p3", "[蓝] p4"));
  EXPECT_FALSE(c.findText("[蓝] p5"));
  EXPECT_EQ(c.calls()[4].text, "10人 01:05");
  EXPECT_EQ(c.calls()[4].color, pal::kGreen);
  EXPECT_EQ(c.calls().back(), footer("10人内战进行中 (共 10 人) · 展示前 5 名，完整战绩见主面板", pal::kMuted));
}

TEST(HudPainter, ChampionSelectTable) {
  HUDState st;
  st.Phase = "ChampSelect";
  st.Live = live({livePlayer("长夜将至", "伊泽瑞尔", 1), livePlayer("烤红薯", "", 2)}, "ChampSelect");
  const RecordingCanvas c = paint(st);
  EXPECT_EQ(c.calls()[4].text, "选人 1F-5F");
  // There are no scores yet, so the two middle columns are dropped and the name cell widens from
  // 206 to 290. Row positions and stripes stay as in the live table.
  EXPECT_THAT(bodyCalls(c),
              ElementsAre(textCall("楼层 / 玩家(英雄)", nameCell(-1), pal::kMuted, kSmall),
                          textCall("阶段", {276, 42, W - 10, 60}, pal::kAccent, kSmall, Align::Right),
                          textCall("1F 长夜将至 (伊泽瑞尔)", {12, 64, 290, 92}, pal::kText, kBody),
                          textCall("已锁定楼层", {292, 64, W - 10, 92}, pal::kAccent, kBody, Align::Right),
                          stripe(1),
                          textCall("2F 烤红薯", {12, 94, 290, 122}, pal::kText, kBody),
                          textCall("已锁定楼层", {292, 94, W - 10, 122}, pal::kAccent, kBody, Align::Right),
                          footer("本地只读接口 · 独立无边框置顶 · 按住空白处拖动", pal::kMuted)));
}

// The table and the badge need a game that is not ending, while the footer still reads the active
// live record. That is why the frame looks idle above and shows a live event below.
TEST(HudPainter, EndOfGameHidesTheLiveTableButTheFooterStaysLive) {
  HUDState st;
  st.Phase = "EndOfGame";
  auto l = std::make_shared<LiveTelemetryPayload>(*live({livePlayer("a", "")}));
  // With two events the footer takes the text of the last one, and it also wins over the winner
  // line set below.
  l->RecentEvents = std::vector<LiveTelemetryEvent>{{"Kill", 1, "", "", 0, "甲 击杀了 乙"}, {"Ace", 2, "", "", 0, "团灭"}};
  st.Live = l;
  st.WinnerSummary = "🏆 胜出：甲 · 计分 1";
  const RecordingCanvas c = paint(st);
  EXPECT_FALSE(c.findText("1F a"));
  EXPECT_EQ(c.calls()[4].text, "待机中");
  EXPECT_TRUE(c.findText("等待进入极地 / 海克斯大乱斗对局..."));
  EXPECT_EQ(c.calls().back(), footer("团灭", pal::kAccent));
}

// Both notices replace the tables with three plain lines. Their third lines sit at different
// heights, 152 and 142, so the positions cannot be shared between the two.
TEST(HudPainter, NoticeSections) {
  HUDState reconnect;
  reconnect.Phase = "Reconnect";
  reconnect.LastIngest = game({gamePlayer("a", 1)}, "remake");  // reconnecting wins over the remake
  EXPECT_THAT(bodyCalls(paint(reconnect)),
              ElementsAre(textCall("对局断线重连中，重回战场后将自动恢复实时追踪...", {14, 76, W - 14, 106}, pal::kAccent, kBody),
                          textCall("断线期间不清空好友共享房间横幅，重连成功后继续实时同步。", {14, 114, W - 14, 138}, pal::kText, kSmall),
                          textCall("提示：请将游戏画面设为「无边框窗口」以便置顶显示", {14, 152, W - 14, 176}, pal::kGreen, kSmall),
                          footer("本地只读接口 · 独立无边框置顶 · 按住空白处拖动", pal::kMuted)));
  EXPECT_EQ(paint(reconnect).calls()[4].text, "重连中");

  HUDState remake;
  remake.LastIngest = game({}, "remake");
  // The spaces at both ends are deliberate input: the footer draws the winner line unchanged when
  // it stands alone.
  remake.WinnerSummary = " 本局判定提前重开 · 自动作废（个人系数保留） ";
  EXPECT_THAT(bodyCalls(paint(remake)),
              ElementsAre(textCall("本局已判定提前重开 · 自动作废", {14, 76, W - 14, 106}, pal::kAccent, kBody),
                          textCall("不计入今晚场次与胜场，已通过的个人系数原样保留。", {14, 114, W - 14, 138}, pal::kText, kSmall),
                          textCall("返回大厅开始下一局后将自动恢复实时追踪。", {14, 142, W - 14, 166}, pal::kMuted, kSmall),
                          footer(" 本局判定提前重开 · 自动作废（个人系数保留） ", pal::kAccent)));
  EXPECT_EQ(paint(remake).calls()[4].text, "提前重开 · 作废");
}

// The second row has rank 0 and must show as "#2", its place in the list. Scores are printed in
// full with separators, while raw damage uses the compact form, so 40110 becomes "40.1k".
HUDState soloState() {
  HUDState st;
  st.MatchMode = "solo";
  st.SoloRows = {{1, "长夜将至#CN1", "伊泽瑞尔", 12, 3, 9, 40110, 1234567, true},
                 {0, "烤红薯", "", 7, 6, 20, 9999, -1234, false}};
  return st;
}

// With an alert present the footer is taken, so the winner line moves up, trimmed, to become the
// table's title.
TEST(HudPainter, SoloRanking) {
  HUDState st = soloState();
  st.WinnerSummary = "  🏆 个人第1：长夜将至 · 计分 1234567 ";
  st.BannedAlert = "⚠ 禁选海克斯：烤红薯(利刃华尔兹)";
  const RecordingCanvas c = paint(st);
  EXPECT_EQ(c.calls()[4].text, "各自为战结算");
  EXPECT_THAT(bodyCalls(c),
              ElementsAre(textCall("🏆 个人第1：长夜将至 · 计分 1234567", nameCell(-1), pal::kAccent, kSmall),
                          textCall("K/D/A", kdaCell(-1), pal::kMuted, kSmall, Align::Right),
                          textCall("最终计分", valueCell(-1), pal::kAccent, kSmall, Align::Right),
                          textCall("原始伤害", lastCell(-1), pal::kMuted, kSmall, Align::Right),
                          textCall("#1 长夜将至(伊泽瑞尔)", nameCell(0), pal::kAccent, kBody),
                          textCall("12/3/9", kdaCell(0), pal::kText, kBody, Align::Right),
                          textCall("1,234,567", valueCell(0), pal::kAccent, kBody, Align::Right),
                          textCall("40.1k", lastCell(0), pal::kMuted, kBody, Align::Right),
                          stripe(1),
                          textCall("#2 烤红薯", nameCell(1), pal::kText, kBody),
                          textCall("7/6/20", kdaCell(1), pal::kText, kBody, Align::Right),
                          textCall("-1,234", valueCell(1), pal::kAccent, kBody, Align::Right),
                          textCall("9999", lastCell(1), pal::kMuted, kBody, Align::Right),
                          footer("⚠ 禁选海克斯：烤红薯(利刃华尔兹)", pal::kRed)));

  // Without an alert the winner line goes to the footer and the table keeps its own title.
  st.BannedAlert = " ";
  // An alert made only of spaces counts as none. The footer keeps the spaces around the winner
  // line that the title had removed.
  const RecordingCanvas plain = paint(st);
  EXPECT_EQ(bodyCalls(plain).front().text, "各自为战结算 · 个人排行");
  EXPECT_EQ(plain.calls().back(), footer("  🏆 个人第1：长夜将至 · 计分 1234567 ", pal::kAccent));
}

// Drops one condition at a time. The heading searched for belongs to the solo table and not to the
// last-game table, so its absence shows that the section was not chosen.
TEST(HudPainter, SoloRankingNeedsSoloModeAndRows) {
  HUDState st = soloState();
  st.MatchMode = "2+2+1";
  EXPECT_FALSE(paint(st).findText("原始伤害"));
  st = soloState();
  st.SoloRows.clear();
  EXPECT_FALSE(paint(st).findText("原始伤害"));
}

// Expected order is 乙, 丙, 甲: the two with 900 keep their record order, which calls for a stable
// sort. Rows without a floor are labelled by rank, and the one with floor 2 shows "2F" instead.
TEST(HudPainter, LastGameSortsByDamageKeepingRecordOrderOnTies) {
  HUDState st;
  std::vector<MatchIngestPlayer> ps = {gamePlayer("甲", 500), gamePlayer("乙#1", 900), gamePlayer("丙", 900)};
  ps[0].Floor = 2, ps[0].ChampionName = "提莫", ps[0].Kills = 1, ps[0].DamageTaken = 10000;
  ps[2].DamageTaken = 123;
  // Kept in a variable so that the last check can see whether painting reordered the record
  // itself; the state shares it, so the sort must work on a copy.
  auto g = game(ps);
  st.LastIngest = g;
  const RecordingCanvas c = paint(st);
  EXPECT_EQ(c.calls()[4].text, "局末精准伤害");
  EXPECT_THAT(bodyCalls(c),
              ElementsAre(textCall("最近精准结算 · 伤害排行", nameCell(-1), pal::kAccent, kSmall),
                          textCall("K/D/A", kdaCell(-1), pal::kMuted, kSmall, Align::Right),
                          textCall("精准伤害", valueCell(-1), pal::kAccent, kSmall, Align::Right),
                          textCall("承伤", lastCell(-1), pal::kMuted, kSmall, Align::Right),
                          textCall("#1 乙", nameCell(0), pal::kText, kBody),
                          textCall("0/0/0", kdaCell(0), pal::kText, kBody, Align::Right),
                          textCall("900", valueCell(0), pal::kAccent, kBody, Align::Right),
                          textCall("0", lastCell(0), pal::kMuted, kBody, Align::Right),
                          stripe(1),
                          textCall("#2 丙", nameCell(1), pal::kText, kBody),
                          textCall("0/0/0", kdaCell(1), pal::kText, kBody, Align::Right),
                          textCall("900", valueCell(1), pal::kAccent, kBody, Align::Right),
                          textCall("123", lastCell(1), pal::kMuted, kBody, Align::Right),
                          textCall("2F 甲(提莫)", nameCell(2), pal::kText, kBody),
                          textCall("1/0/0", kdaCell(2), pal::kText, kBody, Align::Right),
                          textCall("500", valueCell(2), pal::kAccent, kBody, Align::Right),
                          textCall("10.0k", lastCell(2), pal::kMuted, kBody, Align::Right),
                          footer("本地只读接口 · 独立无边框置顶 · 按住空白处拖动", pal::kMuted)));
  EXPECT_EQ(g->Players[0].SummonerName, "甲");  // the shared record keeps its order
}

TEST(HudPainter, TenPlayerLastGame) {
  HUDState st;
  std::vector<MatchIngestPlayer> ps;
  for (int i = 0; i < 10; ++i) {
    // Damage rises with the index, so the top five are p9 down to p5. The top player has no team
    // and is labelled by rank, because the floor set below is ignored with ten players.
    ps.push_back(gamePlayer("p" + std::to_string(i), 1000 * (i + 1), i == 9 ? "" : (i % 2 == 0 ? "blue" : "red")));
    ps.back().Floor = 4;
  }
  // Team totals cover all players with a team, not just the five shown, and leave out the 10,000
  // of p9.
  st.LastIngest = game(ps);
  st.WinnerSummary = " 🏆 胜出：蓝队 · 计分 98000 ";
  st.BannedAlert = "⚠ 禁选海克斯：p1(冰寒)";
  const RecordingCanvas c = paint(st);
  EXPECT_EQ(c.calls()[4].text, "10人结算 · TOP5");
  // blue: 1+3+5+7+9 k; red: 2+4+6+8 k; p9 has no team.
  EXPECT_EQ(bodyCalls(c).front(), textCall("蓝 25.0k vs 红 20.0k · TOP5", nameCell(-1), pal::kAccent, kSmall));
  EXPECT_EQ(c.findText("#1 p9")->rect, nameCell(0));
  EXPECT_EQ(c.findText("[蓝] p8")->rect, nameCell(1));
  EXPECT_EQ(c.findText("[红] p5")->rect, nameCell(4));
  EXPECT_FALSE(c.findText("[蓝] p4"));
  // With more than five players the title holds the team totals, so the footer carries both lines,
  // trimmed and joined with " | ", in the alert's red.
  EXPECT_EQ(c.calls().back(), footer("🏆 胜出：蓝队 · 计分 98000 | ⚠ 禁选海克斯：p1(冰寒)", pal::kRed));
}

// The winner line appears in one place only. Here it is the title, so repeating it in the footer
// would waste the single line there.
TEST(HudPainter, FiveOrFewerUseTheWinnerLineAsTitleOnlyWithAnAlert) {
  HUDState st;
  st.LastIngest = game({gamePlayer("a", 1)});
  st.WinnerSummary = "🏆 胜出：a · 计分 1";
  st.BannedAlert = "⚠ 禁选海克斯：a(冰寒)";
  const RecordingCanvas c = paint(st);
  EXPECT_EQ(bodyCalls(c).front().text, "🏆 胜出：a · 计分 1");
  EXPECT_EQ(c.calls().back(), footer("⚠ 禁选海克斯：a(冰寒)", pal::kRed));  // no winner line: at most 5 players
}

TEST(HudPainter, IdleLines) {
  // Each case gives the inputs and the section's lines. The elevation message replaces the status
  // detail, a blank setup title makes the groups ignored, and a title with empty groups leaves
  // just one line below the status.
  struct Case {
    std::string lcuStatus, statusDetail, setupTitle, setupGroups;
    std::vector<std::string> want;
  } cases[] = {
      {"connected", "已连上本机 LOL 客户端 (端口 51234)", "", "",
       {"已连上本机 LOL 客户端 (端口 51234)", "局中实时同步官方 KDA / 装备经济 / 复活 / 五杀", "局末零延迟精准拉取全员英雄伤害与三禁海克斯"}},
      {"elevation_required", "已连上", "今晚 2+2+1", "甲组 / 乙组",
       {"检测到 WeGame 管理员运行，请在主面板点「管理员重启」", "今晚 2+2+1", "甲组 / 乙组"}},
      {"", "", "  ", "甲组", {"等待进入极地 / 海克斯大乱斗对局...", "局中实时同步官方 KDA / 装备经济 / 复活 / 五杀", "局末零延迟精准拉取全员英雄伤害与三禁海克斯"}},
      {"", "", "本局是自定义 · 不是大乱斗", "", {"等待进入极地 / 海克斯大乱斗对局...", "本局是自定义 · 不是大乱斗"}},
  };
  for (const Case& tc : cases) {
    HUDState st;
    st.LCUStatus = tc.lcuStatus;
    st.StatusDetail = tc.statusDetail;
    st.SetupTitle = tc.setupTitle;
    st.SetupGroups = tc.setupGroups;
    std::vector<std::string> got;
    for (const DrawCall& d : bodyCalls(paint(st))) got.push_back(d.text);
    std::vector<std::string> want = tc.want;
    // The hint and the default footer close the frame in each of these cases, so they are added
    // here and not repeated in the table.
    want.push_back("提示：请将游戏画面设为「无边框窗口」以便置顶显示");
    want.push_back("本地只读接口 · 独立无边框置顶 · 按住空白处拖动");
    EXPECT_EQ(got, want) << tc.setupTitle;
  }
  // The loop compares texts only, so position and colour of the two setup lines are checked here.
  // Their colours differ from the default lines they replace, which are muted and accent.
  HUDState setup;
  setup.SetupTitle = "今晚";
  setup.SetupGroups = "甲组";
  const RecordingCanvas c = paint(setup);
  EXPECT_EQ(*c.findText("今晚"), textCall("今晚", {14, 110, W - 14, 134}, pal::kAccent, kSmall));
  EXPECT_EQ(*c.findText("甲组"), textCall("甲组", {14, 136, W - 14, 160}, pal::kText, kSmall));
}

// Fixes the precedence: a live event beats an alert, an alert beats the winner line, and the
// default text appears when nothing else applies.
TEST(HudPainter, Footer) {
  struct Case {
    const char* name;
    HUDState st;
    DrawCall want;
  };
  auto withEvents = std::make_shared<LiveTelemetryPayload>(*live({livePlayer("a", "")}));
  withEvents->RecentEvents = std::vector<LiveTelemetryEvent>{{"Kill", 1, "", "", 0, "甲 击杀了 乙"}};
  auto inactive = std::make_shared<LiveTelemetryPayload>(*live({livePlayer("a", "")}));
  inactive->Active = false;
  // Six is the smallest count that gets the ten-player wording; the note still states the real
  // number of players.
  std::vector<LiveTelemetryPlayer> six(6, livePlayer("x", ""));

  std::vector<Case> cases;
  {
    HUDState st;
    st.Live = withEvents;
    st.BannedAlert = "⚠ 禁选海克斯：x(y)";
    cases.push_back({"live event wins over the alert", st, footer("甲 击杀了 乙", pal::kAccent)});
  }
  {
    HUDState st;
    st.Live = live(six);
    cases.push_back({"six live players", st, footer("10人内战进行中 (共 6 人) · 展示前 5 名，完整战绩见主面板", pal::kMuted)});
  }
  {
    HUDState st;
    st.Live = inactive;
    st.WinnerSummary = "🏆 胜出：a · 计分 1";
    cases.push_back({"inactive live record", st, footer("🏆 胜出：a · 计分 1", pal::kAccent)});
  }
  {
    HUDState st;
    st.WinnerSummary = "🏆 胜出：a · 计分 1";
    st.BannedAlert = "⚠ 禁选海克斯：x(y)";
    cases.push_back({"alert", st, footer("⚠ 禁选海克斯：x(y)", pal::kRed)});
  }
  {
    HUDState st;
    st.WinnerSummary = "   ";
    cases.push_back({"blank winner line", st, footer("本地只读接口 · 独立无边框置顶 · 按住空白处拖动", pal::kMuted)});
  }
  for (const Case& tc : cases) EXPECT_EQ(paint(tc.st).calls().back(), tc.want) << tc.name;
}

TEST(HudPainter, TextsThatCannotBeDrawnAreSkipped) {
  HUDState st;
  // The explicit length of 8 keeps the zero byte and the text after it. Without it the string
  // would end at "bad" and the line would be drawn normally.
  st.StatusDetail = std::string("bad\0text", 8);
  st.SetupTitle = "今晚";  // SetupGroups empty
  const RecordingCanvas c = paint(st);
  for (const DrawCall& d : c.calls()) {
    if (d.kind == Kind::Text) {
      EXPECT_FALSE(d.text.empty());
      EXPECT_EQ(d.text.find('\0'), std::string::npos);
    }
  }
  // Title, badge, close glyph, setup title, hint, footer: the two bad lines are gone.
  EXPECT_EQ(c.texts().size(), 6u);
}

// The numbers in the names give the order in which the rules are tried. Several cases meet more
// than one rule, such as the remake with solo rows, to show that the earlier one wins.
TEST(HudBadge, Rules) {
  // 3599 seconds gives 59:59, the last value before the minutes need to go past 59.
  auto liveOf = [](std::size_t n, std::string phase = "InProgress") {
    return live(std::vector<LiveTelemetryPlayer>(n, livePlayer("x", "")), std::move(phase), 3599);
  };
  struct Case {
    const char* name;
    HUDState st;
    Badge want;
  };
  std::vector<Case> cases;
  // Applies the edit to a fresh state, so no case inherits settings from the one before.
  auto add = [&](const char* name, auto edit, Badge want) {
    HUDState st;
    edit(st);
    cases.push_back({name, st, std::move(want)});
  };
  add("1 offline checkout", [&](HUDState& s) { s.OfflineCheckout = true, s.Live = liveOf(2); }, {"离线清分", BadgeTone::Gold});
  add("2 champ select paused", [&](HUDState& s) { s.Live = liveOf(5, "ChampSelect"), s.LiveCloudPaused = true; },
      {"单排 · 仅本机", BadgeTone::Gold});
  add("3 champ select", [&](HUDState& s) { s.Live = liveOf(5, "ChampSelect"); }, {"选人 1F-5F", BadgeTone::Gold});
  add("4 paused", [&](HUDState& s) { s.Live = liveOf(10), s.LiveCloudPaused = true; }, {"单排 · 仅本机 59:59", BadgeTone::Gold});
  add("5 five players", [&](HUDState& s) { s.Live = liveOf(5); }, {"对局 59:59", BadgeTone::Emerald});
  add("5 no players", [&](HUDState& s) { s.Live = liveOf(0); }, {"对局 59:59", BadgeTone::Emerald});
  add("6 six players", [&](HUDState& s) { s.Live = liveOf(6); }, {"10人 59:59", BadgeTone::Emerald});
  add("7 reconnect", [&](HUDState& s) { s.Phase = "Reconnect", s.LastIngest = game({}, "remake"); }, {"重连中", BadgeTone::Gold});
  add("8 remake", [&](HUDState& s) { s.LastIngest = game({}, "remake"), s.MatchMode = "solo", s.SoloRows = {{}}; },
      {"提前重开 · 作废", BadgeTone::Gold});
  add("9 solo", [&](HUDState& s) { s.MatchMode = "solo", s.SoloRows = {{}}, s.LastIngest = game({gamePlayer("a", 1)}); },
      {"各自为战结算", BadgeTone::Gold});
  // Five players is the upper limit of the normal result badge and six in the next case crosses
  // it. The phase set here shows that a finished game wins over champion select.
  add("10 last game", [&](HUDState& s) { s.LastIngest = game(std::vector<MatchIngestPlayer>(5)), s.Phase = "ChampSelect"; },
      {"局末精准伤害", BadgeTone::Gold});
  add("11 ten-player game", [&](HUDState& s) { s.LastIngest = game(std::vector<MatchIngestPlayer>(6)); },
      {"10人结算 · TOP5", BadgeTone::Gold});
  // A finished game without players does not count as a result, so the phase decides.
  add("12 champ select without live", [&](HUDState& s) { s.Phase = "ChampSelect", s.LastIngest = game({}); },
      {"选人中", BadgeTone::Gold});
  add("13 idle", [&](HUDState& s) { s.MatchMode = "solo"; }, {"待机中", BadgeTone::Muted});
  add("live ending is not shown", [&](HUDState& s) { s.Live = liveOf(5), s.Phase = "PreEndOfGame"; }, {"待机中", BadgeTone::Muted});
  // The live flag comes from isLiveShown, so these cases test that rule too; the ending game turns
  // idle only because it returns false.
  for (const Case& tc : cases) EXPECT_EQ(formatHUDBadge(isLiveShown(tc.st), tc.st), tc.want) << tc.name;
}

TEST(HudBadge, DemoClock) {
  HUDState st;
  auto l = std::make_shared<LiveTelemetryPayload>(*live({livePlayer("x", "")}, "InProgress", 5));
  l->IsDemo = true;
  st.Live = l;
  EXPECT_EQ(formatHUDBadge(true, st).text, "演示 对局 00:05");
  st.LiveCloudPaused = true;
  EXPECT_EQ(formatHUDBadge(true, st).text, "演示 单排 · 仅本机 00:05");
  // The state holds the same record as l, so the change is visible without assigning it again.
  // Minutes keep counting past 59 and may take three digits: 6000 / 60 = 100.
  l->GameTimeSec = 6000;
  EXPECT_EQ(formatHUDBadge(true, st).text, "演示 单排 · 仅本机 100:00");
}

TEST(HudFormats, Numbers) {
  // Values from 10000 round to one decimal and have no larger unit, so 1234567 gives "1234.6k".
  // Negative numbers stay plain at any size. INT64_MIN is included because its positive
  // counterpart does not fit in the type, so grouping cannot simply negate.
  struct Case {
    std::int64_t n;
    const char* compact;
    const char* exact;
  } cases[] = {
      {0, "0", "0"},
      {999, "999", "999"},
      {9999, "9999", "9,999"},
      {10000, "10.0k", "10,000"},
      {12345, "12.3k", "12,345"},
      {1234567, "1234.6k", "1,234,567"},
      {-1234, "-1234", "-1,234"},
      {-123456, "-123456", "-123,456"},
      {INT64_MIN, "-9223372036854775808", "-9,223,372,036,854,775,808"},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(formatCompactNum(tc.n), tc.compact) << tc.n;
    EXPECT_EQ(formatExactNum(tc.n), tc.exact) << tc.n;
  }
}

// The cut is at the first "#", even when more follow. Searching by byte works for Chinese names,
// since no byte of a multi-byte UTF-8 character equals "#".
TEST(HudFormats, ShortName) {
  EXPECT_EQ(shortName("Name#Tag"), "Name");
  EXPECT_EQ(shortName("#Tag"), "#Tag");
  EXPECT_EQ(shortName("长夜#CN1#2"), "长夜");
  EXPECT_EQ(shortName("plain"), "plain");
  EXPECT_EQ(shortName(""), "");
}

}  // namespace
}  // namespace vt::hud
