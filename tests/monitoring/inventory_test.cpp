/*
 * Checks the path from raw display, memory and drive facts to the inventory a user sees.
 * build_displays and build_drives clean, name, filter and sort the facts; inventory_findings then
 * compares rates, speeds and drive health and returns warnings and good news; pc_inventory_to_json
 * writes the result. The findings are not filled in by the builders: the caller computes them from
 * an inventory and stores them in it before writing. sample_inventory serves both the findings
 * test and the key test.
 */
#include "monitoring/inventory.h"

#include <gtest/gtest.h>

#include "support/json_keys.h"

namespace veltra::monitoring {
namespace {

using sys::DisplayFacts;
using sys::DriveFacts;
using sys::DriveHealth;
using sys::MemoryModule;

TEST(InventoryDisplays, NamesRatesAndPrimaryFirst) {
    // The second display is the primary one and has a blank name, so it shows both rules at once:
    // it moves to the front, yet is called Display 2 after its place in the input. The first and
    // third have a highest rate below the current one, which cannot be right and is raised to it:
    // 0 to 60 and 60 to 75.
    const auto displays = build_displays({
        {.name = "Side", .width = 1920, .height = 1080, .hz = 60, .max_hz = 0},
        {.name = "  ",
         .width = 2560,
         .height = 1440,
         .hz = 144,
         .max_hz = 165,
         .primary = true,
         .hdr_supported = true,
         .hdr_on = false},
        {.name = "", .width = 800, .height = 600, .hz = 75, .max_hz = 60},
    });
    ASSERT_EQ(displays.size(), 3u);
    EXPECT_EQ(displays[0].name, "Display 2") << "named by its place before sorting";
    EXPECT_TRUE(displays[0].primary);
    EXPECT_EQ(displays[0].hdr_on, false);
    EXPECT_EQ(displays[1].name, "Side");
    EXPECT_EQ(displays[1].max_hz, 60u) << "at least the current rate";
    // Not reported stays empty and is not turned into false, unlike the primary display, where HDR
    // is known to be off.
    EXPECT_EQ(displays[1].hdr_supported, std::nullopt);
    EXPECT_EQ(displays[1].hdr_on, std::nullopt);
    EXPECT_EQ(displays[2].name, "Display 3");
    EXPECT_EQ(displays[2].max_hz, 75u);
}

TEST(InventoryDrives, ModelAndKindTexts) {
    struct ModelCase {
        std::string vendor, product, expected;
    };
    // The vendor goes in front of the product unless the product already begins with it. ATA and
    // NVMe name the bus and not a maker, so they are left out. Both parts are trimmed first, so
    // blanks count as empty, and with nothing left the name falls back to the index.
    for (const auto& c : std::vector<ModelCase>{{"Xyz", "Xyz SSD 1", "Xyz SSD 1"},
                                                {"Xyz", "Fast 1", "Xyz Fast 1"},
                                                {"ATA", "HD 2000", "HD 2000"},
                                                {"NVMe", "Speedy 990", "Speedy 990"},
                                                {"", "", "Drive 0"},
                                                {"Xyz", "", "Xyz"},
                                                {" Xyz ", " Fast 1 ", "Xyz Fast 1"},
                                                {"  ", " ", "Drive 0"}})
        EXPECT_EQ(drive_model({.index = 0, .vendor = c.vendor, .product = c.product}), c.expected)
            << c.vendor;

    using sys::StorageBus;
    struct KindCase {
        StorageBus bus;
        // Whether the drive has a seek penalty: true gives a hard disk, false an SSD, and empty a
        // plain drive where the bus does not settle it.
        std::optional<bool> seek;
        const char* expected;
    };
    // Some buses decide the text alone: NVMe is an SSD even with a seek penalty, and cards,
    // virtual disks and Storage Spaces ignore the flag. SCSI and unknown buses add no prefix, so
    // the text starts in lower case.
    const KindCase kinds[] = {
        {StorageBus::Sata, false, "SATA SSD"},          {StorageBus::Ata, true, "SATA hard disk"},
        {StorageBus::Sata, std::nullopt, "SATA drive"}, {StorageBus::Usb, false, "USB drive"},
        {StorageBus::Raid, true, "RAID hard disk"},     {StorageBus::Sas, false, "SAS SSD"},
        {StorageBus::Sd, std::nullopt, "Memory card"},  {StorageBus::Mmc, false, "Memory card"},
        {StorageBus::Virtual, false, "Virtual disk"},   {StorageBus::FileBackedVirtual, true, "Virtual disk"},
        {StorageBus::Spaces, false, "Storage Spaces"},  {StorageBus::Nvme, true, "NVMe SSD"},
        {StorageBus::Scsi, true, "hard disk"},          {StorageBus::Unknown, std::nullopt, "drive"},
    };
    for (const auto& k : kinds)
        EXPECT_EQ(drive_kind(static_cast<std::uint32_t>(k.bus), k.seek), k.expected) << k.expected;
}

TEST(InventoryDrives, VirtualDisksNeedALetterAndOrderIsByNumber) {
    // Given out of order on purpose. Index 3 is a virtual disk without a letter and is dropped,
    // index 2 has one and stays. Index 1 goes because its size is 0. Index 0 has no letter either
    // but is kept, since the letter rule is for virtual disks.
    const auto drives = build_drives({
        {.index = 3, .bus_type = 14, .size = 100},
        {.index = 2, .bus_type = 15, .size = 100, .letters = {"V:"}},
        {.index = 0, .product = "Main", .bus_type = 17, .size = 500},
        {.index = 1, .product = "Empty", .size = 0},
    });
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].model, "Main");
    EXPECT_EQ(drives[1].index, 2u);
    EXPECT_EQ(drives[1].kind, "Virtual disk");
}

