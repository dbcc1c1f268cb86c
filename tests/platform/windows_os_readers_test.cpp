// The shared reader cases against the Windows functions (under Wine in CI), and what only the
// Windows side shows: the counter array reads, the adapter list rules, the processor-record
// walk and the firmware table.

// Before windows.h: the socket and ping headers need it first.
#include <winsock2.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/gpu_adapters.h"
#include "platform/windows/pdh_query.h"
#include "platform/windows/win_util.h"
#include "platform/windows/windows_hardware.h"
#include "platform/windows/windows_network.h"
#include "platform/windows/windows_ping.h"
#include "platform/windows/windows_sockets.h"
#include "platform/windows/windows_system_reader.h"
#include "support/windows_test_child.h"
#include "sys/firmware_table.h"
#include "sys/os_readers_contract.h"

namespace veltra::test {
namespace {

namespace win = platform::windows;

// Adapts TestChild to the ChildProcess interface of the shared cases. The child is a member, so
// its lifetime is tied to this object's.
class BurnerChild final : public ChildProcess {
  public:
    BurnerChild() : m_child(L"burn") {}
    // Not part of ChildProcess: start_cpu_burner asks it on the concrete type, before the child is
    // handed out behind the interface.
    bool started() const { return m_child.started(); }
    std::uint32_t pid() const override { return m_child.pid(); }

  private:
    TestChild m_child;
};

// Supplies the shared cases with the Windows implementations. Hardware, network and sockets are
// members given out by reference, so those references last only as long as the world; readers and
// pingers are made afresh and belong to the caller.
class WindowsWorld final : public OsWorld {
  public:
    std::unique_ptr<monitoring::SystemReader> make_reader() const override {
        return std::make_unique<win::WindowsSystemReader>();
    }
    const sys::HardwareSource& hardware() const override { return m_hardware; }
    const network::NetworkOs& network() const override { return m_network; }
    const network::SocketTable& sockets() const override { return m_sockets; }
    std::unique_ptr<network::Pinger> make_pinger(const network::PingOptions& options) const override {
        return std::make_unique<win::WindowsPinger>(options);
    }
    std::unique_ptr<ChildProcess> start_cpu_burner() const override {
        auto child = std::make_unique<BurnerChild>();
        // A child that did not start is reported as null rather than as an object with a pid that
        // means nothing.
        if (!child->started())
            return nullptr;
        return child;
    }
    std::string own_file_name() const override { return test_program().filename().string(); }
    // The group names are compared as text with the ones the shared cases pass in, so a renamed
    // group falls through to nullopt and runs. Outside Wine the first check already returns, and
    // no group is skipped here.
    std::optional<std::string> skip_reason(std::string_view group) const override {
        if (!win::running_under_wine())
            return std::nullopt;
        if (group == "counters")
            return "Wine's performance counters have none of the processor, disk and memory counters";
        if (group == "graphics")
            return "Wine without a graphics driver lists no DXGI adapter";
        if (group == "adapters")
            return "Wine reports no network adapter here";
        if (group == "child load")
            return "under Wine a spinning child's processor time reads at a few percent; the load is checked "
                   "on Windows";
        if (group == "interfaces")
            return "Wine's GetIfTable2 lists no interface here";
        if (group == "socket owners")
            return "Wine's extended TCP and UDP tables give every row the owner id 0";
        if (group == "icmp")
            return "Wine's IcmpSendEcho got no echo reply from the loopback address here";
        return std::nullopt;
    }

