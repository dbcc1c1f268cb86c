#include "sys/devices.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "base/utf8.h"
#include "sys/system_access.h"

namespace veltra::sys {

namespace {

template <class T>
std::optional<T> read_le(Bytes bytes, std::uint64_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        return std::nullopt;
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i));
    return value;
}

constexpr std::uint32_t kNvmeReplyHeader = 8;
constexpr std::uint64_t kNvmeQueryBytes = 560;

}  // namespace

std::optional<std::uint16_t> read_le16(Bytes bytes, std::uint64_t offset) {
    return read_le<std::uint16_t>(bytes, offset);
}
std::optional<std::uint32_t> read_le32(Bytes bytes, std::uint64_t offset) {
    return read_le<std::uint32_t>(bytes, offset);
}
std::optional<std::uint64_t> read_le64(Bytes bytes, std::uint64_t offset) {
    return read_le<std::uint64_t>(bytes, offset);
}

std::string utf8_with_replacement(Bytes bytes) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return utf16_to_utf8(utf8_to_utf16(raw));
}

std::string c_string_at(Bytes bytes, std::uint64_t offset) {
    if (offset == 0 || offset >= bytes.size())
        return {};
    const Bytes rest = bytes.subspan(static_cast<std::size_t>(offset));
    const auto end = std::ranges::find(rest, std::uint8_t{0});
    const auto text = utf8_with_replacement(rest.first(static_cast<std::size_t>(end - rest.begin())));
    return std::string(trim_ascii_space(text));
}

StorageDescriptor parse_storage_descriptor(Bytes reply) {
    StorageDescriptor out;
    if (auto vendor = read_le32(reply, 12))
        out.vendor = c_string_at(reply, *vendor);
    if (auto product = read_le32(reply, 16))
        out.product = c_string_at(reply, *product);
    out.bus_type = read_le32(reply, 28).value_or(0);
    return out;
}

std::optional<bool> parse_seek_penalty(Bytes reply) {
    if (reply.size() < 9)
        return std::nullopt;
    return reply[8] != 0;
}

std::optional<std::uint64_t> parse_disk_size(Bytes reply) {
    auto size = read_le64(reply, 24);
    if (!size || *size == 0)
        return std::nullopt;
    return size;
}

std::optional<DriveHealth> parse_nvme_health_log(Bytes page) {
    if (page.size() < kNvmeLogPageSize)
        return std::nullopt;
    const std::uint16_t kelvin = *read_le16(page, 1);
    const std::uint8_t spare = page[3];
    // The counters are 128-bit; their low halves are what a drive can reach.
    const std::uint64_t hours = *read_le64(page, 128);
    if (kelvin == 0 && spare == 0 && hours == 0)
        return std::nullopt;
    DriveHealth health;
    health.warning = page[0] != 0;
    if (kelvin != 0)
        health.temperature_c = static_cast<std::int32_t>(kelvin) - 273;
    health.spare_percent = spare;
    health.percent_used = page[5];
    constexpr std::uint64_t kUnitBytes = 512'000;
    const std::uint64_t units = *read_le64(page, 48);
    health.bytes_written = units > std::numeric_limits<std::uint64_t>::max() / kUnitBytes
                               ? std::numeric_limits<std::uint64_t>::max()
                               : units * kUnitBytes;
    health.power_on_hours = hours;
    return health;
}

std::optional<DriveHealth> parse_nvme_health_reply(Bytes reply) {
    const auto offset = read_le32(reply, 24);
    if (!offset)
        return std::nullopt;
    const std::uint64_t start = std::uint64_t{kNvmeReplyHeader} + *offset;
    if (start > reply.size() || reply.size() - start < kNvmeLogPageSize)
        return std::nullopt;
    return parse_nvme_health_log(reply.subspan(static_cast<std::size_t>(start), kNvmeLogPageSize));
}

std::vector<std::uint32_t> nvme_health_query_words() {
    std::vector<std::uint32_t> words(kNvmeQueryBytes / 4, 0);
    words[0] = 50;  // device protocol-specific property
    words[1] = 0;   // standard query
    words[2] = 3;   // NVMe
    words[3] = 2;   // log page
    words[4] = 2;   // SMART / health information
    words[5] = 0;
    words[6] = 40;  // the log page follows the 40-byte protocol data block
    words[7] = static_cast<std::uint32_t>(kNvmeLogPageSize);
    return words;
}

}  // namespace veltra::sys
