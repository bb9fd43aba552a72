#include "common/identity.h"

#include <gtest/gtest.h>

#include "common/game_id.h"
#include "common/mode.h"

namespace vt {
namespace {

TEST(NameKey, OneRuleForEveryAreaThatComparesNames) {
  struct Case {
    const char* name;
    const char* key;
    const char* shown;
  };
  const Case cases[] = {
      {"Ann#CN1", "ann", "Ann"},
      {"  Ann  #  CN1 ", "ann", "Ann"},
      {"长夜#CN1#2", "长夜", "长夜"},
      {"#Tag", "#tag", "#Tag"},  // a "#" that stands first is part of the name
      {"  #Tag", "#tag", "#Tag"},
      {"ÀNN", "ànn", "ÀNN"},
      {"plain", "plain", "plain"},
      {"", "", ""},
      {"   ", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NameKey(c.name), c.key) << c.name;
    EXPECT_EQ(NameBeforeTag(c.name), c.shown) << c.name;
  }
}

// Blanks around the "#" and a "#" that stands first are where the readers of
// the client, the live data and the damage engine used to part ways.
TEST(NameKey, TheTagAndTheFullKeyFollowTheSameCut) {
  struct Case {
    const char* name;
    const char* tag;  // the tag written in the name
    const char* full;  // FullNameKey with no tag given
  };
  const Case cases[] = {
      {"Foo#KR1", "KR1", "foo#kr1"},
      {" Foo # KR1 ", "KR1", "foo#kr1"},
      {"Foo #KR1", "KR1", "foo#kr1"},
      {"Foo# KR1", "KR1", "foo#kr1"},
      {"a#b#c", "b#c", "a#b#c"},
      {"Foo#", "", ""},
      {"Foo # ", "", ""},
      {"#Foo", "", ""},
      {" #Foo", "", ""},
      {"# Foo#KR1", "", ""},
      {" # ", "", ""},
      {"Foo", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TagInName(c.name), c.tag) << "[" << c.name << "]";
    EXPECT_EQ(FullNameKey(c.name), c.full) << "[" << c.name << "]";
    const NameAndTag split = SplitNameTag(c.name);
    EXPECT_EQ(split.name, NameBeforeTag(c.name)) << "[" << c.name << "]";
    EXPECT_EQ(split.tag, c.tag) << "[" << c.name << "]";
  }

  struct Given {
    const char* name;
    const char* tag;
    const char* full;
    const char* splitName;
    const char* splitTag;
  };
  // A tag given apart wins over the one written in the name.
  const Given given[] = {
      {"Foo", " EUW ", "foo#euw", "Foo", "EUW"},
      {"Foo#KR1", "EUW", "foo#euw", "Foo", "EUW"},
      {"Foo#KR1", "  ", "foo#kr1", "Foo", "KR1"},
      {"#Foo", "KR1", "#foo#kr1", "#Foo", "KR1"},
      {"  ", "KR1", "", "", "KR1"},
      {"Foo#", "", "", "Foo", ""},
  };
  for (const auto& c : given) {
    EXPECT_EQ(FullNameKey(c.name, c.tag), c.full) << "[" << c.name << "] [" << c.tag << "]";
    const NameAndTag split = SplitNameTag(c.name, c.tag);
    EXPECT_EQ(split.name, c.splitName) << "[" << c.name << "] [" << c.tag << "]";
    EXPECT_EQ(split.tag, c.splitTag) << "[" << c.name << "] [" << c.tag << "]";
  }
}

TEST(GameId, DigitsOnlyAndNeverZero) {
  EXPECT_EQ(GameId::parse(" 123 ")->text(), "123");
  EXPECT_EQ(GameId::parse("10060900027")->text(), "10060900027");
  for (const char* bad : {"", " ", "0", "000", "12a", "-5", "1 2", "１２３", "1/../x", "+7"}) {
    EXPECT_FALSE(GameId::parse(bad).has_value()) << bad;
  }
}

TEST(MatchMode, TextsRoundTripExactly) {
  for (MatchMode m : {MatchMode::k221, MatchMode::k22, MatchMode::kSolo, MatchMode::kCustom10}) {
    EXPECT_EQ(parseMatchMode(modeText(m)), m);
  }
  for (const char* other : {"", "2+2+1 ", "SOLO", "custom", "212"}) EXPECT_FALSE(parseMatchMode(other)) << other;
}

}  // namespace
}  // namespace vt
