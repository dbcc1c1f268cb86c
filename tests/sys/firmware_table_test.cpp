/*
 * Feeds hand-built SMBIOS tables to the parser and checks both levels of its result. Records from
 * the helpers below or from MemoryDevice are joined by smbios_table; walk_smbios then shows how a
 * table splits into structures and strings, and read_firmware_facts what is taken from them.
 * Damaged tails come from raw ByteLayout bytes. The last test covers the step before parsing,
 * where a header or entry point tells how long the table is.
 */
#include "sys/firmware_table.h"

#include <gtest/gtest.h>

#include "support/byte_layout.h"

namespace veltra::sys {
namespace {

using test::ByteLayout;
using test::MemoryDevice;
using test::smbios_end;
using test::smbios_table;
using test::SmbiosRecord;

constexpr std::uint64_t kMiB = 1024 * 1024;

// The numbers after the texts are one-based indexes into them, written at offsets 4, 5 and 8. The
// defaults take the texts in order; 0 means the field has no string, and a number past the last
// text names a missing one.
SmbiosRecord bios(std::initializer_list<std::string> texts, std::uint8_t vendor = 1, std::uint8_t version = 2,
                  std::uint8_t date = 3) {
    SmbiosRecord r(0, 0x1A, texts);
    r.formatted.u8(4, vendor).u8(5, version).u8(8, date);
    return r;
}

SmbiosRecord board(std::initializer_list<std::string> texts, std::uint8_t maker = 1,
                   std::uint8_t product = 2) {
    SmbiosRecord r(2, 0x0F, texts);
    r.formatted.u8(4, maker).u8(5, product);
    return r;
}

// Every table but the empty one starts with the same good BIOS record. The walk must keep what it
// read before a damaged tail and leave the damaged record out, so such a table gives 1 structure,
// not 0.
TEST(SmbiosWalk, EndsCleanlyAtEveryKindOfEnd) {
    const auto first = bios({"Vendor", "1.0", "01/02/2024"}).bytes();
    auto with = [&](std::vector<std::uint8_t> tail) {
        auto bytes = first;
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    const auto second = board({"Maker", "Board"}).bytes();
    struct Case {
        const char* label;
        std::vector<std::uint8_t> table;
        std::size_t structures;
    };
    // In the first row neither the end marker nor the board behind it counts, which leaves BIOS
    // and board: 2. In the length rows byte 1 is the record's length: 0x40 claims 64 bytes where 6
    // are left, and 3 is shorter than the 4-byte header itself.
    const Case cases[] = {
        {"end marker", with(smbios_table({board({"M", "B"}), smbios_end(), board({"after", "end"})})), 2},
        {"no end marker", with(second), 2},
        {"record longer than the table", with(ByteLayout(6).u8(0, 2).u8(1, 0x40).bytes()), 1},
        {"length below 4", with(ByteLayout(6).u8(0, 2).u8(1, 3).bytes()), 1},
        {"strings without their closing pair",
         with(ByteLayout(0x0F).u8(0, 2).u8(1, 0x0F).text(0x0F, "open").bytes()), 1},
        {"fewer than 4 bytes left", with({2, 0x0F}), 1},
        {"empty", {}, 0},
    };
    for (const auto& c : cases) {
        const auto walked = walk_smbios(c.table);
        EXPECT_EQ(walked.size(), c.structures) << c.label;
        if (!walked.empty()) {
            EXPECT_EQ(clean_smbios_text(walked[0], 4), "Vendor") << c.label;
        }
    }
}

TEST(SmbiosWalk, StringsAreCheckedAgainstTheRecordsOwnSet) {
    // Index 3 points past the two strings; a junk string and an index of 0 are absent too.
    SmbiosRecord r = bios({"  Acme  ", "  Not Specified "}, 1, 3, 0);
    // bios() leaves offset 9 unset; pointing it at text 2 gives the placeholder string a field
    // that refers to it.
    r.formatted.u8(9, 2);
    const auto table = smbios_table({r, board({"next", "record"})});
    const auto walked = walk_smbios(table);
    ASSERT_EQ(walked.size(), 2u);
    const auto& s = walked[0];
    EXPECT_EQ(clean_smbios_text(s, 4), "Acme");
    EXPECT_EQ(clean_smbios_text(s, 5), std::nullopt) << "index past the strings";
    EXPECT_EQ(clean_smbios_text(s, 8), std::nullopt) << "index 0";
    EXPECT_EQ(clean_smbios_text(s, 9), std::nullopt) << "placeholder";
    // The formatted part covers offsets 0 to 0x19, so 0x1A is already the first byte of the
    // strings and must not be taken for an index.
    EXPECT_EQ(clean_smbios_text(s, 0x1A), std::nullopt) << "offset past the formatted part";
    EXPECT_EQ(clean_smbios_text(walked[1], 4), "next") << "strings of the next record are its own";
}

// Surrounding spaces and letter case do not matter, but the whole text has to match: "Unknown
// Maker" merely contains a placeholder and is kept.
TEST(SmbiosWalk, PlaceholderTextsAreAbsentInAnyCase) {
    for (const char* junk :
         {"", "   ", "Unknown", " UNKNOWN ", "Undefined", "NOT SPECIFIED", "None", "n/a", "N/A"})
        EXPECT_EQ(clean_firmware_text(junk), std::nullopt) << junk;
    EXPECT_EQ(clean_firmware_text(" Unknown Maker "), "Unknown Maker");
}

TEST(SmbiosWalk, InvalidUtf8IsReplacedNotDropped) {
    // 0xFF cannot occur in UTF-8. That one byte becomes U+FFFD, whose encoding is the three bytes
    // EF BF BD expected below.
    SmbiosRecord r(0, 0x1A, {std::string("Ven\xff", 4)});
    r.formatted.u8(4, 1);
    const auto table = smbios_table({r});
    const auto walked = walk_smbios(table);
    ASSERT_EQ(walked.size(), 1u);
    EXPECT_EQ(clean_smbios_text(walked[0], 4), "Ven\xEF\xBF\xBD");
}

TEST(MemoryDevices, SizeSpeedAndTextRules) {
    struct Case {
        const char* label;
        MemoryDevice device;
        std::optional<std::uint64_t> size;  // none: no module
        std::optional<std::uint32_t> rated = std::nullopt;
        std::optional<std::uint32_t> current = std::nullopt;
    };
    // The size word counts MiB while bit 15 is clear and KiB when it is set: 0x8400 is 0x400 =
    // 1024 KiB, or 1,048,576 bytes. 0x7FFF refers to the extended size in MiB, whose bit 31 is
    // ignored, so 0x80000001 is 1 MiB. A speed of 0xFFFF likewise refers to its extended field.
    // Where a row shortens the record, the field it sets lies outside and must be ignored.
    const Case cases[] = {
        {"plain MiB", {.size_word = 8192}, 8192 * kMiB},
        {"extended size", {.size_word = 0x7FFF, .extended_size = 16384}, std::uint64_t{17'179'869'184}},
        {"extended size keeps bits 0-30", {.size_word = 0x7FFF, .extended_size = 0x8000'0001}, kMiB},
        {"extended size 0", {.size_word = 0x7FFF, .extended_size = 0}, std::nullopt},
        {"extended size beyond a short record",
         {.size_word = 0x7FFF, .extended_size = 64, .length = 0x1C},
         std::nullopt},
        {"KiB form", {.size_word = 0x8400}, std::uint64_t{1'048'576}},
        {"KiB form of 0", {.size_word = 0x8000}, std::nullopt},
        {"empty slot", {.size_word = 0}, std::nullopt},
        {"unknown size", {.size_word = 0xFFFF}, std::nullopt},
        {"speeds", {.size_word = 4096, .speed = 3200, .configured_speed = 2133}, 4096 * kMiB, 3200, 2133},
        {"extended speeds",
         {.size_word = 4096,
          .speed = 0xFFFF,
          .configured_speed = 0xFFFF,
          .extended_speed = 6400,
          .extended_configured_speed = 5600},
         4096 * kMiB,
         6400,
         5600},
        {"speed 0 and an extended speed of 0",
         {.size_word = 4096, .speed = 0, .configured_speed = 0xFFFF},
         4096 * kMiB},
        {"speed beyond a short record", {.size_word = 4096, .speed = 3200, .length = 0x15}, 4096 * kMiB},
    };
    for (const auto& c : cases) {
        const auto facts = read_firmware_facts(smbios_table({c.device.record(), smbios_end()}));
        EXPECT_EQ(facts.memory_slots, 1u) << c.label;
        if (!c.size) {
            EXPECT_TRUE(facts.memory.empty()) << c.label;
            continue;
        }
        ASSERT_EQ(facts.memory.size(), 1u) << c.label;
        EXPECT_EQ(facts.memory[0].size, *c.size) << c.label;
        EXPECT_EQ(facts.memory[0].rated_mts, c.rated) << c.label;
        EXPECT_EQ(facts.memory[0].current_mts, c.current) << c.label;
    }
}

TEST(MemoryDevices, SlotLabelsKindsAndPlaceholders) {
    MemoryDevice named{
        .size_word = 8192, .memory_type = 0x22, .manufacturer = " unknown ", .part_number = "KF-1"};
    MemoryDevice empty{.size_word = 0};
    MemoryDevice unnamed{.size_word = 8192, .memory_type = 0x07, .locator = "not specified"};
    // A length of 0x12 covers offsets 0 to 0x11 and so stops just before the memory type; the size
    // word is still inside, so the module is listed.
    MemoryDevice short_record{.size_word = 4096, .length = 0x12};
    const auto facts = read_firmware_facts(smbios_table(
        {named.record(), empty.record(), unnamed.record(), short_record.record(), smbios_end()}));
    EXPECT_EQ(facts.memory_slots, 4u);
    // The empty slot is counted but has no entry, so the positions shift: memory[1] is the third
    // record and memory[2] the fourth.
    ASSERT_EQ(facts.memory.size(), 3u);
    EXPECT_EQ(facts.memory[0].slot, "DIMM A1");
    EXPECT_EQ(facts.memory[0].kind, "DDR5");
    EXPECT_EQ(facts.memory[0].manufacturer, std::nullopt);
    EXPECT_EQ(facts.memory[0].part_number, "KF-1");
    EXPECT_EQ(facts.memory[1].slot, "Slot 3") << "numbered by records, empty slots included";
    EXPECT_EQ(facts.memory[1].kind, std::nullopt) << "a type without a name";
    EXPECT_EQ(facts.memory[2].kind, std::nullopt) << "the type byte lies outside";
    EXPECT_EQ(facts.memory[2].manufacturer, std::nullopt);
}

// The two record types follow opposite rules when repeated: the last BIOS is kept, but the first
// board.
TEST(FirmwareFacts, BiosAndBoard) {
    const auto facts = read_firmware_facts(smbios_table({
        bios({"Old", "0.1", "2019"}),
        board({"Board Maker", "X-1"}),
        board({"Second", "Ignored"}),
        bios({"American", "F.10", "03/04/2024"}),
        smbios_end(),
    }));
    EXPECT_EQ(facts.firmware, (FirmwareInfo{"American", "F.10", "03/04/2024"})) << "a later BIOS record wins";
    EXPECT_EQ(motherboard_text(facts), "Board Maker X-1") << "the first board is the main board";

    FirmwareFacts only_product;
    only_product.board_product = "X-1";
    EXPECT_EQ(motherboard_text(only_product), "X-1");
    EXPECT_EQ(motherboard_text(FirmwareFacts{}), std::nullopt);
}

TEST(RawTables, HeaderAndEntryPointBoundTheTable) {
    const auto table = smbios_table({bios({"V", "1", "D"}), smbios_end()});
    const auto raw = test::raw_smbios(table);
    ASSERT_TRUE(raw_smbios_structures(raw, raw.size()));
    EXPECT_EQ(raw_smbios_structures(raw, raw.size())->size(), table.size());
    EXPECT_FALSE(raw_smbios_structures(raw, raw.size() - 1)) << "more than announced";
    EXPECT_FALSE(raw_smbios_structures(std::vector<std::uint8_t>(8, 0), 8)) << "header only";

    // A header announcing more than came back is cut to what came.
    auto overstated = raw;
    // Bytes 4 to 7 are the announced length; all 0xFF makes it 4,294,967,295.
    overstated[4] = overstated[5] = overstated[6] = overstated[7] = 0xFF;
    EXPECT_EQ(raw_smbios_structures(overstated, overstated.size())->size(), table.size());

    // The two entry point forms keep the length in different places: 32 bits at 0x0C after
    // "_SM3_", 16 bits at 0x16 after "_SM_".
    EXPECT_EQ(smbios_table_length(ByteLayout(24).text(0, "_SM3_").u32(0x0C, 0x1234).bytes()), 0x1234u);
    EXPECT_EQ(smbios_table_length(ByteLayout(31).text(0, "_SM_").u16(0x16, 0x0456).bytes()), 0x0456u);
    EXPECT_EQ(smbios_table_length(ByteLayout(4).text(0, "_SM").bytes()), std::nullopt);
    // The anchor fits in these 5 bytes, but the length field at 0x0C does not.
    EXPECT_EQ(smbios_table_length(ByteLayout(5).text(0, "_SM3_").bytes()), std::nullopt) << "too short";
}

}  // namespace
}  // namespace veltra::sys