  private:
    win::WindowsHardware m_hardware;
    win::WindowsNetwork m_network;
    win::WindowsSocketTable m_sockets;
};

// The backend carries a factory, not a finished world, so a WindowsWorld is built only when the
// lambda is called and not while the tests are being registered.
INSTANTIATE_TEST_SUITE_P(Windows, OsReadersContract,
                         ::testing::Values(OsBackend{"windows",
                                                     [] { return std::make_unique<WindowsWorld>(); }}),
                         os_backend_name);

// --- counters -----------------------------------------------------------------------------

PDH_FMT_COUNTERVALUE value_of(DWORD status, double number) {
    // The braces zero the whole structure, so the members not set below hold no stray bytes.
    PDH_FMT_COUNTERVALUE value{};
    value.CStatus = status;
    value.doubleValue = number;
    return value;
}

// Two statuses decide here: what the PDH call returned and the CStatus stored in the value. Both
// have to be good and the number finite. The last row has a valid CStatus and a finite 1.0, yet
// gives nothing because the call itself failed.
TEST(WindowsCounterValueTest, OnlyValidAndNewDataThatIsFiniteCounts) {
    struct Case {
        PDH_STATUS call;
        DWORD status;
        double number;
        std::optional<double> expected;
    };
    // NaN never equals itself, so EXPECT_EQ could not match it as an expected value. It appears
    // only as an input whose expected result is nullopt.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {ERROR_SUCCESS, PDH_CSTATUS_VALID_DATA, 42.5, 42.5},
        {ERROR_SUCCESS, PDH_CSTATUS_NEW_DATA, 120.0, 120.0},  // not capped at 100
        {ERROR_SUCCESS, PDH_CSTATUS_NO_MACHINE, 1.0, std::nullopt},
        {ERROR_SUCCESS, PDH_CSTATUS_INVALID_DATA, 1.0, std::nullopt},
        {ERROR_SUCCESS, PDH_CSTATUS_VALID_DATA, nan, std::nullopt},
        {ERROR_SUCCESS, PDH_CSTATUS_VALID_DATA, std::numeric_limits<double>::infinity(), std::nullopt},
        {static_cast<PDH_STATUS>(PDH_INVALID_DATA), PDH_CSTATUS_VALID_DATA, 1.0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win::counter_value(c.call, value_of(c.status, c.number)), c.expected)
            << "status " << c.status << " value " << c.number;
    }
}

// A counter array as PDH lays it out: the items, then their names in the same buffer.
struct FakeArray {
    std::vector<std::pair<std::wstring, PDH_FMT_COUNTERVALUE>> items;
    // PDH_MORE_DATA is the normal answer to the sizing call, which passes no buffer; ERROR_SUCCESS
    // there stands for an array without items.
    PDH_STATUS first = static_cast<PDH_STATUS>(PDH_MORE_DATA);
    PDH_STATUS second = ERROR_SUCCESS;
    // Makes the sizing call report 0 bytes while its status still asks for a buffer.
    bool zero_size = false;
    int calls = 0;

    // The items plus each name with its terminator. One item named "x" needs
    // sizeof(PDH_FMT_COUNTERVALUE_ITEM_W) + 4 bytes, since wchar_t has 2 bytes on Windows.
    DWORD bytes_needed() const {
        std::size_t bytes = items.size() * sizeof(PDH_FMT_COUNTERVALUE_ITEM_W);
        for (const auto& [name, value] : items)
            bytes += (name.size() + 1) * sizeof(wchar_t);
        return static_cast<DWORD>(bytes);
    }

