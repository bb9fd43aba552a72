// The readers that make requests, against the fake game client's routes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_client/fake_client.h"
#include "fake_client/game_data.h"
#include "lcu/lobby.h"
#include "lcu/lookups.h"
#include "lcu/social.h"

namespace vt::lcu {

// Makes failed comparisons readable. It stands outside the unnamed namespace because GoogleTest
// finds PrintTo by argument-dependent lookup, which searches the namespace of the type itself.
inline void PrintTo(const SummonerProfile& p, std::ostream* os) {
  *os << p.GameName << "#" << p.TagLine << " icon " << p.ProfileIconID;
}
inline void PrintTo(const FriendInfo& f, std::ostream* os) { *os << dumpCompact(Json(f)); }

namespace {

using namespace std::chrono_literals;
using fake::FakeClient;

// A fake game client and a real Client connected to it. The order of the members matters: the
// client's initializer reads the port, token and certificate from the fake, so the fake must be
// constructed first.
struct Fixture {
  FakeClient fake;
  Client client{{fake.port(), fake.token(), fake.protocol(), 0, "lockfile"}, 4s, LoopbackTrust{fake.caPem()}};
  Ctx ctx = Ctx::within(10s);

  // Request targets in the order received, still percent-encoded, so a test can check both which
  // resources were asked and how their paths were escaped.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.target);
    return out;
  }
};

TEST(SummonerProfile, ResolvesByPUUIDThenBySummonerID) {
  struct Case {
    const char* puuid;
    std::int64_t summonerID;
    std::optional<SummonerProfile> want;
    std::vector<std::string> asked;
  };
  const std::string v2 = "/lol-summoner/v2/summoners/puuid/";
  const std::string v1 = "/lol-summoner/v1/summoners/";
  // A PUUID reply that is missing or holds nothing usable leads to a second request by summoner
  // id. The all-zero PUUID sends no PUUID request at all, and with neither identity nothing is
  // asked. Summoner 45 shows that an icon without a name is still a profile.
  const std::vector<Case> cases = {
      {"pu-alice", 42, SummonerProfile{"Alice", "CN1", 29}, {v2 + "pu-alice"}},
      {" pu-shown ", 0, SummonerProfile{"Shown", "", 4}, {v2 + "pu-shown"}},
      {"pu-empty", 42, SummonerProfile{"ById", "T42", 7}, {v2 + "pu-empty", v1 + "42"}},
      {"pu-blank", 42, SummonerProfile{"ById", "T42", 7}, {v2 + "pu-blank", v1 + "42"}},
      {"pu-missing", 42, SummonerProfile{"ById", "T42", 7}, {v2 + "pu-missing", v1 + "42"}},
      {"00000000-0000-0000-0000-000000000000", 42, SummonerProfile{"ById", "T42", 7}, {v1 + "42"}},
      {"a/b?c", 0, SummonerProfile{"Slash", "S1", 1}, {v2 + "a%2Fb%3Fc"}},
      {"", 43, std::nullopt, {v1 + "43"}},
      {"", 44, std::nullopt, {v1 + "44"}},
      {"", 45, SummonerProfile{"", "", 12}, {v1 + "45"}},
      {"", 46, std::nullopt, {v1 + "46"}},  // a mistyped reply counts as a failed read
      {"pu-missing", 0, std::nullopt, {v2 + "pu-missing"}},
      {"", 0, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // A new fixture for each row keeps the recorded paths free of earlier rows' requests.
    Fixture f;
    fake::routeSummoners(f.fake);
    EXPECT_EQ(ResolveSummonerProfile(f.ctx, &f.client, c.puuid, c.summonerID), c.want) << c.puuid << " " << c.summonerID;
    EXPECT_EQ(f.paths(), c.asked) << c.puuid << " " << c.summonerID;
  }
  EXPECT_EQ(ResolveSummonerProfile(Ctx::within(1s), nullptr, "pu-alice", 42), std::nullopt);
}

TEST(Friends, FetchesTheChatFriendList) {
  Fixture f;
  fake::routeFriends(f.fake, fake::FriendsReply::kWithNull);
  auto got = FetchFriends(f.ctx, &f.client);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, (std::vector<FriendInfo>{
                      {"pu-bob", "Bob", "CN1", "Bob", "", 0},
                      {"", "Carol", "KR1", "Carol#KR1", "周五开黑", 2},
                      {"pu-dan", "Dan", "EU1", "", "", 3},
                  }));
  EXPECT_EQ(f.paths(), (std::vector<std::string>{"/lol-chat/v1/friends"}));

  // Re-routing the same fake changes what the next fetch sees. This reply fails the whole read,
  // while the blank one below succeeds with an empty list.
  fake::routeFriends(f.fake, fake::FriendsReply::kWithNumber);
  EXPECT_FALSE(FetchFriends(f.ctx, &f.client));
  fake::routeFriends(f.fake, fake::FriendsReply::kBlank);
  got = FetchFriends(f.ctx, &f.client);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());

  FakeClient other;  // no friends route: the client's 404 is the error
  Client c{{other.port(), other.token(), other.protocol(), 0, "lockfile"}, 4s, LoopbackTrust{other.caPem()}};
  EXPECT_FALSE(FetchFriends(f.ctx, &c));
  // A null client counts as success with no friends, unlike the missing route above, which is an
  // error.
  const auto none = FetchFriends(f.ctx, nullptr);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Catalogues, LookupsHydrateFromTheFakeClient) {
  Fixture f;
  fake::routeCatalogues(f.fake);
  ChampionLookup champions;
  // The return value is checked against the number of entries the fake catalogue is expected to
  // supply.
  EXPECT_EQ(champions.HydrateFromLCU(f.client.jsonGetter(f.ctx)), 2u);
  EXPECT_EQ(champions.Lookup(9001), "测试英雄");
  EXPECT_EQ(champions.Lookup(1), "黑暗之女");
  ItemPriceLookup items;
  EXPECT_EQ(items.HydrateFromLCU(f.client.jsonGetter(f.ctx)), 3u);
  const auto prices = items.Snapshot();
  // The snapshot is a pointer, so it is checked before use. at() then throws for an absent item,
  // which fails the test instead of reading a default price.
  ASSERT_TRUE(prices);
  EXPECT_EQ(prices->at(3089), 3600);
}

}  // namespace
}  // namespace vt::lcu
