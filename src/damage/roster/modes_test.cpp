/*
 * Checks how a mode text and a roster become groups: reading the text, falling back to solo,
 * seating and labelling players, then judging whether a layout counts everybody and suits its
 * mode. Most cases run through ModesTest, where setTable() stores the mode and players, build()
 * lays out groups_ for them, and layoutOf() and subtitlesOf() flatten the result into strings that
 * a case table can hold. setTable() leaves the old groups in place, so build() has to follow it
 * before groups are read. The last test opens an Engine on a stored night instead and reads its
 * snapshots.
 */
#include "damage/roster/modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "damage/engine.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

// Players p1..pn named N1..Nn. Floors: "none", "up" (p_i on floor i),
// "down" (p_i on floor n+1-i) or "clash" (all distinct but p1 and p2 share 1).
std::vector<Player> roster(int n, const std::string& floors = "none") {
  std::vector<Player> out;
  for (int i = 1; i <= n; ++i) {
    Player p;
    p.ID = fmt::format("p{}", i);
    p.Name = fmt::format("N{}", i);
    if (floors == "up") p.Floor = i;
    if (floors == "down") p.Floor = n + 1 - i;
    // For n = 5 the clash floors are 1, 1, 2, 3, 4. Nobody is left on floor 0, so the shared floor
    // is the one thing wrong with the set.
    if (floors == "clash") p.Floor = i == 1 ? 1 : i - 1;
    out.push_back(p);
  }
  return out;
}

// "A:p1,p2|B:p3|C:p4,p5"
std::string layoutOf(const std::vector<Group>& groups) {
  std::string out;
  for (const Group& g : groups) {
    if (!out.empty()) out += '|';
    // The ID and colon are written even for a group without players, so an empty team reads "RED:"
    // and can be told from a team that is not there.
    out += g.ID + ':';
    for (std::size_t i = 0; i < g.PlayerIDs.size(); ++i) out += (i > 0 ? "," : "") + g.PlayerIDs[i];
  }
  return out;
}

// The separator goes by index, not by whether text has been written, so an empty subtitle still
// keeps its place between the bars.
std::string subtitlesOf(const std::vector<Group>& groups) {
  std::string out;
  for (std::size_t i = 0; i < groups.size(); ++i) out += (i > 0 ? "|" : "") + groups[i].Subtitle;
  return out;
}

// The layout steps on a table of their own: mode, roster and the groups
// laid out for them.
class ModesTest : public ::testing::Test {
 protected:
  // The mode arrives as text and goes through formatOf(), so the case tables can be written with
  // the same strings a round stores.
  void setTable(std::string_view m, std::vector<Player> ps) {
    mode_ = formatOf(m);
    players_ = std::move(ps);
  }
  // A null generator asks for the plain layout, in floor or roster order; passing rng_ asks for a
  // draw. Successive draws carry on from the generator's current state, so they differ without
  // reseeding.
  void build(bool shuffle = false) { groups_ = defaultLayout(mode_, players_, shuffle ? &rng_ : nullptr); }
  std::string formula() const { return modeFormula(mode_, players_); }
  bool valid() const { return layoutSeatsCounted(groups_, players_); }
  void seed(std::uint64_t s) { rng_.seed(s); }

  MatchMode mode_ = MatchMode::k221;
  std::vector<Player> players_;
  std::vector<Group> groups_;
  // A default-constructed mt19937_64 starts from a fixed seed, so a test that shuffles without
  // calling seed() still repeats exactly from run to run.
  std::mt19937_64 rng_;
};

// A stored round's mode: the four formats exactly as written; any other text
// is kept as it stands and played as "2+2+1", never falling back to solo.
TEST(RoundMode, KnowsOnlyTheFourFormatsAsWrittenAndKeepsAnyOtherText) {
  for (const char* m : {"2+2+1", "2+2", "solo", "custom10"}) {
    const RoundMode r = RoundMode::fromText(m);
    ASSERT_TRUE(r.known()) << m;
    EXPECT_EQ(modeText(*r.known()), m);
    EXPECT_EQ(r.text(), m);
  }
  // Four players are one short of the five "2+2+1" needs, and three are one short of the four
  // "2+2" needs, so a known format does give way to solo.
  EXPECT_EQ(RoundMode::fromText("2+2+1").playedText(4), "solo");
  EXPECT_EQ(RoundMode::fromText("2+2").played(3), MatchMode::kSolo);
  // Near misses on purpose: a space at either end, another case, a shortened format and the
  // Chinese title that solo is displayed under. None is trimmed, folded or translated into a known
  // format.
  for (const char* m : {"", "2+2 ", " solo", "SOLO", "2+1", "custom", "各自为战", "other"}) {
    const RoundMode r = RoundMode::fromText(m);
    EXPECT_FALSE(r.known()) << m;
    EXPECT_EQ(r.text(), m);
    // One active player would turn a real "2+2+1" into solo. Unknown text skips that step, so
    // playedText() returns it untouched and played() stays at k221.
    EXPECT_EQ(r.playedText(1), m);
    EXPECT_EQ(r.played(1), MatchMode::k221) << m;
    EXPECT_EQ(r.layoutMode(), MatchMode::k221) << m;
  }
}

