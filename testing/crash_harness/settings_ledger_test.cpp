#include "crash_harness/settings_ledger.h"

#include <gtest/gtest.h>

namespace vt::crash {
namespace {

using Json = nlohmann::json;

// The look after a restart that found the disclaimer at "": the night had
// picked "v741" while the program was down, and its request went out only
// after the look. The program was never asked, so "" is what it must hold.
TEST(SettingLedger, AChangeNotYetSentLeavesTheValueTheProgramServedBefore) {
  NightSettings night;
  EXPECT_TRUE(readBackSettings(night, {{"disclaimer", ""}, {"autoCheck", true}}).empty());
  // Later starts, the change of "v741" still waiting for its turn.
  EXPECT_TRUE(readBackSettings(night, {{"disclaimer", ""}, {"autoCheck", true}}).empty());
  // A start that lost nothing but shows another value all the same.
  const auto odd = readBackSettings(night, {{"disclaimer", "v3"}, {"autoCheck", true}});
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0], R"(disclaimer is "v3" but should be "")");
}

TEST(SettingLedger, TheFirstChangeCutByAKillMayOrMayNotHaveLanded) {
  NightSettings night;
  (void)readBackSettings(night, {{"autoCheck", true}});
  night["autoCheck"].settle(false, SettingAnswer::kUnanswered);  // killed under the request
  EXPECT_TRUE(readBackSettings(night, {{"autoCheck", true}}).empty());   // killed before the write
  EXPECT_TRUE(readBackSettings(night, {{"autoCheck", false}}).empty());  // after it
  // The next start's retry answered: from now on only that value will do.
  night["autoCheck"].settle(false, SettingAnswer::kAcknowledged);
  const auto lost = readBackSettings(night, {{"autoCheck", true}});
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0], "autoCheck is true but should be false");
}

TEST(SettingLedger, AnAcknowledgedValueThatDoesNotReadBackIsAFault) {
  SettingLedger disclaimer;
  disclaimer.servedUntouched("");
  disclaimer.settle("v12", SettingAnswer::kAcknowledged);
  disclaimer.settle("v40", SettingAnswer::kUnanswered);
  EXPECT_FALSE(disclaimer.mismatch("v12"));
  EXPECT_FALSE(disclaimer.mismatch("v40"));
  EXPECT_EQ(disclaimer.mismatch(""), R"("v12" or "v40")");  // back at its default
  // A look never overrides what a request settled.
  disclaimer.servedUntouched("");
  EXPECT_TRUE(disclaimer.mismatch(""));
}

TEST(SettingLedger, RefusedAndUnsavedAnswers) {
  SettingLedger stake;
  stake.servedUntouched(1);
  stake.settle(5, SettingAnswer::kRefused);
  EXPECT_EQ(stake.mismatch(5), "1");
  // Taken but not written: the start that took it shows it, the next one
  // the value before.
  stake.settle(7, SettingAnswer::kUnsaved);
  EXPECT_FALSE(stake.mismatch(7));
  EXPECT_FALSE(stake.mismatch(1));
  EXPECT_EQ(stake.mismatch(5), "1 or 7");
}

TEST(SettingLedger, NothingIsExpectedBeforeTheHarnessKnowsAValue) {
  // Not shown at any look before its first request (the player not yet in
  // the roster), and that request never answered.
  NightSettings night;
  night["remark"].settle("第885号", SettingAnswer::kUnanswered);
  EXPECT_TRUE(readBackSettings(night, {{"remark", ""}}).empty());
  night["remark"].settle("第885号", SettingAnswer::kAcknowledged);
  EXPECT_EQ(readBackSettings(night, {{"remark", ""}}).size(), 1u);
  // A setting the program does not show now is not compared.
  EXPECT_TRUE(readBackSettings(night, {}).empty());
}

}  // namespace
}  // namespace vt::crash
