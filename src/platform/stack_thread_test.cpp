#include "platform/stack_thread.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace vt::platform {
namespace {

// The request changes the slice alone: a thread made nicer, or put on the
// batch policy, by its owner stays so.
TEST(PreferShortSlicesTest, KeepsThePolicyAndNiceness) {
  std::jthread([] {
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 7), 0);
    EXPECT_TRUE(preferShortSlices());
    errno = 0;
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), 7);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);

    sched_param none{};
    ASSERT_EQ(::sched_setscheduler(0, SCHED_BATCH, &none), 0);
    EXPECT_FALSE(preferShortSlices());
    EXPECT_EQ(::sched_getscheduler(0), SCHED_BATCH);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), 7);
  }).join();
}

}  // namespace
}  // namespace vt::platform
#endif
