#include "platform/windows/pdh_query.h"

#include <cmath>

#include "platform/windows/win_util.h"
#include "platform/windows/windows_dns.h"

namespace veltra::platform::windows {

namespace {

// In the order of CounterReadings' members.
constexpr std::array<const wchar_t*, 8> kCounterPaths{
    L"\\Processor Information(_Total)\\% Processor Performance",
    L"\\Processor Information(_Total)\\Processor Frequency",
    L"\\PhysicalDisk(_Total)\\Disk Read Bytes/sec",
    L"\\PhysicalDisk(_Total)\\Disk Write Bytes/sec",
    L"\\PhysicalDisk(_Total)\\% Idle Time",
    L"\\Memory\\Page Reads/sec",
    L"\\GPU Engine(*)\\Utilization Percentage",
    L"\\GPU Adapter Memory(*)\\Dedicated Usage",
};

// Only valid data (0) and new data (1) carry a value.
bool usable_status(DWORD status) {
    return status == PDH_CSTATUS_VALID_DATA || status == PDH_CSTATUS_NEW_DATA;
}

}  // namespace

std::optional<double> counter_value(PDH_STATUS status, const PDH_FMT_COUNTERVALUE& value) {
    if (status != ERROR_SUCCESS || !usable_status(value.CStatus) || !std::isfinite(value.doubleValue))
        return std::nullopt;
    return value.doubleValue;
}

std::optional<std::vector<monitoring::InstanceValue>> read_counter_array(const CounterArrayCall& call) {
    DWORD size = 0;
    DWORD count = 0;
    const PDH_STATUS first = call(&size, &count, nullptr);
    if (first == ERROR_SUCCESS)
        return std::vector<monitoring::InstanceValue>{};
    if (static_cast<DWORD>(first) != static_cast<DWORD>(PDH_MORE_DATA) || size == 0)
        return std::nullopt;
    // Eight-byte words, so the items (which hold pointers and doubles) are aligned; one
    // spare word in case the size was rounded down.
    std::vector<std::uint64_t> buffer(size / 8 + (size % 8 != 0) + 1, 0);
    DWORD buffer_size = static_cast<DWORD>(buffer.size() * 8);
    count = 0;
    auto* items = reinterpret_cast<PDH_FMT_COUNTERVALUE_ITEM_W*>(buffer.data());
    if (call(&buffer_size, &count, items) != ERROR_SUCCESS)
        return std::nullopt;
    // The names live in the same buffer, behind the items: never trust a count beyond it.
    const std::size_t fits = buffer.size() * 8 / sizeof(PDH_FMT_COUNTERVALUE_ITEM_W);
    std::vector<monitoring::InstanceValue> out;
    for (std::size_t i = 0; i < count && i < fits; ++i) {
        const auto& item = items[i];
        if (!usable_status(item.FmtValue.CStatus) || !std::isfinite(item.FmtValue.doubleValue))
            continue;
        std::string name;
        if (item.szName) {
            const std::wstring_view text(item.szName);
            if (valid_utf16(text))
                name = from_wide(text);
        }
        out.emplace_back(std::move(name), item.FmtValue.doubleValue);
    }
    return out;
}

PdhCounterQuery::~PdhCounterQuery() {
    if (m_query)
        ::PdhCloseQuery(m_query);
}

void PdhCounterQuery::open() {
    m_opened = true;
    if (::PdhOpenQueryW(nullptr, 0, &m_query) != ERROR_SUCCESS) {
        m_query = nullptr;
        return;
    }
    for (std::size_t i = 0; i < kCounterCount; ++i) {
        // English paths, whatever the language of this Windows.
        m_counters[i].added =
            ::PdhAddEnglishCounterW(m_query, kCounterPaths[i], 0, &m_counters[i].handle) == ERROR_SUCCESS;
    }
    // The rate counters need a previous sample.
    (void)::PdhCollectQueryData(m_query);
}

std::vector<bool> PdhCounterQuery::added() const {
    std::vector<bool> out;
    if (m_opened)
        for (const auto& counter : m_counters)
            out.push_back(counter.added);
    return out;
}

std::optional<double> PdhCounterQuery::value(std::size_t index) const {
    const Counter& counter = m_counters[index];
    if (!counter.added)
        return std::nullopt;
    PDH_FMT_COUNTERVALUE value{};
    const PDH_STATUS status = ::PdhGetFormattedCounterValue(counter.handle, kCounterFormat, nullptr, &value);
    return counter_value(status, value);
}

std::optional<std::vector<monitoring::InstanceValue>> PdhCounterQuery::values(std::size_t index) const {
    const Counter& counter = m_counters[index];
    if (!counter.added)
        return std::nullopt;
    return read_counter_array([&](DWORD* size, DWORD* count, PDH_FMT_COUNTERVALUE_ITEM_W* items) {
        return ::PdhGetFormattedCounterArrayW(counter.handle, kCounterFormat, size, count, items);
    });
}

monitoring::CounterReadings PdhCounterQuery::collect() {
    monitoring::CounterReadings out;
    if (!m_opened) {
        open();
        return out;
    }
    if (!m_query || ::PdhCollectQueryData(m_query) != ERROR_SUCCESS)
        return out;
    out.processor_performance = value(0);
    out.processor_frequency = value(1);
    out.disk_read_bps = value(2);
    out.disk_write_bps = value(3);
    out.disk_idle_percent = value(4);
    out.page_reads_per_sec = value(5);
    out.gpu_engines = values(6);
    out.gpu_adapter_memory = values(7);
    return out;
}

}  // namespace veltra::platform::windows