// The values sit on both sides of each limit, and the findings test spells out what follows from
// them. Changing a number here can add or remove a finding and shift the positions checked there.
PcInventory sample_inventory() {
    PcInventory inv;
    // Left is 1 Hz below its highest rate, which is tolerated; Main and Right are not. Main is
    // primary and so comes first in the result.
    inv.displays = build_displays({
        {.name = "Left", .width = 1920, .height = 1080, .hz = 60, .max_hz = 61},
        {.name = "Main", .width = 2560, .height = 1440, .hz = 60, .max_hz = 144, .primary = true},
        {.name = "Right", .width = 1920, .height = 1080, .hz = 60, .max_hz = 75},
    });
    // One module in two slots, running at 2133 of 3200 MT/s, gives two findings: one about the
    // speed and one about the single module.
    inv.memory = {
        MemoryModule{.slot = "A", .size = 1, .kind = "DDR4", .rated_mts = 3200, .current_mts = 2133}};
    inv.memory_slots = 2;
    // 90 percent used is the first value that warns, and 89 still counts as good. Failing has both
    // a warning and 95 percent used but must give a single finding, the one about the problem.
    // Sata has no health data, so it is neither warned about nor counted as good.
    inv.drives = build_drives({
        {.index = 0, .product = "Worn", .size = 1, .health = DriveHealth{.percent_used = 90}},
        {.index = 1, .product = "Fine", .size = 1, .health = DriveHealth{.percent_used = 89}},
        {.index = 2,
         .product = "Failing",
         .size = 1,
         .health = DriveHealth{.warning = true, .percent_used = 95}},
        {.index = 3, .product = "Sata", .size = 1},
        {.index = 4, .product = "Also fine", .size = 1, .health = DriveHealth{}},
    });
    return inv;
}

