/*
 * Checks on hand-built rounds that flattening keeps the group order, appends outside players and
 * leaves out excluded players and solo copies.
 */
#include "damage/rounds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt::damage {
namespace {

SettledPlayer sp(const char* id) {
  SettledPlayer p;
  p.PlayerID = id;
  return p;
}

std::vector<std::string> idsOf(const std::vector<SettledPlayer>& ps) {
  std::vector<std::string> out;
  for (const SettledPlayer& p : ps) out.push_back(p.PlayerID);
  return out;
}

TEST(RoundPlayersOf, GroupsInOrderThenOutsidePlayersOnly) {
  RoundResult r;
  SettledGroup a;
  a.Players = {sp("a1"), sp("a2")};
  SettledGroup b;
  b.Players = {sp("b1")};
  // The empty middle group must add nothing and not stop the walk before b1.
  r.Groups = {a, SettledGroup{}, b};
  r.OutsidePlayers = {sp("o1")};
  r.ExcludedPlayers = {sp("x1")};
  SettledSoloPlayer copy;
  copy.Player = sp("a1");
  r.SoloRanking = {copy};
  EXPECT_EQ(idsOf(roundPlayersOf(r)), (std::vector<std::string>{"a1", "a2", "b1", "o1"}));

  // A remake with no groups or outside players gives an empty list.
  RoundResult remake;
  remake.IsRemake = true;
  EXPECT_TRUE(roundPlayersOf(remake).empty());
}

}  // namespace
}  // namespace vt::damage
