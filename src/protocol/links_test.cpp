/*
 * Runs tables of link and pasted texts through ParseVantorellURI and ExtractJoinInput and compares
 * the whole JoinTarget, so a part that should be empty is checked as strictly as one that is set.
 * The chat-app table sends its raw texts through both functions, which must agree. Refusals
 * compare the message where the protocol code words it, and just the failure where the URL parser
 * does.
 */
#include "protocol/links.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/room.h"

namespace vt::protocol {
namespace {

const std::string kDefault(kDefaultServerOrigin);

// Room sources are tried in order: room, join, path, host. An empty "room=" counts as missing, so
// join is read next. The host "connect" has seven letters and would pass as a code, so it is
// excluded by name; "connct" is not, and becomes CONNCT.
TEST(VantorellURI, ReadsEveryLinkForm) {
  struct Case {
    std::string in;
    JoinTarget want;
  };
  const std::vector<Case> cases = {
      {"vantorell://connect?server=10.0.0.8:3000&room=ab12cd&pin=%20secret%20",
       {"http://10.0.0.8:3000", "AB12CD", "secret"}},
      {"vantorell://connect?join=abcd", {"", "ABCD", ""}},
      {"VANTORELL://connect?join=abcd", {"", "ABCD", ""}},
      {"vantorell://abcd", {"", "ABCD", ""}},
      {"vantorell:///wxyz", {"", "WXYZ", ""}},
      {"vantorell://abcd/wxyz/", {"", "WXYZ", ""}},  // the path wins over the host
      {"vantorell://connect?server=https://room.example.com/x", {"https://room.example.com", "", ""}},
      {"vantorell://connect", {"", "", ""}},
      {"vantorell://connect/", {"", "", ""}},
      {"vantorell://Connect?room=&join=efgh", {"", "EFGH", ""}},
      {"vantorell://connect?room=abcd&room=wxyz", {"", "ABCD", ""}},
      {"vantorell://connect?room=abcd&pin=a+b", {"", "ABCD", "a b"}},
      {"vantorell://not-a-code", {"", "", ""}},  // an unusable host is ignored
      {"vantorell://connect?server=https://&room=abcd", {kDefault, "ABCD", ""}},
      {"  \"vantorell://connect?join=abcd\"  ", {"", "ABCD", ""}},
      {"'vantorell://abcd'", {"", "ABCD", ""}},
      // An empty query is no parameter, and a fragment is never read as one.
      {"vantorell://connct?#server=1", {"", "CONNCT", ""}},
      {"vantorell://connect?#room=abcd&pin=1", {"", "", ""}},
      {"vantorell://connect?&#room=abcd", {"", "", ""}},
      // Opaque forms carry no path and no host; a query is still read.
      {"vantorell:connect", {"", "", ""}},
      {"vantorell:AB12CD", {"", "", ""}},
      {"vantorell:connect?room=wxyz", {"", "WXYZ", ""}},
      {"vantorell:/AB12CD", {"", "AB12CD", ""}},
      // A host that is no code, even in full width, is ignored like any other.
      {"vantorell://ＡＢ１２", {"", "", ""}},
  };
  for (const Case& c : cases) {
    auto got = ParseVantorellURI(c.in);
    // ASSERT, not EXPECT: a failed result holds no JoinTarget for the comparison below to read.
    ASSERT_TRUE(got) << c.in << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

// Chat apps show links decoded: raw text reads as its escaped twin does.
TEST(VantorellURI, ReadsLinksAsChatAppsShowThem) {
  struct Case {
    std::string raw;
    std::string twin;
    JoinTarget want;
  };
  // The first "#" opens the fragment and the second is escaped inside it. Neither reaches the PIN,
  // so the twin's fragment can be a plain "x". The full-width path is no code, since only A-Z and
  // 0-9 count, and is dropped without an error.
  const std::vector<Case> cases = {
      {"vantorell://connect?room=abcd&pin=密码", "vantorell://connect?room=abcd&pin=%E5%AF%86%E7%A0%81",
       {"", "ABCD", "密码"}},
      {"vantorell://connect?room=abcd&pin=a b", "vantorell://connect?room=abcd&pin=a%20b", {"", "ABCD", "a b"}},
      {"vantorell://connect?room=abcd&pin={1}|[2]^`<3>\\\"x",
       "vantorell://connect?room=abcd&pin=%7B1%7D%7C%5B2%5D%5E%60%3C3%3E%5C%22x", {"", "ABCD", "{1}|[2]^`<3>\\\"x"}},
      {"vantorell://connect?server=10.0.0.8:3000&join=ab12cd&pin=周五 开黑#第二#段",
       "vantorell://connect?server=10.0.0.8:3000&join=ab12cd&pin=%E5%91%A8%E4%BA%94%20%E5%BC%80%E9%BB%91#x",
       {"http://10.0.0.8:3000", "AB12CD", "周五 开黑"}},
      {"vantorell:///ＡＢ１２ x", "vantorell:///%EF%BC%A1%EF%BC%A2%EF%BC%91%EF%BC%92%20x", {"", "", ""}},
  };
  for (const Case& c : cases) {
    auto raw = ParseVantorellURI(c.raw);
    auto twin = ParseVantorellURI(c.twin);
    ASSERT_TRUE(raw) << c.raw << ": " << raw.error().message;
    ASSERT_TRUE(twin) << c.twin << ": " << twin.error().message;
    EXPECT_EQ(*raw, c.want) << c.raw;
    EXPECT_EQ(*twin, c.want) << c.twin;
    EXPECT_EQ(ExtractJoinInput(c.raw), c.want) << c.raw;
  }
}

// The limit counts decoded bytes: %E5%8F%A3 costs three, not nine.
TEST(VantorellURI, PinIsCutToThirtyTwoBytesOnACharacterBoundary) {
  std::string forty(40, 'p');
  auto got = ParseVantorellURI("vantorell://connect?room=abcd&pin=" + forty);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->pin, std::string(32, 'p'));

  // 30 ASCII bytes and then "口" (3 bytes, %E5%8F%A3) would end at byte 33:
  // the whole character goes rather than two bytes of it staying.
  auto cjk = ParseVantorellURI("vantorell://connect?room=abcd&pin=" + std::string(30, 'x') + "%E5%8F%A3%E5%8F%A3");
  ASSERT_TRUE(cjk);
  EXPECT_EQ(cjk->pin, std::string(30, 'x'));

  // 29 + 3 = 32 bytes: a character that ends right on the limit stays.
  auto exact = ParseVantorellURI("vantorell://connect?room=abcd&pin=" + std::string(29, 'x') + "%E5%8F%A3");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->pin, std::string(29, 'x') + "口");
}

// A bad code in room or join is an error, while a bad host or path is ignored. "ab" has 2
// characters and "toolongforaroomcode" 19, against the 4 to 16 allowed. "abcd" parses as a
// relative reference, so it is the empty scheme that refuses it.
TEST(VantorellURI, Refusals) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "empty vantorell URI"},
      {"  \"'' ", "empty vantorell URI"},
      {"https://room.example.com/?room=abcd", "unsupported URI scheme: expected vantorell://"},
      {"abcd", "unsupported URI scheme: expected vantorell://"},
      {"vantorell://connect?room=ab", "invalid room code in vantorell URI"},
      {"vantorell://connect?join=toolongforaroomcode", "invalid room code in vantorell URI"},
      {"vantorell://connect?room=ＡＢ１２", "invalid room code in vantorell URI"},
      {"vantorell://connect?room=ａｂｃｄ&pin=密码", "invalid room code in vantorell URI"},
  };
  for (const Case& c : cases) {
    auto got = ParseVantorellURI(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().message, c.want) << c.in;
  }
  // Text that is no URL at all: only that it fails matters.
  EXPECT_FALSE(ParseVantorellURI("vantorell://[bad"));
  // The lenient escaping passes "%" through, so the parser sees the broken escape; as "%25zz" it
  // would turn into ordinary text.
  EXPECT_FALSE(ParseVantorellURI("vantorell://connect?room=%zz"));
  EXPECT_FALSE(ParseVantorellURI("vantorell://connect?room=abcd&pin=密码%ZZ"));
  EXPECT_FALSE(ParseVantorellURI("vantorell://con nect?room=abcd"));  // a space in the host
  EXPECT_FALSE(ParseVantorellURI("vantorell://connect?room=abcd&pin=a\tb"));
}

