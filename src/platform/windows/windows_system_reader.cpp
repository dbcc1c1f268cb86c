// winsock2.h before windows.h, which IP Helper's headers need.
#include <winsock2.h>

#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <psapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include "platform/windows/windows_system_reader.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/windows/gpu_adapters.h"
#include "platform/windows/win_util.h"
#include "platform/windows/windows_disks.h"
#include "platform/windows/windows_processes.h"

namespace veltra::platform::windows {

using namespace monitoring;

namespace {

// FILETIME of 1970-01-01.
constexpr std::uint64_t kUnixEpochFiletime = 116444736000000000ULL;
constexpr std::uint64_t kFiletimeTicksPerSecond = 10000000ULL;
constexpr ULONG kSystemProcessorPerformanceInformation = 8;
constexpr IFTYPE kSoftwareLoopback = 24;

std::uint64_t filetime_value(const FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

std::uint64_t difference(std::uint64_t before, std::uint64_t after) {
    return after >= before ? after - before : 0;
}

// SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION; its kernel time includes the idle time.
struct ProcessorPerformance {
    LARGE_INTEGER IdleTime;
    LARGE_INTEGER KernelTime;
    LARGE_INTEGER UserTime;
    LARGE_INTEGER Reserved1[2];
    ULONG Reserved2;
};

using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);

QuerySystemInformation query_system_information() {
    static const QuerySystemInformation function = [] {
        HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll ? reinterpret_cast<QuerySystemInformation>(
                           reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQuerySystemInformation")))
                     : nullptr;
    }();
    return function;
}

std::vector<ProcessorTimes> per_processor_times() {
    const auto query = query_system_information();
    if (!query)
        return {};
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    std::vector<ProcessorPerformance> items(std::max<DWORD>(info.dwNumberOfProcessors, 1));
    ULONG returned = 0;
    if (query(kSystemProcessorPerformanceInformation, items.data(),
              static_cast<ULONG>(items.size() * sizeof(ProcessorPerformance)), &returned) != 0)
        return {};
    items.resize(std::min<std::size_t>(items.size(), returned / sizeof(ProcessorPerformance)));
    std::vector<ProcessorTimes> out;
    for (const auto& item : items) {
        const auto idle = static_cast<std::uint64_t>(item.IdleTime.QuadPart);
        const auto total = static_cast<std::uint64_t>(item.KernelTime.QuadPart) +
                           static_cast<std::uint64_t>(item.UserTime.QuadPart);
        out.push_back({idle, total});
    }
    return out;
}

std::optional<ProcessorTimes> all_processor_times() {
    FILETIME idle{}, kernel{}, user{};
    if (!::GetSystemTimes(&idle, &kernel, &user))
        return std::nullopt;
    return ProcessorTimes{filetime_value(idle), filetime_value(kernel) + filetime_value(user)};
}

std::optional<std::wstring> registry_text(HKEY key, const wchar_t* name) {
    DWORD bytes = 0;
    if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
        bytes == 0)
        return std::nullopt;
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    text.resize(std::min(text.find(L'\0'), text.size()));
    return text;
}

std::string image_name_of(const PROCESSENTRY32W& entry) {
    const std::wstring_view name(entry.szExeFile, std::wcslen(entry.szExeFile));
    return from_wide(name);
}

std::optional<std::string> image_path(HANDLE process) {
    std::wstring path(32768, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    if (!::QueryFullProcessImageNameW(process, 0, path.data(), &length))
        return std::nullopt;
    path.resize(std::min<std::size_t>(length, path.size()));
    return from_wide(path);
}

}  // namespace

float load_between(const ProcessorTimes& before, const ProcessorTimes& after) {
    const std::uint64_t total = difference(before.total, after.total);
    if (total == 0)
        return 0;
    const std::uint64_t idle = std::min(difference(before.idle, after.idle), total);
    return static_cast<float>(static_cast<double>(total - idle) * 100.0 / static_cast<double>(total));
}

std::uint64_t unix_seconds_of_filetime(std::uint64_t filetime) {
    return filetime > kUnixEpochFiletime ? (filetime - kUnixEpochFiletime) / kFiletimeTicksPerSecond : 0;
}

std::optional<std::string> sid_text(const std::vector<std::uint8_t>& sid) {
    auto* bytes = const_cast<std::uint8_t*>(sid.data());
    if (sid.empty() || !::IsValidSid(bytes) || ::GetLengthSid(bytes) != sid.size())
        return std::nullopt;
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(bytes, &text) || !text)
        return std::nullopt;
    std::string out = from_wide(text);
    ::LocalFree(text);
    return out;
}

WindowsSystemReader::WindowsSystemReader() : m_own_pid(::GetCurrentProcessId()) {}

void WindowsSystemReader::load_processor_identity(std::size_t count) {
    m_identity.assign(count, {});
    for (std::size_t i = 0; i < count; ++i) {
        const std::wstring path = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\" + std::to_wstring(i);
        HKEY raw = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS)
            continue;
        const RegKey key(raw);
        auto& p = m_identity[i];
        if (auto brand = registry_text(key.get(), L"ProcessorNameString"))
            p.brand = from_wide(*brand);
        if (auto vendor = registry_text(key.get(), L"VendorIdentifier"))
            p.vendor = from_wide(*vendor);
        DWORD mhz = 0;
        DWORD bytes = sizeof(mhz);
        if (::RegGetValueW(key.get(), nullptr, L"~MHz", RRF_RT_REG_DWORD, nullptr, &mhz, &bytes) ==
            ERROR_SUCCESS)
            p.frequency_mhz = mhz;
    }
}

