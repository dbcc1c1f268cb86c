#pragma once

// What the storage and display queries of a platform return, and the readers of the raw
// device replies. Every reader checks its offsets against the bytes the device actually
// returned, in 64-bit arithmetic, so a reply cannot steer a read outside itself.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltra::sys {

using Bytes = std::span<const std::uint8_t>;

// Little-endian values inside `bytes`; none when any byte lies outside.
std::optional<std::uint16_t> read_le16(Bytes bytes, std::uint64_t offset);
std::optional<std::uint32_t> read_le32(Bytes bytes, std::uint64_t offset);
std::optional<std::uint64_t> read_le64(Bytes bytes, std::uint64_t offset);

// The NUL-terminated text at `offset`, decoded as UTF-8 with invalid sequences replaced and
// trimmed; empty when the offset is 0 or outside the bytes. A text without its NUL ends with
// the bytes.
std::string c_string_at(Bytes bytes, std::uint64_t offset);

// Bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_with_replacement(Bytes bytes);

// Storage bus types as storage descriptors number them.
enum class StorageBus : std::uint32_t {
    Unknown = 0,
    Scsi = 1,
    Atapi = 2,
    Ata = 3,
    Ieee1394 = 4,
    Ssa = 5,
    Fibre = 6,
    Usb = 7,
    Raid = 8,
    Iscsi = 9,
    Sas = 10,
    Sata = 11,
    Sd = 12,
    Mmc = 13,
    Virtual = 14,
    FileBackedVirtual = 15,
    Spaces = 16,
    Nvme = 17,
};

struct StorageDescriptor {
    std::string vendor;
    std::string product;
    std::uint32_t bus_type = 0;
    bool operator==(const StorageDescriptor&) const = default;
};

// The device-property reply: vendor and product texts at the offsets stored at bytes 12 and
// 16, the bus type at byte 28; each only when the reply holds its field.
StorageDescriptor parse_storage_descriptor(Bytes reply);
// The seek-penalty reply: byte 8; none when the reply is shorter.
std::optional<bool> parse_seek_penalty(Bytes reply);
// The drive-geometry reply: the disk size at byte 24; none when shorter than 32 bytes or 0.
std::optional<std::uint64_t> parse_disk_size(Bytes reply);

// The health counters that an NVMe drive keeps.
struct DriveHealth {
    bool warning = false;
    std::uint8_t percent_used = 0;
    std::uint8_t spare_percent = 0;
    std::optional<std::int32_t> temperature_c;
    std::uint64_t bytes_written = 0;
    std::uint64_t power_on_hours = 0;
    bool operator==(const DriveHealth&) const = default;
};

inline constexpr std::size_t kNvmeLogPageSize = 512;

// The 512-byte SMART / health information log page; none when it is shorter or reports
// temperature, spare and power-on hours all 0.
std::optional<DriveHealth> parse_nvme_health_log(Bytes page);
// The protocol-specific property reply: an 8-byte header, then the protocol data whose
// offset (at byte 24) locates the log page at 8 + offset.
std::optional<DriveHealth> parse_nvme_health_reply(Bytes reply);
// The input of that query, as 32-bit words: 560 bytes.
std::vector<std::uint32_t> nvme_health_query_words();

// One physical drive as a platform found it.
struct DriveFacts {
    std::uint32_t index = 0;
    std::string vendor;
    std::string product;
    std::uint32_t bus_type = 0;
    // None when unknown.
    std::optional<bool> seek_penalty;
    std::uint64_t size = 0;
    std::optional<DriveHealth> health;
    // The drive letters on it ("C:"), in letter order.
    std::vector<std::string> letters;
    bool operator==(const DriveFacts&) const = default;
};

// One active display as the desktop reports it.
struct DisplayFacts {
    // The friendly name; empty when the desktop gives none.
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t hz = 0;
    // The highest rate offered at the current size; 0 when unknown.
    std::uint32_t max_hz = 0;
    bool primary = false;
    std::optional<bool> hdr_supported;
    std::optional<bool> hdr_on;
    bool operator==(const DisplayFacts&) const = default;
};

}  // namespace veltra::sys
