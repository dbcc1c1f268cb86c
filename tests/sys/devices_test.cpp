/*
 * Feeds hand-built device replies to the storage parsers and checks both the values read and the
 * refusal to follow offsets or lengths beyond the bytes given. Each reply is laid out field by
 * field with ByteLayout, then shortened or given a bad offset. A missing answer shows as nullopt,
 * or in the descriptor as an empty text or a zero.
 */
#include "sys/devices.h"

#include <limits>

#include <gtest/gtest.h>

#include "support/byte_layout.h"

namespace veltra::sys {
namespace {

using test::ByteLayout;

// A device-property reply: version, size, then the offsets of vendor (12) and product (16)
// and the bus type (28), the texts after the fixed part.
ByteLayout descriptor(std::uint32_t vendor_at, std::uint32_t product_at, std::uint32_t bus) {
    ByteLayout reply(40);
    reply.u32(0, 1).u32(4, 40).u32(12, vendor_at).u32(16, product_at).u32(28, bus);
    return reply;
}

TEST(StorageDescriptor, TextsOnlyFromInsideTheReply) {
    // The blanks around ` Fast 1 ` are trimmed from the result.
    auto good = descriptor(40, 48, 17).text(40, "Xyz").text(48, " Fast 1 ");
    EXPECT_EQ(parse_storage_descriptor(good.bytes()), (StorageDescriptor{"Xyz", "Fast 1", 17}));

    struct Case {
        const char* label;
        std::vector<std::uint8_t> reply;
        StorageDescriptor expected;
    };
    // A bad text offset costs only that text; the bus type is still read. The last reply has 31
    // bytes, one short of the bus type's four at 28 to 31, so the 17 written there reads as 0.
    const Case cases[] = {
        {"offsets past the reply", descriptor(4000, 0xFFFF'FFFF, 11).bytes(), {"", "", 11}},
        {"offset exactly at the end", descriptor(40, 40, 7).bytes(), {"", "", 7}},
        {"offset 0 is no text", descriptor(0, 0, 3).text(40, "junk").bytes(), {"", "", 3}},
        {"a text without its NUL ends with the reply",
         descriptor(40, 0, 0).text(40, "Cut").resize(43).bytes(),
         {"Cut", "", 0}},
        {"too short for the product offset", ByteLayout(18).u32(12, 0).bytes(), {"", "", 0}},
        {"too short for the bus", descriptor(0, 0, 17).resize(31).bytes(), {"", "", 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_storage_descriptor(c.reply), c.expected) << c.label;
}

TEST(StorageReplies, SeekPenaltyAndGeometry) {
    // The flag is the byte at 8, so nine bytes are the shortest reply with an answer. With eight
    // the result is nullopt, which is not the same as false.
    EXPECT_EQ(parse_seek_penalty(ByteLayout(12).u8(8, 1).bytes()), true);
    EXPECT_EQ(parse_seek_penalty(ByteLayout(9).bytes()), false);
    EXPECT_EQ(parse_seek_penalty(ByteLayout(8).bytes()), std::nullopt);

    // The size takes the eight bytes from 24 on, so a reply needs 32. A size of 0 counts as no
    // answer, not as an empty disk.
    EXPECT_EQ(parse_disk_size(ByteLayout(32).u64(24, 512'110'190'592).bytes()), 512'110'190'592u);
    EXPECT_EQ(parse_disk_size(ByteLayout(32).bytes()), std::nullopt) << "size 0";
    EXPECT_EQ(parse_disk_size(ByteLayout(31).u64(23, 1).bytes()), std::nullopt) << "short reply";
}

// The 512-byte health log page.
ByteLayout health_page(std::uint16_t kelvin, std::uint8_t spare, std::uint64_t hours) {
    // Bytes not set here stay zero, which the all-zero case below relies on.
    ByteLayout page(kNvmeLogPageSize);
    page.u16(1, kelvin).u8(3, spare).u64(128, hours);
    return page;
}

TEST(NvmeHealthLog, Counters) {
    // 318 K less 273 is 45 °C, and 1000 units of 512,000 bytes are 512,000,000. The 99 at byte 136
    // lies right behind the eight bytes read as hours and must not change them.
    auto page = health_page(318, 100, 1234).u8(0, 0x04).u8(5, 7).u64(48, 1000).u64(136, 99);
    const auto health = parse_nvme_health_log(page.bytes());
    ASSERT_TRUE(health);
    EXPECT_EQ(*health, (DriveHealth{.warning = true,
                                    .percent_used = 7,
                                    .spare_percent = 100,
                                    .temperature_c = 45,
                                    .bytes_written = 512'000'000,
                                    .power_on_hours = 1234}));

    EXPECT_EQ(parse_nvme_health_log(health_page(0, 0, 0).bytes()), std::nullopt) << "all zero";
    // 0 K means no temperature was given: only that field is absent, since the spare value of 50
    // makes the page count as filled in.
    EXPECT_EQ(parse_nvme_health_log(health_page(0, 50, 0).bytes())->temperature_c, std::nullopt);
    EXPECT_EQ(parse_nvme_health_log(health_page(200, 1, 1).bytes())->temperature_c, -73);
    // This many units come to about 512 times what 64 bits can hold, so the product must stop at
    // the maximum and not wrap to a small number.
    auto huge = health_page(300, 1, 1).u64(48, std::numeric_limits<std::uint64_t>::max() / 1000);
    EXPECT_EQ(parse_nvme_health_log(huge.bytes())->bytes_written, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(parse_nvme_health_log(health_page(300, 1, 1).resize(511).bytes()), std::nullopt);
}

TEST(NvmeHealthLog, ReplyOffsetIsCheckedAgainstTheBytesReturned) {
    // Header (8 bytes), protocol data block (40 bytes) with the offset at byte 24, then the
    // values of a page at `page_at` (up to its hours at 128) when they fit.
    auto reply = [](std::uint32_t offset, std::size_t size, std::size_t page_at) {
        ByteLayout r(size);
        // The offset counts from the protocol block at byte 8, so 40 puts the page at 48, and 48 +
        // 512 = 560 is the shortest reply that holds all of it.
        r.u32(8, 3).u32(12, 2).u32(16, 2).u32(24, offset).u32(28, kNvmeLogPageSize);
        if (page_at + 136 <= size)
            r.u16(page_at + 1, 310).u8(page_at + 3, 90).u64(page_at + 128, 42);
        return r.bytes();
    };
    ASSERT_TRUE(parse_nvme_health_reply(reply(40, 560, 48)));
    EXPECT_EQ(parse_nvme_health_reply(reply(40, 560, 48))->power_on_hours, 42u);

    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
    };
    const Case refused[] = {
        // 8 + 0xFFFFFFF8 wraps to 0 in 32 bits: a page there is read unless the sum is 64-bit.
        {"offset that wraps in 32 bits", reply(0xFFFF'FFF8, 560, 0)},
        {"offset past the reply", reply(0x7FFF'FFFF, 560, 48)},
        {"one byte short of the page", reply(40, 559, 48)},
        {"shorter than the offset field", ByteLayout(27).bytes()},
    };
    for (const auto& c : refused)
        EXPECT_EQ(parse_nvme_health_reply(c.bytes), std::nullopt) << c.label;
}

TEST(NvmeHealthLog, QueryAsksForTheHealthPage) {
    // 560 bytes are the 8-byte header, the 40-byte block and the 512-byte page. From the third
    // word on, the values sit where the reply above has its block: 40 is the page offset at byte
    // 24 and 512 its length at byte 28.
    const auto words = nvme_health_query_words();
    ASSERT_EQ(words.size() * 4, 560u);
    EXPECT_EQ((std::vector<std::uint32_t>(words.begin(), words.begin() + 9)),
              (std::vector<std::uint32_t>{50, 0, 3, 2, 2, 0, 40, 512, 0}));
}

}  // namespace
}  // namespace veltra::sys