void WindowsSystemReader::read_cpu(CpuReading& out) {
    const auto all = all_processor_times();
    const auto cores = per_processor_times();
    if (cores.size() != m_identity.size())
        load_processor_identity(cores.size());
    out.total_load_percent = all && m_all ? load_between(*m_all, *all) : 0;
    out.processors = m_identity;
    for (std::size_t i = 0; i < cores.size() && i < m_cores.size(); ++i)
        out.processors[i].load_percent = load_between(m_cores[i], cores[i]);
    m_all = all;
    m_cores = cores;
}

MemoryReading WindowsSystemReader::read_memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    MemoryReading out;
    if (!::GlobalMemoryStatusEx(&status))
        return out;
    out.total = status.ullTotalPhys;
    out.available = status.ullAvailPhys;
    out.commit_limit = status.ullTotalPageFile;
    out.commit_used = difference(status.ullAvailPageFile, status.ullTotalPageFile);
    // The page files are what the commit limit holds beyond physical memory; what is
    // committed beyond the memory in use lives there.
    out.swap_total = difference(status.ullTotalPhys, status.ullTotalPageFile);
    const std::uint64_t in_use = difference(status.ullAvailPhys, status.ullTotalPhys);
    out.swap_used = std::min(difference(in_use, *out.commit_used), out.swap_total);
    return out;
}

void WindowsSystemReader::read_processes(std::vector<ProcessReading>& out) {
    const auto now = std::chrono::steady_clock::now();
    const double elapsed =
        m_processes_at ? std::chrono::duration<double>(now - *m_processes_at).count() : 0.0;
    const auto now_unix = static_cast<std::uint64_t>(std::time(nullptr));

    std::size_t count = 0;
    const Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        out.clear();
        return;
    }
    const std::uint64_t pass = ++m_process_pass;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        const std::uint32_t pid = entry.th32ProcessID;
        std::uint64_t created = 0;
        std::uint64_t cpu_time = 0;
        std::optional<std::uint64_t> read_bytes;
        std::optional<std::uint64_t> write_bytes;
        std::uint64_t memory_bytes = 0;
        std::uint64_t virtual_bytes = 0;
        // Every figure below comes through the one handle, so all of them describe the same
        // run even when the pid is reused meanwhile.
        const Handle process(pid == 0 ? nullptr
                                      : ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (process) {
            FILETIME created_at{}, exited{}, kernel{}, user{};
            if (::GetProcessTimes(process.get(), &created_at, &exited, &kernel, &user)) {
                created = filetime_value(created_at);
                cpu_time = filetime_value(kernel) + filetime_value(user);
            }
            PROCESS_MEMORY_COUNTERS_EX memory{};
            memory.cb = sizeof(memory);
            if (::GetProcessMemoryInfo(process.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                                       sizeof(memory))) {
                memory_bytes = memory.WorkingSetSize;
                virtual_bytes = memory.PrivateUsage;
            }
            IO_COUNTERS io{};
            if (::GetProcessIoCounters(process.get(), &io)) {
                read_bytes = io.ReadTransferCount;
                write_bytes = io.WriteTransferCount;
            }
        }
        auto [known, first_seen] = m_processes.try_emplace(pid);
        ProcessCounters& counters = known->second;
        if (!first_seen && counters.pass == pass)
            continue;  // listed twice in one snapshot
        const bool same_run = !first_seen && created != 0 && counters.created == created;
        if (!same_run) {
            counters.name = image_name_of(entry);
            counters.exe_path = process ? image_path(process.get()) : std::nullopt;
            const auto sid = process ? process_owner_sid(process.get()) : std::nullopt;
            counters.user = sid ? sid_text(*sid) : std::nullopt;
        }

        // Every field is written: the entry may hold another process from the previous call.
        ProcessReading& p = refill_entry(out, count++);
        p.pid = pid;
        p.parent_pid =
            entry.th32ParentProcessID != 0 ? std::optional(entry.th32ParentProcessID) : std::nullopt;
        p.name = counters.name;
        p.exe_path = counters.exe_path;
        p.cpu_load_percent = 0;
        p.memory_bytes = memory_bytes;
        p.virtual_bytes = virtual_bytes;
        p.read_bytes = 0;
        p.written_bytes = 0;
        p.start_time = created != 0 ? unix_seconds_of_filetime(created) : 0;
        p.run_time_secs =
            p.start_time != 0 ? std::optional(difference(p.start_time, now_unix)) : std::nullopt;
        p.status = "Run";
        p.user = counters.user;
        if (same_run && elapsed > 0) {
            const double busy = static_cast<double>(difference(counters.cpu_time, cpu_time)) /
                                static_cast<double>(kFiletimeTicksPerSecond);
            p.cpu_load_percent = busy / elapsed * 100.0;
            if (counters.read_bytes && read_bytes)
                p.read_bytes = difference(*counters.read_bytes, *read_bytes);
            if (counters.write_bytes && write_bytes)
                p.written_bytes = difference(*counters.write_bytes, *write_bytes);
        }
        counters.created = created;
        counters.cpu_time = cpu_time;
        counters.read_bytes = read_bytes;
        counters.write_bytes = write_bytes;
        counters.pass = pass;
    }
    out.resize(count);
    std::erase_if(m_processes, [&](const auto& known) { return known.second.pass != pass; });
    m_processes_at = now;
}

