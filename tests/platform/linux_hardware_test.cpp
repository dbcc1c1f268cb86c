/*
 * Builds a fake sysfs and procfs tree in a temp folder, points LinuxHardware at it through its
 * root option and compares the facts it reads back. Each test writes the files it needs before it
 * asks for anything. The drive tests share a helper that lays out a block device the way the
 * kernel does, a real folder under sys/devices with a link in sys/block, because the path behind
 * that link tells the bus.
 */
#include "platform/linux/linux_hardware.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "monitoring/inventory.h"
#include "support/byte_layout.h"
#include "support/temp_dir.h"

namespace veltra::platform {
namespace {

namespace fs = std::filesystem;
using test::ByteLayout;
// A file of the fake tree, with the folders above it.
void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    test::write_text(path, text);
}

// The string is built from a pair of iterators, so zero bytes inside the table are kept.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    write_text(path, std::string(bytes.begin(), bytes.end()));
}

class LinuxHardwareTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    fs::path root = dir / "root";
    fs::path sys = root / "sys";

    // A block device below `device_path` (under sys/devices), linked from sys/block.
    fs::path block_device(const std::string& name, const std::string& device_path, std::uint64_t sectors,
                          const char* rotational, const char* vendor, const char* model) {
        const fs::path folder = sys / "devices" / device_path / name;
        // The kernel gives this size in units of 512 bytes, whatever the block size of the disk.
        write_text(folder / "size", fmt::format("{}\n", sectors));
        write_text(folder / "queue" / "rotational", fmt::format("{}\n", rotational));
        write_text(folder / "device" / "vendor", vendor);
        write_text(folder / "device" / "model", model);
        fs::create_directories(sys / "block");
        // The link is relative, as in sysfs: sda becomes ../devices/.../sda. Both ends must exist
        // by now, since fs::relative resolves symlinks in the paths it compares.
        fs::create_directory_symlink(fs::relative(folder, sys / "block"), sys / "block" / name);
        return folder;
    }
};

TEST_F(LinuxHardwareTest, ProcessorMemoryHostAndBoot) {
    // The two processors differ on purpose: name, vendor and clock must come from the first. The
    // spaces around the name are trimmed, and 2596.6 MHz is cut to 2596, not rounded.
    write_text(root / "proc" / "cpuinfo",
               "processor\t: 0\nvendor_id\t: GenuineMaker\nmodel name\t:  Maker Chip 9000  \ncpu MHz\t\t: "
               "2596.6\n\nprocessor\t: 1\nvendor_id\t: Other\nmodel name\t: Other\ncpu MHz\t\t: 100\n");
    write_text(root / "proc" / "meminfo", "MemTotal:       16318412 kB\nMemFree:  1 kB\n");
    write_text(root / "proc" / "stat", "cpu  1 2 3\nbtime 1700000000\n");
    write_text(root / "proc" / "sys" / "kernel" / "hostname", "box\n");
    // Pairs of package and core for four logical processors. The first two share a core, and core
    // 0 of package 1 differs from core 0 of package 0, which leaves three physical cores.
    const std::pair<int, int> topology[] = {{0, 0}, {0, 0}, {0, 1}, {1, 0}};
    for (std::size_t i = 0; i < std::size(topology); ++i) {
        const fs::path cpu = sys / "devices/system/cpu" / fmt::format("cpu{}", i) / "topology";
        write_text(cpu / "physical_package_id", fmt::format("{}\n", topology[i].first));
        write_text(cpu / "core_id", fmt::format("{}\n", topology[i].second));
    }
    // Starts with "cpu" like the processor folders but has no number, so it must not count as a
    // core.
    fs::create_directories(sys / "devices/system/cpu/cpufreq");

    LinuxHardware hardware({.root = root});
    EXPECT_EQ(hardware.processor(), (sys::ProcessorFacts{"Maker Chip 9000", "GenuineMaker", 2596, 2}));
    EXPECT_EQ(hardware.physical_cores(), 3u) << "one per package and core";
    // The kB of meminfo are units of 1024 bytes. The ull suffix matters, as the product,
    // 16,710,053,888, does not fit in 32 bits.
    EXPECT_EQ(hardware.total_memory(), 16318412ull * 1024);
    EXPECT_EQ(hardware.boot_time(), 1'700'000'000u);
    EXPECT_EQ(hardware.hostname(), "box");

    // With no tree at all each reader gives its empty value instead of failing: zero for the
    // memory, nullopt or an empty list for the others.
    LinuxHardware empty({.root = dir / "nothing"});
    EXPECT_EQ(empty.processor(), sys::ProcessorFacts{});
    EXPECT_EQ(empty.physical_cores(), std::nullopt);
    EXPECT_EQ(empty.total_memory(), 0u);
    EXPECT_EQ(empty.hostname(), std::nullopt);
    EXPECT_EQ(empty.firmware(), std::nullopt);
    EXPECT_TRUE(empty.drives().empty());
}

TEST_F(LinuxHardwareTest, FirmwareTableIsBoundedByItsEntryPoint) {
    test::SmbiosRecord bios(0, 0x1A, {"Firm", "2.1", "05/06/2024"});
    // Offsets 4, 5 and 8 of a BIOS record hold string numbers that count from 1, so 1, 2 and 3
    // select the vendor, the version and the date.
    bios.formatted.u8(4, 1).u8(5, 2).u8(8, 3);
    const auto table = test::smbios_table({bios, test::MemoryDevice{.size_word = 8192}.record()});
    // Bytes past the announced length would add a second memory slot.
    auto file = table;
    // A complete, valid record, so a reader that ran to the end of the file would report two slots
    // instead of one.
    const auto extra = test::MemoryDevice{.size_word = 4096}.record().bytes();
    file.insert(file.end(), extra.begin(), extra.end());
    write_bytes(sys / "firmware/dmi/tables/DMI", file);
    write_bytes(sys / "firmware/dmi/tables/smbios_entry_point",
                ByteLayout(24).text(0, "_SM3_").u32(0x0C, static_cast<std::uint32_t>(table.size())).bytes());
    // Present on the same machine; the table wins.
    write_text(sys / "class/dmi/id/bios_vendor", "Other\n");

    const auto facts = LinuxHardware({.root = root}).firmware();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->firmware, (sys::FirmwareInfo{"Firm", "2.1", "05/06/2024"}));
    EXPECT_EQ(facts->memory_slots, 1u);
}

