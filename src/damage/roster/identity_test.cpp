/*
 * Checks the key building, the two conflict searches and the three memories of the identity code
 * against fixed inputs. Most tests are tables whose loop names the row in a failure. The memory
 * tests fill the maps of a NightState by hand, call the free functions and often compare a whole
 * map, so a stray key fails as surely as a missing one. Rows of one table share the fixture's
 * night, so a loop must reset each field its rows use before the call. One test drives a real
 * Engine instead, to follow a remark to its file.
 */
#include "damage/roster/identity.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/identity.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

using Keys = std::vector<std::string>;

// Two different account ids. In the conflict tests A is the account being asked about and B the
// rival who goes by the same name.
constexpr const char* kUUIDA = "6f1c2a4e-8b3d-4c9e-a1f0-2d7e5b9c8a31";
constexpr const char* kUUIDB = "0b9e7d5c-3a1f-4e2d-9c8b-7a6f5e4d3c21";
// Long enough and hyphenated like a real id, yet it has to count as no PUUID at all.
constexpr const char* kZeroUUID = "00000000-0000-0000-0000-000000000000";

// ---- name functions -----------------------------------------------------

TEST(IdentityNames, NormName) {
  // "Foo #KR1" needs the second trim, as the cut leaves "Foo " with a space at its end. In "
  // #Foo#X " the "#" stands first after trimming, which turns the cut off altogether, so the later
  // "#" stays as well.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  Foo Bar#KR1  ", "foo bar"},
      {"Foo #KR1", "foo"},
      {"#Foo", "#foo"},
      {"  #Foo#X ", "#foo#x"},
      {"", ""},
      {"   ", ""},
      {"Foo#", "foo"},
      {"a#b#c", "a"},
      // Unicode white space and lower-casing, not just ASCII.
      {"\u3000ÄBC\u00A0", "äbc"},
      {"\u3000ΣΟΦΙΑ #EUW", "σοφια"},
      // Zero-width characters are part of the name.
      {"\u200BFoo", "\u200Bfoo"},
  };
  for (const auto& c : cases) {
    // The brackets make leading and trailing blanks of the input visible in a failure.
    EXPECT_EQ(normName(c.in), c.want) << "in=[" << c.in << "]";
  }
}

// The split is at the first "#", so "a#b#c" has the tag "b#c" while normName gives "a" for the
// same text. A "#" in first place starts a name, not a tag.
TEST(IdentityNames, TagInName) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Foo#", ""},
      {"#Foo", ""},
      {"Foo", ""},
      {"", ""},
      {"Foo# KR1", "KR1"},
      {"  Foo#kr1  ", "kr1"},  // case kept
      {"a#b#c", "b#c"},
      {"Foo#   ", ""},   // trimmed before the "#" is found, so it ends the text
      {"Foo#\u3000X", "X"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TagInName(c.in), c.want) << "in=[" << c.in << "]";
  }
}

// The key needs both a name and a tag. "#KR1" alone has only a name and gives nothing, while
// "#KR1" with "EUW" has both and gives "gtag:#kr1#euw".
TEST(IdentityNames, FullGameTagKey) {
  struct Case {
    const char* name;
    const char* tag;
    const char* want;
  } cases[] = {
      {"Foo#KR1", "", "gtag:foo#kr1"},
      {"Foo", "  EUW ", "gtag:foo#euw"},
      {"Foo", "", ""},
      {"Foo", "   ", ""},
      {"Foo#KR1", "EUW", "gtag:foo#euw"},  // the given tag wins over the one in the name
      {"", "KR1", ""},
      {"   ", "KR1", ""},
      {"#KR1", "", ""},  // a leading "#" is part of the name, not a tag
      {"#KR1", "EUW", "gtag:#kr1#euw"},
      {"Ärger#ÖL", "", "gtag:ärger#öl"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fullGameTagKey(c.name, c.tag), c.want) << "name=[" << c.name << "] tag=[" << c.tag << "]";
  }
}

// Ids are cleaned before they are compared, so padding makes no difference, and an empty or
// all-zero id on either side means no conflict.
TEST(IdentityNames, PUUIDConflicts) {
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {kUUIDA, kUUIDB, true},
      {kUUIDA, kUUIDA, false},
      {std::string("  ") + kUUIDA + "\n", kUUIDA, false},
      {kUUIDA, "", false},
      {"", "", false},
      {kZeroUUID, kUUIDA, false},
      {kUUIDA, std::string(" ") + kZeroUUID, false},
      {"ABC-def", "abc-def", true},  // byte for byte, case counts
  };
  for (const auto& c : cases) {
    EXPECT_EQ(puuidConflicts(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Asked the other way round as well, since the answer must not depend on which id comes first.
    EXPECT_EQ(puuidConflicts(c.b, c.a), c.want) << c.b << " vs " << c.a;
  }
}

// A conflict needs a tag on both sides. "Foo#b#c" against "B#C" compares everything behind the
// first "#", so these two agree apart from case.
TEST(IdentityNames, TagLineConflicts) {
  struct Case {
    const char* name;
    const char* tag;
    bool want;
  } cases[] = {
      {"Foo#KR1", "EUW", true},
      {"Foo#KR1", " kr1 ", false},
      {"Foo", "EUW", false},
      {"Foo#KR1", "", false},
      {"Foo#KR1", "  ", false},
      {"#KR1", "EUW", false},
      {"Foo#b#c", "B#C", false},
      // Folding joins final and medial sigma, which lower-casing alone does not.
      {"Foo#ας", "ΑΣ", false},
      {"Foo#\u212A1", "k1", false},  // KELVIN SIGN
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tagLineConflicts(c.name, c.tag), c.want) << "name=[" << c.name << "] tag=[" << c.tag << "]";
  }
}

