/*
 * Calls the quit route's handler directly, without a server, and counts the stop callbacks: one
 * after the configured delay, or one early when the task group is stopped.
 */
#include "app/quit_route.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vt::app {
namespace {

using namespace std::chrono_literals;

TEST(QuitRouteTest, AnswersFirstAndStopsAfterTheDelay) {
  auto tasks = std::make_shared<TaskGroup>();
  std::atomic<int> stops{0};
  const api::Route r = quitRoute(tasks, [&] { ++stops; }, 50ms);
  EXPECT_EQ(r.path, "/api/quit");
  EXPECT_EQ(r.methods, api::Methods::kPost);
  EXPECT_FALSE(r.guarded);
  EXPECT_EQ(r.bodyLimit, 0u);

  const auto asked = std::chrono::steady_clock::now();
  const api::Response answer = r.handle(api::Request{.method = "POST", .path = "/api/quit"});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "{\"ok\":true}\n");
  EXPECT_EQ(stops, 0);
  // The 5 s cap makes a stop that never comes fail the check below instead of hanging the test.
  while (stops == 0 && std::chrono::steady_clock::now() - asked < 5s) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(stops, 1);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 50ms);
}

TEST(QuitRouteTest, AShutdownUnderWayEndsTheWaitEarly) {
  auto tasks = std::make_shared<TaskGroup>();
  std::atomic<int> stops{0};
  // With a delay of an hour, the count can reach 1 in time only if stopping the group cuts the
  // wait short.
  const api::Route r = quitRoute(tasks, [&] { ++stops; }, 1h);
  (void)r.handle(api::Request{.method = "POST", .path = "/api/quit"});
  tasks->stopAndJoin();
  EXPECT_EQ(stops, 1);
}

}  // namespace
}  // namespace vt::app
