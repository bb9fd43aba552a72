#include "protocol/web_url.h"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

namespace vt::protocol {
namespace {

TEST(WholeHost, ReadsTheHostTheTextNames) {
  struct Case {
    const char* in;
    const char* want;  // the URL read, "" for none
  } cases[] = {
      {"https://room.example.com/x?q=1#f", "https://room.example.com/x?q=1#f"},
      {"http://1.2.3.4/x", "http://1.2.3.4/x"},
      {"/relative", "/relative"},
      // Names that begin like an address keep every part of the text.
      {"http://10.0.0.8.nip.io/x?q#f", "http://10.0.0.8.nip.io/x?q#f"},
      {"https://u@1.2.3.4.sslip.io:8443", "https://u@1.2.3.4.sslip.io:8443"},
      {"http://1.2.3.4a.example/", "http://1.2.3.4a.example/"},
      {"//1.2.3.4.evil/x", "//1.2.3.4.evil/x"},
      // No whole host to read.
      {"http://1.2.3.4:80.evil/", ""},
      {"http://1.2.3.4.x:8o/", ""},
      {"http://[::1]x/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto parsed = boost::urls::parse_uri_reference(c.in);
    ASSERT_TRUE(parsed);
    const auto got = withWholeHost(*parsed);
    EXPECT_EQ(got ? std::string(got->buffer()) : std::string(), c.want);
  }
  const auto named = withWholeHost(*boost::urls::parse_uri_reference("http://10.0.0.8.nip.io:81/"));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->encoded_host(), "10.0.0.8.nip.io");
  EXPECT_EQ(named->port(), "81");
  EXPECT_EQ(named->encoded_path(), "/");
}

TEST(WholeHost, ResolvesReferencesWithoutThrowing) {
  const std::string base = "https://up.example.com/dl/a?x=1";
  struct Case {
    const char* ref;
    const char* want;  // "" for none
  } cases[] = {
      {"b", "https://up.example.com/dl/b"},
      {"../c/./d?q#f", "https://up.example.com/c/d?q#f"},
      {"/e", "https://up.example.com/e"},
      {"?y=2", "https://up.example.com/dl/a?y=2"},
      {"http://other.example/x/../y", "http://other.example/y"},
      {"//mirror.example:8443/z", "https://mirror.example:8443/z"},
      // Hosts Boost would cut short keep their whole name, on either side.
      {"//127.0.0.1je1.0", "https://127.0.0.1je1.0"},
      {"//10.0.0.8.nip.io/x/../y", "https://10.0.0.8.nip.io/y"},
      {"https://127.0.0.1je1.0/", "https://127.0.0.1je1.0/"},
      {"//[::1]x/", ""},
      {"//1.2.3.4:80.x/", ""},
      {"%zz", ""},
      {"http://[bad", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(resolveReference(base, c.ref).value_or(""), c.want);
  }
  EXPECT_EQ(resolveReference("https://10.0.0.8.nip.io/a/b", "c").value_or(""), "https://10.0.0.8.nip.io/a/c");
  EXPECT_FALSE(resolveReference("/relative/base", "x"));
  EXPECT_FALSE(resolveReference("https://[::1]x/", "x"));
}

}  // namespace
}  // namespace vt::protocol
