/*
 * Pins down what the lenient readers return for well-formed, odd and unreadable values. Two tables
 * run each input through the integer readers and the text readers, and two further tests cover
 * booleans, containers and the small helpers. Inputs are built either directly as a Value or by
 * parsing JSON text, because a text, a number literal and a double take different paths through
 * the readers.
 */
#include "lcu/coerce.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace vt::lcu {
namespace {

// A value as the client would send it: the JSON text of one value.
Value json(std::string_view text) {
  // A parse failure is recorded and an absent value returned, so the test goes on without
  // dereferencing an empty result.
  auto v = parseValue(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

// Two expected columns, because safeInt and safeInt64 disagree on some texts.
struct IntCase {
  const char* name;
  Value value;
  std::int64_t safeInt;
  std::int64_t safeInt64;
};

// The text " 12.5 " shows the split: safeInt rounds it to 13, while safeInt64 accepts only plain
// integers in a text and gives 0. For the number literals and doubles in the table both columns
// agree.
TEST(Coerce, SafeIntTable) {
  // As a text this value separates the readers: safeInt gives 0 because the nearest double is
  // 2^63, while safeInt64 keeps it exactly. As a literal both keep it.
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const IntCase cases[] = {
      {"text 12.5 with blanks", Value(" 12.5 "), 13, 0},
      {"text 12 with blanks", Value("\t12 "), 12, 12},
      {"text with a plus sign", Value("+7"), 7, 7},
      {"text +12.5", Value(" +12.5"), 13, 0},
      {"text with two signs", Value("+-1"), 0, 0},
      {"text ++1", Value("++1"), 0, 0},
      {"text +", Value("+"), 0, 0},
      {"text .5", Value(".5"), 1, 0},
      {"empty text", Value(""), 0, 0},
      {"text 1e3", Value("1e3"), 1000, 0},
      {"text -3", Value("-3"), 0, 0},
      {"text NaN", Value("NaN"), 0, 0},
      {"text inf", Value("inf"), 0, 0},
      {"text of garbage", Value("12abc"), 0, 0},
      {"text beyond int64", Value("9223372036854775808"), 0, 0},
      {"text of int64 max", Value("9223372036854775807"), 0 /* via double: 2^63 */, max},
      {"literal 2.5", json("2.5"), 3, 3},
      {"literal -1", json("-1"), 0, 0},
      {"literal 1e3", json("1e3"), 1000, 1000},
      {"literal 3.0", json("3.0"), 3, 3},
      {"literal 1e-7", json("1e-7"), 0, 0},
      {"literal 1.50", json("1.50"), 2, 2},
      {"literal int64 max", json("9223372036854775807"), max, max},
      {"literal beyond int64", json("9223372036854775808"), 0, 0},
      {"literal 19-digit id", json("4611686018427387905"), 4611686018427387905, 4611686018427387905},
      {"literal -0.3", json("-0.3"), 0, 0},
      {"double 0.49999999999999994", Value(0.49999999999999994), 0, 0},
      {"double 0.5", Value(0.5), 1, 1},
      {"double 1.49", Value(1.49), 1, 1},
      {"double -0.0", Value(-0.0), 0, 0},
      {"double NaN", Value(std::numeric_limits<double>::quiet_NaN()), 0, 0},
      {"double inf", Value(std::numeric_limits<double>::infinity()), 0, 0},
      {"double 1e19", Value(1e19), 0, 0},
      {"integer 42", Value(42), 42, 42},
      {"integer -5", Value(-5), 0, 0},
      {"true", Value(true), 0, 0},
      {"null", json("null"), 0, 0},
      {"absent", Value(), 0, 0},
      {"object", json(R"({"a":1})"), 0, 0},
      {"array", json("[1]"), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safeInt(c.value), c.safeInt) << c.name;
    EXPECT_EQ(safeInt64(c.value), c.safeInt64) << c.name;
    // SafeInt64 is a forwarding wrapper, so it shares the column of safeInt64.
    EXPECT_EQ(SafeInt64(c.value), c.safeInt64) << c.name;
  }
}

// The two expected texts differ only in the rows with outer blanks, since AsIDString does nothing
// beyond trimming.
TEST(Coerce, AsStringTable) {
  // Literals must come back as written: "1E3" keeps its capital letter, and ids too long for 64
  // bits keep all their digits. Doubles are formatted afresh, so 1e-7 becomes 0.0000001.
  const struct {
    const char* name;
    Value value;
    std::string text;
    std::string id;
  } cases[] = {
      {"text kept untrimmed", Value(" ab "), " ab ", "ab"},
      {"literal 1.50", json("1.50"), "1.50", "1.50"},
      {"literal 1e3 as written", json("1E3"), "1E3", "1E3"},
      {"19-digit id literal", json("7012345678901234567"), "7012345678901234567", "7012345678901234567"},
      {"20-digit id literal", json("18446744073709551615"), "18446744073709551615", "18446744073709551615"},
      {"id beyond every integer", json("123456789012345678901234"), "123456789012345678901234",
       "123456789012345678901234"},
      {"19-digit id text", Value(" 7012345678901234567 "), " 7012345678901234567 ", "7012345678901234567"},
      {"literal 0", json("0"), "0", "0"},
      {"integer -12", Value(-12), "-12", "-12"},
      {"double 3.0", Value(3.0), "3", "3"},
      {"double 2.75", Value(2.75), "2.75", "2.75"},
      {"double 0.1", Value(0.1), "0.1", "0.1"},
      {"double 1e-7", Value(1e-7), "0.0000001", "0.0000001"},
      {"double NaN", Value(std::numeric_limits<double>::quiet_NaN()), "NaN", "NaN"},
      {"double 1e20", Value(1e20), "100000000000000000000", "100000000000000000000"},
      {"true", Value(true), "", ""},
      {"null", json("null"), "", ""},
      {"absent", Value(), "", ""},
      {"object", json(R"({"a":"b"})"), "", ""},
      {"array", json(R"(["a"])"), "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asString(c.value), c.text) << c.name;
    EXPECT_EQ(AsIDString(c.value), c.id) << c.name;
  }
}

TEST(Coerce, BooleansAndContainers) {
  // One document with a key for each kind of value the checks need; "missing" is left out on
  // purpose to stand for an absent key.
  const Value doc = json(R"({"t":true,"f":false,"s":"true","n":null,"o":{"k":{"deep":1}},"a":[1,"x"]})");
  EXPECT_TRUE(asBool(doc["t"]));
  // The text "true" is not the boolean, so it does not count.
  EXPECT_FALSE(asBool(doc["s"]));
  EXPECT_FALSE(asBool(doc["missing"]));
  EXPECT_TRUE(isExplicitFalse(doc["f"]));
  // Null, a text and a missing key are all different from an explicit false, which lets callers
  // tell "said no" from "said nothing".
  for (const char* k : {"t", "s", "n", "missing"}) EXPECT_FALSE(isExplicitFalse(doc[k])) << k;

  EXPECT_TRUE(asMap(doc["o"]).isObject());
  EXPECT_EQ(safeInt(asMap(doc["o"])["k"]["deep"]), 1);
  // An array is no object, so it becomes the absent value, and the lookup on the next line is
  // absent as well.
  EXPECT_TRUE(asMap(doc["a"]).isAbsent());
  EXPECT_TRUE(asMap(doc["a"])["k"].isAbsent());
  // Lookups can be chained through a value of the wrong kind without checking each step.
  EXPECT_TRUE(doc["t"]["x"]["y"].isAbsent());
  EXPECT_EQ(asSlice(doc["a"]).size(), 2u);
  // An object yields no elements, not its members.
  EXPECT_TRUE(asSlice(doc["o"]).empty());
  EXPECT_TRUE(asSlice(doc["missing"]).empty());
}

TEST(Coerce, SmallHelpers) {
  // Blank texts are skipped and the chosen one comes back trimmed.
  EXPECT_EQ(firstNonEmpty({"  ", " 名字 "}), "名字");
  EXPECT_EQ(firstNonEmpty({"", ""}), "");
  EXPECT_EQ(firstNonEmpty({}), "");
  EXPECT_EQ(firstPositiveInt({0, 7}), 7);
  EXPECT_EQ(firstPositiveInt({0, 0}), 0);
  // Negative numbers are passed over just as zeros are.
  EXPECT_EQ(firstPositiveInt({-3, 2}), 2);
  EXPECT_EQ(teamIDToSide(100), "blue");
  EXPECT_EQ(teamIDToSide(200), "red");
  // A team id other than 100 or 200 has no side and gives empty text, not a default colour.
  EXPECT_EQ(teamIDToSide(300), "");
  EXPECT_EQ(teamIDToSide(0), "");

  EXPECT_EQ(CleanPUUID("  00000000-0000-0000-0000-000000000000 "), "");
  // Outer blanks go, but letter case is kept and a short text is accepted as it stands.
  EXPECT_EQ(CleanPUUID(" AbC-1 "), "AbC-1");

  EXPECT_FALSE(HasAnyAugments({}));
  std::vector<MatchIngestPlayer> players(2);
  EXPECT_FALSE(HasAnyAugments(players));
  // Only the second player gets an augment, so the search has to look beyond the first.
  players[1].Augments = {7};
  EXPECT_TRUE(HasAnyAugments(players));
}

}  // namespace
}  // namespace vt::lcu
