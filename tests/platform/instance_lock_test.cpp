/*
 * Takes the lock on real files in a temp folder and checks who gets it, what the file holds and
 * which permission bits it ends up with. Each test starts from its own folder, so no lock carries
 * over between them.
 */
#include "platform/linux/instance_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace veltra::platform {
namespace {

namespace fs = std::filesystem;

TEST(InstanceLock, OneHolderAtATimeInAnOwnerOnlyFile) {
    test::TempDir dir;
    // The veltra folder does not exist yet, so acquire has to create it, with owner-only bits as
    // well.
    const fs::path file = dir / "veltra" / "app.lock";
    auto first = InstanceLock::acquire(file);
    // The result has two levels: the outer one tells whether the attempt worked, the inner one
    // holds the lock. A lock held elsewhere gives a set outer and an empty inner value.
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::read_text(file), std::to_string(::getpid()) + "\n");

    // flock belongs to the open file, so a second open in this process is refused as another
    // process would be.
    auto second = InstanceLock::acquire(file);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);

    // Destroys the held lock but leaves the outer result in place.
    first->reset();
    auto third = InstanceLock::acquire(file);
    ASSERT_TRUE(third);
    EXPECT_TRUE(*third) << "free again once the holder is gone";
}

TEST(InstanceLock, AFileLeftWithWiderBitsBecomesOwnerOnly) {
    test::TempDir dir;
    const fs::path file = dir / "app.lock";
    // The file exists beforehand, so a mode passed at creation would have no effect; acquire must
    // change the bits itself.
    test::write_text(file, "123\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    auto lock = InstanceLock::acquire(file);
    ASSERT_TRUE(lock && *lock);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace veltra::platform