TEST(EffectiveMode, FallsBackToSoloOnlyBelowTheTeamSizes) {
  struct Case {
    const char* mode;
    std::int64_t active;
    const char* want;
  };
  // The counts sit on both sides of each limit: 4 and 5 for "2+2+1", 3 and 4 for "2+2". custom10
  // has no minimum and stays itself even with nobody active.
  const Case cases[] = {
      {"2+2+1", 0, "solo"},      {"2+2+1", 4, "solo"}, {"2+2+1", 5, "2+2+1"},         {"2+2+1", 10, "2+2+1"},
      {"2+2", 3, "solo"},        {"2+2", 4, "2+2"},    {"2+2", 9, "2+2"},             {"solo", 10, "solo"},
      {"custom10", 1, "custom10"}, {"custom10", 0, "custom10"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(modeText(effectiveMode(formatOf(c.mode), c.active)), c.want) << c.mode << " " << c.active;
  }

  // The displayed title may differ from the stored text, so "212" must not be fed back in as a
  // mode. A text without a title of its own, such as "3v3", is shown as it stands.
  EXPECT_EQ(modeDisplayText("2+2+1"), "212");
  EXPECT_EQ(modeDisplayText("2+2"), "2+2");
  EXPECT_EQ(modeDisplayText("solo"), "各自为战");
  EXPECT_EQ(modeDisplayText("custom10"), "十人自定义");
  EXPECT_EQ(modeDisplayText("3v3"), "3v3");
}

TEST_F(ModesTest, DefaultLayoutForEveryModeAndRosterSize) {
  struct Case {
    const char* mode;
    int n;
    const char* floors;
    const char* layout;
    const char* subtitles;
  };
  // Seats are dealt from the ordered roster, so "down" shows floor order at work. With six players
  // p6 to p1 stand on floors 1 to 6: p6 and p5 go to A, p4 to B, p3 and p2 to C, and the sixth,
  // p1, back to A. Floor titles appear just for five players on complete floors in "2+2+1"; six
  // players, or "2+2" on the same floors, get head counts. A clash puts the roster order back.
  const Case cases[] = {
      // 2+2+1: solo below five, then A 2 / B 1 / C 2 and alternately A, C.
      {"2+2+1", 0, "none", "", ""},
      {"2+2+1", 1, "none", "P1:p1", "个人排行"},
      {"2+2+1", 4, "none", "P1:p1|P2:p2|P3:p3|P4:p4", "个人排行|个人排行|个人排行|个人排行"},
      {"2+2+1", 4, "down", "P1:p4|P2:p3|P3:p2|P4:p1", "个人排行|个人排行|个人排行|个人排行"},
      {"2+2+1", 5, "none", "A:p1,p2|B:p3|C:p4,p5", "2 人小队|单人双倍|2 人小队"},
      {"2+2+1", 5, "down", "A:p5,p4|B:p3|C:p2,p1", "1-2楼|3楼 · 单人双倍|4-5楼"},
      {"2+2+1", 5, "clash", "A:p1,p2|B:p3|C:p4,p5", "2 人小队|单人双倍|2 人小队"},
      {"2+2+1", 6, "none", "A:p1,p2,p6|B:p3|C:p4,p5", "3 人小队|单人双倍|2 人小队"},
      {"2+2+1", 6, "down", "A:p6,p5,p1|B:p4|C:p3,p2", "3 人小队|单人双倍|2 人小队"},
      {"2+2+1", 7, "none", "A:p1,p2,p6|B:p3|C:p4,p5,p7", "3 人小队|单人双倍|3 人小队"},
      {"2+2+1", 8, "none", "A:p1,p2,p6,p8|B:p3|C:p4,p5,p7", "4 人小队|单人双倍|3 人小队"},
      {"2+2+1", 9, "none", "A:p1,p2,p6,p8|B:p3|C:p4,p5,p7,p9", "4 人小队|单人双倍|4 人小队"},
      {"2+2+1", 10, "none", "A:p1,p2,p6,p8,p10|B:p3|C:p4,p5,p7,p9", "5 人小队|单人双倍|4 人小队"},
      // 2+2: solo below four, fifth on in the outside seat.
      {"2+2", 3, "none", "P1:p1|P2:p2|P3:p3", "个人排行|个人排行|个人排行"},
      {"2+2", 4, "none", "A:p1,p2|B:p3,p4", "2 人小队|2 人小队"},
      {"2+2", 4, "down", "A:p4,p3|B:p2,p1", "2 人小队|2 人小队"},
      {"2+2", 5, "none", "A:p1,p2|B:p3,p4|OUT:p5", "2 人小队|2 人小队|不计 2+2 主局 · 可独立把挂"},
      {"2+2", 6, "up", "A:p1,p2|B:p3,p4|OUT:p5,p6", "2 人小队|2 人小队|不计 2+2 主局 · 可独立把挂"},
      {"2+2", 10, "none", "A:p1,p2|B:p3,p4|OUT:p5,p6,p7,p8,p9,p10",
       "2 人小队|2 人小队|不计 2+2 主局 · 可独立把挂"},
      // solo: one group per player, by floor when the floors are complete.
      {"solo", 2, "none", "P1:p1|P2:p2", "个人排行|个人排行"},
      {"solo", 3, "down", "P1:p3|P2:p2|P3:p1", "个人排行|个人排行|个人排行"},
      {"solo", 3, "clash", "P1:p1|P2:p2|P3:p3", "个人排行|个人排行|个人排行"},
      // custom10 without sides: blue takes the first half, rounded up.
      {"custom10", 0, "none", "BLUE:|RED:", "0 人阵营|0 人阵营"},
      {"custom10", 1, "none", "BLUE:p1|RED:", "1 人阵营|0 人阵营"},
      {"custom10", 5, "none", "BLUE:p1,p2,p3|RED:p4,p5", "3 人阵营|2 人阵营"},
      {"custom10", 4, "down", "BLUE:p4,p3|RED:p2,p1", "2 人阵营|2 人阵营"},
      {"custom10", 10, "none", "BLUE:p1,p2,p3,p4,p5|RED:p6,p7,p8,p9,p10", "5 人阵营|5 人阵营"},
  };
  for (const Case& c : cases) {
    setTable(c.mode, roster(c.n, c.floors));
    build();
    // The whole table runs in one test, so each expectation carries the mode, size and floors to
    // show which row failed.
    const std::string name = fmt::format("{} n={} floors={}", c.mode, c.n, c.floors);
    EXPECT_EQ(layoutOf(groups_), c.layout) << name;
    EXPECT_EQ(subtitlesOf(groups_), c.subtitles) << name;
    // Two empty teams for nobody is the one default layout that is not valid.
    if (c.n == 0 && std::string(c.mode) == kModeCustom10) continue;
    // The "2+2+1" row with no players does get here: it yields no groups at all, which counts as a
    // valid layout for nobody.
    EXPECT_TRUE(valid()) << name;
  }
}

TEST_F(ModesTest, GroupRecordsCarryTheirFixedTexts) {
  setTable(kMode221, roster(5));
  build();
  // The size is asserted, not just expected, because the lines below index into groups_ and must
  // not run on a shorter vector.
  ASSERT_EQ(groups_.size(), 3u);
  // These references point into groups_, which the next build() replaces. They may be read only up
  // to that call, so the later checks index groups_ afresh.
  const Group& a = groups_[0];
  const Group& b = groups_[1];
  EXPECT_EQ(a.Label, "A 组");
  EXPECT_EQ(a.Multiplier, 1);
  EXPECT_FALSE(a.Accent);
  EXPECT_EQ(b.Label, "B 组");
  EXPECT_EQ(b.Multiplier, 2);
  EXPECT_TRUE(b.Accent);
  EXPECT_EQ(groups_[2].Label, "C 组");

  setTable(kMode22, roster(5));
  build();
  ASSERT_EQ(groups_.size(), 3u);
  // Compares the whole record with the one outsideSeatGroup() makes, so the default layout and
  // that helper have to agree on more than the label.
  EXPECT_EQ(groups_[2], outsideSeatGroup({"p5"}));
  EXPECT_EQ(groups_[2].Label, "场外把挂位");
  EXPECT_TRUE(groups_[2].OutsideMain);
  EXPECT_FALSE(groups_[0].OutsideMain);

  setTable(kModeCustom10, roster(2));
  build();
  EXPECT_EQ(groups_[0].Label, "蓝队");
  EXPECT_FALSE(groups_[0].Accent);
  EXPECT_EQ(groups_[1].Label, "红队");
  EXPECT_TRUE(groups_[1].Accent);
}

TEST_F(ModesTest, SoloGroupsAreLabelledByNameOrPosition) {
  // Counting down puts p3 on floor 1 and p1 on floor 3, so the groups come out as p3, p2, p1 and
  // the labels must follow that order, not the roster's.
  std::vector<Player> ps = roster(3, "down");
  ps[1].Name = "";  // p2, second by floor
  setTable(kModeSolo, ps);
  build();
  ASSERT_EQ(groups_.size(), 3u);
  EXPECT_EQ(groups_[0].Label, "N3");
  // A player without a name is labelled by number; an empty label would leave the group unnamed on
  // the table.
  EXPECT_EQ(groups_[1].Label, "2号玩家");
  EXPECT_EQ(groups_[2].Label, "N1");
  for (const Group& g : groups_) EXPECT_EQ(g.Multiplier, 1);
}

TEST_F(ModesTest, OutsidersTakeNoSeat) {
  std::vector<Player> ps = roster(6);
  // With p3 out, five of the six still count, just enough for "2+2+1". The rest close up instead
  // of leaving a gap: p4 moves into B's single seat, and p5 and p6 form C.
  ps[2].Excluded = true;
  setTable(kMode221, ps);
  build();
  EXPECT_EQ(layoutOf(groups_), "A:p1,p2|B:p4|C:p5,p6");
}

TEST_F(ModesTest, Custom10SeatsBySideThenFillsTheSmallerTeam) {
  std::vector<Player> ps = roster(7);
  // TeamID 200 is red and 100 is blue. Those sides are seated first, giving blue three (p2, p4,
  // p6) and red one (p1) before anybody else is placed. Seated in plain roster order, p3 would
  // have met a tie at one each and gone to blue.
  ps[0].TeamID = 200;
  ps[1].TeamID = 100;
  ps[3].TeamID = 100;
  ps[5].TeamID = 100;
  // p3, p5 and p7 have no side: red, red, then blue once red has caught up.
  setTable(kModeCustom10, ps);
  build();
  EXPECT_EQ(layoutOf(groups_), "BLUE:p2,p4,p6,p7|RED:p1,p3,p5");
  EXPECT_EQ(subtitlesOf(groups_), "4 人阵营|3 人阵营");

  // A draw ignores the sides and halves the shuffled order.
  seed(7);
  // Who lands where depends on the draw, so the checks below look at the sizes and at validity.
  // Seven players split 4 and 3, with blue taking the odd one.
  build(true);
  ASSERT_EQ(groups_.size(), 2u);
  EXPECT_EQ(groups_[0].PlayerIDs.size(), 4u);
  EXPECT_EQ(groups_[1].PlayerIDs.size(), 3u);
  EXPECT_TRUE(valid());
}

TEST_F(ModesTest, ShuffleDrawsEveryOrderEvenly) {
  setTable(kMode221, roster(5, "up"));
  // Keyed by the layout text, which keeps the order inside each group. Two draws with the same
  // teams in another order therefore count as different, giving 5! = 120 possible keys.
  std::map<std::string, int> seen;
  constexpr int kDraws = 24000;
  // Seeded once, before the loop. Seeding inside it would repeat a single layout 24000 times.
  seed(12345);
  for (int i = 0; i < kDraws; ++i) {
    build(true);
    // A drawn layout never wears the floor titles, even on complete floors.
    ASSERT_EQ(subtitlesOf(groups_), "2 人小队|单人双倍|2 人小队");
    seen[layoutOf(groups_)]++;
  }
  // The loop below visits just the layouts that turned up, so an order that is never drawn can be
  // noticed only by this count.
  ASSERT_EQ(seen.size(), 120u);  // every order of five players
  for (const auto& [layout, count] : seen) {
    // 24000 draws over 120 orders average 200 each, with a standard deviation of about 14. The
    // limits lie more than five deviations away on either side, wide enough for chance but not for
    // a lopsided shuffle.
    EXPECT_GT(count, 120) << layout;  // expected 200 each
    EXPECT_LT(count, 290) << layout;
  }
}

TEST_F(ModesTest, ShuffleKeepsFloorOrderWhereThereIsNothingToDraw) {
  // A generator is passed here too, but solo has no teams to draw, so the groups stay in floor
  // order.
  setTable(kModeSolo, roster(3, "down"));
  build(true);
  EXPECT_EQ(layoutOf(groups_), "P1:p3|P2:p2|P3:p1");
  // One player is below the five that "2+2+1" needs, so this reaches the same rule by way of the
  // fall-back to solo.
  setTable(kMode221, roster(1, "up"));
  build(true);
  EXPECT_EQ(layoutOf(groups_), "P1:p1");
}

// A stored round's mode no format knows is laid out as the default format,
// with its fall-back.
TEST_F(ModesTest, UncheckedModeIsLaidOutAsTheDefaultFormat) {
  // layoutMode() gives k221 without looking at the head count; defaultLayout() then applies the
  // limit itself. Three players therefore get solo groups and five get teams, although played() on
  // the same text would not go solo.
  const MatchMode unknown = RoundMode::fromText("3v3").layoutMode();
  EXPECT_EQ(layoutOf(defaultLayout(unknown, roster(3), nullptr)), "P1:p1|P2:p2|P3:p3");
  EXPECT_EQ(layoutOf(defaultLayout(unknown, roster(5), nullptr)), "A:p1,p2|B:p3|C:p4,p5");
}

TEST_F(ModesTest, RuleTexts) {
  // The {} is filled with the active count for each case. The pattern is a run-time string, which
  // fmt accepts only through fmt::runtime().
  const std::string solo = "各自为战（抓1）· 共 {} 人 · 个人计分 = 原始伤害 × 个人系数 · 最低的给其余每人记一份主局";
  const std::string twoTwo =
      "2+2 对决 · A组(2人求和) vs B组(2人求和) 1:1 计分直比 · 低的组向高的组记分 · 个人计分 = 原始伤害 × 个人系数";
  // Expected from five active players on, when somebody really sits in the outside seat; with
  // exactly four the shorter text is used.
  const std::string twoTwoOut =
      "2+2 对决 · A组(2人求和) vs B组(2人求和) 1:1 计分直比 · 低的组向高的组记分 · 第 5 "
      "人起放场外把挂位（不计主局，可单独把挂）";
  const std::string twoTwoOne =
      "212 · A组(1-2楼求和) vs B组(3楼单人×2) vs C组(4-5楼求和) · 最低组向最高组记分、中间组持平 · 个人计分 = "
      "原始伤害 × 个人系数";
  const std::string custom = "十人自定义 · 蓝队求和 vs 红队求和 · 个人计分 = 原始伤害 × 个人系数，按两队计分总和决胜";
  struct Case {
    const char* mode;
    int active;
    int outsiders;
    std::string want;
  };
  // Outsiders never help to reach a limit. Three active and two excluded make a roster of five,
  // yet "2+2+1" still reports three players and goes solo; four active and one excluded in "2+2"
  // get the text without the outside seat. The note on excluded players comes last, after
  // whichever text was chosen.
  const Case cases[] = {
      {"2+2+1", 5, 0, twoTwoOne},
      {"2+2+1", 4, 0, "当前 4 人 · 212 要 5 人，自动各自为战 · " + fmt::format(fmt::runtime(solo), 4)},
      {"2+2", 3, 0, "当前 3 人 · 2+2 要 4 人，自动各自为战 · " + fmt::format(fmt::runtime(solo), 3)},
      {"2+2", 4, 0, twoTwo},
      {"2+2", 6, 0, twoTwoOut},
      {"solo", 6, 0, fmt::format(fmt::runtime(solo), 6)},
      {"custom10", 10, 0, custom},
      {"2+2+1", 7, 2, twoTwoOne + "（已排除 2 位路人不计入）"},
      {"2+2+1", 3, 2, "当前 3 人 · 212 要 5 人，自动各自为战 · " + fmt::format(fmt::runtime(solo), 3) +
                          "（已排除 2 位路人不计入）"},
      {"2+2", 4, 1, twoTwo + "（已排除 1 位路人不计入）"},
      {"2+2", 5, 2, twoTwoOut + "（已排除 2 位路人不计入）"},
      {"solo", 2, 2, fmt::format(fmt::runtime(solo), 2) + "（已排除 2 位路人不计入）"},
      {"custom10", 8, 2, custom + "（已排除 2 位路人不计入）"},
  };
  for (const Case& c : cases) {
    std::vector<Player> ps = roster(c.active + c.outsiders);
    // The excluded players are the first in the roster, so the active ones do not simply form its
    // leading part.
    for (int i = 0; i < c.outsiders; ++i) ps[static_cast<std::size_t>(i)].Excluded = true;
    setTable(c.mode, ps);
    // No build() is needed, as the rule text is worked out from the mode and the players, not from
    // the groups.
    EXPECT_EQ(formula(), c.want) << c.mode << " active=" << c.active << " outsiders=" << c.outsiders;
  }
}

TEST_F(ModesTest, LayoutValidity) {
  std::vector<Player> ps = roster(4);
  ps[3].Excluded = true;  // p4 is an outsider
  setTable(kMode22, ps);
  const auto g = [](const char* id, std::vector<std::string> ids) {
    Group out;
    out.ID = id;
    out.PlayerIDs = std::move(ids);
    return out;
  };
  struct Case {
    const char* name;
    std::vector<Group> layout;
    bool valid;
  };
  // Each refused layout with groups has a single fault. The rows with an outsider, a repeat or an
  // unknown id all seat p1, p2 and p3 as well, so they cannot fail merely for missing somebody.
  const Case cases[] = {
      {"everyone once", {g("A", {"p1", "p2"}), g("B", {"p3"})}, true},
      {"extra empty group", {g("A", {"p1", "p2"}), g("B", {"p3"}), g("C", {})}, true},
      {"places an outsider", {g("A", {"p1", "p2"}), g("B", {"p3", "p4"})}, false},
      {"places a player twice", {g("A", {"p1", "p2"}), g("B", {"p3", "p1"})}, false},
      {"misses a player", {g("A", {"p1", "p2"})}, false},
      {"unknown id", {g("A", {"p1", "p2"}), g("B", {"p3", "zz"})}, false},
      {"no groups", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(layoutSeatsCounted(c.layout, players_), c.valid) << c.name;

  // With nobody active only the empty layout is valid.
  for (Player& p : ps) p.Excluded = true;
  // The fixture holds its own copy of the players, so the changed roster has to be set again
  // before it counts.
  setTable(kMode22, ps);
  EXPECT_TRUE(layoutSeatsCounted({}, players_));
  // An empty group is harmless beside seated players, as in the table above, but with nobody
  // active even one makes the layout invalid.
  EXPECT_FALSE(layoutSeatsCounted({g("A", {})}, players_));
}

TEST(GroupsFitMode, SinglesOnlyForSolo) {
  const auto g = [](std::vector<std::string> ids, bool outside = false) {
    Group out;
    out.PlayerIDs = std::move(ids);
    out.OutsideMain = outside;
    return out;
  };
  // Group IDs are left unset: these checks go by the number of players in each group and by the
  // outside flag.
  const std::vector<Group> singles = {g({"a"}), g({"b"}), g({"c"})};
  const std::vector<Group> teams = {g({"a", "b"}), g({"c"})};
  // Three groups of one player each, but the outside seat stops them from passing as solo groups.
  // That is why this layout may still belong to "2+2".
  const std::vector<Group> singlesWithOutside = {g({"a"}), g({"b"}), g({"c"}, true)};
  const std::vector<Group> none;
  EXPECT_TRUE(allSingleGroups(singles));
  EXPECT_FALSE(allSingleGroups(teams));
  EXPECT_FALSE(allSingleGroups(singlesWithOutside));
  EXPECT_FALSE(allSingleGroups(none));
  struct Case {
    const std::vector<Group>* layout;
    const char* mode;
    bool fits;
  };
  // Solo needs at least one group and nothing but singles; "2+2+1" and "2+2" refuse exactly such a
  // layout, so having no groups fits "2+2" but not solo. custom10 accepts both kinds, since a
  // small table can leave one player a side.
  const Case cases[] = {
      {&singles, "solo", true},          {&teams, "solo", false},       {&none, "solo", false},
      {&singles, "2+2+1", false},        {&teams, "2+2+1", true},       {&singlesWithOutside, "2+2", true},
      {&singles, "2+2", false},          {&none, "2+2", true},          {&singles, "custom10", true},
      {&teams, "custom10", true},
  };
  for (const Case& c : cases) EXPECT_EQ(groupsFitMode(*c.layout, formatOf(c.mode)), c.fits) << c.mode;
}

TEST_F(ModesTest, GroupsFollowFloors) {
  struct Case {
    const char* name;
    std::vector<Player> players;
    std::vector<std::vector<std::string>> layout;
    bool want;
  };
  // p6 is excluded and also on floor 0. If it were counted, that floor alone would fail the case,
  // so a pass shows it was skipped.
  std::vector<Player> withOutsider = roster(6, "up");
  withOutsider[5].Excluded = true;
  withOutsider[5].Floor = 0;
  std::vector<Player> zeroFloor = roster(5, "up");
  zeroFloor[4].Floor = 0;
  // Floors are read through the groups from left to right and must keep rising. In the passing
  // outsider row, p1, p2, p3, p4, p5 give 1 to 5 once p6 and "ghost" are skipped, even though the
  // groups are not split 2, 1, 2.
  const std::vector<Case> cases = {
      {"rising 1,2 | 3 | 4,5", roster(5, "up"), {{"p1", "p2"}, {"p3"}, {"p4", "p5"}}, true},
      {"falls inside a group", roster(5, "up"), {{"p2", "p1"}, {"p3"}, {"p4", "p5"}}, false},
      {"falls across groups", roster(5, "up"), {{"p1", "p2"}, {"p4"}, {"p3", "p5"}}, false},
      {"shared floor", roster(5, "clash"), {{"p1", "p2"}, {"p3"}, {"p4", "p5"}}, false},
      {"a counted player on floor 0", zeroFloor, {{"p1", "p2"}, {"p3"}, {"p4", "p5"}}, false},
      {"outsider and unknown ids passed over", withOutsider, {{"p1", "p6"}, {"p2", "ghost"}, {"p3", "p4", "p5"}},
       true},
      {"nobody counted", {}, {}, false},
  };
  for (const Case& c : cases) {
    setTable(kMode221, c.players);
    // The groups are written by hand here, not built, so those of the previous case have to be
    // cleared or they would pile up.
    groups_.clear();
    for (const auto& ids : c.layout) {
      Group g;
      g.PlayerIDs = ids;
      groups_.push_back(g);
    }
    EXPECT_EQ(layoutFollowsFloors(groups_, players_), c.want) << c.name;
  }
}

// A stored night with nobody seated (and not waiting for the client) opens
// on the numbered waiting roster, whatever format and source it had.
TEST(WaitingRoster, AStoredNightWithoutPlayersOpensOnTheFiveNumberedSeats) {
  const TempDir dir;
  const std::filesystem::path file = dir.path() / "damage_session.json";
  // Mode, source and lock are all set to something other than what the checks below expect, so
  // each has to be reset on opening and cannot pass by having been right already.
  writeStoredNight(file, persistedSession{.Mode = kModeCustom10, .RosterSource = "demo", .GroupsLocked = true});
  Engine e("", file.string(), "", false);
  ASSERT_EQ(freshSnapshot(e).Players.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const Player p = freshSnapshot(e).Players[i];
    // The whole record is compared, so any field not set here must still have its default value in
    // the opened roster.
    Player want;
    want.ID = fmt::format("slot_{}", i + 1);
    want.Name = fmt::format("{}号玩家", i + 1);
    // The first seat alone is the host.
    want.IsHost = i == 0;
    want.Factor = 100;
    want.AvatarColor = std::string(avatarPalette[i]);
    EXPECT_EQ(p, want) << i;
  }
  EXPECT_EQ(freshSnapshot(e).Mode, kMode221);
  EXPECT_EQ(freshSnapshot(e).RosterSource, "manual");
  EXPECT_FALSE(freshSnapshot(e).GroupsLocked);
  // Five seats are enough for "2+2+1", so the waiting roster opens with real teams and not with
  // the solo groups a smaller one would get.
  EXPECT_EQ(layoutOf(freshSnapshot(e).Groups), "A:slot_1,slot_2|B:slot_3|C:slot_4,slot_5");
  EXPECT_EQ(subtitlesOf(freshSnapshot(e).Groups), "2 人小队|单人双倍|2 人小队");
}

}  // namespace
}  // namespace vt::damage
