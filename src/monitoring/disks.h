#pragma once

// The disk part of the system-information reader: the mounted file systems with their use.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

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

}  // namespace veltra::monitoring

namespace veltra::json {

template <>
struct EnumNames<monitoring::DiskKind> {
    static constexpr std::array<std::string_view, 3> names{"HDD", "SSD", "Unknown"};
};

}  // namespace veltra::json