TEST(InventoryFindings, GroupsInTheirOrderWarningsFirst) {
    const auto findings = inventory_findings(sample_inventory());
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& f : findings)
        got.emplace_back(f.id, f.title);
    // The order is part of the result: warnings for displays, memory and drives, then the
    // informational ones. The two healthy drives are Fine and Also fine, joined in one line. No
    // good news about displays appears, because two of them have a warning.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"display", "Main runs at 60 Hz but supports 144 Hz"},
        {"display", "Right runs at 60 Hz but supports 75 Hz"},
        {"memory-speed", "Memory runs at 2133 MT/s but reports 3200 MT/s"},
        {"drive", "Worn has used 90% of its rated life"},
        {"drive", "Failing reports a problem"},
        {"memory-single", "Only one memory module is installed"},
        {"drive", "2 drives report good health"},
    };
    EXPECT_EQ(got, expected);
    // The flag belongs to the display findings, whose advice leads to the display settings; the
    // memory finding must not carry it.
    EXPECT_TRUE(findings[0].display_settings);
    EXPECT_FALSE(findings[2].display_settings);
    EXPECT_EQ(findings[5].level, InventoryLevel::Info);
}

TEST(InventoryFindings, GoodNewsAndSilence) {
    struct Case {
        const char* label;
        PcInventory inventory;
        std::vector<std::string> titles;
    };
    // Sets memory and slots alone, so the other groups stay empty and add no titles.
    auto with_memory = [](std::vector<MemoryModule> memory, std::uint64_t slots) {
        PcInventory inv;
        inv.memory = std::move(memory);
        inv.memory_slots = slots;
        return inv;
    };
    PcInventory display_ok;
    display_ok.displays = build_displays({{.name = "A", .hz = 60, .max_hz = 61}});
    PcInventory one_drive;
    one_drive.drives = build_drives({{.index = 0, .size = 1, .health = DriveHealth{}}});
    // Good news needs something to judge: an empty inventory, or a module with a rated but no
    // current speed, gives no title. A gap of 50 MT/s, 3200 against 3150, still counts as the
    // rated speed, and a module without speeds does not spoil the result of the other. The hint
    // about a single module needs a free slot and is not given for LPDDR5.
    const Case cases[] = {
        {"nothing at all", {}, {}},
        {"a display within 1 Hz", display_ok, {"Every display runs at its highest refresh rate"}},
        {"memory at its rated speed",
         with_memory({{.size = 1, .kind = "DDR5", .rated_mts = 4800, .current_mts = 4800},
                      {.size = 1, .kind = "DDR5"}},
                     4),
         {"Memory runs at the speed it reports"}},
        {"within 50 MT/s",
         with_memory({{.size = 1, .rated_mts = 3200, .current_mts = 3150}}, 1),
         {"Memory runs at the speed it reports"}},
        {"no configured speed", with_memory({{.size = 1, .rated_mts = 3200}}, 1), {}},
        {"one LPDDR5 module in two slots", with_memory({{.size = 1, .kind = "LPDDR5"}}, 2), {}},
        {"one module in one slot", with_memory({{.size = 1, .kind = "DDR4"}}, 1), {}},
        {"one healthy drive", one_drive, {"1 drive reports good health"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> titles;
        for (const auto& f : inventory_findings(c.inventory))
            titles.push_back(f.title);
        EXPECT_EQ(titles, c.titles) << c.label;
    }
}

TEST(InventoryJson, KeysNullsAndNesting) {
    auto inv = sample_inventory();
    // The findings have to be stored before writing, because the writer takes them from the
    // inventory and does not compute them.
    inv.findings = inventory_findings(inv);
    const auto out = pc_inventory_to_json(inv);
    using test::keys_of;
    EXPECT_EQ(keys_of(out), (std::vector<std::string>{"displays", "memory", "memorySlots", "firmware",
                                                      "drives", "findings"}));
    EXPECT_EQ(keys_of(out["displays"][0]), (std::vector<std::string>{"name", "width", "height", "hz", "maxHz",
                                                                     "primary", "hdrSupported", "hdrOn"}));
    EXPECT_EQ(keys_of(out["memory"][0]), (std::vector<std::string>{"slot", "size", "kind", "manufacturer",
                                                                   "partNumber", "ratedMts", "currentMts"}));
    EXPECT_EQ(out["firmware"].dump(), R"({"vendor":null,"version":null,"date":null})");
    EXPECT_EQ(keys_of(out["drives"][0]),
              (std::vector<std::string>{"index", "model", "size", "kind", "letters", "health"}));
    // The fourth drive, Sata, has no health data: the key stays with null, while its letters are
    // an empty array and not null.
    EXPECT_EQ(out["drives"][3]["health"], nullptr);
    EXPECT_EQ(out["drives"][3]["letters"], json::Json::array());
    EXPECT_EQ(keys_of(out["drives"][0]["health"]),
              (std::vector<std::string>{"warning", "percentUsed", "sparePercent", "temperatureC",
                                        "bytesWritten", "powerOnHours"}));
    // The first finding is the display warning, so this also pins the detail text and the level
    // written as warn.
    EXPECT_EQ(out["findings"][0].dump(),
              R"({"id":"display","level":"warn","title":"Main runs at 60 Hz but supports 144 Hz","detail":)"
              R"("A higher refresh rate makes motion smoother. Choose it in the advanced display settings )"
              R"(of Windows.","displaySettings":true})");
}

