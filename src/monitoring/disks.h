#pragma once

// The disk part of the system-information reader: the mounted file systems with their use.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/text.h"

namespace veltra::monitoring {

enum class DiskKind : std::uint8_t { Hdd, Ssd, Unknown };

// The kind as a volume reading names it: "HDD", "SSD", or "Unknown(-1)" without a rotation
// flag to go by.
inline std::string volume_kind_text(DiskKind kind) {
    switch (kind) {
        case DiskKind::Hdd:
            return "HDD";
        case DiskKind::Ssd:
            return "SSD";
        default:
            return "Unknown(-1)";
    }
}

struct DiskInfo {
    // Where it is mounted, as the system shows it.
    std::string mount;
    // Volume label; empty when it has none.
    std::string name;
    std::string file_system;
    DiskKind kind = DiskKind::Unknown;
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    bool removable = false;
    bool operator==(const DiskInfo&) const = default;
};

class DiskReader {
  public:
    virtual ~DiskReader() = default;
    // Read afresh on every call; a disk that cannot be measured is left out.
    virtual std::vector<DiskInfo> refresh_disks() const = 0;
    // Where a drive letter ("C:") stands for a folder rather than a mount of its own (the
    // emulated C:), the mount, as the disks are listed, of the disk that holds that folder.
    // None otherwise.
    virtual std::optional<std::string> drive_mount(std::string_view letter) const {
        (void)letter;
        return std::nullopt;
    }
};

// The system drive ("C:" when the SystemDrive variable is unset) among `disks`: the disk
// mounted where `reader` says the drive lives, else the first whose mount, upper-cased, begins
// with the drive. Any record with a `mount` text will do.
template <class Disk>
const Disk* find_system_drive(const std::vector<Disk>& disks, const std::optional<std::string>& system_drive,
                              const DiskReader& reader) {
    const std::string letter = ascii_uppered(system_drive ? *system_drive : "C:");
    if (const auto mount = reader.drive_mount(letter)) {
        for (const auto& disk : disks)
            if (disk.mount == *mount)
                return &disk;
        return nullptr;
    }
    for (const auto& disk : disks) {
        if (ascii_uppered(disk.mount).starts_with(letter))
            return &disk;
    }
    return nullptr;
}

}  // namespace veltra::monitoring

namespace veltra::json {

template <>
struct EnumNames<monitoring::DiskKind> {
    static constexpr std::array<std::string_view, 3> names{"HDD", "SSD", "Unknown"};
};

}  // namespace veltra::json
