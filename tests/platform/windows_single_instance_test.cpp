// The single-instance guard of a data folder on Windows, in this process: one claim holds it,
// a later claim, whichever way it spells the folder, gets the holder's answer, and the guard
// is free again once the holder goes. The real executable's second start is in
// tests/app/windows_headless_start.sh.

#include "platform/single_instance.h"

#include <windows.h>
// After <windows.h>, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cwctype>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/single_instance_channel.h"
#include "platform/windows/win_util.h"
#include "support/single_instance_checks.h"
#include "support/temp_dir.h"

namespace veltra::platform {
namespace {

namespace fs = std::filesystem;

// The same folder as `folder`, written otherwise: another letter case, a "." part and a
// trailing separator.
fs::path spelled_otherwise(const fs::path& folder) {
    // For C:\t\plain the result is C:\t\.\PLAIN\. Only the last part changes case, and it names
    // the same folder because Windows compares file names without regard to case.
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
        // The lock file is looked for under the holder's spelling of the folder, whichever
        // spelling the later claims use.
        test::expect_holder_answers_until_it_goes(
            c.folder, c.later, 3, [&] { EXPECT_TRUE(fs::exists(c.folder / "single-instance.lock")); });
    }
}

TEST(WindowsSingleInstanceGuard, EachFolderHasItsOwnGuard) {
    test::TempDir dir;
    auto one = claim_instance(dir / "one");
    // "one" is the beginning of "one-other", so a guard name that was cut short or compared by
    // prefix would make the two collide. Both claims stay in scope, so the second is not primary
    // merely because the first has gone.
    auto other = claim_instance(dir / "one-other");
    ASSERT_TRUE(one.has_value() && other.has_value());
    EXPECT_TRUE(one->primary);
    EXPECT_TRUE(other->primary);
}

TEST(WindowsSingleInstanceGuard, ManyLaterStartsAtOnceAreEachAnswered) {
    test::TempDir dir;
    auto first = claim_instance(dir.path());
    ASSERT_TRUE(first.has_value() && first->primary);
    // Atomic because the callback may run on another thread than the one that reads the count at
    // the end.
    std::atomic<int> asked{0};
    first->primary->serve([&] { return "answer " + std::to_string(++asked); });
    // More than the one instance that listens at a time.
    std::vector<std::string> answers(6);
    {
        // The jthreads join when this block closes, so every answer is written before the loop
        // below reads it. The answers vector has its full size before the first thread starts, so
        // the references into it stay valid.
        std::vector<std::jthread> starts;
        for (auto& answer : answers)
            starts.emplace_back([&dir, &answer] {
                auto later = claim_instance(dir.path());
                // A failure is turned into text of its own, which lacks the expected beginning and
                // so shows the reason in the test output.
                answer = later ? later->running_answer : "failed: " + app_error_message(later.error());
            });
    }
    for (const auto& answer : answers)
        EXPECT_TRUE(answer.starts_with("answer ")) << answer;
    // Six starts, six calls: each got an answer made for it, and none was asked for twice.
    EXPECT_EQ(asked, 6);
}

TEST(WindowsSingleInstanceGuard, LongAnswersComeWholeUpToTheLimit) {
    test::TempDir dir;
    auto first = claim_instance(dir.path());
    ASSERT_TRUE(first.has_value() && first->primary);
    // The callback reads the length at the time it is asked, so one served holder can give answers
    // of several sizes. It is atomic because the test changes it while the holder is serving.
    std::atomic<std::size_t> size{0};
    first->primary->serve([&] { return std::string(size, 'a'); });
    // Several reads' worth, the limit, and past it.
    for (const std::size_t length : {std::size_t{1500}, std::size_t{4096}}) {
        size = length;
        auto later = claim_instance(dir.path());
        ASSERT_TRUE(later.has_value()) << length << ": " << app_error_message(later.error());
        EXPECT_EQ(later->running_answer, std::string(length, 'a'));
    }
    // One byte past the 4096 that just came through whole.
    size = 4097;
    auto later = claim_instance(dir.path(), std::chrono::milliseconds(2000));
    EXPECT_FALSE(later.has_value()) << "an answer past the limit is refused, not cut";
}

// A pipe of the guard's name for `folder`, made by someone else with `sddl`; null when the
// system refused that security.
windows::Handle squat_channel(const fs::path& folder, const wchar_t* sddl) {
    // The name comes from the function the guard itself uses, so the pipe made here really stands
    // in the guard's way.
    auto name = windows::instance_channel_name(folder);
    EXPECT_TRUE(name.has_value());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!name ||
        !::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return windows::Handle();
    SECURITY_ATTRIBUTES attributes{
        .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = descriptor, .bInheritHandle = FALSE};
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes the creation fail if the name already exists. The pipe
    // gets its own copy of the security, so the descriptor, which the conversion allocated, can be
    // freed right after.
    windows::Handle pipe(::CreateNamedPipeW(name->c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 4, 4096,
                                            4096, 0, &attributes));
    ::LocalFree(descriptor);
    return pipe;
}

TEST(WindowsSingleInstanceGuard, AChannelNameAlreadyTakenStopsTheFirstStart) {
    test::TempDir dir;
    fs::create_directories(dir / "data");
    // The text grants everyone (WD) full access (GA) and names no owner, so this case is about the
    // taken name and not about missing rights.
    windows::Handle squatter = squat_channel(dir / "data", L"D:(A;;GA;;;WD)");
    ASSERT_TRUE(squatter);
    {
        // Probes whether the system honours the flag: a second first instance has to fail. The
        // block closes the probe's handle before the claim, so only the squatter holds the name.
        const std::wstring name = *windows::instance_channel_name(dir / "data");
        const windows::Handle second(::CreateNamedPipeW(name.c_str(),
                                                        PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                                        PIPE_TYPE_MESSAGE, 4, 4096, 4096, 0, nullptr));
        if (second)
            GTEST_SKIP()
                << "this system makes a second first instance of a pipe (FILE_FLAG_FIRST_PIPE_INSTANCE "
                   "is not kept)";
    }
    auto claim = claim_instance(dir / "data");
    ASSERT_FALSE(claim.has_value()) << "a start that cannot serve later starts must not run";
    EXPECT_NE(app_error_message(claim.error()).find("held by another program"), std::string::npos)
        << app_error_message(claim.error());

    // The lock went with the failed claim.
    squatter.reset();
    // The squatter has to be gone before this claim, or the name would still be taken. Had the
    // failed claim kept its lock, this one would not become primary.
    auto next = claim_instance(dir / "data");
    ASSERT_TRUE(next.has_value()) << app_error_message(next.error());
    EXPECT_TRUE(next->primary);
}

TEST(WindowsSingleInstanceGuard, AnAnswerFromAChannelOfAnotherOwnerIsRefused) {
    test::TempDir dir;
    const fs::path folder = dir / "data";
    fs::create_directories(folder);
    // The lock held as a running Veltra holds it, and the channel made by another owner.
    const windows::Handle lock(::CreateFileW((folder / "single-instance.lock").c_str(),
                                             GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // The file was opened with every kind of sharing, so a later claim can open it too and is
    // stopped by the lock, not by the open.
    ASSERT_TRUE(lock);
    // The zeroed OVERLAPPED carries the offset, so the call below locks one byte at position 0.
    OVERLAPPED at{};
    ASSERT_TRUE(::LockFileEx(lock.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
    // O:BA makes the Administrators group the owner; the access part still lets everyone in. Only
    // the ownership can therefore be the reason for the refusal.
    const windows::Handle squatter = squat_channel(folder, L"O:BAD:(A;;GA;;;WD)");
    if (!squatter)
        GTEST_SKIP() << "this user cannot make the Administrators group an owner: " << ::GetLastError();
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Reads the owner back, because a system may accept the descriptor without keeping its owner,
    // and the case would then prove nothing.
    ASSERT_EQ(::GetSecurityInfo(squatter.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                nullptr, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // The owner pointer leads into the descriptor, so it has to be judged before the descriptor is
    // freed.
    const bool administrators = owner && ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
    ::LocalFree(descriptor);
    if (!administrators)
        GTEST_SKIP() << "this system keeps no other owner for a pipe";

    // The lock is taken, so this claim turns to the channel, where it meets the pipe of the other
    // owner. The short wait keeps a failing run from hanging.
    auto later = claim_instance(folder, std::chrono::milliseconds(500));
    ASSERT_FALSE(later.has_value()) << later->running_answer;
    // A foreign owner has its own error kind, so callers can tell it from a holder that merely did
    // not answer.
    EXPECT_EQ(later.error().kind(), ErrorKind::Forbidden) << app_error_message(later.error());
    EXPECT_NE(app_error_message(later.error()).find("belongs to another user"), std::string::npos)
        << app_error_message(later.error());
}

}  // namespace
}  // namespace veltra::platform
