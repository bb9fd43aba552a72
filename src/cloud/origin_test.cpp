#include "cloud/origin.h"

#include <gtest/gtest.h>

namespace vt::cloud {
namespace {

TEST(Origin, SameOriginDecidesWhetherThePinFollowsARedirect) {
  struct Case {
    const char* from;
    const char* to;
    bool same;
  } cases[] = {
      {"https://Room.example.com/api/x", "https://room.example.com:443/other", true},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b?q=1", true},
      {"https://room.example.com/a", "http://room.example.com/a", false},
      {"https://room.example.com/a", "https://room.example.com:8443/a", false},
      {"https://room.example.com/a", "https://evil.example.org/a", false},
      // An address followed by more of a name is another host, not the address.
      {"https://203.0.113.7/api", "https://203.0.113.7.evil.org/api", false},
      // A name that only begins like an address is that whole name.
      {"https://203.0.113.7.evil.org/api", "https://203.0.113.7.evil.org/x", true},
      {"https://10.0.0.8.nip.io:8443/a", "https://10.0.0.8.nip.io:8443/b", true},
      {"https://10.0.0.8.nip.io:8443/a", "https://10.0.0.8:8443/a", false},
      {"https://[::1]/a", "https://[::1]x/a", false},
      {"/relative", "/relative", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(sameOrigin(c.from, c.to), c.same);
  }
}

}  // namespace
}  // namespace vt::cloud
