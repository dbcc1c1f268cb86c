// The start lifts the soft limit of open descriptors to the hard one.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/process_control.h"

namespace veltra::platform {
namespace {

TEST(DescriptorLimitTest, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max < 64)
        GTEST_SKIP() << "the hard limit is too low to lower the soft one";
    // Half the hard limit gives the call something to raise: with a hard limit of 4096 the soft
    // one starts at 2048. The hard limit is passed unchanged, since a process without privileges
    // could not raise it again.
    rlimit lowered{before.rlim_max / 2, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    // The returned number is the soft limit now in force.
    EXPECT_EQ(raise_descriptor_limit(), static_cast<std::uint64_t>(before.rlim_max));
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    EXPECT_EQ(after.rlim_max, before.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace veltra::platform
