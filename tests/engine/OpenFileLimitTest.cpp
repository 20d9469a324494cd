#include "engine/OpenFileLimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace zlk {
namespace {

// A desktop session's usual soft limit is far below what a large fleet holds open at once.
TEST(OpenFileLimitTest, SoftLimitIsRaisedToTheHardOne) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max <= 64) {
        GTEST_SKIP() << "hard limit too low to lower the soft one";
    }
    rlimit low = before;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    const std::uint64_t raised = RaiseOpenFileLimit();
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_max, before.rlim_max); // the hard limit is never touched
    EXPECT_EQ(raised, static_cast<std::uint64_t>(after.rlim_cur));
    EXPECT_GT(after.rlim_cur, 64U);
    if (before.rlim_max != RLIM_INFINITY) {
        EXPECT_EQ(after.rlim_cur, before.rlim_max);
    }
    // Called again, it keeps what it has.
    EXPECT_EQ(RaiseOpenFileLimit(), raised);
    ::setrlimit(RLIMIT_NOFILE, &before);
}

} // namespace
} // namespace zlk