TEST_F(LinuxHardwareTest, WithoutTheTableTheReadableTextsServe) {
    const fs::path id = sys / "class/dmi/id";
    write_text(id / "bios_vendor", "Firm Co\n");
    // A placeholder text counts as no value, so the version comes out as nullopt, just like the
    // date, whose file is not written at all.
    write_text(id / "bios_version", "Not Specified\n");
    write_text(id / "board_vendor", "Board Co\n");
    write_text(id / "board_name", "B-1\n");
    const auto facts = LinuxHardware({.root = root}).firmware();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->firmware, (sys::FirmwareInfo{"Firm Co", std::nullopt, std::nullopt}));
    EXPECT_EQ(sys::motherboard_text(*facts), "Board Co B-1");
    // These texts describe the firmware and the board only; memory modules are known from the
    // table alone.
    EXPECT_TRUE(facts->memory.empty());
}

TEST_F(LinuxHardwareTest, DrivesWithBusLettersAndHealth) {
    const fs::path nvme =
        block_device("nvme0n1", "pci0000:00/0000:00:01.0/nvme/nvme0", 1'000'215'216, "0", "", "Speedy 990");
    // The vendor is padded with spaces to eight characters, as SCSI inquiry data is, and is
    // expected back as plain "ATA".
    block_device("sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block", 2048, "1", "ATA     ",
                 "Spinner 2000");
    // The path has host and target folders just like the SATA disk; the usb1 part is what sets it
    // apart.
    block_device("sdb", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host1/target1:0:0/1:0:0:0/block", 64, "0",
                 "Stick", "Stick Pro");
    // A size of zero sectors means no medium, so this one is left out. With loop0 also dropped,
    // three of the five entries remain.
    block_device("sdc", "pci0000:00/0000:00:17.0/ata2/host2/target2:0:0/2:0:0:0/block", 0, "1", "ATA",
                 "No media");
    fs::create_directories(sys / "block" / "loop0");  // no device below it
    write_text(sys / "block" / "loop0" / "size", "100\n");

    // The C: folder lives on whatever holds the temp folder; make that device the NVMe disk.
    const fs::path c_drive = dir / "C";
    fs::create_directories(c_drive);
    struct stat st {};
    ASSERT_EQ(::stat(c_drive.c_str(), &st), 0);
    fs::create_directories(sys / "dev" / "block");
    // Sysfs names these links major:minor. This one leads from the device number of the C: folder
    // to the fake disk, which is how the drive gets its letter.
    fs::create_directory_symlink(
        nvme, sys / "dev" / "block" / fmt::format("{}:{}", major(st.st_dev), minor(st.st_dev)));

    std::vector<std::string> asked;
    LinuxHardware hardware({
        .root = root,
        .nvme_log = [&](std::string_view controller) -> std::optional<std::vector<std::uint8_t>> {
            asked.emplace_back(controller);
            // The log gives the temperature in kelvin, so 300 becomes 27 °C after subtracting 273.
            // The hours are a little-endian number at byte 128.
            return ByteLayout(512).u16(1, 300).u8(3, 100).u8(5, 3).u64(128, 77).bytes();
        },
        .letters = {{"C:", c_drive}, {"D:", dir / "missing"}},
    });
    const auto drives = hardware.drives();
    ASSERT_EQ(drives.size(), 3u);
    // The log is asked for once, by the controller name nvme0 and not the disk name nvme0n1, and
    // not at all for the SATA and USB drives.
    EXPECT_EQ(asked, std::vector<std::string>{"nvme0"});

    EXPECT_EQ(drives[0].index, 0u);
    EXPECT_EQ(drives[0].product, "Speedy 990");
    EXPECT_EQ(drives[0].size, 1'000'215'216ull * 512);
    EXPECT_EQ(drives[0].bus_type, static_cast<std::uint32_t>(sys::StorageBus::Nvme));
    EXPECT_EQ(drives[0].seek_penalty, false);
    EXPECT_EQ(drives[0].letters, std::vector<std::string>{"C:"});
    ASSERT_TRUE(drives[0].health);
    EXPECT_EQ(drives[0].health->temperature_c, 27);
    EXPECT_EQ(drives[0].health->power_on_hours, 77u);

    // Drives are numbered in the order of their kernel names, without a gap for entries that were
    // left out.
    EXPECT_EQ(drives[1].index, 1u);
    EXPECT_EQ(drives[1].vendor, "ATA");
    EXPECT_EQ(drives[1].bus_type, static_cast<std::uint32_t>(sys::StorageBus::Sata));
    EXPECT_EQ(drives[1].seek_penalty, true);
    EXPECT_EQ(drives[1].health, std::nullopt);

    EXPECT_EQ(drives[2].bus_type, static_cast<std::uint32_t>(sys::StorageBus::Usb));
    // D: points to a folder that does not exist, so it is attached to no drive and does not
    // disturb the others.
    EXPECT_TRUE(drives[2].letters.empty());
}

// What the PC screen calls a drive comes from the model, else from the driver or bus and the
// kernel's name; a PCI vendor id is no maker's name.
TEST_F(LinuxHardwareTest, DriveNamesFromWhatSysfsOffers) {
    const std::string virtio = "pci0000:00/0000:00:04.0/virtio1";
    // The targets are not created, so the links dangle; only the last part of the target, such as
    // virtio_blk, can serve as a name. The device folder must exist first, which block_device sees
    // to as the argument of the call.
    const auto link = [&](const fs::path& folder, const char* name, const fs::path& target) {
        fs::create_directory_symlink(target, folder / "device" / name);
    };
    link(block_device("vda", virtio, 64, "0", "0x1af4\n", ""), "driver",
         "../../bus/virtio/drivers/virtio_blk");
    // Upper-case hex digits are still an id and not a maker. With a subsystem link but no driver,
    // the name falls back to the bus.
    link(block_device("vdb", virtio + "x", 64, "0", "0x1AF4", ""), "subsystem", "../../../bus/virtio");
    // Has both a model and a driver; the model wins.
    link(block_device("vdc", virtio + "y", 64, "0", "0x1af4", "Real Model\n"), "driver", "../virtio_blk");
    link(block_device("xvda", "vbd-51712", 64, "0", "", ""), "driver", "../../../bus/xen/drivers/vbd");
    // Neither model nor link, so the product stays empty and drive_model falls back to the index:
    // the fifth drive is "Drive 4".
    block_device("zz", "platform/zz", 64, "0", "", "");

    struct Case {
        std::string vendor, product, shown;
    };
    // In the order of the kernel names, vda to zz, since the loop below compares by position.
    const Case expected[] = {
        {"", "Virtio block device (vda)", "Virtio block device (vda)"},
        {"", "virtio device (vdb)", "virtio device (vdb)"},
        {"", "Real Model", "Real Model"},
        {"", "Xen virtual block device (xvda)", "Xen virtual block device (xvda)"},
        {"", "", "Drive 4"},
    };
    const auto drives = LinuxHardware({.root = root}).drives();
    ASSERT_EQ(drives.size(), std::size(expected));
    for (std::size_t i = 0; i < drives.size(); ++i) {
        EXPECT_EQ(drives[i].vendor, expected[i].vendor) << i;
        EXPECT_EQ(drives[i].product, expected[i].product) << i;
        EXPECT_EQ(monitoring::drive_model(drives[i]), expected[i].shown) << i;
    }
}

}  // namespace
}  // namespace veltra::platform
