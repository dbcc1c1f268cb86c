// The Windows adapter enumeration's buffer rounds are bounded.

#include "platform/windows/windows_network.h"

#include <boost/asio/ip/address.hpp>

#include <windows.h>

#include <gtest/gtest.h>

namespace veltra::platform::windows {
namespace {

TEST(WindowsAdapterListTest, GrowingBufferRoundsAreBounded) {
    std::vector<std::uint64_t> buffer;
    int calls = 0;
    // Adapters that keep appearing: every answer asks for more.
    const auto endless = call_with_growing_buffer(buffer, [&](void*, unsigned long* size) {
        ++calls;
        *size += 1000;
        return static_cast<std::uint32_t>(ERROR_BUFFER_OVERFLOW);
    });
    EXPECT_EQ(endless, static_cast<std::uint32_t>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(calls, kMaxAdapterListRounds);

    calls = 0;
    const auto settled = call_with_growing_buffer(buffer, [&](void*, unsigned long* size) -> std::uint32_t {
        if (++calls == 1 || *size < 40001) {
            *size = 40001;
            return ERROR_BUFFER_OVERFLOW;
        }
        return NO_ERROR;
    });
    EXPECT_EQ(settled, static_cast<std::uint32_t>(NO_ERROR));
    EXPECT_EQ(calls, 2);
    EXPECT_GE(buffer.size() * 8, 40001u);

    // Whatever Windows answers under Wine, the enumeration ends.
    EXPECT_NO_FATAL_FAILURE((void)WindowsNetwork().adapters());
}

// A documentation address is on no adapter.
TEST(WindowsRouterSupportTest, OutsideAddressesAreNotLocal) {
    EXPECT_FALSE(on_local_subnet(boost::asio::ip::make_address("203.0.113.7")));
    EXPECT_FALSE(on_local_subnet(boost::asio::ip::make_address("2001:db8::7")));
}

}  // namespace
}  // namespace veltra::platform::windows
