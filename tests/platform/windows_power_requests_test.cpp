// Power requests on the Windows functions.

#include "platform/windows/windows_power_requests.h"

#include <gtest/gtest.h>

#include "platform/windows/win_util.h"

namespace veltra::platform::windows {
namespace {

using sys::PowerRequestType;

TEST(WindowsPowerRequestsTest, OnlyRequestsItCreatedReachAHandle) {
    // Any other number, here this process's own pseudo-handle, is refused as an invalid handle.
    const WindowsPowerRequests requests;
    // GetCurrentProcess returns a constant pseudo-handle that many system calls accept, so the
    // refusal cannot be left to the value looking invalid.
    const auto stranger = reinterpret_cast<sys::PowerRequestHandle>(::GetCurrentProcess());
    for (const auto& answer : {requests.set_power_request(stranger, PowerRequestType::SystemRequired),
                               requests.clear_power_request(stranger, PowerRequestType::DisplayRequired),
                               requests.close_power_request(stranger)}) {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), ErrorKind::Os);
        // 0x80070006 is Windows error 6, ERROR_INVALID_HANDLE, in HRESULT form. A foreign handle
        // thus reads like an ordinary system error to callers.
        EXPECT_TRUE(answer.error().detail().ends_with("(0x80070006)")) << answer.error().detail();
    }
}

TEST(WindowsPowerRequestsTest, ARequestIsSetClearedAndClosedOnce) {
    if (running_under_wine())
        GTEST_SKIP() << "Wine does not implement power requests (PowerCreateRequest)";
    const WindowsPowerRequests requests;
    auto request = requests.create_power_request("Veltra keeps this PC awake");
    ASSERT_TRUE(request) << app_error_debug(request.error());
    // Each type is cleared before the next is set, so neither is still in force when the request
    // is closed.
    for (auto type : {PowerRequestType::SystemRequired, PowerRequestType::DisplayRequired}) {
        EXPECT_TRUE(requests.set_power_request(*request, type));
        EXPECT_TRUE(requests.clear_power_request(*request, type));
    }
    EXPECT_TRUE(requests.close_power_request(*request));
    // Closing makes the handle a stranger again: setting it or closing it a second time is
    // refused, so a stale value cannot reach a handle the system has since reused.
    EXPECT_FALSE(requests.set_power_request(*request, PowerRequestType::SystemRequired));
    EXPECT_FALSE(requests.close_power_request(*request));
}

}  // namespace
}  // namespace veltra::platform::windows