TEST(JoinInput, ReadsPastedText) {
  struct Case {
    std::string in;
    JoinTarget want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"vantorell://connect?server=192.168.1.5:8080&room=abcd&pin=42", {"http://192.168.1.5:8080", "ABCD", "42"}},
      {"vantorell://connect", {}},
      {"快来：https://room.example.com/r?join=ab-cd12。", {"https://room.example.com", "ABCD12", ""}},
      {"快来 https://room.example.com/r?join=ab-cd12&syncServer=10.0.0.8:3000.",
       {"http://10.0.0.8:3000", "ABCD12", ""}},
      {"先看 https://a.example.com/?join=x 再看 https://b.example.com/?join=wxyz!",
       {"https://b.example.com", "WXYZ", ""}},
      {"(https://room.example.com:8443/?join=abcd)", {"https://room.example.com:8443", "ABCD", ""}},
      {"房号：AB12CD", {"", "AB12CD", ""}},
      {"房号: ab12cd", {"", "AB12CD", ""}},
      {"房号:ABCDEFGHIJ0123456789", {"", "ABCDEFGHIJ012345", ""}},
      {"ab 12 cd", {"", "AB12CD", ""}},
      {"HTTPS://room.example.com/?join=abcd", {}},
      {"https://room.example.com/?join=ab", {}},
      {"a", {}},
      {"这不是房号", {}},
      // A broken room link falls through to the later rules.
      {"vantorell://connect?room=ab 房号：WXYZ", {"", "WXYZ", ""}},
      // A PIN is never taken from a web link.
      {"https://room.example.com/?join=abcd&pin=1234", {"https://room.example.com", "ABCD", ""}},
      {"看 http://b.example.com/?#join=wxyz!", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractJoinInput(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vt::protocol
