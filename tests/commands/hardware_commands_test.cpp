// get_hardware and pc_inventory through the dispatcher on the emulated machine, with the
// hardware sources faked.

#include <atomic>

#include <gtest/gtest.h>

#include "commands/device.h"
#include "commands/system.h"
#include "support/byte_layout.h"
#include "support/command_fixture.h"

namespace veltra::commands {
namespace {

using json::Json;

// Serves fixed hardware facts to the command layer and checks that get_hardware collects them once
// and that pc_inventory combines them into lists and findings. The fixture hands one shared fake
// to the services and keeps a pointer to it, so a test can change the fake after start-up and see
// whether a later reply notices. Firmware and memory facts are not faked directly: they pass
// through the SMBIOS parser as a table built here. Displays come from the fixture's own host
// object, which is separate from the fake's host name.
class FixtureHardware final : public sys::HardwareSource {
  public:
    std::optional<std::string> hostname() const override {
        // Counts collections, on the basis that one collection asks for the host name once. The
        // method is const, so the counter has to be mutable.
        ++reads;
        return host;
    }
    sys::ProcessorFacts processor() const override { return {"Chip", "Maker", 3000, 8}; }
    std::optional<std::uint64_t> physical_cores() const override { return 4; }
    // 2^34 bytes is 16 GiB, the same amount as the single 16384 MB module in the table below.
    std::uint64_t total_memory() const override { return 1ull << 34; }
    std::optional<std::uint64_t> boot_time() const override { return 1'700'000'000; }
    std::uint16_t processor_architecture() const override { return sys::kArchitectureX64; }
    std::optional<sys::FirmwareFacts> firmware() const override {
        test::SmbiosRecord bios(0, 0x1A, {"Firm", "1.0", "01/01/2024"});
        // SMBIOS keeps strings behind the record and refers to them by number, counting from 1.
        // Byte 8 holding 3 therefore gives the date "01/01/2024".
        bios.formatted.u8(4, 1).u8(5, 2).u8(8, 3);
        test::SmbiosRecord board(2, 0x0F, {"Board Co", "B-1"});
        board.formatted.u8(4, 1).u8(5, 2);
        // Two memory records but one module: a size of 0 marks an empty slot, so it counts in
        // memorySlots and is left out of memory. The module's 2400 against a rated 3200 leads to
        // the memory-speed warning.
        table = test::smbios_table({
            bios,
            board,
            test::MemoryDevice{.size_word = 16384, .speed = 3200, .configured_speed = 2400}.record(),
            test::MemoryDevice{.size_word = 0, .locator = "DIMM B1"}.record(),
            test::smbios_end(),
        });
        return sys::read_firmware_facts(table);
    }
    std::vector<sys::DriveFacts> drives() const override {
        // The bus types are Windows values, 17 for NVMe and 11 for SATA, and the seek penalty
        // separates hard disk from SSD. The second drive has no health data, which must come out
        // as null.
        return {{.index = 0,
                 .product = "Speedy 990",
                 .bus_type = 17,
                 .seek_penalty = false,
                 .size = 1'000'000'000'000,
                 .health = sys::DriveHealth{.percent_used = 3, .spare_percent = 100, .temperature_c = 40},
                 .letters = {"C:"}},
                {.index = 1,
                 .vendor = "ATA",
                 .product = "Spinner",
                 .bus_type = 11,
                 .seek_penalty = true,
                 .size = 1}};
    }

    std::string host = "desk";
    mutable std::atomic<int> reads{0};
    mutable std::vector<std::uint8_t> table;
};

class HardwareCommandsTest : public test::CommandFixture {
  protected:
    void SetUp() override {
        hardware = std::make_shared<FixtureHardware>();
        build(
            [this](Dispatcher& d) -> Result<> {
                TRY(register_system_commands(d, host));
                return register_device_commands(d, host);
            },
            {.hardware = hardware});
    }
    // Shared with the services, so changes made through this pointer reach the object they read
    // from.
    std::shared_ptr<FixtureHardware> hardware;
};

TEST_F(HardwareCommandsTest, SecondGetHardwareAnswersFromTheCache) {
    const Json first = call_ok("get_hardware");
    EXPECT_EQ(first["hostname"], "desk");
    EXPECT_EQ(first["motherboard"], "Board Co B-1");
    // The emulated machine: Windows 10 Pro in the registry on build 22631.
    EXPECT_EQ(first["os"].dump(),
              R"({"productName":"Windows 11 Pro","displayVersion":"23H2","build":"22631.4460",)"
              R"("edition":"Professional","architecture":"x86_64","kernelVersion":"22631"})");
    EXPECT_EQ(hardware->reads, 1);

    // A second collection would answer "changed" and raise the counter to 2, so either check below
    // would reveal it.
    hardware->host = "changed";
    EXPECT_EQ(call_ok("get_hardware"), first);
    EXPECT_EQ(hardware->reads, 1) << "no second collection";
}

TEST_F(HardwareCommandsTest, StartUpCollectionFillsTheCacheFirst) {
    // Fills the cache without going through a command, so the name set afterwards must not show up
    // in the reply.
    services::get_hardware_blocking(*services);
    hardware->host = "later";
    EXPECT_EQ(call_ok("get_hardware")["hostname"], "desk");
}

TEST_F(HardwareCommandsTest, InventoryFromEverySource) {
    host.displays = {{.name = "Side", .width = 1920, .height = 1080, .hz = 60, .max_hz = 60},
                     {.name = "", .width = 2560, .height = 1440, .hz = 60, .max_hz = 144, .primary = true}};
    const Json inv = call_ok("pc_inventory");
    EXPECT_EQ(inv["displays"].size(), 2u);
    // The primary display moves to the front although it was given second. Having no name, it is
    // called by its place in the source list: index 1 becomes "Display 2".
    EXPECT_EQ(inv["displays"][0]["name"], "Display 2");
    EXPECT_EQ(inv["memorySlots"], 2);
    ASSERT_EQ(inv["memory"].size(), 1u);
    EXPECT_EQ(inv["memory"][0]["size"], 16384ull << 20);
    EXPECT_EQ(inv["firmware"].dump(), R"({"vendor":"Firm","version":"1.0","date":"01/01/2024"})");
    EXPECT_EQ(inv["drives"][0]["kind"], "NVMe SSD");
    EXPECT_EQ(inv["drives"][0]["letters"], Json::array({"C:"}));
    EXPECT_EQ(inv["drives"][1]["model"], "Spinner");
    EXPECT_EQ(inv["drives"][1]["kind"], "SATA hard disk");
    EXPECT_EQ(inv["drives"][1]["health"], nullptr);

    std::vector<std::string> findings;
    for (const auto& f : inv["findings"])
        findings.push_back(f["level"].get<std::string>() + " " + f["id"].get<std::string>());
    // Warnings come first, then info, then good. The display warning stems from the 2560x1440
    // screen running at 60 Hz out of 144; the other one already runs at its maximum.
    EXPECT_EQ(findings, (std::vector<std::string>{"warn display", "warn memory-speed", "info memory-single",
                                                  "good drive"}));
}

class InventoryWithoutSourcesTest : public test::CommandFixture {};

TEST_F(InventoryWithoutSourcesTest, StillAnswersWithEmptyLists) {
    // No hardware source is passed here. The lists must then be empty, while firmware stays an
    // object whose fields are null.
    build([this](Dispatcher& d) { return register_device_commands(d, host); });
    EXPECT_EQ(call_ok("pc_inventory").dump(),
              R"({"displays":[],"memory":[],"memorySlots":0,"firmware":{"vendor":null,"version":null,)"
              R"("date":null},"drives":[],"findings":[]})");
}

}  // namespace
}  // namespace veltra::commands
