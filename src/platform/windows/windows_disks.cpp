#include "platform/windows/windows_disks.h"

#include <windows.h>

#include <winioctl.h>

#include <string>

#include "platform/windows/win_util.h"

namespace veltra::platform::windows {

namespace {

// The logical drives' roots ("C:\"), in the system's order.
std::vector<std::wstring> drive_roots() {
    std::wstring buffer(128, L'\0');
    for (;;) {
        const DWORD length = ::GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0)
            return {};
        // Too small: the answer is the size needed, without the final NUL.
        if (length >= buffer.size()) {
            buffer.assign(length + 1, L'\0');
            continue;
        }
        buffer.resize(length);
        break;
    }
    std::vector<std::wstring> roots;
    for (std::size_t start = 0; start < buffer.size();) {
        const std::size_t end = buffer.find(L'\0', start);
        const std::size_t stop = end == std::wstring::npos ? buffer.size() : end;
        if (stop > start)
            roots.emplace_back(buffer.substr(start, stop - start));
        start = stop + 1;
    }
    return roots;
}

// Opening the volume without any access right is enough for this query and needs no
// administrator rights.
monitoring::DiskKind disk_kind(const std::wstring& root) {
    if (root.size() < 2 || root[1] != L':')
        return monitoring::DiskKind::Unknown;
    const std::wstring volume = L"\\\\.\\" + root.substr(0, 2);
    Handle device(::CreateFileW(volume.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr));
    if (!device)
        return monitoring::DiskKind::Unknown;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
    DWORD returned = 0;
    if (!::DeviceIoControl(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &penalty,
                           sizeof(penalty), &returned, nullptr) ||
        returned < sizeof(penalty))
        return monitoring::DiskKind::Unknown;
    return penalty.IncursSeekPenalty ? monitoring::DiskKind::Hdd : monitoring::DiskKind::Ssd;
}

}  // namespace

std::vector<monitoring::DiskInfo> WindowsDisks::refresh_disks() const {
    // An empty card reader or optical drive fails the calls instead of asking for a disk.
    DWORD previous_mode = 0;
    const bool mode_set = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_mode) != 0;

    std::vector<monitoring::DiskInfo> disks;
    for (const auto& root : drive_roots()) {
        const UINT type = ::GetDriveTypeW(root.c_str());
        if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR)
            continue;
        wchar_t label[MAX_PATH + 1] = {};
        wchar_t file_system[MAX_PATH + 1] = {};
        if (!::GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr,
                                     file_system, MAX_PATH + 1))
            continue;
        ULARGE_INTEGER available{};
        ULARGE_INTEGER total{};
        if (!::GetDiskFreeSpaceExW(root.c_str(), &available, &total, nullptr))
            continue;
        disks.push_back(monitoring::DiskInfo{
            .mount = from_wide(root),
            .name = from_wide(label),
            .file_system = from_wide(file_system),
            .kind = disk_kind(root),
            .total = total.QuadPart,
            .available = available.QuadPart,
            .removable = type == DRIVE_REMOVABLE,
        });
    }

    if (mode_set)
        ::SetThreadErrorMode(previous_mode, nullptr);
    return disks;
}

}  // namespace veltra::platform::windows