// Replacing one "a" by "-" keeps the length, so the rows of 29 and 30 bytes stand on either side
// of the limit. The prefixed ids are all long enough and hyphenated, so only their kind rejects
// them; "custom_1700000000123456789_8_-" is exactly 30 bytes long.
TEST(IdentityNames, IsLikelyPUUID) {
  struct Case {
    std::string in;
    bool want;
  } cases[] = {
      {kUUIDA, true},
      {std::string("  ") + kUUIDA + " ", true},
      {kZeroUUID, false},
      {std::string(" ") + kZeroUUID + " ", false},
      {"", false},
      {std::string(29, 'a').replace(4, 1, "-"), false},
      {std::string(30, 'a').replace(4, 1, "-"), true},
      {std::string(36, 'a'), false},  // long but no "-"
      {"lcu_3_6f1c2a4e-8b3d-4c9e-a1f0-2d7e5b9c8a31", false},
      {"slot_1-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"manual_1700000000000000000_Foo-Bar-Baz-Qux", false},
      {"ing_2_6f1c2a4e-8b3d-4c9e-a1f0-2d7e5b9c8a31", false},
      {"sid_123456789-aaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      // An added player's id carries its typed name, hyphens and all.
      {"custom_1700000000123456789_7_the-quick-brown-fox", false},
      {"custom_1700000000123456789_8_-", false},
  };
  for (const auto& c : cases) {
    // The byte count is printed because the limit is measured in bytes.
    EXPECT_EQ(isLikelyPUUID(c.in), c.want) << "in=[" << c.in << "] (" << c.in.size() << " bytes)";
  }
}

// ---- key lists ----------------------------------------------------------

TEST(IdentityKeys, KeyListsForPlayerShapes) {
  // Each row lists the expected keys as strong factor, weak factor, strong alias and weak alias.
  // Player fields that a row leaves out keep their defaults. The rows without a game name show the
  // difference between the lists: a typed "Foo#KR1" has "gtag:foo#kr1" for its factor, but only
  // its "id:" key for remarks and exclusions.
  const std::string a = kUUIDA;
  struct Case {
    const char* what;
    Player p;
    Keys strongFactor, weakFactor, strongAlias, weakAlias;
  } cases[] = {
      {"lobby member, PUUID only",
       Player{.ID = a, .PUUID = a},
       {"puuid:" + a}, {}, {"puuid:" + a, "id:" + a}, {}},
      {"lobby member with game name and tag",
       Player{.ID = "x1", .PUUID = a, .Name = "Foo", .GameName = "Foo", .TagLine = "KR1"},
       {"puuid:" + a, "gtag:foo#kr1"},
       {"gname:foo", "name:foo"},
       {"puuid:" + a, "gtag:foo#kr1", "id:x1"},
       {"gname:foo"}},
      {"no game name: the shown name feeds the factor's gtag only",
       Player{.ID = "x1", .PUUID = a, .Name = "Foo", .TagLine = "KR1"},
       {"puuid:" + a, "gtag:foo#kr1"}, {"name:foo"}, {"puuid:" + a, "id:x1"}, {}},
      {"padded PUUID is cleaned",
       Player{.ID = "p", .PUUID = std::string("  ") + a + "\t"},
       {"puuid:" + a}, {}, {"puuid:" + a, "id:p"}, {}},
      {"champion-select seat with summoner id only",
       Player{.ID = "sid_42", .SummonerID = 42, .Name = "Bar"},
       {"sid:42"}, {"name:bar"}, {"sid:42", "id:sid_42"}, {}},
      {"everything: puuid, sid, gtag in order",
       Player{.ID = "x2", .PUUID = a, .SummonerID = 7, .Name = "老王", .GameName = " Foo ", .CustomName = "老王",
              .TagLine = " EUW "},
       {"puuid:" + a, "sid:7", "gtag:foo#euw"},
       {"gname:foo", "name:老王"},
       {"puuid:" + a, "sid:7", "gtag:foo#euw", "id:x2"},
       {"gname:foo"}},
      {"game name carrying its tag",
       Player{.ID = "x3", .Name = "Foo", .GameName = "Foo#KR1"},
       {"gtag:foo#kr1"}, {"gname:foo", "name:foo"}, {"gtag:foo#kr1", "id:x3"}, {"gname:foo"}},
      {"typed name#tag",
       Player{.ID = "manual_1_Foo#KR1", .Name = "Foo#KR1"},
       {"gtag:foo#kr1"}, {"name:foo"}, {"id:manual_1_Foo#KR1"}, {}},
      {"blank game name counts as none",
       Player{.ID = "x4", .Name = "Foo#KR1", .GameName = "  "},
       {"gtag:foo#kr1"}, {"name:foo"}, {"id:x4"}, {}},
      {"added player",
       Player{.ID = "custom_1_2_foo", .Name = "Foo"},
       {}, {"name:foo"}, {"id:custom_1_2_foo"}, {}},
      {"placeholder seat",
       Player{.ID = "slot_1", .Name = "1号玩家"},
       {}, {"name:1号玩家"}, {"id:slot_1"}, {}},
      {"all-zero PUUID and a negative summoner id give nothing",
       Player{.ID = "", .PUUID = kZeroUUID, .SummonerID = -5},
       {}, {}, {}, {}},
      {"name of only a leading #",
       Player{.ID = "y", .Name = "#1"},
       {}, {"name:#1"}, {"id:y"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing whole vectors checks the order too, which matters because recall stops at the
    // first key that yields a value.
    EXPECT_EQ(playerStrongFactorKeys(c.p), c.strongFactor);
    EXPECT_EQ(playerWeakFactorKeys(c.p), c.weakFactor);
    EXPECT_EQ(playerStrongAliasKeys(c.p), c.strongAlias);
    EXPECT_EQ(playerWeakAliasKeys(c.p), c.weakAlias);
  }
}

// ---- engine fixture -----------------------------------------------------

class IdentityEngineTest : public ::testing::Test {
 protected:
  // A night of the test's own; its memories start empty.
  NightState night;

  // Builds a settled player with just the fields the name search reads, plus an id.
  static SettledPlayer settled(std::string puuid, std::string name, std::string gameName = "") {
    SettledPlayer sp;
    // Has to come before name is moved from, two lines below.
    sp.PlayerID = "r_" + name;
    sp.PUUID = std::move(puuid);
    sp.Name = std::move(name);
    sp.GameName = std::move(gameName);
    return sp;
  }

  // A settled round holding `sp` in a group, among the outside players or
  // among the excluded players.
  static RoundResult roundWith(const SettledPlayer& sp, const std::string& where) {
    RoundResult r;
    r.ID = "round_1_1_1";
    r.RoundNumber = 1;
    r.Mode = kMode221;
    SettledGroup g;
    g.ID = "A";
    // This filler has no PUUID, so it can never be a rival and cannot cause a conflict by itself.
    g.Players.push_back(settled("", "someone"));
    if (where == "group") g.Players.push_back(sp);
    // The group is copied into the round here, so sp must already be in it.
    r.Groups.push_back(g);
    if (where == "outside") r.OutsidePlayers.push_back(sp);
    if (where == "excluded") r.ExcludedPlayers.push_back(sp);
    return r;
  }
};

// ---- conflict tests -----------------------------------------------------

TEST_F(IdentityEngineTest, PUUIDConflictForName) {
  // Every row asks whether someone other than A goes by "foo". The first crew row has no Name and
  // is found only by its "gname:foo" key; the one filed under B's "puuid:" key is found only by
  // its Name. Together they cover both ways of searching the crew.
  const std::string a = kUUIDA, b = kUUIDB;
  struct Case {
    const char* what;
    std::map<std::string, KnownCrewEntry> crew;
    std::vector<Player> roster;
    std::vector<RoundResult> history;
    bool want;
  } cases[] = {
      {"nothing claims the name", {}, {}, {}, false},
      {"crew entry under gname:foo with another PUUID", {{"gname:foo", {.PUUID = b}}}, {}, {}, true},
      {"crew entry under gname:foo with the same PUUID", {{"gname:foo", {.PUUID = a, .Name = "Foo"}}}, {}, {},
       false},
      {"crew entry under gname:foo with the all-zero PUUID", {{"gname:foo", {.PUUID = kZeroUUID}}}, {}, {},
       false},
      {"crew entry under a PUUID key named Foo", {{"puuid:" + b, {.PUUID = b, .Name = "Foo"}}}, {}, {}, true},
      {"crew entry named Foo with the same PUUID padded",
       {{"puuid:" + a, {.PUUID = " " + a + " ", .Name = "Foo"}}}, {}, {}, false},
      {"crew entry named Foobar", {{"puuid:" + b, {.PUUID = b, .Name = "Foobar"}}}, {}, {}, false},
      {"roster player by game name", {}, {Player{.ID = b, .PUUID = b, .Name = "老王", .GameName = "FOO"}}, {},
       true},
      {"roster player by shown name with tag", {}, {Player{.ID = b, .PUUID = b, .Name = " foo#EUW"}}, {}, true},
      {"roster player without PUUID", {}, {Player{.ID = "m", .Name = "Foo"}}, {}, false},
      {"roster player with the same PUUID", {}, {Player{.ID = a, .PUUID = a, .Name = "Foo"}}, {}, false},
      {"roster player with the all-zero PUUID", {}, {Player{.ID = "z", .PUUID = kZeroUUID, .Name = "Foo"}}, {},
       false},
      {"settled player of a group", {}, {}, {roundWith(settled(b, "Foo"), "group")}, true},
      {"settled outside player by game name", {}, {}, {roundWith(settled(b, "老王", "Foo#KR1"), "outside")},
       true},
      {"excluded player of a round", {}, {}, {roundWith(settled(b, "foo"), "excluded")}, true},
      {"settled player with the same PUUID", {}, {}, {roundWith(settled(a, "Foo"), "group")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All three sources are replaced for each row, so that a rival from an earlier row cannot
    // answer for a later one.
    night.knownCrew = c.crew;
    night.players = c.roster;
    night.history = RoundList(c.history);
    EXPECT_EQ(hasConflictingPUUIDForName(night, a, "foo"), c.want);
  }
}

TEST_F(IdentityEngineTest, PUUIDConflictNeedsBothSides) {
  night.players = {Player{.ID = kUUIDB, .PUUID = kUUIDB, .Name = "Foo"}};
  night.knownCrew["gname:foo"] = {.PUUID = kUUIDB};
  // Shows first that this night does hold a rival, so the false results below come from the
  // arguments and not from an empty night.
  EXPECT_TRUE(hasConflictingPUUIDForName(night, kUUIDA, "foo"));
  EXPECT_FALSE(hasConflictingPUUIDForName(night, "", "foo"));
  // The all-zero id is empty after cleaning and is treated like the missing one above.
  EXPECT_FALSE(hasConflictingPUUIDForName(night, kZeroUUID, "foo"));
  EXPECT_FALSE(hasConflictingPUUIDForName(night, kUUIDA, ""));
  // The name is compared as given: callers pass it normalised.
  EXPECT_FALSE(hasConflictingPUUIDForName(night, kUUIDA, "Foo"));
}

TEST_F(IdentityEngineTest, TagLineConflictForName) {
  // Rows ask about "foo" with the tag " KR1 ", which becomes "kr1". A conflict may come from the
  // roster, from a "gtag:" key in any of the three memories, or from a tag inside a crew name.
  // Settled rounds hold no say here, unlike in the PUUID search.
  struct Case {
    const char* what;
    std::vector<Player> roster;
    std::map<std::string, std::string> alias;
    std::map<std::string, Factor> factor;
    std::map<std::string, bool> excluded;
    std::map<std::string, KnownCrewEntry> crew;
    std::vector<RoundResult> history;
    bool want;
  } cases[] = {
      {"nothing known", {}, {}, {}, {}, {}, {}, false},
      {"roster player foo with another tag", {Player{.ID = "1", .Name = "Foo", .TagLine = "EUW"}}, {}, {}, {}, {},
       {}, true},
      {"roster player by game name with another tag",
       {Player{.ID = "1", .Name = "老王", .GameName = "foo", .TagLine = " euw "}}, {}, {}, {}, {}, {}, true},
      {"roster player foo with the same tag in another case",
       {Player{.ID = "1", .Name = "Foo", .TagLine = " kr1 "}}, {}, {}, {}, {}, {}, false},
      {"roster player foo without a tag", {Player{.ID = "1", .Name = "Foo", .GameName = "Foo"}}, {}, {}, {}, {}, {},
       false},
      {"roster player of another name", {Player{.ID = "1", .Name = "Bar", .TagLine = "EUW"}}, {}, {}, {}, {}, {},
       false},
      {"remark under gtag:foo#euw", {}, {{"gtag:foo#euw", "x"}}, {}, {}, {}, {}, true},
      {"factor under gtag:foo#euw", {}, {}, {{"gtag:foo#euw", 200}}, {}, {}, {}, true},
      {"exclusion under gtag:foo#euw", {}, {}, {}, {{"gtag:foo#euw", true}}, {}, {}, true},
      {"own key gtag:foo#kr1", {}, {{"gtag:foo#kr1", "x"}}, {{"gtag:foo#kr1", 200}}, {{"gtag:foo#kr1", true}}, {},
       {}, false},
      {"a longer tag is another tag", {}, {{"gtag:foo#kr11", "x"}}, {}, {}, {}, {}, true},
      {"a longer name is another name", {}, {{"gtag:foobar#euw", "x"}, {"gtag:fo#euw", "x"}}, {}, {}, {}, {},
       false},
      {"weak keys carry no tag", {}, {{"gname:foo", "x"}, {"name:foo", "y"}}, {}, {}, {}, {}, false},
      {"crew entry with a tag in its name", {}, {}, {}, {}, {{"puuid:x", {.PUUID = "x", .Name = "Foo#EUW"}}}, {},
       true},
      {"crew entry without a tag", {}, {}, {}, {}, {{"gname:foo", {.Name = "Foo"}}}, {}, false},
      {"stored rounds are not consulted", {}, {}, {}, {}, {},
       {roundWith(settled("", "Foo#EUW", "Foo#EUW"), "group")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    night.players = c.roster;
    // The sorted maps bring out the edges of the prefix "gtag:foo#". "gtag:fo#euw" sorts before it
    // and is skipped by lower_bound; "gtag:foobar#euw" sorts after it and ends the scan.
    // "gtag:foo#kr11" has the prefix but is not the player's own key, so it is a conflict.
    night.aliasMemory = c.alias;
    night.factorMemory = c.factor;
    night.excludedMemory = c.excluded;
    night.knownCrew = c.crew;
    night.history = RoundList(c.history);
    EXPECT_EQ(hasConflictingTagLineForName(night, " KR1 ", "foo"), c.want);
  }
}

TEST_F(IdentityEngineTest, TagLineConflictNeedsBothSides) {
  night.aliasMemory["gtag:foo#euw"] = "x";
  // The remembered "euw" key does conflict with KR1, so the two false results below are owed to
  // the blank tag and the empty name.
  EXPECT_TRUE(hasConflictingTagLineForName(night, "KR1", "foo"));
  EXPECT_FALSE(hasConflictingTagLineForName(night, "  ", "foo"));
  EXPECT_FALSE(hasConflictingTagLineForName(night, "KR1", ""));
}

// ---- factor memory ------------------------------------------------------

TEST_F(IdentityEngineTest, FactorOfTypedPlayerFoundByName) {
  // No PUUID and no tag, so this player has no strong factor key and the value can be kept only
  // under its names.
  Player typed{.ID = "manual_1_Foo", .Name = "Foo", .GameName = "Foo", .Factor = 250};
  rememberFactor(night, typed);
  // Factor memory has no "id:" key, unlike the remark and exclusion memories.
  EXPECT_EQ(night.factorMemory, (std::map<std::string, Factor>{{"gname:foo", 250}, {"name:foo", 250}}));

  // This player has a new id and no game name, so it is found through "name:foo".
  EXPECT_EQ(recallFactor(night, Player{.ID = "custom_9_9_foo", .Name = "foo"}), 250);
  // A later lobby member of that name is offered it while nobody else claims the name.
  EXPECT_EQ(recallFactor(night, Player{.ID = kUUIDA, .PUUID = kUUIDA, .Name = "FOO", .GameName = "FOO"}), 250);
}

TEST_F(IdentityEngineTest, FactorWithPUUIDStaysOnStrongKeys) {
  // Without a PUUID the same player would also be filed under "gname:foo" and "name:foo".
  const std::string a = kUUIDA;
  rememberFactor(night, Player{.ID = a, .PUUID = a, .SummonerID = 9, .Name = "Foo", .GameName = "Foo",
                                .TagLine = "KR1", .Factor = 900});
  // The full comparison proves that no name key was written. The factor 900 is stored as 500, the
  // upper bound.
  EXPECT_EQ(night.factorMemory,
            (std::map<std::string, Factor>{{"puuid:" + a, 500}, {"sid:9", 500}, {"gtag:foo#kr1", 500}}));

  // A typed player of that name is not handed the account's factor.
  EXPECT_EQ(recallFactor(night, Player{.ID = "m", .Name = "Foo"}), 100);
  // The same person seen as a champion-select seat is.
  EXPECT_EQ(recallFactor(night, Player{.ID = "sid_9", .SummonerID = 9, .Name = "Foo"}), 500);
  // And as a typed name#tag.
  EXPECT_EQ(recallFactor(night, Player{.ID = "m2", .Name = "foo#kr1"}), 500);
}

TEST_F(IdentityEngineTest, FactorRecallTable) {
  // The stored numbers differ within a row, so the result tells which key answered. An expected
  // 100 next to a stored 250 means that the weak key was refused and the default returned.
  const std::string a = kUUIDA, b = kUUIDB;
  // The three players switch on different tests. foo has a PUUID but no tag, so only the PUUID
  // test applies; fooKR1 has both. fooTypedKR1 has no PUUID and carries its tag inside the game
  // name, so only the tag test applies.
  const Player foo{.ID = a, .PUUID = a, .Name = "Foo", .GameName = "Foo"};
  const Player fooKR1{.ID = a, .PUUID = a, .Name = "Foo", .GameName = "Foo", .TagLine = "KR1"};
  const Player fooTypedKR1{.ID = "m", .Name = "Foo", .GameName = "Foo#KR1"};
  struct Case {
    const char* what;
    Player p;
    std::map<std::string, Factor> memory;
    std::vector<Player> roster;
    std::map<std::string, KnownCrewEntry> crew;
    std::vector<RoundResult> history;
    std::map<std::string, std::string> alias;
    Factor want;
  } cases[] = {
      {"nothing stored", foo, {}, {}, {}, {}, {}, 100},
      {"strong key wins over weak", foo, {{"gname:foo", 200}, {"name:foo", 300}, {"puuid:" + a, 400}}, {}, {}, {},
       {}, 400},
      {"puuid before sid", Player{.ID = "x", .PUUID = a, .SummonerID = 3},
       {{"sid:3", 200}, {"puuid:" + a, 300}}, {}, {}, {}, {}, 300},
      {"gname before name", Player{.ID = "x", .Name = "老王", .GameName = "Foo"},
       {{"name:老王", 200}, {"gname:foo", 300}}, {}, {}, {}, {}, 300},
      {"stored 50 is raised", foo, {{"puuid:" + a, 50}}, {}, {}, {}, {}, 100},
      {"stored 900 is capped", foo, {{"gname:foo", 900}}, {}, {}, {}, {}, 500},
      {"roster player foo with another PUUID", foo, {{"gname:foo", 250}},
       {Player{.ID = b, .PUUID = b, .Name = "Foo"}}, {}, {}, {}, 100},
      {"known crew foo with another PUUID", foo, {{"gname:foo", 250}, {"name:foo", 260}}, {},
       {{"gname:foo", {.PUUID = b, .Name = "Foo"}}}, {}, {}, 100},
      {"settled player foo with another PUUID tonight", foo, {{"gname:foo", 250}}, {}, {},
       {roundWith(settled(b, "Foo"), "group")}, {}, 100},
      {"a PUUID conflict does not stop the strong keys", foo, {{"puuid:" + a, 320}, {"gname:foo", 250}},
       {Player{.ID = b, .PUUID = b, .Name = "Foo"}}, {}, {}, {}, 320},
      {"roster player foo with another tag", fooKR1, {{"gname:foo", 250}},
       {Player{.ID = "2", .Name = "Foo", .TagLine = "EUW"}}, {}, {}, {}, 100},
      {"any memory holds foo under another tag", fooKR1, {{"gname:foo", 250}}, {}, {}, {},
       {{"gtag:foo#euw", "x"}}, 100},
      {"own gtag in another memory is no conflict", fooKR1, {{"gname:foo", 250}}, {}, {}, {},
       {{"gtag:foo#kr1", "x"}}, 250},
      {"tag taken from the game name blocks too", fooTypedKR1, {{"gname:foo", 250}, {"name:foo", 260}}, {}, {}, {},
       {{"gtag:foo#euw", "x"}}, 100},
      {"without a tag there is no tag test", foo, {{"gname:foo", 250}}, {}, {}, {}, {{"gtag:foo#euw", "x"}}, 250},
      {"no PUUID: no PUUID test", Player{.ID = "m", .Name = "Foo"}, {{"name:foo", 250}},
       {Player{.ID = b, .PUUID = b, .Name = "Foo"}}, {}, {}, {}, 250},
      {"the all-zero PUUID is no PUUID", Player{.ID = "m", .PUUID = kZeroUUID, .Name = "Foo"}, {{"name:foo", 250}},
       {Player{.ID = b, .PUUID = b, .Name = "Foo"}}, {}, {}, {}, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each of the five sources is set anew, as a leftover rival or "gtag:" key would refuse the
    // weak keys of the next row.
    night.factorMemory = c.memory;
    night.players = c.roster;
    night.knownCrew = c.crew;
    night.history = RoundList(c.history);
    night.aliasMemory = c.alias;
    // In the known-crew row, "gname:foo" and "name:foo" both reduce to "foo", so the one rival
    // blocks 250 and 260 alike and 100 is left.
    EXPECT_EQ(recallFactor(night, c.p), c.want);
  }
}

TEST_F(IdentityEngineTest, FactorFollowsAPersonAcrossShapes) {
  // Seen first as a champion-select seat, the roster is then replaced by the
  // lobby, which knows the PUUID and the summoner id.
  Player seat{.ID = "sid_77", .SummonerID = 77, .Name = "Foo", .Factor = 180};
  // Stored under "sid:77" and, for want of a PUUID, under "name:foo" as well.
  rememberFactor(night, seat);
  Player member{.ID = kUUIDA, .PUUID = kUUIDA, .SummonerID = 77, .Name = "Foo", .GameName = "Foo"};
  // The member's PUUID key is not known yet, so the lookup goes on to "sid:77" and finds 180
  // there.
  EXPECT_EQ(recallFactor(night, member), 180);

  member.Factor = 0;  // never stored below the floor
  // The member now has a PUUID, so this adds its "puuid:" key and overwrites "sid:77" with the
  // same clamped value.
  rememberFactor(night, member);
  EXPECT_EQ(night.factorMemory.at(std::string("puuid:") + kUUIDA), 100);
  EXPECT_EQ(night.factorMemory.at("sid:77"), 100);
}

// ---- alias memory -------------------------------------------------------

TEST_F(IdentityEngineTest, RememberRemarkOfAccount) {
  const std::string a = kUUIDA;
  // An older remark under the bare name, put there to see that setting an account's remark leaves
  // it alone.
  night.aliasMemory["gname:foo"] = "旧的";
  EXPECT_TRUE(rememberAlias(
      night, Player{.ID = "x1", .PUUID = a, .Name = "老王", .GameName = "Foo", .CustomName = "  老王 ", .TagLine = "KR1"}))
      << "the account's keys are kept in the shared remarks file";
  // The remark is trimmed and filed under the three strong keys the player has. The entry under
  // "gname:foo" keeps its old text.
  EXPECT_EQ(night.aliasMemory, (std::map<std::string, std::string>{
                               {"puuid:" + a, "老王"}, {"gtag:foo#kr1", "老王"}, {"id:x1", "老王"},
                               {"gname:foo", "旧的"}}));
}

TEST_F(IdentityEngineTest, OnlySharedKeysConcernTheRemarksFile) {
  // The result depends on the kind of strong key, not on whether anything changed: clearing a
  // remark in an empty memory still reports true. The added player also writes "gname:foo", yet
  // the result is false, as weak keys do not count towards it.
  const std::string a = kUUIDA;
  struct Case {
    const char* what;
    Player p;
    bool wantShared;
  } cases[] = {
      {"account remark", Player{.ID = a, .PUUID = a, .Name = "x", .CustomName = "x"}, true},
      {"clearing an account remark", Player{.ID = a, .PUUID = a, .Name = "x"}, true},
      {"typed roster player", Player{.ID = "manual_1_Foo", .Name = "x", .CustomName = "x"}, true},
      {"placeholder seat", Player{.ID = "slot_1", .Name = "x", .CustomName = "x"}, false},
      {"added player", Player{.ID = "custom_1_2_foo", .Name = "x", .GameName = "Foo", .CustomName = "x"}, false},
      {"lobby player without PUUID", Player{.ID = "lcu_1_foo", .Name = "x", .CustomName = "x"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row starts from an empty memory, so nothing saved by the previous player is left in
    // it.
    night.aliasMemory.clear();
    EXPECT_EQ(rememberAlias(night, c.p), c.wantShared);
  }
}

TEST(IdentityRemarksFile, RemarkSetInADemoNeverReachesIt) {
  // The time zone and the data directory are declared before the engine, so they are still there
  // while the engine is destroyed.
  ScopedTZ tz{kChinaTZ};
  DataDir dir;
  Engine e("a", dir.session("a"), dir.remarks(), true);
  // Outside a demo an account's remark is written to the shared file.
  ASSERT_TRUE(e.SetAccountRemark(kUUIDA, "Foo", "老王"));
  // The state of the file before the demo, against which the end is compared. The check that it
  // exists keeps that comparison from passing on two missing files.
  const FileState written = fileState(dir.remarks());
  ASSERT_TRUE(written.exists);

  // The steps from here use ASSERT, because the final comparison would prove nothing if the demo
  // had not been entered, given a remark and left again.
  ASSERT_TRUE(e.LoadDemoPreset("5p"));
  ASSERT_TRUE(e.SetAccountRemark(kUUIDB, "Bar", "阿强"));
  ASSERT_TRUE(e.ExitDemo());
  // The next real save has no remark of its own to write.
  e.SetLedgerRule(LedgerRule{.Unit = "元"});
  // An unchanged file after a real save shows that the remark for Bar did not stay behind in the
  // engine and slip out later.
  EXPECT_EQ(fileState(dir.remarks()), written);
}

TEST_F(IdentityEngineTest, RemarkOfTypedPlayerGoesByName) {
  // The shown name already is the remark here, so the weak key has to come from the game name:
  // "gname:foo", not the remark text.
  Player typed{.ID = "custom_1_2_foo", .Name = "阿强", .GameName = "Foo", .CustomName = "阿强"};
  rememberAlias(night, typed);
  EXPECT_EQ(night.aliasMemory,
            (std::map<std::string, std::string>{{"id:custom_1_2_foo", "阿强"}, {"gname:foo", "阿强"}}));
  // The new id matches nothing stored; "FOO" normalises to "foo" and finds the remark by name.
  EXPECT_EQ(recallAlias(night, Player{.ID = "custom_3_4_foo", .Name = "FOO", .GameName = "FOO"}), "阿强");

  // A remark of blanks trims to nothing and therefore clears. Without a PUUID the name entry goes
  // without any search for namesakes.
  typed.CustomName = "  ";
  rememberAlias(night, typed);
  EXPECT_TRUE(night.aliasMemory.empty());
}

TEST_F(IdentityEngineTest, ClearingAccountRemarkSparesNamesakesEntry) {
  const std::string a = kUUIDA, b = kUUIDB;
  // CustomName is left empty, so remembering this player clears its remark.
  const Player cleared{.ID = a, .PUUID = a, .Name = "Foo", .GameName = "Foo"};
  const std::map<std::string, std::string> before{{"puuid:" + a, "老王"}, {"id:" + a, "老王"}, {"gname:foo", "老王"}};

  // Nobody else is called foo: the name entry goes too.
  night.aliasMemory = before;
  rememberAlias(night, cleared);
  EXPECT_TRUE(night.aliasMemory.empty());

  // Another account is called foo tonight: its remark may be the name entry.
  night.aliasMemory = before;
  // B has a different PUUID and the same normalised name, which is all that
  // hasConflictingPUUIDForName needs.
  night.players = {Player{.ID = b, .PUUID = b, .Name = "Foo", .GameName = "Foo"}};
  rememberAlias(night, cleared);
  // The account's own "puuid:" and "id:" entries go in either case; only the shared name entry is
  // spared.
  EXPECT_EQ(night.aliasMemory, (std::map<std::string, std::string>{{"gname:foo", "老王"}}));
}

TEST_F(IdentityEngineTest, AliasRecallTable) {
  const std::string a = kUUIDA, b = kUUIDB;
  // Has both a PUUID and a tag, so its weak key must pass both tests; the last row drops the
  // PUUID, and the rival account then no longer matters.
  const Player foo{.ID = "x1", .PUUID = a, .Name = "Foo", .GameName = "Foo", .TagLine = "KR1"};
  struct Case {
    const char* what;
    Player p;
    // In the blank-value row "puuid:" holds only white space, U+3000 included, so the lookup moves
    // on to "gtag:foo#kr1" and never gets to "id:x1".
    std::map<std::string, std::string> alias;
    std::vector<Player> roster;
    std::string want;
  } cases[] = {
      {"nothing stored", foo, {}, {}, ""},
      {"strong value trimmed", foo, {{"id:x1", "  阿强 "}, {"gname:foo", "别的"}}, {}, "阿强"},
      {"blank strong value passes to the next key", foo,
       {{"puuid:" + a, " \u3000"}, {"gtag:foo#kr1", "老王"}, {"id:x1", "阿强"}}, {}, "老王"},
      {"weak value when nobody else claims the name", foo, {{"gname:foo", " 别的 "}}, {}, "别的"},
      {"blank weak value", foo, {{"gname:foo", "  "}}, {}, ""},
      {"name: keys are not alias keys", foo, {{"name:foo", "别的"}}, {}, ""},
      {"weak value refused on PUUID conflict", foo, {{"gname:foo", "别的"}},
       {Player{.ID = b, .PUUID = b, .Name = "Foo"}}, ""},
      {"weak value refused on tag conflict", foo, {{"gname:foo", "别的"}},
       {Player{.ID = "2", .Name = "Foo", .TagLine = "EUW"}}, ""},
      {"weak value refused when memory knows foo under another tag", foo,
       {{"gname:foo", "别的"}, {"gtag:foo#euw", "欧服"}}, {}, ""},
      {"no PUUID: only the tag test", Player{.ID = "m", .Name = "Foo", .GameName = "Foo", .TagLine = "KR1"},
       {{"gname:foo", "别的"}}, {Player{.ID = b, .PUUID = b, .Name = "Foo"}}, "别的"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the remarks and the roster vary between rows. The remarks serve twice, as the values
    // looked up and as a source of "gtag:" keys for the tag test.
    night.aliasMemory = c.alias;
    night.players = c.roster;
    EXPECT_EQ(recallAlias(night, c.p), c.want);
  }
}

// ---- exclusion memory ---------------------------------------------------

TEST_F(IdentityEngineTest, ExclusionOfAccount) {
  const std::string a = kUUIDA, b = kUUIDB;
  Player out{.ID = "x1", .PUUID = a, .Name = "Foo", .GameName = "Foo", .TagLine = "KR1", .Excluded = true};
  night.excludedMemory["gname:foo"] = true;  // left by a typed player of that name
  rememberExcluded(night, out);
  // The account adds its three strong keys. "gname:foo" is true because it was set beforehand, not
  // because of this call.
  EXPECT_EQ(night.excludedMemory, (std::map<std::string, bool>{
                                  {"puuid:" + a, true}, {"gtag:foo#kr1", true}, {"id:x1", true}, {"gname:foo", true}}));
  // This seat has another id and no names, so the PUUID alone carries the exclusion over.
  EXPECT_TRUE(recallExcluded(night, Player{.ID = "sid_1", .PUUID = a}));

  // Counted again while another account is called foo: the name entry stays.
  out.Excluded = false;
  night.players = {Player{.ID = b, .PUUID = b, .Name = "Foo"}};
  // Erases the strong keys, while B's claim to the name protects "gname:foo".
  rememberExcluded(night, out);
  EXPECT_EQ(night.excludedMemory, (std::map<std::string, bool>{{"gname:foo", true}}));
  // And it is not read for this account meanwhile.
  EXPECT_FALSE(recallExcluded(night, out));

  night.players.clear();
  // With the rival gone the leftover name entry may be read again, and it alone makes the player
  // excluded although its own flag is false.
  EXPECT_TRUE(recallExcluded(night, out));
  // The same call as before now clears the name entry too, as no other account claims it.
  rememberExcluded(night, out);
  EXPECT_TRUE(night.excludedMemory.empty());
}

TEST_F(IdentityEngineTest, ExclusionOfTypedPlayer) {
  // Without a PUUID the exclusion is filed under the game name as well as under the id.
  Player typed{.ID = "manual_1_Foo", .Name = "Foo", .GameName = "Foo", .Excluded = true};
  rememberExcluded(night, typed);
  EXPECT_EQ(night.excludedMemory, (std::map<std::string, bool>{{"id:manual_1_Foo", true}, {"gname:foo", true}}));

  // Found through "gname:foo", as the id "m2" is new. The shown name plays no part in exclusion
  // keys.
  EXPECT_TRUE(recallExcluded(night, Player{.ID = "m2", .Name = "foo", .GameName = "foo"}));
  // A player shown as foo but with another game name is someone else.
  EXPECT_FALSE(recallExcluded(night, Player{.ID = "m3", .Name = "foo", .GameName = "bar"}));
  // A lobby member foo is not excluded while a different account claims the name.
  night.knownCrew["gname:foo"] = {.PUUID = kUUIDB, .Name = "Foo"};
  EXPECT_FALSE(recallExcluded(night, Player{.ID = kUUIDA, .PUUID = kUUIDA, .Name = "Foo", .GameName = "Foo"}));

  typed.Excluded = false;
  // The crew entry for B is still there but does not hold this back: a player without a PUUID
  // clears its name entry unconditionally.
  rememberExcluded(night, typed);
  EXPECT_TRUE(night.excludedMemory.empty());
}

TEST_F(IdentityEngineTest, ExclusionRecallReadsOnlyTrue) {
  // The player has no tag and no summoner id, so its strong keys are just "puuid:" and "id:x1",
  // asked in that order.
  const std::string a = kUUIDA;
  const Player p{.ID = "x1", .PUUID = a, .Name = "Foo", .GameName = "Foo"};
  // A hand-edited session file may hold false entries; they mean "counted".
  night.excludedMemory = {{"puuid:" + a, false}, {"gname:foo", false}};
  // Neither false entry excludes the player, on the strong key or on the weak one.
  EXPECT_FALSE(recallExcluded(night, p));
  night.excludedMemory["id:x1"] = true;
  // The false under "puuid:" is asked first but does not settle the matter; the search goes on and
  // "id:x1" decides.
  EXPECT_TRUE(recallExcluded(night, p));
}

}  // namespace
}  // namespace vt::damage
