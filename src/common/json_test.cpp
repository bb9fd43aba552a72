/*
 * Pins down how JSON text becomes typed values and goes back to text. The getOpt cases parse a
 * literal, hand over one key at a time with a preset target, and check three outcomes: true with
 * the value stored, false with the target untouched, or a thrown JsonTypeError. The later cases
 * cover the dump helpers, key sorting and parseJson, which returns its failure as a value where
 * getOpt throws.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace vt {
namespace rec {

// A record type reading itself through the readJson hook.
struct Pair {
  std::string name;
  std::int64_t score = 0;
};
// Being in Pair's own namespace lets getOpt find this by argument-dependent lookup. Both results
// are dropped, so a record without a score keeps the default 0.
void readJson(const Json& j, Pair& p) {
  getOpt(j, "name", p.name);
  getOpt(j, "score", p.score);
}

}  // namespace rec

namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(Json, GetOptLeavesTargetAloneWhenAbsentOrNull) {
  const Json j = parse(R"({"a": null})");
  std::string s = "keep";
  std::int64_t n = 7;
  std::vector<std::string> list = {"x"};
  EXPECT_FALSE(getOpt(j, "a", s));
  EXPECT_FALSE(getOpt(j, "missing", n));
  EXPECT_FALSE(getOpt(j, "a", list));
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(n, 7);
  EXPECT_EQ(list, std::vector<std::string>{"x"});
}

TEST(Json, GetOptRefusesWrongTypes) {
  // Each key is wrong for at least one target below. 1e3 is whole but written as a float,
  // 18446744073709551615 is 2^64-1 and beyond int64, and 3000000000 passes the int32 limit of
  // 2147483647.
  const Json j = parse(R"({
    "float": 1.5, "exp": 1e3, "text": "1", "num": 5, "zero": 0, "big": 18446744073709551615,
    "neg": -1, "wide": 3000000000, "negWide": -3000000000, "obj": {"k": 1}, "arr": [1, "2"], "rec": {"name": 3}
  })");
  std::int64_t i64 = 0;
  std::int32_t i32 = 0;
  std::uint32_t u32 = 0;
  std::string s;
  bool b = false;
  std::map<std::string, std::string> table;
  std::vector<std::int64_t> ints;
  std::vector<rec::Pair> recs;
  rec::Pair one;

  EXPECT_THROW(getOpt(j, "float", i64), JsonTypeError);
  EXPECT_THROW(getOpt(j, "exp", i64), JsonTypeError);
  EXPECT_THROW(getOpt(j, "text", i64), JsonTypeError);
  EXPECT_THROW(getOpt(j, "big", i64), JsonTypeError);
  EXPECT_THROW(getOpt(j, "wide", i32), JsonTypeError);
  EXPECT_THROW(getOpt(j, "negWide", i32), JsonTypeError);
  EXPECT_EQ(i32, 0) << "a refused value leaves the target alone";
  EXPECT_TRUE(getOpt(j, "negWide", i64));
  EXPECT_EQ(i64, -3000000000);
  i64 = 0;
  EXPECT_THROW(getOpt(j, "neg", u32), JsonTypeError);
  EXPECT_THROW(getOpt(j, "num", s), JsonTypeError);
  EXPECT_THROW(getOpt(j, "zero", b), JsonTypeError);
  EXPECT_THROW(getOpt(j, "obj", table), JsonTypeError);
  EXPECT_THROW(getOpt(j, "arr", ints), JsonTypeError);
  EXPECT_THROW(getOpt(j, "num", recs), JsonTypeError);
  EXPECT_THROW(getOpt(j, "rec", one), JsonTypeError);
  // A parent that is not an object is an error, not an absent key.
  EXPECT_THROW(getOpt(parse("[1]"), "a", s), JsonTypeError);

  try {
    getOpt(j, "obj", table);
  } catch (const JsonTypeError& e) {
    // The path names the entry inside the table, not just the key asked for.
    EXPECT_STREQ(e.what(), "json: obj.k: want string, got number");
  }
}

TEST(Json, GetOptReadsNestedValues) {
  const Json j = parse(R"({
    "n": -42, "d": 3, "list": ["a", null, "c"], "table": {"b": 2, "a": null},
    "recs": [{"name": "甲", "score": 9}, {"name": "乙", "extra": true}], "opt": 5
  })");
  std::int64_t n = 0;
  double d = 0;
  std::vector<std::string> list;
  std::map<std::string, std::int64_t> table;
  std::vector<rec::Pair> recs;
  std::optional<std::int64_t> opt;

  EXPECT_TRUE(getOpt(j, "n", n));
  // A whole number may fill a double, though 1.5 may not fill an integer.
  EXPECT_TRUE(getOpt(j, "d", d));
  EXPECT_TRUE(getOpt(j, "list", list));
  EXPECT_TRUE(getOpt(j, "table", table));
  EXPECT_TRUE(getOpt(j, "recs", recs));
  EXPECT_TRUE(getOpt(j, "opt", opt));

  EXPECT_EQ(n, -42);
  EXPECT_EQ(d, 3.0);
  // A null element keeps its place as a default value, so the list still has three entries.
  EXPECT_EQ(list, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(table, (std::map<std::string, std::int64_t>{{"a", 0}, {"b", 2}}));
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].name, "甲");
  EXPECT_EQ(recs[0].score, 9);
  EXPECT_EQ(recs[1].name, "乙");
  EXPECT_EQ(opt, 5);
}

TEST(Json, DumpIndentedHasNoTrailingNewline) {
  Json j = Json::object();
  j["b"] = 1;
  j["a"] = Json::array();
  j["c"] = Json::object();
  // The lone byte 0xFF is not valid UTF-8; both dumps must replace it with U+FFFD instead of
  // throwing.
  j["s"] = std::string("x\xffy");
  EXPECT_EQ(dumpIndented(j), "{\n  \"b\": 1,\n  \"a\": [],\n  \"c\": {},\n  \"s\": \"x\uFFFDy\"\n}");
  EXPECT_EQ(dumpCompact(j), "{\"b\":1,\"a\":[],\"c\":{},\"s\":\"x\uFFFDy\"}");
}

TEST(Json, SortedObjectUsesByteOrder) {
  // B is 0x42, a is 0x61, z is 0x7A and é starts with 0xC3, which gives the order expected below
  // whatever the hash order is.
  const std::unordered_map<std::string, int> m = {{"b", 1}, {"B", 2}, {"é", 3}, {"z", 4}, {"a", 5}};
  EXPECT_EQ(dumpCompact(sortedObject(m)), R"({"B":2,"a":5,"b":1,"z":4,"é":3})");

  const std::map<std::string, int> sorted = {{"y", 1}, {"x", 2}};
  EXPECT_EQ(dumpCompact(sortedObject(sorted, [](int v) { return Json(v * 10); })),
            R"({"x":20,"y":10})");
}

TEST(Json, ParseJsonReportsSyntaxErrors) {
  EXPECT_TRUE(parseJson(R"({"a": 1})").has_value());
  EXPECT_FALSE(parseJson("").has_value());
  EXPECT_FALSE(parseJson("{} x").has_value());
  EXPECT_FALSE(parseJson("{\"a\":").has_value());
}

TEST(Json, ParseJsonRefusesWhatItCannotHoldWithoutThrowing) {
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  // 1e400 and 401 nines exceed the range of a double. The last text wraps kMaxJsonDepth arrays in
  // one object, so it is one level over the limit.
  for (const std::string& text : {std::string(R"({"mode":"2+2","unused":1e400})"),
                                  std::string(R"({"n":-1e400})"), std::string(401, '9'), deep,
                                  R"({"a":)" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}"}) {
    SCOPED_TRACE(text.substr(0, 40));
    auto parsed = parseJson(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(parsed.error().message.starts_with("json: ")) << parsed.error().message;
  }
  // Depth is counted outside strings only, and the limit itself is fine.
  EXPECT_TRUE(parseJson(R"({"a":"[[[[[[[[[[\"{{{{{{{{{{"})").has_value());
  EXPECT_TRUE(parseJson(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')).has_value());
}

}  // namespace
}  // namespace vt
