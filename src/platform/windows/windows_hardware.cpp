/*
 * Gathers hardware facts by asking Windows for raw buffers and handing the bytes to parsers. Most
 * queries follow one pattern: learn or fix a buffer size, make the call, then cut the buffer to
 * what was really returned, so that no parser reads filler bytes as data. A failed query gives
 * none, or leaves one field of a drive unset, and does not stop the others. No state is kept
 * between calls, so each method reads the system afresh.
 */
#include "platform/windows/windows_hardware.h"

#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/text.h"
#include "platform/windows/win_util.h"
#include "platform/windows/windows_system_reader.h"

namespace veltra::platform::windows {

namespace {

// Drive numbers 0 to 31 are tried.
constexpr std::uint32_t kMaxDrives = 32;
constexpr std::uint64_t kMinSmbiosBytes = 8;
constexpr std::uint64_t kMaxSmbiosBytes = 16 * 1024 * 1024;
// 'RSMB' as the four-character code the call takes.
constexpr DWORD kRawSmbiosProvider = 0x52534D42;
constexpr DWORD kFileDeviceDisk = 7;
// Output buffer sizes of the storage queries; a reply may be shorter and is then cut to its
// length.
constexpr std::size_t kDevicePropertyBytes = 1024;
constexpr std::size_t kSeekPenaltyBytes = 12;
constexpr std::size_t kGeometryBytes = 256;
constexpr std::size_t kNvmeReplyBytes = 560;
constexpr std::size_t kDeviceNumberBytes = 12;

// Opened without any access right: the storage queries need none, nor administrator rights.
Handle open_device(const std::wstring& path) {
    return Handle(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr));
}

// The disk number of each drive letter that lies on a disk, in letter order.
std::vector<std::pair<std::uint32_t, std::string>> letters_on_disks() {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    const DWORD present = ::GetLogicalDrives();
    // Bit 0 of the mask is A, so a mask of 0xC (bits 2 and 3) stands for C and D.
    for (int i = 0; i < 26; ++i) {
        if (!(present & (1u << i)))
            continue;
        // No backslash after the colon: with one, the path would name the root folder and not the
        // volume.
        const std::string letter{static_cast<char>('A' + i), ':'};
        const Handle device = open_device(L"\\\\.\\" + to_wide(letter));
        if (!device)
            continue;
        const auto reply =
            device_io_control(device.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, {}, kDeviceNumberBytes);
        // The type and the number are the first two 32-bit values; the partition number after them
        // is not used.
        if (!reply || reply->size() < 8)
            continue;
        const auto type = sys::read_le32(*reply, 0);
        const auto number = sys::read_le32(*reply, 4);
        // Several letters may carry the same disk number, one for each partition, so this is a
        // list of pairs and not a map.
        if (type == kFileDeviceDisk && number)
            out.emplace_back(*number, letter);
    }
    return out;
}

}  // namespace

// Example: records of 48, 32 and 48 bytes in a buffer of 128 start at 0, 48 and 80, and the walk
// ends exactly at 128. If the first and the last are core records, the result is 2. An empty
// buffer gives 0.
std::optional<std::uint64_t> count_processor_cores(const std::vector<std::uint8_t>& buffer) {
    std::uint64_t cores = 0;
    std::size_t offset = 0;
    // Each record starts with its relationship and its size, two 32-bit values.
    while (offset < buffer.size()) {
        const auto relationship = sys::read_le32(buffer, offset);
        const auto size = sys::read_le32(buffer, offset + 4);
        // A size under 8 could not even cover the record's own header, and a size of 0 would keep
        // the loop in place for ever. Comparing with the rest of the buffer avoids an overflow in
        // offset + size.
        if (!relationship || !size || *size < 8 || *size > buffer.size() - offset)
            return std::nullopt;
        if (*relationship == RelationProcessorCore)
            ++cores;
        offset += *size;
    }
    return cores;
}

std::optional<std::vector<std::uint8_t>> device_io_control(HANDLE device, DWORD code,
                                                           const std::vector<std::uint32_t>& input,
                                                           std::size_t output_size) {
    std::vector<std::uint8_t> output(output_size, 0);
    // A copy, because DeviceIoControl takes a pointer to non-const input.
    std::vector<std::uint32_t> words = input;
    DWORD returned = 0;
    if (!::DeviceIoControl(device, code, words.empty() ? nullptr : words.data(),
                           static_cast<DWORD>(words.size() * sizeof(std::uint32_t)),
                           output.empty() ? nullptr : output.data(), static_cast<DWORD>(output.size()),
                           &returned, nullptr) ||
        returned > output.size())
        return std::nullopt;
    output.resize(returned);
    return output;
}

std::optional<std::vector<std::uint8_t>> raw_smbios_table() {
    // With no buffer the call only reports the size it needs. The limits reject 0, which means
    // failure, and sizes that would ask for an absurd allocation.
    const UINT size = ::GetSystemFirmwareTable(kRawSmbiosProvider, 0, nullptr, 0);
    if (size < kMinSmbiosBytes || size > kMaxSmbiosBytes)
        return std::nullopt;
    std::vector<std::uint8_t> table(size, 0);
    const UINT read = ::GetSystemFirmwareTable(kRawSmbiosProvider, 0, table.data(), size);
    // A result above `size` means that the table did not fit and nothing usable was written.
    if (read == 0 || read > size)
        return std::nullopt;
    table.resize(read);
    return table;
}

