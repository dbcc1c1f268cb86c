/*
 * Checks how hardware facts and registry values become a HardwareSummary and then JSON. Two fakes
 * supply the input: BuildSystem for the registry, build number and battery, and StaticHardware for
 * the processor, memory and firmware. read_os_info is tested by itself first, then as a part of
 * collect_hardware_summary. The JSON tests cover the collected values, the defaults when nothing
 * can be read, and a summary filled by hand.
 */
#include "monitoring/hardware.h"

#include <gtest/gtest.h>

#include "support/fake_system.h"
#include "support/json_keys.h"

namespace veltra::monitoring {
namespace {

constexpr std::string_view kCurrentVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// FakeSystem reports build 22631; this one reports what the test sets.
class BuildSystem final : public test::FakeSystem {
  public:
    // Separate from the CurrentBuildNumber text in the registry, so a test can make the two differ
    // and see which one is used where.
    std::uint32_t build = 22631;
    bool battery = false;
    std::uint32_t build_number() const override { return build; }
    bool has_battery() const override { return battery; }
};

// Gives fixed facts for one machine; the processor and firmware facts are open to change by a
// test. Code 12 must come out as arm64, which differs from the x86_64 fallback and so proves that
// the code was really passed on.
class StaticHardware final : public sys::HardwareSource {
  public:
    std::optional<std::string> hostname() const override { return "desk"; }
    sys::ProcessorFacts processor() const override { return processor_facts; }
    std::optional<std::uint64_t> physical_cores() const override { return 4; }
    // 16 GiB in bytes, 17179869184.
    std::uint64_t total_memory() const override { return 16ull << 30; }
    std::optional<std::uint64_t> boot_time() const override { return 1'700'000'000; }
    std::uint16_t processor_architecture() const override { return 12; }
    std::optional<sys::FirmwareFacts> firmware() const override { return firmware_facts; }
    std::vector<sys::DriveFacts> drives() const override { return {}; }

    // The blanks around the brand must be trimmed, and the frequency of 0 must be reported as
    // unknown.
    sys::ProcessorFacts processor_facts{
        .brand = "  Fast CPU  ", .vendor = "Maker", .frequency_mhz = 0, .logical_count = 8};
    // Empty until a test sets it, which is the case of firmware that cannot be read.
    std::optional<sys::FirmwareFacts> firmware_facts;
};

TEST(OsInfo, ProductNameBuildAndEdition) {
    using sys::RegDword;
    using sys::RegHive;
    using sys::RegSz;
    struct Case {
        const char* label;
        std::uint32_t build_number;
        std::optional<std::string> product;
        // Any registry type, since the revision may be stored as a number or as text; an unusable
        // type must count as no revision.
        std::optional<sys::RegValue> ubr;
        std::string expected_product;
        std::optional<std::string> expected_build;
    };
    // The build number of the system decides the name: from 22000 on, each Windows 10 in the
    // product name becomes Windows 11, and 21999 leaves it alone. The build text comes from the
    // registry instead, which is why it reads 22000 in each row, followed by the revision if that
    // is a DWORD or a string. Binary data is not used, and a missing product name becomes plain
    // Windows.
    const Case cases[] = {
        {"Windows 11 build", 22000, "Windows 10 Pro", RegDword{2861}, "Windows 11 Pro", "22000.2861"},
        {"Windows 10 build", 21999, "Windows 10 Pro", RegSz{"7"}, "Windows 10 Pro", "22000.7"},
        {"other product", 26100, "Windows Server 2025", std::nullopt, "Windows Server 2025", "22000"},
        {"every occurrence", 22631, "Windows 10 Home (Windows 10)", std::nullopt,
         "Windows 11 Home (Windows 11)", "22000"},
        {"no product name", 22631, std::nullopt, sys::RegBinary{{1}}, "Windows", "22000"},
    };
    for (const auto& c : cases) {
        // A new registry for each case, so that a value left out is really absent and not left
        // over from the row before.
        BuildSystem system;
        system.build = c.build_number;
        system.put(RegHive::LocalMachine, kCurrentVersion, "CurrentBuildNumber", RegSz{"22000"});
        if (c.product)
            system.put(RegHive::LocalMachine, kCurrentVersion, "ProductName", RegSz{*c.product});
        if (c.ubr)
            system.put(RegHive::LocalMachine, kCurrentVersion, "UBR", *c.ubr);
        const auto os = read_os_info(system, 9);
        EXPECT_EQ(os.product_name, c.expected_product) << c.label;
        EXPECT_EQ(os.build, c.expected_build) << c.label;
        EXPECT_EQ(os.kernel_version, "22000") << c.label;
        EXPECT_EQ(os.architecture, "x86_64") << c.label;
    }

    // A revision alone must not produce a build text such as .1, so the UBR is stored here without
    // CurrentBuildNumber.
    BuildSystem bare;
    bare.put(RegHive::LocalMachine, kCurrentVersion, "UBR", RegDword{1});
    bare.put(RegHive::LocalMachine, kCurrentVersion, "EditionID", RegSz{"Core"});
    const auto os = read_os_info(bare, 0);
    EXPECT_EQ(os.build, std::nullopt) << "no build without CurrentBuildNumber";
    EXPECT_EQ(os.edition, "Core");
    EXPECT_EQ(os.display_version, std::nullopt);
}

TEST(OsInfo, ArchitectureNames) {
    // Several codes share a name, such as 5 and 13 for arm. 4 and 0xFFFF have no name of their own
    // and show the fallback, x86_64.
    const std::pair<std::uint16_t, std::string_view> table[] = {
        {0, "x86"},    {1, "mips"},   {2, "alpha"},   {3, "powerpc"},     {5, "arm"},
        {13, "arm"},   {6, "ia64"},   {7, "alpha64"}, {10, "ia32"},       {14, "ia32"},
        {12, "arm64"}, {9, "x86_64"}, {4, "x86_64"},  {0xFFFF, "x86_64"},
    };
    for (const auto& [code, name] : table)
        EXPECT_EQ(architecture_name(code), name) << code;
}

TEST(HardwareSummary, CollectsEveryPartAndWritesItsKeys) {
    BuildSystem system;
    system.battery = true;
    StaticHardware hardware;
    // Only the board maker is set, so the motherboard text must be that name alone, without a
    // stray blank for the absent product.
    sys::FirmwareFacts facts;
    facts.board_manufacturer = "Board Co";
    hardware.firmware_facts = facts;
    const auto summary = collect_hardware_summary({
        .system = system,
        .hardware = hardware,
        .gpus =
            [] {
                // The GPU list comes from a function, so the test needs no graphics adapter. 8ull
                // << 30 is 8589934592 bytes, the number in the JSON below; the 0 must turn into an
                // empty value.
                return std::vector<GpuInfo>{{"Big GPU", 8ull << 30}, {"Small GPU", 0}};
            },
    });
    EXPECT_EQ(summary.cpu_brand, "Fast CPU");
    EXPECT_EQ(summary.base_mhz, std::nullopt) << "0 MHz is unknown";
    EXPECT_EQ(summary.motherboard, "Board Co");
    EXPECT_TRUE(summary.has_battery);
    ASSERT_EQ(summary.gpus.size(), 2u);
    EXPECT_EQ(summary.gpus[1].vram_bytes, std::nullopt) << "0 bytes of video memory is unknown";
    EXPECT_EQ(summary.os.architecture, "arm64");

    const auto out = hardware_summary_to_json(summary);
    // The keys are compared as an ordered list, so moving a key fails the test just as renaming it
    // does.
    EXPECT_EQ(test::keys_of(out),
              (std::vector<std::string>{"hostname", "cpuBrand", "cpuVendor", "physicalCores", "logicalCores",
                                        "baseMhz", "totalMemory", "gpus", "motherboard", "hasBattery", "os",
                                        "bootTime"}));
    EXPECT_EQ(test::keys_of(out["os"]),
              (std::vector<std::string>{"productName", "displayVersion", "build", "edition", "architecture",
                                        "kernelVersion"}));
    EXPECT_EQ(out["gpus"].dump(),
              R"([{"name":"Big GPU","vramBytes":8589934592},{"name":"Small GPU","vramBytes":null}])");
    EXPECT_EQ(out["baseMhz"], nullptr);
    EXPECT_EQ(out["os"]["productName"], "Windows") << "the fake registry holds no product name";
}

TEST(HardwareSummary, NothingReadableGivesTheDefaults) {
    BuildSystem system;
    // Makes the registry reads fail with an error, which is a different path from a value that is
    // absent. The summary must still be built, with the error swallowed.
    system.fail(test::FakeOp::ReadRegistry, AppError::os("denied"), 0, -1);
    const sys::NoHardwareSource nothing;
    // The gpus function is left empty too, and must then give an empty list and not be called.
    const auto summary = collect_hardware_summary({.system = system, .hardware = nothing, .gpus = {}});
    const auto out = hardware_summary_to_json(summary);
    // Unknown values are null, but the processor texts stay empty strings and logicalCores and
    // totalMemory stay 0, because these have no unknown state. The product name and the
    // architecture fall back to Windows and x86_64.
    EXPECT_EQ(out.dump(),
              R"({"hostname":null,"cpuBrand":"","cpuVendor":"","physicalCores":null,"logicalCores":0,)"
              R"("baseMhz":null,"totalMemory":0,"gpus":[],"motherboard":null,"hasBattery":false,)"
              R"("os":{"productName":"Windows","displayVersion":null,"build":null,"edition":null,)"
              R"("architecture":"x86_64","kernelVersion":null},"bootTime":null})");
}

TEST(HardwareSummary, WritesEveryKnownValue) {
    // Filled by hand, without the collector, so a failure here points to the writer. The second
    // GPU keeps an empty memory size to show null beside a known value.
    HardwareSummary summary;
    summary.hostname = "desk";
    summary.cpu_brand = "Fast CPU";
    summary.cpu_vendor = "Chips";
    summary.physical_cores = 4;
    summary.logical_cores = 8;
    summary.base_mhz = 3600;
    summary.total_memory = 17179869184ull;
    summary.gpus = {{"Big GPU", 8ull << 30}, {"Small GPU", std::nullopt}};
    summary.motherboard = "Board Co";
    summary.has_battery = true;
    // Set by position, so the order of the fields matters: product name, display version, build,
    // edition, architecture, kernel version.
    summary.os = {"Windows 11 Pro", "23H2", "22631.2861", "Professional", "arm64", "10.0.22631"};
    summary.boot_time = 1700000000;
    EXPECT_EQ(json::dump_compact(hardware_summary_to_json(summary)),
              R"({"hostname":"desk","cpuBrand":"Fast CPU","cpuVendor":"Chips","physicalCores":4,)"
              R"("logicalCores":8,"baseMhz":3600,"totalMemory":17179869184,)"
              R"("gpus":[{"name":"Big GPU","vramBytes":8589934592},{"name":"Small GPU","vramBytes":null}],)"
              R"("motherboard":"Board Co","hasBattery":true,"os":{"productName":"Windows 11 Pro",)"
              R"("displayVersion":"23H2","build":"22631.2861","edition":"Professional","architecture":"arm64",)"
              R"("kernelVersion":"10.0.22631"},"bootTime":1700000000})");
}

}  // namespace
}  // namespace veltra::monitoring
