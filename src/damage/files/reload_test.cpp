// A stored night reads the same after a restart as it did live: whatever the
// load step would add to a round must already be there when it is stored.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "damage/engine.h"
#include "damage_support/test_support.h"

namespace vt::damage {
namespace {

class Reload : public SessionTest {};

TEST_F(Reload, RemakesCarryTheNightsUnitBeforeAndAfterARestart) {
  struct Case {
    const char* name;
    std::function<Result<RoundResult>(Engine&)> record;
  };
  const std::vector<Case> cases = {
      {"typed remake",
       [](Engine& e) { return e.SettleManual(ManualSettleInput{.IsRemake = true}); }},
      {"remake from the game client",
       [](Engine& e) {
         return e.ApplyMatchIngestWithOptions(
             MatchIngestPayload{.Source = "lcu", .GameID = "R1", .GameDurationSec = 120, .MatchOutcome = "remake"},
             {});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reopen();
    ASSERT_TRUE(e().SetManualRoster({"Alpha", "Bravo", "Charlie"}, 0));
    e().SetLedgerRule(LedgerRule{"元", 100, 100, false});

    auto round = c.record(e());
    ASSERT_TRUE(round) << round.error().message;
    ASSERT_TRUE(round->IsRemake);
    EXPECT_EQ(round->LedgerUnit, "元");
    const std::vector<RoundResult> live = e().Snapshot().History.toVector();

    reopen();
    const std::vector<RoundResult> again = e().Snapshot().History.toVector();
    ASSERT_EQ(again.size(), live.size());
    for (std::size_t k = 0; k < live.size(); ++k) {
      EXPECT_TRUE(again[k] == live[k]) << Json(live[k]).dump() << "\n" << Json(again[k]).dump();
    }
    std::filesystem::remove(sessionPath());
  }
}

}  // namespace
}  // namespace vt::damage