std::optional<std::string> WindowsHardware::hostname() const {
    // The first call is meant to fail and only sets the length, terminator included: a name of 4
    // letters gives 5. The second call sets it to 4.
    DWORD length = 0;
    ::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &length);
    if (length == 0)
        return std::nullopt;
    std::wstring name(length, L'\0');
    if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &length))
        return std::nullopt;
    name.resize(std::min<std::size_t>(name.find(L'\0'), length));
    return from_wide(name);
}

sys::ProcessorFacts WindowsHardware::processor() const {
    monitoring::CpuReading cpu;
    WindowsSystemReader().read_cpu(cpu);
    // The first logical processor speaks for all of them; with no processors the count is 0 and
    // the other fields keep their defaults.
    sys::ProcessorFacts facts{.logical_count = cpu.processors.size()};
    if (!cpu.processors.empty()) {
        facts.brand = cpu.processors.front().brand;
        facts.vendor = cpu.processors.front().vendor;
        facts.frequency_mhz = cpu.processors.front().frequency_mhz;
    }
    return facts;
}

std::optional<std::uint64_t> WindowsHardware::physical_cores() const {
    DWORD length = 0;
    // Without a buffer the call has to fail with this very error; anything else leaves `length`
    // without a meaning.
    if (::GetLogicalProcessorInformationEx(RelationAll, nullptr, &length) ||
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return std::nullopt;
    std::vector<std::uint8_t> buffer;
    // The set of processors can grow between the calls.
    for (int round = 0; round < 4; ++round) {
        // A call that fails for lack of room has updated `length`, so the next round allocates the
        // larger size. After four rounds the result is none.
        buffer.assign(length, 0);
        if (::GetLogicalProcessorInformationEx(
                RelationAll, reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data()),
                &length)) {
            buffer.resize(std::min<std::size_t>(length, buffer.size()));
            return count_processor_cores(buffer);
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return std::nullopt;
    }
    return std::nullopt;
}

std::uint64_t WindowsHardware::total_memory() const {
    return WindowsSystemReader().read_memory().total;
}

std::optional<std::uint64_t> WindowsHardware::boot_time() const {
    return WindowsSystemReader().boot_time();
}

std::uint16_t WindowsHardware::processor_architecture() const {
    // The native call reports the machine's own architecture even when this process runs under
    // emulation such as WOW64.
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture;
}

std::optional<sys::FirmwareFacts> WindowsHardware::firmware() const {
    const auto raw = raw_smbios_table();
    if (!raw)
        return std::nullopt;
    const auto structures = sys::raw_smbios_structures(*raw, raw->size());
    if (!structures)
        return std::nullopt;
    return sys::read_firmware_facts(*structures);
}

std::vector<sys::DriveFacts> WindowsHardware::drives() const {
    // Collected once before the loop, so the volumes are not opened again for each drive.
    const auto letters = letters_on_disks();
    std::vector<sys::DriveFacts> out;
    for (std::uint32_t k = 0; k < kMaxDrives; ++k) {
        const Handle device = open_device(L"\\\\.\\PhysicalDrive" + std::to_wstring(k));
        // Numbers can have gaps, for example after a drive was removed, so a missing one does not
        // end the search.
        if (!device)
            continue;
        const auto descriptor =
            device_io_control(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, {0, 0, 0}, kDevicePropertyBytes);
        if (!descriptor)
            continue;
        const auto geometry =
            device_io_control(device.get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, {}, kGeometryBytes);
        const auto size = geometry ? sys::parse_disk_size(*geometry) : std::nullopt;
        // A drive is listed only with both a descriptor and a size; the seek penalty and the
        // health below are optional.
        if (!size)
            continue;
        sys::DriveFacts drive;
        drive.index = k;
        const auto parsed = sys::parse_storage_descriptor(*descriptor);
        drive.vendor = parsed.vendor;
        drive.product = parsed.product;
        drive.bus_type = parsed.bus_type;
        drive.size = *size;
        // Property 7: the seek penalty.
        if (auto penalty =
                device_io_control(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, {7, 0, 0}, kSeekPenaltyBytes))
            drive.seek_penalty = sys::parse_seek_penalty(*penalty);
        // Asked of every drive: a drive that is not NVMe refuses it.
        if (auto health = device_io_control(device.get(), IOCTL_STORAGE_QUERY_PROPERTY,
                                            sys::nvme_health_query_words(), kNvmeReplyBytes))
            drive.health = sys::parse_nvme_health_reply(*health);
        for (const auto& [disk, letter] : letters)
            if (disk == k)
                drive.letters.push_back(letter);
        out.push_back(std::move(drive));
    }
    return out;
}

}  // namespace veltra::platform::windows
