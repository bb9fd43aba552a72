// Account workspaces against the fake game client and the fake room: the
// logged-in summoner decides the workspace, a closed client leaves its night
// as an offline checkout, and each account finds its own night again.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "cloud/room_client.h"
#include "engine/room/binding.h"
#include "engine_support/engine_peer.h"
#include "engine_support/session.h"
#include "fake_room/fake_room.h"

namespace vt::engine {
namespace {

using namespace testing;

// A client whose logged-in summoner is `puuid` / `name`. Later clients are
// plain, so the trust of the first one's certificate does not matter.
std::unique_ptr<ScriptedClient> clientOf(const std::string& puuid, const std::string& name, bool tls = false) {
  auto c = std::make_unique<ScriptedClient>(fake::FakeClientOptions{"token-" + puuid + "-0123456789", tls});
  c->setPhase("None");
  c->fake.route("/lol-summoner/v1/current-summoner",
                fake::odd::json(R"({"puuid":")" + puuid + R"(","summonerId":9,"gameName":")" + name +
                                R"(","tagLine":"CN1","profileIconId":3,"summonerLevel":30})"));
  return c;
}

class AccountSwitchTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    room.addRoom("ROOMA", "", "甲房");
    room.addRoom("ROOMB", "", "乙房");
  }
  std::shared_ptr<Engine> start(const fake::FakeClient& anyClient) {
    EngineOptions o;
    o.DiscoverOpts = scriptedDiscovery(discovery, anyClient.caPem());
    o.LCUTrust.anchorsPem = anyClient.caPem();
    o.Timings = fastTimings();
    o.ServerURL = room.origin();
    o.CloudClient = std::make_shared<cloud::Client>(
        cloud::Client::Options{[](std::string_view) { return cloud::ProxyChoice{}; }, {}});
    return make(std::move(o));
  }
  void connect(ScriptedClient& c) { discovery->set(c.creds(), true); }
  void disconnect() { discovery->set(std::nullopt, false); }
  void playOneRound(Engine& e) {
    ASSERT_TRUE(EngineTestPeer::Damage(e).SetManualRoster({"甲", "乙", "丙", "丁"}, 0));
    damage::ManualSettleInput in;
    for (const char* name : {"甲", "乙", "丙", "丁"}) in.Players.push_back({.Name = name, .RawDamage = 20000});
    ASSERT_TRUE(EngineTestPeer::Damage(e).SettleManual(in));
  }

  std::shared_ptr<DiscoveryScript> discovery = std::make_shared<DiscoveryScript>();
  fake::FakeRoomServer room;
};

TEST_F(AccountSwitchTest, EachAccountKeepsItsNightAndRoomAcrossClients) {
  const std::string dataDir = dir.path().string();
  ASSERT_TRUE(saveAccountCloudBinding(dataDir, "pu-ann", {"", "ROOMA", "", "", false}, {}));
  ASSERT_TRUE(saveAccountCloudBinding(dataDir, "pu-ben", {"", "ROOMB", "", "", false}, {}));

  auto ann = clientOf("pu-ann", "Ann", true);
  auto e = start(ann->fake);
  Running run(e);
  connect(*ann);
  ASSERT_TRUE(eventually([&] { return e->Snapshot().Account.AccountID == "pu-ann"; }));
  ASSERT_TRUE(eventually([&] { return e->Snapshot().RoomName == "甲房"; }));
  playOneRound(*e);

  // A's client closes: its night stays, read-only.
  disconnect();
  ann.reset();
  ASSERT_TRUE(eventually([&] { return e->Snapshot().Account.Mode == "offline_checkout"; }));
  EXPECT_TRUE(EngineTestPeer::Damage(*e).IsReadOnly());

  // B logs in: B's workspace and room, and B's night is empty.
  auto ben = clientOf("pu-ben", "Ben");
  connect(*ben);
  ASSERT_TRUE(eventually([&] { return e->Snapshot().Account.AccountID == "pu-ben"; }));
  EXPECT_EQ(e->Snapshot().Account.Mode, "account");
  EXPECT_FALSE(EngineTestPeer::Damage(*e).IsReadOnly());
  EXPECT_TRUE(EngineTestPeer::Damage(*e).Snapshot().History.empty());
  ASSERT_TRUE(eventually([&] { return e->Snapshot().RoomName == "乙房"; }));
  EXPECT_NE(damage::readFile(dir.path() / "accounts/pu-ann/damage_session.json").find("\"roundNumber\": 1"),
            std::string::npos);

  // B has nothing tonight: closing its client goes back to the manual workspace.
  disconnect();
  ben.reset();
  ASSERT_TRUE(eventually([&] { return e->Snapshot().Account.Mode == "manual"; }));

  // A again finds its night.
  auto annAgain = clientOf("pu-ann", "Ann");
  connect(*annAgain);
  ASSERT_TRUE(eventually([&] { return e->Snapshot().Account.AccountID == "pu-ann"; }));
  EXPECT_EQ(EngineTestPeer::Damage(*e).Snapshot().History.size(), 1u);
  EXPECT_TRUE(eventually([&] { return e->Snapshot().RoomName == "甲房"; }));
}

}  // namespace
}  // namespace vt::engine
