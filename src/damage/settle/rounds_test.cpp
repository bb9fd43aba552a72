/*
 * Checks the flattened player list of a round and the search for a round where a shown name is
 * already taken. Rounds are built by hand from the small sp helper, and results are compared by
 * player id or round number.
 */
#include "damage/settle/rounds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vt::damage {
namespace {

SettledPlayer sp(const char* id, const char* name = "") {
  SettledPlayer p;
  p.PlayerID = id;
  p.Name = name;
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
  // The empty group in the middle adds nothing and does not stop the walk, so b1 still follows a2.
  r.Groups = {a, SettledGroup{}, b};
  r.OutsidePlayers = {sp("o1")};
  r.ExcludedPlayers = {sp("x1")};
  // A solo ranking entry holds a copy of a player who is already in a group; reading it too would
  // list a1 twice.
  SettledSoloPlayer copy;
  copy.Player = sp("a1");
  r.SoloRanking = {copy};
  EXPECT_EQ(idsOf(roundPlayersOf(r)), (std::vector<std::string>{"a1", "a2", "b1", "o1"}));

  RoundResult remake;
  remake.IsRemake = true;
  EXPECT_TRUE(roundPlayersOf(remake).empty());
}

TEST(RoundWithNameTaken, OnlyARoundThePersonPlayedWithSomebodyElseSoNamed) {
  // The number is free of the round's place in the list, so a case can tell which round was found.
  auto round = [](std::int64_t n, std::vector<SettledPlayer> grouped, std::vector<SettledPlayer> excluded = {}) {
    RoundResult r;
    r.RoundNumber = n;
    SettledGroup g;
    g.Players = std::move(grouped);
    r.Groups = {g};
    r.ExcludedPlayers = std::move(excluded);
    return r;
  };
  const auto isMe = [](const SettledPlayer& p) { return p.PlayerID == "me"; };
  struct Case {
    const char* what;
    RoundList history;
    const char* name;
    std::int64_t want;  // -1: no round
  };
  const std::vector<Case> cases = {
      {"no rounds", {}, "Bob", -1},
      {"another name", {round(1, {sp("me", "Me"), sp("b", "Bob")})}, "Ann", -1},
      {"my own name", {round(1, {sp("me", "Bob"), sp("b", "Ann")})}, "Bob", -1},
      {"a round I did not play", {round(1, {sp("a", "Ann"), sp("b", "Bob")})}, "Bob", -1},
      {"trimmed, any case", {round(1, {sp("me", "Me"), sp("b", " bOB ")})}, "Bob", 1},
      {"an excluded player counts", {round(1, {sp("me", "Me")}, {sp("x", "Bob")})}, "bob", 1},
      {"the first such round",
       {round(1, {sp("a", "Bob"), sp("c", "Cat")}), round(2, {sp("me", "Me"), sp("b", "Bob")}),
        round(3, {sp("me", "Me"), sp("d", "BOB")})},
       "Bob", 2},
      {"a round numbered 0 is still one", {round(0, {sp("me", "Me"), sp("b", "Bob")})}, "Bob", 0},
  };
  for (const Case& c : cases) {
    // The pointer leads into c.history, which outlives the check; a temporary list would not
    // compile here.
    const RoundResult* got = roundWithNameTaken(c.history, isMe, c.name);
    // A missing round maps to -1 and not to 0, since 0 is a round number one case uses.
    EXPECT_EQ(got ? got->RoundNumber : -1, c.want) << c.what;
  }
}

}  // namespace
}  // namespace vt::damage
