#include "damage/night/round_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt::damage {
namespace {

RoundResult round(const std::string& id, std::int64_t number) {
  return RoundResult{.ID = id, .RoundNumber = number, .ReportText = "第 " + std::to_string(number) + " 局"};
}

std::vector<std::string> ids(const RoundList& list) {
  std::vector<std::string> out;
  for (const RoundResult& r : list) out.push_back(r.ID);
  return out;
}

// A copy (a snapshot, a demo's stash) keeps the rounds it was taken with,
// whatever the list it came from does next.
TEST(RoundList, ACopyKeepsItsRoundsThroughEveryChange) {
  RoundList night{round("a", 1), round("b", 2), round("c", 3)};
  const RoundList taken = night;
  ASSERT_EQ(&taken[0], &night[0]) << "a copy shares the records";

  night.edit(0, [](RoundResult& r) { r.ReportText = "改过"; });
  night.set(1, round("b2", 2));
  night.editEach([](RoundResult& r) { r.RoundNumber += 10; });
  night.erase(night.begin() + 2);
  night.push_back(round("d", 4));

  EXPECT_EQ(ids(taken), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(taken[0].ReportText, "第 1 局");
  EXPECT_EQ(taken[2].RoundNumber, 3);
  EXPECT_EQ(ids(night), (std::vector<std::string>{"a", "b2", "d"}));
  EXPECT_EQ(night[0].ReportText, "改过");
  EXPECT_EQ(night[0].RoundNumber, 11);

  night.clear();
  EXPECT_EQ(taken.size(), 3u);
}

// A round's kept texts are found by its record: only the rounds a change
// touched may get new records, and each of those must.
TEST(RoundList, OnlyChangedRoundsGetNewRecords) {
  RoundList night{round("a", 1), round("b", 2), round("c", 3)};
  const RoundList before = night;
  night.editEach([](RoundResult& r) {
    if (r.ID == "b") r.ReportText = "改过";
  });
  EXPECT_EQ(night.record(0), before.record(0));
  EXPECT_NE(night.record(1), before.record(1));
  EXPECT_EQ(night.record(2), before.record(2));
  EXPECT_EQ(night[1].ReportText, "改过");
  EXPECT_FALSE(night == before);

  night.edit(1, [](RoundResult& r) { r.ReportText = "第 2 局"; });
  EXPECT_TRUE(night == before) << "equal rounds in other records are equal";
}

}  // namespace
}  // namespace vt::damage
