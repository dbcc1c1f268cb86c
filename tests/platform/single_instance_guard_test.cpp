// The single-instance guard of every build, where its platforms agree.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/single_instance.h"
#include "support/temp_dir.h"

namespace veltra::platform {
namespace {

TEST(SingleInstanceGuard, AHolderThatDoesNotAnswerFailsTheLaterClaim) {
    test::TempDir dir;
    auto first = claim_instance(dir.path());
    ASSERT_TRUE(first.has_value() && first->primary);
    // Held, listening, but never serving: the later start gives up with a clear error instead
    // of running a second instance.
    auto later = claim_instance(dir.path(), std::chrono::milliseconds(200));
    ASSERT_FALSE(later.has_value());
    EXPECT_NE(app_error_message(later.error()).find("Veltra is already running"), std::string::npos)
        << app_error_message(later.error());
}

}  // namespace
}  // namespace veltra::platform
