// What the status shows of the last delivered game as deliveries, room
// answers and forgets arrive.

#include "engine/postgame/delivered.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace vt::engine {
namespace {

using Push = LastDelivered::Push;

struct Shown {
  std::string gameID;  // of the shown record; empty: none
  std::string at;
  bool pushed = false;
  int count = 0;
};

// Reads through fillStatus, as the status does. The id is taken from the record's JSON, not from
// the id given to show, so it tells which record is really held.
Shown shownOf(const LastDelivered& d) {
  Snapshot s;
  d.fillStatus(s);
  return Shown{s.LastIngest ? s.LastIngest->value("gameId", "") : "", s.LastIngestAt, s.LastIngestPushed,
               s.PushedCount};
}

std::shared_ptr<const Json> rec(const std::string& id) { return std::make_shared<const Json>(Json{{"gameId", id}}); }

TEST(LastDelivered, WhatTheStatusShows) {
  struct Case {
    const char* what;
    // Runs on a fresh LastDelivered, so the cases do not depend on their order.
    std::function<void(LastDelivered&)> steps;
    Shown want;
  };
  const std::vector<Case> cases = {
      {"a settled game waits for the room", [](LastDelivered& d) { d.show(rec("1"), "1", Push::kNotYet); },
       {"1", "t1", false, 0}},
      {"the room takes it",
       [](LastDelivered& d) {
         d.show(rec("1"), "1", Push::kNotYet);
         d.acknowledged("1", false);
       },
       {"1", "t1", true, 1}},
      {"the room already had it: shown pushed, not counted",
       [](LastDelivered& d) {
         d.show(rec("1"), "1", Push::kNotYet);
         d.acknowledged("1", true);
       },
       {"1", "t1", true, 0}},
      {"an older game acknowledged counts but leaves the shown one waiting",
       [](LastDelivered& d) {
         d.show(rec("2"), "2", Push::kNotYet);
         // Game 2 is shown, so the answer for game 1 raises the count to 1 and leaves the pushed
         // flag alone.
         d.acknowledged("1", false);
       },
       {"2", "t1", false, 1}},
      {"the annotated record keeps time and state",
       [](LastDelivered& d) {
         d.show(rec("1"), "1", Push::kPushed);
         d.replaceRecord(rec("1"));
       },
       {"1", "t1", true, 1}},
      {"a repeat by hand keeps the time it was settled",
       [](LastDelivered& d) {
         d.show(rec("1"), "1", Push::kNotYet);
         // Without a stamp the clock is not read, so the time stays "t1"; a repeat marks the game
         // pushed but leaves the count at 0.
         d.show(rec("1"), "1", Push::kRepeated, /*stamp=*/false);
       },
       {"1", "t1", true, 0}},
      {"forgetting another game keeps this one",
       [](LastDelivered& d) {
         d.show(rec("1"), "1", Push::kPushed);
         d.forget("2");
       },
       {"1", "t1", true, 1}},
      {"forgetting it, or any, clears it but keeps the count",
       [](LastDelivered& d) {
         d.show(rec("1"), "1", Push::kPushed);
         d.forget("1");
         // The second push brings the count to 2, and the forget without an id then clears game 2
         // as the named one cleared game 1.
         d.show(rec("2"), "2", Push::kPushed);
         d.forget();
       },
       {"", "", false, 2}},
  };
  for (const auto& c : cases) {
    int tick = 0;
    // Each reading gives the next label, "t1" then "t2", so an unexpected new stamp would show up
    // in the compared time.
    LastDelivered d([&tick] { return "t" + std::to_string(++tick); });
    c.steps(d);
    const Shown got = shownOf(d);
    EXPECT_EQ(got.gameID, c.want.gameID) << c.what;
    EXPECT_EQ(got.at, c.want.at) << c.what;
    EXPECT_EQ(got.pushed, c.want.pushed) << c.what;
    EXPECT_EQ(got.count, c.want.count) << c.what;
  }
}

}  // namespace
}  // namespace vt::engine
