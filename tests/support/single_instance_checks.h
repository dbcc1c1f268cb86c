#pragma once

// What every build's single-instance guard must do, whatever its channel is made of.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/single_instance.h"

namespace veltra::test {

// A claim on `folder` holds the guard; `later_claims` later claims, naming the folder as
// `later` does, each get the holder's next answer; once the holder goes the guard is free.
// `while_held` and `once_gone` look at what the platform keeps in the folder.
inline void expect_holder_answers_until_it_goes(const std::filesystem::path& folder,
                                                const std::filesystem::path& later, int later_claims,
                                                const std::function<void()>& while_held = {},
                                                const std::function<void()>& once_gone = {}) {
    auto first = platform::claim_instance(folder);
    ASSERT_TRUE(first.has_value()) << app_error_message(first.error());
    ASSERT_TRUE(first->primary);
    if (while_held)
        while_held();

    std::atomic<int> asked{0};
    // The line end is the channel's to drop.
    first->primary->serve([&] { return "answer " + std::to_string(++asked) + "\n"; });
    for (int i = 1; i <= later_claims; ++i) {
        auto claim = platform::claim_instance(later);
        ASSERT_TRUE(claim.has_value()) << app_error_message(claim.error());
        EXPECT_FALSE(claim->primary);
        EXPECT_EQ(claim->running_answer, "answer " + std::to_string(i));
    }

    first->primary.reset();
    if (once_gone)
        once_gone();
    auto next = platform::claim_instance(later);
    ASSERT_TRUE(next.has_value()) << app_error_message(next.error());
    EXPECT_TRUE(next->primary) << "the guard is free once its holder went";
}

}  // namespace veltra::test
