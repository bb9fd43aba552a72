/*
 * Runs real programs through ChildProcess to check captured output, added environment, exit codes,
 * timeouts, signals and a failed start.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

namespace vt::platform {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcessTest, CapturesOutputAndExitCode) {
  auto p = ChildProcess::start("/bin/sh", {"-c", "echo out-$VT_X; echo err >&2; exit 3"},
                               {"VT_X=42"});
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_TRUE((*p)->waitForOutput("out-42", 5s));
  EXPECT_EQ((*p)->wait(5s), 3);
  EXPECT_EQ((*p)->out(), "out-42\n");
  EXPECT_EQ((*p)->err(), "err\n");
}

TEST(ChildProcessTest, SignalsAndTimeouts) {
  auto p = ChildProcess::start("/usr/bin/sleep", {"30"});
  ASSERT_TRUE(p);
  // Running out of time leaves the child alive and unreaped, so it can still be signalled and
  // waited for again.
  EXPECT_EQ((*p)->wait(20ms), std::nullopt);
  (*p)->sendSignal(ProcessSignal::kTerminate);
  EXPECT_EQ((*p)->wait(5s), 128 + 15);
  // The child's output is closed by now, which ends the wait early.
  EXPECT_FALSE((*p)->waitForOutput("never", 10ms));
}

TEST(ChildProcessTest, AMissingProgramFailsToStart) {
  EXPECT_FALSE(ChildProcess::start("/nonexistent/program", {}));
}

}  // namespace
}  // namespace vt::platform
