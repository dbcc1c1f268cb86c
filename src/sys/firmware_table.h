#pragma once

// The raw SMBIOS firmware table: the walk over its structures and the records read from the
// BIOS (type 0), baseboard (type 2) and memory device (type 17) structures. Every read is
// bounded by the structure it belongs to and by the bytes the table actually holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/devices.h"

namespace veltra::sys {

struct SmbiosStructure {
    std::uint8_t type = 0;
    // The formatted part, header included.
    Bytes formatted;
    // The strings that follow it, numbered from 1.
    std::vector<Bytes> strings;
};

// The structures from the start of `table` up to type 127, the end of the bytes, a length
// below 4, a structure that does not fit or one whose strings lack their closing pair.
std::vector<SmbiosStructure> walk_smbios(Bytes table);

// The structures of a raw table as the firmware-table query returns it (an 8-byte header whose
// byte 4 announces the length); none when fewer than 9 bytes came or more than announced.
std::optional<Bytes> raw_smbios_structures(Bytes raw, std::uint64_t announced_size);

// The table length an SMBIOS entry point announces ("_SM_" or "_SM3_"); none for anything else.
std::optional<std::uint64_t> smbios_table_length(Bytes entry_point);

// The string that the byte at `offset` names, cleaned: absent when the offset lies outside the
// formatted part, the number is 0 or past the strings, or the text is a placeholder.
std::optional<std::string> clean_smbios_text(const SmbiosStructure& s, std::uint64_t offset);
// Trimmed; none for an empty text or a placeholder such as "Not Specified".
std::optional<std::string> clean_firmware_text(std::string_view text);
std::optional<std::uint32_t> read_u32_at(const SmbiosStructure& s, std::uint64_t offset);
// The 16-bit value at `offset`; 0 is absent; 0xFFFF means the 32-bit value at `extended`.
std::optional<std::uint32_t> read_word_or_extended(const SmbiosStructure& s, std::uint64_t offset,
                                                   std::uint64_t extended);

struct FirmwareInfo {
    std::optional<std::string> vendor;
    std::optional<std::string> version;
    std::optional<std::string> date;
    bool operator==(const FirmwareInfo&) const = default;
};

struct MemoryModule {
    std::string slot;
    std::uint64_t size = 0;
    std::optional<std::string> kind;
    std::optional<std::string> manufacturer;
    std::optional<std::string> part_number;
    std::optional<std::uint32_t> rated_mts;
    std::optional<std::uint32_t> current_mts;
    bool operator==(const MemoryModule&) const = default;
};

struct FirmwareFacts {
    FirmwareInfo firmware;
    std::vector<MemoryModule> memory;
    // Memory device records, empty slots included.
    std::uint64_t memory_slots = 0;
    std::optional<std::string> board_manufacturer;
    std::optional<std::string> board_product;
    bool operator==(const FirmwareFacts&) const = default;
};

FirmwareFacts read_firmware_facts(Bytes table);

// "{manufacturer} {product}", the one that exists, or none.
std::optional<std::string> motherboard_text(const FirmwareFacts& facts);

}  // namespace veltra::sys
