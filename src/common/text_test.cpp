#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt::text {
namespace {

struct Case {
  std::string in;
  std::string want;
};

TEST(Text, Trim) {
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u3000中文\u3000", "中文"},            // ideographic space
      {"\u00A0名字\u00A0", "名字"},            // no-break space
      {"\u0085x\u2028\u2029\u202F", "x"},      // NEL, line and paragraph separators
      {"\u200Bx\u200B", "\u200Bx\u200B"},      // zero-width space is not white space
      {"\uFEFFx", "\uFEFFx"},                  // nor is the byte-order mark
      {" \xff ", "\xff"},                      // an invalid byte stops the trim
      {"\xe3\x80 ", "\xe3\x80"},               // so does a cut-off sequence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.want) << "input: " << c.in;
  }
  EXPECT_EQ(trimLeft("\u3000 a "), "a ");
  EXPECT_EQ(trimRight(" a \u3000"), " a");
}

TEST(Text, ToLower) {
  const std::vector<Case> cases = {
      {"Faker#KR1", "faker#kr1"},
      {"ΑΒΓ ΣΟΦΙΑ", "αβγ σοφια"},   // simple mapping: no final-sigma rule
      {"ÀÉÎÕÜ", "àéîõü"},
      {"中文名字", "中文名字"},
      {"ＡＢＣ", "ａｂｃ"},            // full-width Latin
      {"İ", "i"},                    // one-to-one, no combining dot
      {"A\xff" "B", "a\uFFFDb"},      // invalid bytes come out as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(toLower(c.in), c.want) << "input: " << c.in;
  EXPECT_EQ(toUpper("straße"), "STRAßE");  // ß has no one-to-one upper case
}

TEST(Text, EqualFold) {
  struct FoldCase {
    std::string a, b;
    bool want;
  };
  const std::vector<FoldCase> cases = {
      {"Faker", "fAKER", true},
      {"kelvin", "\u212Aelvin", true},  // KELVIN SIGN
      {"σοφια", "ΣΟΦΙΑ", true},
      {"ς", "Σ", true},                 // final sigma
      {"ß", "ẞ", true},
      {"ǆ", "ǅ", true},                 // title-case digraph
      {"中文", "中文", true},
      {"İ", "i", false},                // dotted capital I stays apart
      {"ı", "I", false},                // and dotless small i
      {"straße", "STRASSE", false},     // no one-to-many folding
      {"abc", "ab", false},
      {"", "", true},
      {"\xff", "\xfe", true},           // both read as U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalFold(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(equalFold(c.b, c.a), c.want) << c.b << " vs " << c.a;
    if (c.want) {
      EXPECT_EQ(caseFold(c.a), caseFold(c.b)) << c.a << " vs " << c.b;
    }
  }
}

TEST(Text, RuneCountAndCut) {
  struct CountCase {
    std::string in;
    std::size_t count;
  };
  const std::vector<CountCase> counts = {
      {"", 0}, {"abc", 3}, {"中文字", 3}, {"😀", 1}, {"\xff\xfe", 2}, {"a\xe4\xb8", 3},
  };
  for (const auto& c : counts) EXPECT_EQ(runeCount(c.in), c.count) << c.in;

  struct CutCase {
    std::string in;
    std::size_t n;
    std::string want;
  };
  const std::vector<CutCase> cuts = {
      {"中文名字", 2, "中文"},
      {"中文名字", 4, "中文名字"},
      {"中文", 10, "中文"},
      {"中文", 0, ""},
      {"分a中b", 3, "分a中"},
      {"😀x", 1, "😀"},
      {"a\xff中", 2, "a\xff"},  // an invalid byte is one code point, kept as it is
  };
  for (const auto& c : cuts) EXPECT_EQ(cutRunes(c.in, c.n), c.want) << c.in << " / " << c.n;

  const std::vector<CutCase> byteCuts = {
      {"abcdef", 4, "abcd"},
      {"ab中", 4, "ab"},  // 中 takes three bytes and would end at byte 5
      {"ab中", 5, "ab中"},
      {"😀", 3, ""},
      {"a\xff\xfe", 2, "a\xff"},  // invalid bytes are one byte each
      {"", 3, ""},
  };
  for (const auto& c : byteCuts) EXPECT_EQ(cutBytesView(c.in, c.n), c.want) << c.in << " / " << c.n;
}

TEST(Text, DecodeRune) {
  struct DecodeCase {
    std::string in;
    char32_t rune;
    std::size_t width;
  };
  const std::vector<DecodeCase> cases = {
      {"a", U'a', 1},
      {"é", 0xE9, 2},
      {"€", 0x20AC, 3},
      {"😀", 0x1F600, 4},
      {"\xc0\x80", kReplacementChar, 1},          // overlong
      {"\xed\xa0\x80", kReplacementChar, 1},      // surrogate
      {"\xf4\x90\x80\x80", kReplacementChar, 1},  // past U+10FFFF
      {"\xe2\x82", kReplacementChar, 1},          // cut off
      {"\x80", kReplacementChar, 1},              // stray continuation
  };
  for (const auto& c : cases) {
    DecodedRune d = decodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.width, c.width) << c.in;
  }

  const std::vector<DecodeCase> last = {
      {"a€", 0x20AC, 3},
      {"a\x82", kReplacementChar, 1},
      {"€\x82", kReplacementChar, 1},
      {"\xe2\x82", kReplacementChar, 1},
  };
  for (const auto& c : last) {
    DecodedRune d = decodeLastRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.width, c.width) << c.in;
  }

  EXPECT_TRUE(isValidUtf8("中文 \uFFFD"));
  EXPECT_FALSE(isValidUtf8("ab\xc3"));
}

TEST(Text, RuneIteration) {
  const std::string s = "a中\xff😀";
  std::vector<RuneRange::Item> got;
  for (auto item : runes(s)) got.push_back(item);
  ASSERT_EQ(got.size(), 4u);
  const char32_t wantRunes[] = {U'a', 0x4E2D, kReplacementChar, 0x1F600};
  const std::size_t wantOffsets[] = {0, 1, 4, 5};
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].rune, wantRunes[i]) << i;
    EXPECT_EQ(got[i].offset, wantOffsets[i]) << i;
  }

  std::string rebuilt;
  for (auto [r, offset, width] : runes("x中")) appendRune(rebuilt, r);
  EXPECT_EQ(rebuilt, "x中");

  std::string bad;
  appendRune(bad, 0xD800);
  appendRune(bad, 0x110000);
  EXPECT_EQ(bad, "\uFFFD\uFFFD");
}

TEST(Text, SplitJoin) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split("a,b,,c", ","), (V{"a", "b", "", "c"}));
  EXPECT_EQ(split("", ","), (V{""}));
  EXPECT_EQ(split("a::b", "::"), (V{"a", "b"}));
  EXPECT_EQ(split("中文", ""), (V{"中", "文"}));
  EXPECT_EQ(join({"甲", "乙", "丙"}, "、"), "甲、乙、丙");
  EXPECT_EQ(join({}, ","), "");
}

}  // namespace
}  // namespace vt::text