    PDH_STATUS operator()(DWORD* size, DWORD* count, PDH_FMT_COUNTERVALUE_ITEM_W* buffer) {
        ++calls;
        // A null buffer marks the sizing call; the same function serves both calls, as
        // PdhGetFormattedCounterArrayW does.
        if (!buffer) {
            *size = zero_size ? 0 : bytes_needed();
            *count = static_cast<DWORD>(items.size());
            return first;
        }
        // A buffer that is too small is answered with a status before anything is written, so a
        // reader that passes on the wrong size gets an error and not an overrun.
        if (*size < bytes_needed())
            return static_cast<PDH_STATUS>(PDH_MORE_DATA);
        // The pointer steps in whole items, so this lands just behind the last one, where the
        // names begin.
        auto* names = reinterpret_cast<wchar_t*>(buffer + items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::memcpy(names, items[i].first.c_str(), (items[i].first.size() + 1) * sizeof(wchar_t));
            // The name points into the caller's own buffer. A reader has to convert it before that
            // buffer is released.
            buffer[i].szName = names;
            buffer[i].FmtValue = items[i].second;
            names += items[i].first.size() + 1;
        }
        *count = static_cast<DWORD>(items.size());
        // The items are filled in even when this is a failure, so a reader that ignored the status
        // would return values and the "second call fails" case would notice.
        return second;
    }
};

// The fake is captured by reference, so the call count ends up in the object the test holds.
std::optional<std::vector<monitoring::InstanceValue>> read(FakeArray& fake) {
    return win::read_counter_array([&](DWORD* size, DWORD* count, PDH_FMT_COUNTERVALUE_ITEM_W* items) {
        return fake(size, count, items);
    });
}

TEST(WindowsCounterArrayTest, SizedByTheFirstCallAndFilledByTheSecond) {
    FakeArray fake;
    // Each row tests one rule: two good values, a bad status, a NaN, and a name that is not valid
    // UTF-16 because the high surrogate 0xD800 is followed by "n" and not by a low surrogate. The
    // "n" also ends the hex escape; a letter from a to f in its place would become part of the
    // number.
    fake.items = {
        {L"pid_1_luid_0x00000000_0x0000d1f2_phys_0_eng_0_engtype_3D", value_of(PDH_CSTATUS_VALID_DATA, 12.5)},
        {L"pid_2_luid_0x00000000_0x0000d1f2_phys_0_eng_0_engtype_3D", value_of(PDH_CSTATUS_NEW_DATA, 30)},
        {L"stale", value_of(PDH_CSTATUS_INVALID_DATA, 99)},
        {L"not a number", value_of(PDH_CSTATUS_VALID_DATA, std::numeric_limits<double>::quiet_NaN())},
        {std::wstring(L"bad\xD800name"), value_of(PDH_CSTATUS_VALID_DATA, 7)},
    };
    const auto values = read(fake);
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(fake.calls, 2);
    using V = monitoring::InstanceValue;
    // Three of five remain, in their original order. The unreadable name turns into an empty one
    // while its value 7 is kept, so a bad name costs no data.
    EXPECT_THAT(*values, ::testing::ElementsAre(
                             V{"pid_1_luid_0x00000000_0x0000d1f2_phys_0_eng_0_engtype_3D", 12.5},
                             V{"pid_2_luid_0x00000000_0x0000d1f2_phys_0_eng_0_engtype_3D", 30}, V{"", 7}));
}

// A sizing call that succeeds without a buffer means there are no instances, which is an empty
// list. Nullopt is kept for failures, so callers can tell "none" from "not known".
TEST(WindowsCounterArrayTest, EmptyDiffersFromAbsent) {
    FakeArray empty;
    empty.first = ERROR_SUCCESS;
    const auto none = read(empty);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    // With nothing to fetch there is no second call.
    EXPECT_EQ(empty.calls, 1);

    struct Case {
        const char* label;
        PDH_STATUS first;
        bool zero_size;
        PDH_STATUS second;
    };
    const Case absent[] = {
        {"first call fails", static_cast<PDH_STATUS>(PDH_INVALID_HANDLE), false, ERROR_SUCCESS},
        {"more data without a size", static_cast<PDH_STATUS>(PDH_MORE_DATA), true, ERROR_SUCCESS},
        {"second call fails", static_cast<PDH_STATUS>(PDH_MORE_DATA), false,
         static_cast<PDH_STATUS>(PDH_INVALID_DATA)},
    };
    for (const auto& c : absent) {
        FakeArray fake;
        // One good item is present in every case, so a missing result can only come from the step
        // that was made to fail.
        fake.items = {{L"x", value_of(PDH_CSTATUS_VALID_DATA, 1)}};
        fake.first = c.first;
        fake.zero_size = c.zero_size;
        fake.second = c.second;
        EXPECT_FALSE(read(fake).has_value()) << c.label;
    }
}

// Rates need two samples, so the first collect has no values to give. It is also the call that
// adds the counters: added() is empty before it and has eight entries after it.
TEST(WindowsCounterQueryTest, FirstCollectionPrimesAndAddsEveryCounterOnce) {
    win::PdhCounterQuery query;
    EXPECT_TRUE(query.added().empty());
    const auto primed = query.collect();
    EXPECT_FALSE(primed.processor_performance || primed.disk_read_bps || primed.gpu_engines);
    const auto added = query.added();
    // The checks below use fixed positions: 0 for processor performance, 2 for disk reads and 6
    // for the GPU engines. Reordering the counters means changing these indexes too. The assertion
    // also keeps those reads inside the vector.
    ASSERT_EQ(added.size(), 8u);
    const auto later = query.collect();
    // A counter that was not added never has a value.
    EXPECT_TRUE(added[0] || !later.processor_performance);
    EXPECT_TRUE(added[2] || !later.disk_read_bps);
    EXPECT_TRUE(added[6] || !later.gpu_engines);
    // The checks above hold whether or not a counter could be added, so they run under Wine as
    // well; those below need real values.
    if (win::running_under_wine())
        GTEST_SKIP() << "Wine's performance counters do not carry these values; only the bookkeeping ran";
    EXPECT_TRUE(later.disk_read_bps.has_value());
    EXPECT_TRUE(later.page_reads_per_sec.has_value());
}

// --- graphics -----------------------------------------------------------------------------

TEST(WindowsGpuAdaptersTest, SoftwareAndRepeatedAdaptersAreLeftOut) {
    std::wstring padded(L"  Graphics One  ");
    // DXGI's description field is 128 characters wide and filled up with nuls, so the name has to
    // lose both the nuls and the surrounding spaces.
    padded.resize(128, L'\0');
    // An adapter is identified by both halves of its LUID. The third entry repeats both halves of
    // the first and is dropped despite its other name; the fourth shares only the low half and
    // stays. The second is left out for its flags.
    const std::vector<win::AdapterDescription> listed{
        {.description = padded, .luid_high = 0, .luid_low = 0xd1f2, .dedicated_video_memory = 8ull << 30},
        {.description = L"Basic Render Driver", .luid_high = 0, .luid_low = 0x9, .flags = 2},
        {.description = L"Graphics One again", .luid_high = 0, .luid_low = 0xd1f2},
        {.description = L"Graphics Two", .luid_high = -1, .luid_low = 0xd1f2},
    };
    const auto adapters = win::hardware_adapters(listed);
    ASSERT_EQ(adapters.size(), 2u);
    // The first of the repeated entries is the one kept, with its own name and memory size.
    EXPECT_EQ(adapters[0], (monitoring::GpuAdapter{"Graphics One", 0, 0xd1f2, 8ull << 30}));
    EXPECT_EQ(adapters[1].name, "Graphics Two");
    // The high half is signed, so -1 has to print as the eight digits ffffffff, in front of the
    // low half.
    EXPECT_EQ(monitoring::luid_text(adapters[1]), "0xffffffff_0x0000d1f2");
}

TEST(WindowsGpuAdaptersTest, KernelTemperatureIsAbsentWithoutTheKernelInterface) {
    const monitoring::GpuAdapter nowhere{"none", 0x7fffffff, 0xfffffff0, 0};
    // Both branches expect the same empty answer; the split only lets the run report that the
    // kernel path was not exercised.
    if (!win::kernel_graphics_available()) {
        EXPECT_FALSE(win::kernel_adapter_temperature(nowhere).has_value());
        GTEST_SKIP() << "gdi32 has no kernel graphics functions here";
    }
    // An adapter that does not exist cannot be opened.
    EXPECT_FALSE(win::kernel_adapter_temperature(nowhere).has_value());
}

// --- hardware -----------------------------------------------------------------------------

std::vector<std::uint8_t> processor_record(std::uint32_t relationship, std::uint32_t size) {
    // Every record starts with two 32-bit fields, the relationship at offset 0 and the record's
    // whole size at offset 4. The size therefore has to be at least 8 for the writes below to fit.
    std::vector<std::uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), &relationship, 4);
    std::memcpy(bytes.data() + 4, &size, 4);
    return bytes;
}

