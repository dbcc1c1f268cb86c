// The single-instance guard of a data folder, in this process: one claim holds it, a later
// claim gets the holder's answer, and the guard is free again once the holder goes.

#include "platform/single_instance.h"

// The guard of the linux build; the Windows one guards nothing yet.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace veltra::platform {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstanceGuard, OneHolderAnswersLaterClaimsUntilItGoes) {
    test::TempDir dir;
    struct Case {
        const char* name;
        fs::path folder;
        bool stale_socket;  // a killed holder left its socket behind
    };
    const std::vector<Case> cases{
        {"plain", dir / "plain", false},
        // Far beyond the 108 bytes a socket's path may have.
        {"long path", dir / std::string(120, 'd') / std::string(120, 'e'), false},
        {"stale socket", dir / "stale", true},
    };
    for (const auto& c : cases) {
        if (c.stale_socket) {
            fs::create_directories(c.folder);
            std::ofstream(c.folder / "single-instance.sock") << "left over";
        }
        auto first = claim_instance(c.folder);
        ASSERT_TRUE(first.has_value()) << c.name << ": " << app_error_message(first.error());
        ASSERT_TRUE(first->primary) << c.name;
        struct stat st {};
        ASSERT_EQ(::stat((c.folder / "single-instance.sock").c_str(), &st), 0) << c.name;
        EXPECT_TRUE(S_ISSOCK(st.st_mode)) << c.name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;

        std::atomic<int> asked{0};
        first->primary->serve([&] { return "answer " + std::to_string(++asked) + "\n"; });
        for (int i = 1; i <= 2; ++i) {
            auto later = claim_instance(c.folder);
            ASSERT_TRUE(later.has_value()) << c.name << ": " << app_error_message(later.error());
            EXPECT_FALSE(later->primary) << c.name;
            EXPECT_EQ(later->running_answer, "answer " + std::to_string(i)) << c.name;
        }

        first->primary.reset();
        EXPECT_FALSE(fs::exists(c.folder / "single-instance.sock")) << c.name;
        auto next = claim_instance(c.folder);
        ASSERT_TRUE(next.has_value()) << c.name;
        EXPECT_TRUE(next->primary) << c.name << ": the guard is free once its holder went";
    }
}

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
