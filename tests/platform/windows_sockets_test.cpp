// The Windows socket tables and echo replies without the system: the sizing of the table
// calls, the rows read from a table's bytes and what counts as an answered echo.

#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers: it uses their types.
#include <ipexport.h>
#include <iphlpapi.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/make_platform.h"
#include "platform/windows/windows_ping.h"
#include "platform/windows/windows_sockets.h"

namespace veltra::test {
namespace {

namespace win = platform::windows;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A table function that needs `needed` bytes and answers the scripted codes in turn; it
// fills a buffer it accepts with a recognisable first word.
struct ScriptedTable {
    DWORD needed = 0;
    std::vector<DWORD> answers;
    std::vector<DWORD> sizes_given;
    std::vector<bool> had_buffer;

    DWORD operator()(void* buffer, DWORD* size) {
        const std::size_t call = sizes_given.size();
        sizes_given.push_back(*size);
        had_buffer.push_back(buffer != nullptr);
        const DWORD answer = call < answers.size() ? answers[call] : ERROR_INSUFFICIENT_BUFFER;
        if (answer == NO_ERROR && buffer) {
            const std::uint32_t mark = 0xC0FFEE;
            std::memcpy(buffer, &mark, sizeof mark);
        }
        *size = needed;
        return answer;
    }
};

std::optional<std::vector<std::uint8_t>> read(ScriptedTable& table) {
    return win::read_extended_table([&](void* buffer, DWORD* size) { return table(buffer, size); });
}

TEST(WindowsSocketTableTest, SizingCallsGrowTheBufferAndStopAfterFour) {
    struct Case {
        std::string label;
        DWORD needed;
        std::vector<DWORD> answers;
        bool read;
        std::size_t calls;
    };
    const Case cases[] = {
        {"sized then filled", 100, {ERROR_INSUFFICIENT_BUFFER, NO_ERROR}, true, 2},
        // Rows that appear between the calls get a bigger buffer on the next round.
        {"grew between the calls",
         100,
         {ERROR_INSUFFICIENT_BUFFER, ERROR_INSUFFICIENT_BUFFER, NO_ERROR},
         true,
         3},
        {"any first answer sizes the buffer", 0, {ERROR_INVALID_PARAMETER, NO_ERROR}, true, 2},
        {"other answer with a buffer", 100, {ERROR_INSUFFICIENT_BUFFER, ERROR_NOT_SUPPORTED}, false, 2},
        {"never big enough", 100, {}, false, 4},
    };
    for (const auto& c : cases) {
        ScriptedTable table;
        table.needed = c.needed;
        table.answers = c.answers;
        const auto bytes = read(table);
        EXPECT_EQ(bytes.has_value(), c.read) << c.label;
        EXPECT_EQ(table.sizes_given.size(), c.calls) << c.label;
        ASSERT_FALSE(table.sizes_given.empty());
        // Asked first with no buffer and a size of 0; then with the buffer's whole length:
        // the needed size in whole words and 64 words more.
        EXPECT_FALSE(table.had_buffer[0]) << c.label;
        EXPECT_EQ(table.sizes_given[0], 0u) << c.label;
        for (std::size_t i = 1; i < table.sizes_given.size(); ++i) {
            EXPECT_TRUE(table.had_buffer[i]) << c.label;
            EXPECT_EQ(table.sizes_given[i], (c.needed + 3) / 4 * 4 + 256) << c.label << " call " << i;
        }
        if (bytes) {
            ASSERT_GE(bytes->size(), 4u);
            std::uint32_t mark = 0;
            std::memcpy(&mark, bytes->data(), 4);
            EXPECT_EQ(mark, 0xC0FFEEu) << c.label;
        }
    }
}

// A table's bytes as the system lays it out: the entry count, then rows of `Row`.
template <class Row>
std::vector<std::uint8_t> table_of(const std::vector<std::pair<std::uint16_t, DWORD>>& rows,
                                   std::optional<std::uint32_t> count = std::nullopt) {
    const std::uint32_t entries = count.value_or(static_cast<std::uint32_t>(rows.size()));
    std::vector<std::uint8_t> bytes(4 + rows.size() * sizeof(Row));
    std::memcpy(bytes.data(), &entries, 4);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Row row{};
        // The upper two bytes are not the port's.
        row.dwLocalPort = htons(rows[i].first) | 0xABCD0000u;
        row.dwOwningPid = rows[i].second;
        std::memcpy(bytes.data() + 4 + i * sizeof row, &row, sizeof row);
    }
    return bytes;
}

std::vector<std::uint8_t> udp4_table(std::uint32_t count,
                                     const std::vector<std::pair<std::uint16_t, DWORD>>& rows) {
    return table_of<MIB_UDPROW_OWNER_PID>(rows, count);
}

const win::RowLayout kUdp4{sizeof(MIB_UDPROW_OWNER_PID), offsetof(MIB_UDPROW_OWNER_PID, dwLocalPort),
                           offsetof(MIB_UDPROW_OWNER_PID, dwOwningPid)};

std::vector<std::uint32_t> owners_of(const std::vector<std::uint8_t>& table, std::uint16_t port,
                                     std::vector<std::uint32_t> owners = {}) {
    win::add_port_owners(table, kUdp4, port, owners);
    return owners;
}

TEST(WindowsSocketTableTest, RowsOnThePortGiveEachOwnerOnceInTableOrder) {
    // 0x1F90 is 8080, 0x901F would be the port read in the wrong byte order.
    const auto table = udp4_table(5, {{8080, 40}, {0x901F, 41}, {8080, 42}, {8080, 40}, {53, 43}});
    EXPECT_THAT(owners_of(table, 8080), ElementsAre(40u, 42u));
    EXPECT_THAT(owners_of(table, 53), ElementsAre(43u));
    EXPECT_THAT(owners_of(table, 9), IsEmpty());
    // An owner the other family's table already gave is not added again.
    EXPECT_THAT(owners_of(table, 8080, {42}), ElementsAre(42u, 40u));
}

TEST(WindowsSocketTableTest, ACountBeyondTheBytesReadsOnlyWholeRows) {
    auto table = udp4_table(1000, {{8080, 40}, {8080, 41}});
    EXPECT_THAT(owners_of(table, 8080), ElementsAre(40u, 41u));
    table.pop_back();  // the second row no longer whole
    EXPECT_THAT(owners_of(table, 8080), ElementsAre(40u));
    EXPECT_THAT(owners_of({1, 0}, 8080), IsEmpty());
    EXPECT_THAT(owners_of({}, 8080), IsEmpty());
}

// The four system tables; a missing one cannot be read.
struct FakeSystemTables {
    std::map<std::pair<network::MappingProtocol, ULONG>, std::vector<std::uint8_t>> tables;
    std::vector<std::pair<network::MappingProtocol, ULONG>> asked;

