// The single-instance guard of a data folder on Windows, in this process: one claim holds it,
// a later claim, whichever way it spells the folder, gets the holder's answer, and the guard
// is free again once the holder goes. The real executable's second start is in
// tests/app/windows_headless_start.sh.

#include "platform/single_instance.h"

#include <atomic>
#include <cwctype>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/win_util.h"
#include "support/temp_dir.h"

namespace veltra::platform {
namespace {

namespace fs = std::filesystem;

// The same folder as `folder`, written otherwise: another letter case, a "." part and a
// trailing separator.
fs::path spelled_otherwise(const fs::path& folder) {
    std::wstring text = folder.parent_path().wstring() + L"\\.\\";
    for (wchar_t c : folder.filename().wstring())
        text += static_cast<wchar_t>(::towupper(c));
    return fs::path(text + L"\\");
}

TEST(WindowsSingleInstanceGuard, OneHolderAnswersLaterClaimsUntilItGoes) {
    test::TempDir dir;
    struct Case {
        const char* name;
        fs::path folder;
        fs::path later;  // how the later starts name it
    };
    const std::vector<Case> cases{
        {"plain", dir / "plain", dir / "plain"},
        {"spelled otherwise", dir / "spelled", spelled_otherwise(dir / "spelled")},
        {"spaces and an apostrophe", dir / "Ann O'Neil data", dir / "Ann O'Neil data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = claim_instance(c.folder);
        ASSERT_TRUE(first.has_value()) << app_error_message(first.error());
        ASSERT_TRUE(first->primary);
        EXPECT_TRUE(fs::exists(c.folder / "single-instance.lock"));

        std::atomic<int> asked{0};
        first->primary->serve([&] { return "answer " + std::to_string(++asked) + "\n"; });
        for (int i = 1; i <= 3; ++i) {
            auto later = claim_instance(c.later);
            ASSERT_TRUE(later.has_value()) << app_error_message(later.error());
            EXPECT_FALSE(later->primary);
            EXPECT_EQ(later->running_answer, "answer " + std::to_string(i));
        }

        first->primary.reset();
        auto next = claim_instance(c.later);
        ASSERT_TRUE(next.has_value()) << app_error_message(next.error());
        EXPECT_TRUE(next->primary) << "the guard is free once its holder went";
    }
}

TEST(WindowsSingleInstanceGuard, EachFolderHasItsOwnGuard) {
    test::TempDir dir;
    auto one = claim_instance(dir / "one");
    auto other = claim_instance(dir / "one-other");
    ASSERT_TRUE(one.has_value() && other.has_value());
    EXPECT_TRUE(one->primary);
    EXPECT_TRUE(other->primary);
}

TEST(WindowsSingleInstanceGuard, AHolderThatDoesNotAnswerFailsTheLaterClaim) {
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

TEST(WindowsSingleInstanceGuard, ManyLaterStartsAtOnceAreEachAnswered) {
    test::TempDir dir;
    auto first = claim_instance(dir.path());
    ASSERT_TRUE(first.has_value() && first->primary);
    std::atomic<int> asked{0};
    first->primary->serve([&] { return "answer " + std::to_string(++asked); });
    // More than the one instance that listens at a time.
    std::vector<std::string> answers(6);
    {
        std::vector<std::jthread> starts;
        for (auto& answer : answers)
            starts.emplace_back([&dir, &answer] {
                auto later = claim_instance(dir.path());
                answer = later ? later->running_answer : "failed: " + app_error_message(later.error());
            });
    }
    for (const auto& answer : answers)
        EXPECT_TRUE(answer.starts_with("answer ")) << answer;
    EXPECT_EQ(asked, 6);
}

}  // namespace
}  // namespace veltra::platform
