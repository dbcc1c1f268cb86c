// The single-instance guard of a data folder, in this process: one claim holds it, a later
// claim gets the holder's answer, and the guard is free again once the holder goes.

#include "platform/single_instance.h"

// The guard of the linux build; the Windows one guards nothing yet.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/single_instance_checks.h"
#include "support/temp_dir.h"
#include "support/unix_socket.h"

namespace veltra::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A later claim on a thread of its own, so that a guard that keeps it waiting fails the test
// after `bound` instead of hanging it. None: it had not returned by then.
std::optional<Result<InstanceClaim>> claim_within(fs::path folder, std::chrono::milliseconds patience,
                                                  std::chrono::milliseconds bound) {
    auto done = std::make_shared<std::promise<Result<InstanceClaim>>>();
    auto claimed = done->get_future();
    std::thread([folder = std::move(folder), patience, done] {
        done->set_value(claim_instance(folder, patience));
    }).detach();
    if (claimed.wait_for(bound) != std::future_status::ready)
        return std::nullopt;
    return claimed.get();
}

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
        SCOPED_TRACE(c.name);
        if (c.stale_socket) {
            fs::create_directories(c.folder);
            std::ofstream(c.folder / "single-instance.sock") << "left over";
        }
        const fs::path socket = c.folder / "single-instance.sock";
        test::expect_holder_answers_until_it_goes(
            c.folder, c.folder, 2,
            [&] {
                struct stat st {};
                ASSERT_EQ(::stat(socket.c_str(), &st), 0);
                EXPECT_TRUE(S_ISSOCK(st.st_mode));
                EXPECT_EQ(st.st_mode & 0777, 0600u);
            },
            [&] { EXPECT_FALSE(fs::exists(socket)); });
    }
}

TEST(SingleInstanceGuard, AHungHolderWhoseQueueIsFullFailsTheLaterClaimInTime) {
    test::TempDir dir;
    auto first = claim_instance(dir.path());
    ASSERT_TRUE(first.has_value() && first->primary);
    // Held but never taking a connection, as a hung first start: its queue fills up, and a
    // connect beyond it would wait for as long as the holder hangs.
    auto queued = test::open_idle_connections(dir / "single-instance.sock", 64, 500ms);
    ASSERT_FALSE(queued.empty());
    ASSERT_LT(queued.size(), 64u) << "the queue never filled";

    auto later = claim_within(dir.path(), 200ms, 10s);
    ASSERT_TRUE(later) << "the later claim still waits on the hung holder";
    ASSERT_FALSE(later->has_value()) << (*later)->running_answer;
    EXPECT_NE(app_error_message(later->error())
                  .find("Veltra is already running on this data folder, but its "
                        "channel"),
              std::string::npos)
        << app_error_message(later->error());
}

TEST(SingleInstanceGuard, IdleConnectionsHoldUpNoLaterClaimAndEachEndsAtItsOwnDeadline) {
    test::TempDir dir;
    auto first = claim_instance(dir.path());
    ASSERT_TRUE(first.has_value() && first->primary);
    first->primary->serve([] { return std::string("answer\n"); });
    const fs::path socket = dir / "single-instance.sock";

    // More than the guard keeps waiting at once, so the oldest are let go.
    auto idle = test::open_idle_connections(socket, 100, 2s);
    ASSERT_EQ(idle.size(), 100u) << "the guard takes one connection after another";
    auto wrong = test::open_idle_connections(socket, 1, 1s);
    ASSERT_EQ(wrong.size(), 1u);
    ASSERT_EQ(::send(wrong[0].get(), "hello\n", 6, MSG_NOSIGNAL), 6);

    const auto asked = std::chrono::steady_clock::now();
    auto later = claim_within(dir.path(), 1s, 5s);
    ASSERT_TRUE(later) << "the later claim still waits";
    ASSERT_TRUE(later->has_value()) << app_error_message(later->error());
    EXPECT_FALSE((*later)->primary);
    EXPECT_EQ((*later)->running_answer, "answer");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);

    EXPECT_TRUE(test::closed_by_peer(wrong[0].get(), 500ms)) << "a wrong request is refused at once";
    EXPECT_TRUE(test::closed_by_peer(idle.front().get(), 500ms)) << "the oldest beyond the limit";
    EXPECT_FALSE(test::closed_by_peer(idle.back().get(), 0ms)) << "the newest before its deadline";
    EXPECT_TRUE(test::closed_by_peer(idle.back().get(), 4s)) << "the newest at its deadline";
}

}  // namespace
}  // namespace veltra::platform