TEST(InventoryJson, WritesEveryValueAndNull) {
    // Built by position without the builders, so values pass to the writer as they are: the
    // letters have no colon and the kind HDD is not one that drive_kind returns. A changed field
    // order in these structs would break the lines below or put values under other keys.
    PcInventory inv;
    // The second display stops after primary, and the second module in the next line after its
    // size; the fields left out must be written as null.
    inv.displays = {{"Main", 2560, 1440, 144, 165, true, true, false}, {"Side", 1920, 1080, 60, 60, false}};
    inv.memory = {{"DIMM 1", 17179869184ull, "DDR5", "Maker", "PN-1", 5600, 4800}, {"DIMM 2", 0}};
    inv.memory_slots = 4;
    inv.firmware = {"Vendor Inc", "1.2", "2024-05-01"};
    // The health values are warning, percent used, spare percent, temperature, bytes written and
    // power-on hours. The temperature of -5 shows that the sign is kept.
    inv.drives = {{0, "Fast SSD", 1000, "NVMe", {"C", "D"}, DriveHealth{true, 7, 98, -5, 123456789, 42}},
                  {1, "Old HDD", 2000, "HDD", {}, std::nullopt}};
    inv.findings = {{"memory", InventoryLevel::Info, "T", "D", false}};
    EXPECT_EQ(json::dump_compact(pc_inventory_to_json(inv)),
              R"({"displays":[{"name":"Main","width":2560,"height":1440,"hz":144,"maxHz":165,"primary":true,)"
              R"("hdrSupported":true,"hdrOn":false},{"name":"Side","width":1920,"height":1080,"hz":60,"maxHz":60,)"
              R"("primary":false,"hdrSupported":null,"hdrOn":null}],"memory":[{"slot":"DIMM 1",)"
              R"("size":17179869184,"kind":"DDR5","manufacturer":"Maker","partNumber":"PN-1","ratedMts":5600,)"
              R"("currentMts":4800},{"slot":"DIMM 2","size":0,"kind":null,"manufacturer":null,"partNumber":null,)"
              R"("ratedMts":null,"currentMts":null}],"memorySlots":4,"firmware":{"vendor":"Vendor Inc",)"
              R"("version":"1.2","date":"2024-05-01"},"drives":[{"index":0,"model":"Fast SSD","size":1000,)"
              R"("kind":"NVMe","letters":["C","D"],"health":{"warning":true,"percentUsed":7,"sparePercent":98,)"
              R"("temperatureC":-5,"bytesWritten":123456789,"powerOnHours":42}},{"index":1,"model":"Old HDD",)"
              R"("size":2000,"kind":"HDD","letters":[],"health":null}],"findings":[{"id":"memory",)"
              R"("level":"info","title":"T","detail":"D","displaySettings":false}]})");
}

}  // namespace
}  // namespace veltra::monitoring
