#include "protocol/room.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vt::protocol {
namespace {

const std::string kDefault(kDefaultServerOrigin);

TEST(RoomCode, NormalizesAndValidates) {
  EXPECT_EQ(NormalizeRoomCode(" abcd "), "ABCD");
  EXPECT_EQ(NormalizeRoomCode(""), "");

  struct Case {
    std::string in;
    bool valid;
  };
  const std::vector<Case> cases = {
      {" abcd ", true},       {"AB12", true},           {"A1B2C3D4E5F6G7H8", true},
      {"ABC", false},         {"A1B2C3D4E5F6G7H8I", false}, {"AB-CD", false},
      {"ÄBCD", false},        {"房间号码", false},       {"", false},
      {"AB CD", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidRoomCode(c.in), c.valid) << c.in;
}

TEST(ServerURL, NormalizesToAnOrigin) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"192.168.1.5:8080", "http://192.168.1.5:8080"},
      {"172.20.0.3", "http://172.20.0.3"},
      {"172.32.0.3", "https://172.32.0.3"},
      {"10.0.0.8:3000", "http://10.0.0.8:3000"},
      {"127.0.0.2:81", "http://127.0.0.2:81"},
      {"LocalHost:3000", "http://LocalHost:3000"},
      {"203.0.113.7/rooms/ABCD?x=1", "https://203.0.113.7"},
      {"HTTP://203.0.113.7:81/x", "http://203.0.113.7:81"},
      {"  https://Room.Example.com/path/?q#f ", "https://Room.Example.com"},
      {"https://user:pass@room.example.com:8443/", "https://room.example.com:8443"},
      {"[::1]:8080", "https://[::1]:8080"},
      {"room.example.com", "https://room.example.com"},
      {"", kDefault},
      {"   ", kDefault},
      {"https://", kDefault},
      {"https:///only/a/path", kDefault},
      {":", kDefault},
      {":8080", kDefault},
      {"https://:443/x", kDefault},
      {"http://user@:80", kDefault},
      // Host names that begin like an address are read whole, never cut to it.
      {"https://10.0.0.8.nip.io/x", "https://10.0.0.8.nip.io"},
      {"10.0.0.8.nip.io:8080", "http://10.0.0.8.nip.io:8080"},
      {"203.0.113.7.example.com:8443/rooms?x=1", "https://203.0.113.7.example.com:8443"},
      {"http://1.2.3.4a.example", "http://1.2.3.4a.example"},
      {"http://1.2.3.4:80.evil/", kDefault},
      {"http://1.2.3.4.x:8o/", kDefault},
      {"http://1.2.3.4.%zz/", kDefault},
      {"http://[::1]x/", kDefault},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeServerURL(c.in), c.want) << c.in;
  }
}

TEST(ServerURL, TextThatDoesNotParseGivesTheDefault) {
  EXPECT_EQ(NormalizeServerURL("https://bad host name"), kDefault);
  EXPECT_EQ(NormalizeServerURL("http://[::1"), kDefault);
}

TEST(LoopbackURL, OnlyTheThreeLoopbackNames) {
  struct Case {
    std::string in;
    bool want;
  };
  const std::vector<Case> cases = {
      {"http://LOCALHOST:9000/x", true},
      {"http://[::1]:80", true},
      {" http://127.0.0.1:5000 ", true},
      {"https://localhost", true},
      {"http://127.0.0.2", false},
      {"http://127.1.2.3:80", false},
      {"https://room.example.com", false},
      {"localhost:9000", false},  // no "//": a scheme "localhost" and no host
      {"/api/rooms", false},
      {"", false},
      {"http://[::1", false},
      {"http://127.0.0.1.example.com/", false},
      {"https://127.0.0.1.5:443", false},
      {"http://[::1]x/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLoopbackURL(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vt::protocol