    DWORD operator()(network::MappingProtocol protocol, ULONG family, void* buffer, DWORD* size) {
        asked.emplace_back(protocol, family);
        const auto it = tables.find({protocol, family});
        if (it == tables.end())
            return ERROR_NOT_SUPPORTED;
        const auto needed = static_cast<DWORD>(it->second.size());
        if (!buffer || *size < needed) {
            *size = needed;
            return ERROR_INSUFFICIENT_BUFFER;
        }
        std::memcpy(buffer, it->second.data(), needed);
        return NO_ERROR;
    }
};

TEST(WindowsSocketTableTest, OwnersComeFromTheProtocolsTablesIPv4First) {
    using network::MappingProtocol;
    FakeSystemTables system;
    system.tables[{MappingProtocol::Tcp, AF_INET}] =
        table_of<MIB_TCPROW_OWNER_PID>({{80, 10}, {443, 99}, {80, 11}});
    system.tables[{MappingProtocol::Tcp, AF_INET6}] = table_of<MIB_TCP6ROW_OWNER_PID>({{80, 12}, {80, 11}});
    system.tables[{MappingProtocol::Udp, AF_INET}] = table_of<MIB_UDPROW_OWNER_PID>({{80, 20}});
    system.tables[{MappingProtocol::Udp, AF_INET6}] = table_of<MIB_UDP6ROW_OWNER_PID>({{80, 21}});
    const win::WindowsSocketTable table(
        [&](MappingProtocol p, ULONG f, void* b, DWORD* s) { return system(p, f, b, s); });

    const auto tcp = table.port_owners(MappingProtocol::Tcp, 80);
    ASSERT_TRUE(tcp) << app_error_message(tcp.error());
    EXPECT_THAT(*tcp, ElementsAre(10u, 11u, 12u));
    // Each table sized, then filled; IPv4 before IPv6.
    using Asked = std::pair<MappingProtocol, ULONG>;
    EXPECT_THAT(system.asked,
                ElementsAre(Asked{MappingProtocol::Tcp, AF_INET}, Asked{MappingProtocol::Tcp, AF_INET},
                            Asked{MappingProtocol::Tcp, AF_INET6}, Asked{MappingProtocol::Tcp, AF_INET6}));
    const auto udp = table.port_owners(MappingProtocol::Udp, 80);
    ASSERT_TRUE(udp);
    EXPECT_THAT(*udp, ElementsAre(20u, 21u));
}

TEST(WindowsSocketTableTest, AnUnreadableTableIsSkippedButNoTableIsAnError) {
    using network::MappingProtocol;
    FakeSystemTables system;
    system.tables[{MappingProtocol::Tcp, AF_INET6}] = table_of<MIB_TCP6ROW_OWNER_PID>({{80, 12}});
    const win::WindowsSocketTable table(
        [&](MappingProtocol p, ULONG f, void* b, DWORD* s) { return system(p, f, b, s); });

    const auto tcp = table.port_owners(MappingProtocol::Tcp, 80);
    ASSERT_TRUE(tcp) << app_error_message(tcp.error());
    EXPECT_THAT(*tcp, ElementsAre(12u));
    // Without a single table "nobody uses the port" would be a guess.
    const auto udp = table.port_owners(MappingProtocol::Udp, 80);
    ASSERT_FALSE(udp);
    EXPECT_EQ(udp.error().kind(), ErrorKind::Os);
}

TEST(WindowsPingerTest, OnlyAFirstReplyWithSuccessStatusCountsAsAnswered) {
    struct Case {
        const char* label;
        DWORD answered;
        ULONG status;
        ULONG rtt;
        network::PingReply expected;
    };
    const Case cases[] = {
        {"answered", 1, IP_SUCCESS, 7, {true, 7}},    {"answered at once", 1, IP_SUCCESS, 0, {true, 0}},
        {"no reply", 0, IP_SUCCESS, 7, {}},           {"unreachable", 1, IP_DEST_HOST_UNREACHABLE, 7, {}},
        {"timed out", 1, IP_REQ_TIMED_OUT, 1000, {}},
    };
    for (const auto& c : cases) {
        std::array<unsigned char, sizeof(ICMP_ECHO_REPLY) + 40> buffer{};
        ICMP_ECHO_REPLY reply{};
        reply.Status = c.status;
        reply.RoundTripTime = c.rtt;
        std::memcpy(buffer.data(), &reply, sizeof reply);
        const auto got = win::echo_reply(c.answered, buffer);
        EXPECT_EQ(got.replied, c.expected.replied) << c.label;
        EXPECT_EQ(got.rtt_ms, c.expected.rtt_ms) << c.label;
    }
    // A buffer too short for a reply is no answer.
    EXPECT_FALSE(win::echo_reply(1, std::span<const unsigned char>{}).replied);
}

TEST(WindowsSocketTableTest, ThePlatformAnswersPortAndPingQuestions) {
    const auto platform = platform::make_platform();
    ASSERT_TRUE(platform) << app_error_message(platform.error());
    // Port 1 is nobody's here: an answer, not "unavailable".
    for (const auto protocol : {network::MappingProtocol::Tcp, network::MappingProtocol::Udp}) {
        const auto owners = platform->sockets->port_owners(protocol, 1);
        ASSERT_TRUE(owners) << app_error_message(owners.error());
    }
    EXPECT_NE(dynamic_cast<const win::WindowsPinger*>(platform->pinger.get()), nullptr);
}

}  // namespace
}  // namespace veltra::test