void WindowsSystemReader::read_volumes(std::vector<VolumeReading>& out) {
    out.clear();
    // Per-volume transfer counts need the disk performance counters of a driver that is
    // often off; the whole-system disk rates come from the counter query instead.
    for (auto& disk : WindowsDisks().refresh_disks()) {
        VolumeReading v;
        v.name = std::move(disk.name);
        v.mount = std::move(disk.mount);
        v.kind = volume_kind_text(disk.kind);
        v.file_system = std::move(disk.file_system);
        v.total = disk.total;
        v.available = disk.available;
        out.push_back(std::move(v));
    }
}

void WindowsSystemReader::read_interfaces(std::vector<InterfaceReading>& out) {
    out.clear();
    MIB_IF_TABLE2* table = nullptr;
    if (::GetIfTable2(&table) != NO_ERROR || !table)
        return;
    std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> seen;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IF_ROW2& row = table->Table[i];
        // Filter drivers are listed as interfaces of their own, with the counts of the
        // adapter they sit on.
        if (row.InterfaceAndOperStatusFlags.FilterInterface)
            continue;
        InterfaceReading reading;
        reading.name = from_wide(std::wstring_view(row.Alias, wcsnlen(row.Alias, IF_MAX_STRING_SIZE)));
        reading.loopback = row.Type == kSoftwareLoopback;
        reading.total_received = row.InOctets;
        reading.total_sent = row.OutOctets;
        const std::uint64_t key = row.InterfaceLuid.Value;
        if (auto before = m_interfaces.find(key); before != m_interfaces.end()) {
            reading.received_bytes = difference(before->second.first, row.InOctets);
            reading.sent_bytes = difference(before->second.second, row.OutOctets);
        }
        seen[key] = {row.InOctets, row.OutOctets};
        out.push_back(std::move(reading));
    }
    ::FreeMibTable(table);
    m_interfaces = std::move(seen);
}

CounterReadings WindowsSystemReader::collect_counters() {
    return m_counters.collect();
}

std::vector<GpuAdapter> WindowsSystemReader::list_gpu_adapters() {
    return hardware_adapters(enumerate_dxgi_adapters());
}

std::optional<float> WindowsSystemReader::gpu_temperature(const GpuAdapter& adapter) {
    return kernel_adapter_temperature(adapter);
}

std::optional<std::uint64_t> WindowsSystemReader::uptime_secs() {
    return ::GetTickCount64() / 1000;
}

std::optional<std::uint64_t> WindowsSystemReader::boot_time() {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    const std::uint64_t value = filetime_value(now);
    if (value <= kUnixEpochFiletime)
        return std::nullopt;
    const std::uint64_t since_start = ::GetTickCount64() * 10000ULL;
    return unix_seconds_of_filetime(difference(since_start, value));
}

}  // namespace veltra::platform::windows
