#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "persistence/activity.h"
#include "platform/linux/file_sync.h"
#include "support/temp_dir.h"

namespace veltra::persistence {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts the synced writes of the activity history's file.
struct ActivityWrites {
    static inline std::atomic<int> count{0};
    static int sync(int fd, platform::SyncedEntry entry, const fs::path& path) {
        if (entry == platform::SyncedEntry::File && path.filename().string().starts_with(kActivityFileName))
            ++count;
        return ::fsync(fd);
    }
    ActivityWrites() {
        count = 0;
        platform::set_sync_function(&sync);
    }
    ~ActivityWrites() { platform::set_sync_function(nullptr); }
};

std::vector<std::string> stored_ids(const fs::path& file) {
    std::vector<std::string> ids;
    if (!fs::exists(file))
        return ids;
    const json::Json list = json::parse_strict(test::read_text(file)).value();
    for (const auto& entry : list)
        ids.push_back(entry["id"].get<std::string>());
    return ids;
}

// A burst of recordings, spread over a fifth of a second, is written once by the writer with
// every entry in it.
TEST(ActivityWriter, ABurstIsWrittenOnceWithEveryEntry) {
    test::TempDir dir;
    const fs::path file = dir / "activity.json";
    ActivityWrites writes;
    ActivityLog log(file, {}, 1s);
    std::vector<std::string> recorded;
    for (int i = 0; i < 10; ++i) {
        recorded.push_back(record_activity(log, ActivityCategory::System, fmt::format("entry {}", i)).id);
        std::this_thread::sleep_for(20ms);
    }

    for (int i = 0; i < 1000 && stored_ids(file) != recorded; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(stored_ids(file), recorded);
    // Longer than the writer's wait: no second write follows.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(writes.count.load(), 1);
}

}  // namespace
}  // namespace veltra::persistence
