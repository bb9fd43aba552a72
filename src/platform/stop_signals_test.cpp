#include "platform/stop_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace vt::platform {
namespace {

using namespace std::chrono_literals;

TEST(StopSignalsTest, ASignalOrTheStopTokenEndsTheWait) {
  auto sub = StopSignals::subscribe();
  ASSERT_TRUE(sub) << sub.error().message;
  EXPECT_FALSE(StopSignals::subscribe());  // one subscriber at a time

  // A signal that came before anyone waited is not lost, and two are one.
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_EQ(::raise(SIGTERM), 0);
  std::stop_source never;
  EXPECT_EQ((*sub)->wait(never.get_token()), StopCause::kTerminate);

  std::jthread interrupter([] {
    std::this_thread::sleep_for(20ms);
    ::raise(SIGINT);
  });
  EXPECT_EQ((*sub)->wait(never.get_token()), StopCause::kInterrupt);
  interrupter.join();

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_EQ((*sub)->wait(stop.get_token()), StopCause::kStopRequested);
  // An already fired token returns at once.
  EXPECT_EQ((*sub)->wait(stop.get_token()), StopCause::kStopRequested);
}

TEST(StopSignalsTest, EndingTheSubscriptionAllowsANewOne) {
  { auto first = StopSignals::subscribe(); ASSERT_TRUE(first); }
  auto again = StopSignals::subscribe();
  ASSERT_TRUE(again);
  ASSERT_EQ(::raise(SIGINT), 0);
  std::stop_source never;
  EXPECT_EQ((*again)->wait(never.get_token()), StopCause::kInterrupt);
}

}  // namespace
}  // namespace vt::platform
