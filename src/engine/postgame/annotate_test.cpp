/*
 * Checks the annotation through its public functions on small rounds built in memory. The builders
 * make settled players, groups, roster entries and record lines; `one` annotates a one-player
 * record and returns the written fields as an Annotated to compare. Lines start out excluded and
 * with a stale group, so the checks also show that old values are replaced. The ladder table
 * covers single matches, and the later tests cover competition for a slot, solo rounds, remakes
 * and labels.
 */
#include "engine/postgame/annotate.h"

#include <gtest/gtest.h>

namespace vt::engine {
namespace {

// GameName stays unset, so in these tests a slot's game name and tag can come only from a roster
// entry with the same id.
damage::SettledPlayer settled(std::string id, std::string name, std::string puuid = {}, std::string champ = {},
                              damage::Factor factor = 100) {
  damage::SettledPlayer sp;
  sp.PlayerID = std::move(id);
  sp.Name = std::move(name);
  sp.PUUID = std::move(puuid);
  sp.ChampionName = std::move(champ);
  sp.PersonalFactor = factor;
  return sp;
}

damage::SettledGroup group(std::string id, std::int64_t mult, std::vector<damage::SettledPlayer> players) {
  damage::SettledGroup g;
  g.ID = std::move(id);
  g.Multiplier = mult;
  g.Players = std::move(players);
  return g;
}

MatchIngestPlayer line(std::string name, std::string puuid = {}, std::string champ = {}) {
  MatchIngestPlayer p;
  p.SummonerName = std::move(name);
  p.PUUID = std::move(puuid);
  p.ChampionName = std::move(champ);
  // Stale values a copy may carry: always rewritten.
  p.Group = "stale";
  p.Excluded = true;
  return p;
}

damage::Player rosterPlayer(std::string id, std::string gameName, std::string tag, std::string puuid = {}) {
  damage::Player p;
  p.ID = std::move(id);
  p.GameName = std::move(gameName);
  p.TagLine = std::move(tag);
  p.PUUID = std::move(puuid);
  return p;
}

damage::RoundResult round(std::vector<damage::SettledGroup> groups, std::vector<damage::SettledPlayer> outside = {},
                          std::string mode = "2+2+1") {
  damage::RoundResult r;
  r.Mode = std::move(mode);
  r.Groups = std::move(groups);
  r.OutsidePlayers = std::move(outside);
  r.WinnerLabels = {"A组"};
  return r;
}

// Member order matters: the table rows and `one` fill this by position, and swapping mult and
// factor would still compile.
struct Annotated {
  std::string group;
  std::int64_t mult = 0;
  std::int64_t factor = 0;
  std::string display;
  bool excluded = false;
};

Annotated one(const damage::RoundResult& r, MatchIngestPlayer p, const std::vector<damage::Player>& roster = {}) {
  MatchIngestPayload rec;
  rec.Players = {std::move(p)};
  annotateIngestWithRoundAndRoster(rec, r, roster);
  const auto& out = rec.Players[0];
  return {out.Group, out.GroupMultiplier, out.FactorPct, out.DisplayName, out.Excluded};
}

// The matching ladder, one rung per row: PUUID, full id, game name,
// champion, shown name, nothing.
TEST(Annotate, LadderAsATable) {
  // Ann's game name and tag and Bob's PUUID are known only to the roster, so the rows that use
  // them also test the lookup by player id. Cat and Out have no roster entry.
  const std::vector<damage::Player> roster{rosterPlayer("p1", "Ann", "CN1"), rosterPlayer("p2", "Bob", "",
                                                                                          "pu-bob")};
  // The four champions differ, so one alone can decide a match. ANN#cn1 plays Lux, which is Bob's
  // champion, yet must get Ann's factor 120: that shows the full id is tried first. Group A's
  // multiplier is expected as 2, but group B's and the outside player's 1 as 0.
  const auto r = round({group("A", 2, {settled("p1", "安妮", "", "Ahri", 120), settled("p2", "Bob", "", "Lux")}),
                        group("B", 1, {settled("pu-cat", "Cat", "", "Jinx", 150)})},
                       {settled("p9", "Out", "pu-out", "Zed", 110)});
  struct Case {
    const char* what;
    MatchIngestPlayer player;
    Annotated want;
  };
  const std::vector<Case> cases{
      {"roster PUUID", line("bob2", "pu-bob"), {"A", 2, 100, "Bob", false}},
      {"player id is the PUUID", line("x", "pu-cat"), {"B", 0, 150, "Cat", false}},
      {"outside player by PUUID", line("Out", "pu-out"), {"OUT", 0, 110, "", false}},
      {"full id before champion", line("ANN#cn1", "", "Lux"), {"A", 2, 120, "安妮", false}},
      {"game name", line("ann", "", "Lux"), {"A", 2, 120, "安妮", false}},
      {"tag conflict blocks the game name", line("Ann#KR1", "", "Jinx"), {"B", 0, 150, "Cat", false}},
      {"one champion", line("nobody", "", "Jinx"), {"B", 0, 150, "Cat", false}},
      {"shown name", line("安妮"), {"A", 2, 120, "", false}},
      {"PUUID conflict", line("Bob", "pu-stranger"), {"", 0, 0, "", true}},
      {"nothing", line("nobody"), {"", 0, 0, "", true}},
  };
  for (const auto& c : cases) {
    const auto got = one(r, c.player, roster);
    EXPECT_EQ(got.group, c.want.group) << c.what;
    EXPECT_EQ(got.mult, c.want.mult) << c.what;
    EXPECT_EQ(got.factor, c.want.factor) << c.what;
    EXPECT_EQ(got.display, c.want.display) << c.what;
    EXPECT_EQ(got.excluded, c.want.excluded) << c.what;
  }
}

TEST(Annotate, TwoSlotsWithTheSameChampionMatchNeither) {
  // No roster is passed and the name fits neither slot, so only the champion could decide, and it
  // counts two.
  const auto r = round({group("A", 1, {settled("p1", "Ann", "", "Lux"), settled("p2", "Bob", "", "Lux")})});
  EXPECT_TRUE(one(r, line("nobody", "", "Lux")).excluded);
}

TEST(Annotate, ATakenSlotIsNeverGivenAgain) {
  const auto r = round({group("A", 1, {settled("p1", "Ann", "pu-a", "Lux")})});
  MatchIngestPayload rec;
  // Stranger stands first and has Ann's champion, so a single pass in record order would give him
  // her slot.
  rec.Players = {line("Stranger", "", "Lux"), line("Ann", "pu-a", "Lux")};
  annotateIngestWithRoundAndRoster(rec, r, {});
  // The PUUID pass runs first over every player, so Ann keeps her slot.
  EXPECT_TRUE(rec.Players[0].Excluded);
  EXPECT_EQ(rec.Players[1].Group, "A");

  // Neither line has a PUUID now. Without a roster the game-name rung has nothing to compare, so
  // the first line wins through the lone Lux slot and the second finds it taken.
  rec.Players = {line("Ann", "", "Lux"), line("ann", "", "Lux")};
  annotateIngestWithRoundAndRoster(rec, r, {});
  EXPECT_EQ(rec.Players[0].Group, "A");
  EXPECT_TRUE(rec.Players[1].Excluded);
}

TEST(Annotate, RoundFieldsSoloFormatAndRemakes) {
  // Solo drops the group id g1 but keeps the multiplier 2.
  auto solo = round({group("g1", 2, {settled("p1", "Ann", "pu-a")})}, {}, "solo");
  MatchIngestPayload rec;
  rec.Players = {line("Ann#TAG", "pu-a")};
  annotateIngestWithRoundAndRoster(rec, solo, {});
  EXPECT_EQ(rec.Players[0].Group, "");
  EXPECT_EQ(rec.Players[0].GroupMultiplier, 2);
  EXPECT_EQ(rec.Players[0].DisplayName, "") << "differs only by its tag";
  EXPECT_EQ(rec.AssistantMode, "solo");
  EXPECT_EQ(rec.AssistantModeLabel, "各自为战");
  EXPECT_EQ(rec.WinnerLabels, (std::vector<std::string>{"A组"}));

  auto remake = solo;
  remake.IsRemake = true;
  MatchIngestPayload untouched;
  untouched.Players = {line("Ann", "pu-a")};
  // The copy holds the stale group and the excluded flag, so the comparison would fail even if
  // only the clearing step ran.
  const auto before = untouched;
  annotateIngestWithRoundAndRoster(untouched, remake, {});
  EXPECT_EQ(untouched, before);
}

// The first two modes share the label that ModeLabel returns when no other case applies.
TEST(Annotate, ModeLabels) {
  EXPECT_EQ(ModeLabel("2+2+1"), "212");
  EXPECT_EQ(ModeLabel(""), "212");
  EXPECT_EQ(ModeLabel("2+2"), "2+2");
  EXPECT_EQ(ModeLabel("custom10"), "十人自定义");
}

}  // namespace
}  // namespace vt::engine
