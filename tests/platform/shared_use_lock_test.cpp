// The lock a start takes on its data folder: alone only while no other holder remains.

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "sys/file_io.h"

namespace veltra::platform {
namespace {

using namespace sys;

TEST(SharedUseLockTest, OnlyAStartWithoutOtherHoldersIsAlone) {
    test::TempDir dir;
    const auto file = dir / "instance.lock";
    auto acquire = [&](bool& alone) {
        // The callback can only set true, so without this reset the first start's true would carry
        // over into the second.
        alone = false;
        auto lock = SharedUseLock::acquire(file, [&] { alone = true; });
        EXPECT_TRUE(lock) << (lock ? "" : app_error_debug(lock.error()));
        return lock ? std::optional<SharedUseLock>(std::move(*lock)) : std::nullopt;
    };
    bool alone = false;
    auto first = acquire(alone);
    EXPECT_TRUE(alone);
    {
        auto second = acquire(alone);
        EXPECT_FALSE(alone) << "another start holds the folder";
        // Dropping the first lock while the second lives shows that a holder which was not alone
        // itself still counts.
        first.reset();
        auto third = acquire(alone);
        EXPECT_FALSE(alone) << "the second start still holds it";
    }
    // The second and third locks ended with their scope, and the first was reset inside it.
    auto last = acquire(alone);
    EXPECT_TRUE(alone) << "every holder has gone";
}

}  // namespace
}  // namespace veltra::platform
