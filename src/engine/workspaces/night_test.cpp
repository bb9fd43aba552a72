#include "engine/workspaces/night.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "damage_support/test_support.h"
#include "engine/seams.h"
#include "engine_support/fake_services.h"

namespace vt::engine {
namespace {

using testing::FakeServices;

// One workspace's night, shown as an offline checkout or not.
struct FakeNight final : NightAccess {
  explicit FakeNight(std::shared_ptr<damage::Engine> e) : engine(std::move(e)) {}
  [[nodiscard]] const std::shared_ptr<damage::Engine>& damage() const override { return engine; }
  [[nodiscard]] std::string active() const override { return "_manual"; }
  [[nodiscard]] bool offlineCheckout() const override { return checkout; }
  void underAccountLock(const std::function<void()>& fn) override { fn(); }

  std::shared_ptr<damage::Engine> engine;
  bool checkout = false;
};

// The root's steps, recorded.
struct FakeNightHost final : NightOps::Host {
  void ClearLastIngestForGame(const std::string& gameID) override { cleared.push_back(gameID); }
  Status CompleteOfflineCheckoutArchive() override {
    ++completed;
    return {};
  }

  std::vector<std::string> cleared;
  int completed = 0;
};

class NightOpsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ops.SetManualRoster({"甲", "乙", "丙", "丁", "戊"}, 0)); }
  bool settleOne() {
    return ops.SettleManual("", damage::typedDamage(*night.engine, {1000, 2000, 3000, 4000, 5000})).has_value();
  }

  damage::TempDir dir{"vt_nightops_"};
  FakeServices services;
  FakeNight night{std::make_shared<damage::Engine>("_t", (dir.path() / "s.json").string(),
                                                   (dir.path() / "r.json").string(), false)};
  FakeNightHost host;
  NightOps ops{services, night, host};
};

// What shows on the HUD redraws it once the change holds; a refused change
// redraws nothing. A typed round carries no game, so its deletion forgets no
// delivered game.
TEST_F(NightOpsTest, AChangeThatHoldsRedrawsTheHUDAndATypedRoundForgetsNoDeliveredGame) {
  EXPECT_EQ(services.redraws, 1) << "the roster";
  EXPECT_FALSE(ops.RenamePlayer("no-such-player", "新名"));
  EXPECT_EQ(services.redraws, 1) << "a refused rename";
  ASSERT_TRUE(settleOne());
  EXPECT_EQ(services.redraws, 2);
  const std::string roundID = ops.Snapshot().ActiveRoundID;
  ASSERT_FALSE(roundID.empty());
  ASSERT_TRUE(ops.DeleteRound(roundID));
  EXPECT_EQ(services.redraws, 3);
  EXPECT_TRUE(host.cleared.empty());
}

// Clearing tonight forgets the last delivered game whatever it was; while
// an offline checkout is shown it finishes the checkout and leaves the
// night to that step.
TEST_F(NightOpsTest, ResetClearsTonightOrFinishesTheOfflineCheckout) {
  ASSERT_TRUE(settleOne());
  night.checkout = true;
  ASSERT_TRUE(ops.ResetTonightOrFinishCheckout());
  EXPECT_EQ(host.completed, 1);
  EXPECT_TRUE(host.cleared.empty());
  EXPECT_FALSE(ops.Snapshot().History.empty()) << "the checkout's night was cleared here, not by its archive";

  night.checkout = false;
  ASSERT_TRUE(ops.ResetTonightOrFinishCheckout());
  EXPECT_EQ(host.completed, 1);
  EXPECT_EQ(host.cleared, (std::vector<std::string>{""}));
  EXPECT_TRUE(ops.Snapshot().History.empty());
}

}  // namespace
}  // namespace vt::engine
