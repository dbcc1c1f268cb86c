#include "sys/firmware_table.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"

namespace veltra::sys {

namespace {

constexpr std::uint8_t kBiosInformation = 0;
constexpr std::uint8_t kBaseboard = 2;
constexpr std::uint8_t kMemoryDevice = 17;
constexpr std::uint8_t kEndOfTable = 127;
constexpr std::size_t kRawHeader = 8;

constexpr std::array<std::string_view, 6> kPlaceholders{"",     "unknown", "undefined", "not specified",
                                                        "none", "n/a"};

std::optional<std::string> memory_kind(std::uint8_t code) {
    switch (code) {
        case 0x18:
            return "DDR3";
        case 0x1A:
            return "DDR4";
        case 0x1B:
            return "LPDDR";
        case 0x1C:
            return "LPDDR2";
        case 0x1D:
            return "LPDDR3";
        case 0x1E:
            return "LPDDR4";
        case 0x22:
            return "DDR5";
        case 0x23:
            return "LPDDR5";
        default:
            return std::nullopt;
    }
}

// The module size in bytes; none for an empty slot, an unknown size or a size of 0.
std::optional<std::uint64_t> module_size(const SmbiosStructure& s) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = 1024 * 1024;
    const auto word = read_le16(s.formatted, 12);
    if (!word || *word == 0 || *word == 0xFFFF)
        return std::nullopt;
    if (*word == 0x7FFF) {
        const auto extended = read_u32_at(s, 28);
        const std::uint64_t mib = extended.value_or(0) & 0x7FFF'FFFF;
        return mib == 0 ? std::nullopt : std::optional(mib * kMiB);
    }
    if (*word & 0x8000) {
        const std::uint64_t kib = *word & 0x7FFF;
        return kib == 0 ? std::nullopt : std::optional(kib * kKiB);
    }
    return *word * kMiB;
}

void read_memory_device(const SmbiosStructure& s, FirmwareFacts& facts) {
    ++facts.memory_slots;
    if (s.formatted.size() <= 13)
        return;
    const auto size = module_size(s);
    if (!size)
        return;
    MemoryModule module;
    module.slot = clean_smbios_text(s, 16).value_or(fmt::format("Slot {}", facts.memory_slots));
    module.size = *size;
    if (s.formatted.size() > 18)
        module.kind = memory_kind(s.formatted[18]);
    module.manufacturer = clean_smbios_text(s, 23);
    module.part_number = clean_smbios_text(s, 26);
    module.rated_mts = read_word_or_extended(s, 21, 84);
    module.current_mts = read_word_or_extended(s, 32, 88);
    facts.memory.push_back(std::move(module));
}

}  // namespace

std::vector<SmbiosStructure> walk_smbios(Bytes table) {
    std::vector<SmbiosStructure> out;
    std::size_t pos = 0;
    while (table.size() - pos >= 4) {
        const std::uint8_t type = table[pos];
        const std::size_t length = table[pos + 1];
        if (type == kEndOfTable || length < 4 || length > table.size() - pos)
            break;
        const std::size_t strings_start = pos + length;
        std::size_t end = strings_start;
        while (end + 1 < table.size() && !(table[end] == 0 && table[end + 1] == 0))
            ++end;
        if (end + 1 >= table.size())
            break;  // no closing pair of NULs inside the table
        SmbiosStructure s{.type = type, .formatted = table.subspan(pos, length), .strings = {}};
        std::size_t from = strings_start;
        while (from < end) {
            const auto nul = std::find(table.begin() + static_cast<std::ptrdiff_t>(from),
                                       table.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0});
            const auto to = static_cast<std::size_t>(nul - table.begin());
            s.strings.push_back(table.subspan(from, to - from));
            from = to + 1;
        }
        out.push_back(s);
        pos = end + 2;
    }
    return out;
}

std::optional<Bytes> raw_smbios_structures(Bytes raw, std::uint64_t announced_size) {
    if (raw.size() < kRawHeader + 1 || raw.size() > announced_size)
        return std::nullopt;
    const std::uint64_t length = *read_le32(raw, 4);
    const Bytes rest = raw.subspan(kRawHeader);
    return rest.first(static_cast<std::size_t>(std::min<std::uint64_t>(length, rest.size())));
}

std::optional<std::uint64_t> smbios_table_length(Bytes entry_point) {
    auto starts_with = [&](std::string_view anchor) {
        return entry_point.size() >= anchor.size() &&
               std::equal(anchor.begin(), anchor.end(), entry_point.begin(),
                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    };
    if (starts_with("_SM3_"))
        return read_le32(entry_point, 0x0C);
    if (starts_with("_SM_"))
        return read_le16(entry_point, 0x16);
    if (starts_with("_DMI_"))
        return read_le16(entry_point, 0x06);
    return std::nullopt;
}

std::optional<std::string> clean_smbios_text(const SmbiosStructure& s, std::uint64_t offset) {
    if (offset >= s.formatted.size())
        return std::nullopt;
    const std::size_t number = s.formatted[static_cast<std::size_t>(offset)];
    if (number == 0 || number > s.strings.size())
        return std::nullopt;
    return clean_firmware_text(utf8_with_replacement(s.strings[number - 1]));
}

std::optional<std::string> clean_firmware_text(std::string_view text) {
    std::string trimmed(trim_ascii_space(text));
    if (std::ranges::find(kPlaceholders, ascii_lowered(trimmed)) != kPlaceholders.end())
        return std::nullopt;
    return trimmed;
}

std::optional<std::uint32_t> read_u32_at(const SmbiosStructure& s, std::uint64_t offset) {
    return read_le32(s.formatted, offset);
}

std::optional<std::uint32_t> read_word_or_extended(const SmbiosStructure& s, std::uint64_t offset,
                                                   std::uint64_t extended) {
    const auto word = read_le16(s.formatted, offset);
    if (!word || *word == 0)
        return std::nullopt;
    if (*word != 0xFFFF)
        return *word;
    const auto wide = read_u32_at(s, extended);
    if (!wide || *wide == 0)
        return std::nullopt;
    return wide;
}

FirmwareFacts read_firmware_facts(Bytes table) {
    FirmwareFacts facts;
    bool board_seen = false;  // the first baseboard is the main board
    for (const auto& s : walk_smbios(table)) {
        if (s.type == kBiosInformation) {
            facts.firmware = {clean_smbios_text(s, 4), clean_smbios_text(s, 5), clean_smbios_text(s, 8)};
        } else if (s.type == kBaseboard && !board_seen) {
            board_seen = true;
            facts.board_manufacturer = clean_smbios_text(s, 4);
            facts.board_product = clean_smbios_text(s, 5);
        } else if (s.type == kMemoryDevice) {
            read_memory_device(s, facts);
        }
    }
    return facts;
}

std::optional<std::string> motherboard_text(const FirmwareFacts& facts) {
    const auto& maker = facts.board_manufacturer;
    const auto& product = facts.board_product;
    if (maker && product)
        return fmt::format("{} {}", *maker, *product);
    return maker ? maker : product;
}

}  // namespace veltra::sys
