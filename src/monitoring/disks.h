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
};

// The first disk whose mount, upper-cased, begins with the system drive ("C:" when the
// SystemDrive variable is unset); any record with a `mount` text will do.
template <class Disk>
const Disk* find_system_drive(const std::vector<Disk>& disks, const std::optional<std::string>& system_drive) {
    const std::string prefix = ascii_uppered(system_drive ? *system_drive : "C:");
    for (const auto& disk : disks) {
        if (ascii_uppered(disk.mount).starts_with(prefix))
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
