/*
 * Exercises Value through its public functions: parsing text, refusing bad or too deeply nested
 * input, editing copies, dumping, and converting to and from Json. Each test builds its own
 * values, so they share no state and can run in any order. Expected dumps list object keys in
 * sorted order, because the members sit in a std::map.
 */
#include "lcu/value.h"

#include <gtest/gtest.h>

#include <string>

namespace vt::lcu {
namespace {

TEST(Value, ParseKeepsEveryNumberAsWritten) {
  auto v = parseValue(R"({"id": 7012345678901234567, "big": 123456789012345678901, "f": 1.50,
                          "e": 1E3, "neg": -12, "text": "12", "dup": 1, "dup": 2})");
  ASSERT_TRUE(v.has_value()) << v.error().message;
  EXPECT_TRUE((*v)["id"].isNumber());
  EXPECT_EQ((*v)["id"].text(), "7012345678901234567");
  EXPECT_EQ((*v)["big"].text(), "123456789012345678901");
  EXPECT_EQ((*v)["f"].text(), "1.50");
  EXPECT_EQ((*v)["e"].text(), "1E3");
  EXPECT_EQ((*v)["neg"].text(), "-12");
  EXPECT_TRUE((*v)["text"].isString());
  EXPECT_EQ((*v)["dup"].text(), "2");
  EXPECT_TRUE((*v)["missing"].isAbsent());
}

TEST(Value, ParseErrorsAreValuesNotExceptions) {
  // The byte 0xff is never valid UTF-8, and "[1] x" fails only because parseValue reads the text
  // whole.
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "nul", "[1] x", "\"\xff\""}) {
    auto v = parseValue(bad);
    EXPECT_FALSE(v.has_value()) << bad;
    if (!v) {
      EXPECT_NE(v.error().message.find("JSON"), std::string::npos);
    }
  }
}

TEST(Value, FirstValueIgnoresWhatFollows) {
  auto v = parseFirstValue(R"({"a":1} trailing {)");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["a"].text(), "1");
  EXPECT_FALSE(parseValue(R"({"a":1} trailing)").has_value());
}

TEST(Value, HostileNestingIsRefused) {
  // 512 nested arrays are the deepest accepted; one more pair of brackets tips it over. The
  // million open brackets further down are refused at the 513th, so the message is about nesting
  // and not about an unfinished text.
  std::string deep(kMaxValueDepth, '[');
  deep += std::string(kMaxValueDepth, ']');
  EXPECT_TRUE(parseValue(deep).has_value());
  const std::string tooDeep = "[" + deep + "]";
  EXPECT_FALSE(parseValue(tooDeep).has_value());
  std::string huge(1'000'000, '[');
  auto v = parseValue(huge);
  ASSERT_FALSE(v.has_value());
  EXPECT_NE(v.error().message.find("嵌套"), std::string::npos);
}

TEST(Value, CopiesAreIndependent) {
  auto orig = parseValue(R"({"teams":[{"id":1}],"k":"v"})");
  ASSERT_TRUE(orig.has_value());
  const std::string before = dumpValue(*orig);
  Value copy = *orig;
  copy.set("k", Value(5));
  // Changes a nested array: set() has already detached the outer map, but the inner array is still
  // shared with orig until mutableItems clones it.
  copy.mutableMembers()["teams"].mutableItems().push_back(Value(nullptr));
  EXPECT_EQ(dumpValue(*orig), before);
  EXPECT_EQ(dumpValue(copy), R"({"k":5,"teams":[{"id":1},null]})");
  EXPECT_NE(copy, *orig);
  EXPECT_EQ(Value(*orig), *orig);
}

TEST(Value, DumpAndConversions) {
  auto v = parseValue(R"({"s":"a\"b","n":1.50,"b":false,"z":null,"a":[1,2.5,"x"],"big":18446744073709551615})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(dumpValue(*v), R"({"a":[1,2.5,"x"],"b":false,"big":18446744073709551615,"n":1.50,"s":"a\"b","z":null})");
  const Json j = toJson(*v);
  EXPECT_TRUE(j["a"][0].is_number_integer());
  EXPECT_TRUE(j["big"].is_number_unsigned());
  EXPECT_DOUBLE_EQ(j["n"].get<double>(), 1.5);
  const Value back = fromJson(Json::parse(R"({"id":12,"x":[true]})"));
  EXPECT_TRUE(back["id"].isNumber());
  EXPECT_EQ(back["id"].text(), "12");
  EXPECT_TRUE(back["x"].items()[0].boolValue());
  EXPECT_EQ(dumpValue(Value()), "null");
  EXPECT_EQ(dumpValue(Value(Value::Object{{"t", Value(3)}, {"d", Value(0.25)}})), R"({"d":0.25,"t":3})");
}

}  // namespace
}  // namespace vt::lcu