// The records start at 0, 48, 104 and 152 and end at 232, with cores at 0 and 104. Because the
// sizes differ, a walk with a fixed step would read the wrong bytes as headers.
TEST(WindowsHardwareTest, ProcessorCoresAreCountedByWalkingRecordSizes) {
    std::vector<std::uint8_t> buffer;
    for (const auto& [relationship, size] :
         std::vector<std::pair<std::uint32_t, std::uint32_t>>{{RelationProcessorCore, 48},
                                                              {RelationCache, 56},
                                                              {RelationProcessorCore, 48},
                                                              {RelationGroup, 80}})
        for (auto b : processor_record(relationship, size))
            buffer.push_back(b);
    EXPECT_EQ(win::count_processor_cores(buffer), 2u);
    // An empty buffer is a finished walk with no cores, not an error.
    EXPECT_EQ(win::count_processor_cores({}), 0u);

    auto truncated = buffer;
    // The last record claims 80 bytes and only 79 are left. The whole count is refused, although
    // both cores come before the damaged record.
    truncated.resize(truncated.size() - 1);
    EXPECT_FALSE(win::count_processor_cores(truncated).has_value());
    // A size of 0 would never advance.
    auto stuck = processor_record(RelationProcessorCore, 16);
    // Overwrites only the size field, leaving the relationship as a core.
    std::memset(stuck.data() + 4, 0, 4);
    EXPECT_FALSE(win::count_processor_cores(stuck).has_value());
}

TEST(WindowsHardwareTest, TheFirmwareTableTheSystemGivesParses) {
    const auto raw = win::raw_smbios_table();
    if (!raw)
        GTEST_SKIP() << "this system gives no raw SMBIOS table";
    const auto structures = sys::raw_smbios_structures(*raw, raw->size());
    ASSERT_TRUE(structures.has_value()) << raw->size() << " bytes";
    EXPECT_FALSE(sys::walk_smbios(*structures).empty());
    // The class's answer has to match the facts read step by step from the raw table above, which
    // ties firmware() to the same parsing.
    const auto facts = win::WindowsHardware().firmware();
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(*facts, sys::read_firmware_facts(*structures));
}

}  // namespace
}  // namespace veltra::test
