/*
 * Answers questions about the machine by reading procfs and sysfs below a configurable root, plus
 * uname for the architecture. Most methods read one file and hand its text to a parser, and a file
 * that cannot be read becomes none, zero or empty facts. Firmware facts come from the raw SMBIOS
 * table when it is readable and from the separate sysfs texts otherwise. The drive list joins
 * several sources: block folders give size and model, drive letters are matched through device
 * numbers, and NVMe disks add a health page from an injectable reader. Nothing is cached, so each
 * call reads again.
 */
#include "platform/linux/linux_hardware.h"

#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/linux/linux_disks.h"
#include "platform/linux/proc_info.h"
#include "platform/linux/proc_stat.h"
#include "platform/linux/unique_fd.h"

namespace veltra::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxDrives = 32;
// The sysfs "size" file counts in 512-byte units even on disks with larger sectors.
constexpr std::uint64_t kSectorBytes = 512;
// The largest SMBIOS table the firmware-table query accepts.
constexpr std::uint64_t kMaxSmbiosBytes = 16 * 1024 * 1024;

std::vector<std::uint8_t> as_bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The bus a block device hangs on, from the devices it sits below.
std::uint32_t bus_of(std::string_view device_path, std::string_view name) {
    using sys::StorageBus;
    auto has = [&](std::string_view part) { return device_path.find(part) != std::string_view::npos; };
    // The first match wins, and a disk that fits none, such as a virtio one, stays Unknown. The
    // name alone is enough for NVMe and SD when the path is empty.
    StorageBus bus = StorageBus::Unknown;
    if (name.starts_with("nvme") || has("/nvme"))
        bus = StorageBus::Nvme;
    else if (has("/usb"))
        bus = StorageBus::Usb;
    else if (name.starts_with("mmcblk") || has("/mmc_host/"))
        bus = StorageBus::Sd;
    else if (has("/ata"))
        bus = StorageBus::Sata;
    return static_cast<std::uint32_t>(bus);
}

// A PCI vendor id ("0x1af4") is a number, not a maker's name.
bool is_pci_id(std::string_view text) {
    // "0x" alone has no digits and is kept as text.
    return text.size() > 2 && text.starts_with("0x") &&
           text.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// A name for a disk whose device gives no model: its driver, else its bus, with the kernel's
// name of the disk ("Virtio block device (vda)"); empty when sysfs has neither.
std::string device_description(const fs::path& device, std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> kKnown[] = {
        {"virtio_blk", "Virtio block device"},
        {"vbd", "Xen virtual block device"},
    };
    // The bus is consulted only when no driver link can be read. The last part of the link's
    // target is the name, so ".../drivers/virtio_blk" gives "virtio_blk"; a name not in the table,
    // say "foo", becomes "foo device (sda)".
    for (const char* link : {"driver", "subsystem"}) {
        std::error_code ec;
        const std::string part = fs::read_symlink(device / link, ec).filename().string();
        if (ec || part.empty())
            continue;
        const auto known =
            std::ranges::find(kKnown, part, &std::pair<std::string_view, std::string_view>::first);
        const std::string text = known != std::end(kKnown) ? std::string(known->second) : part + " device";
        return fmt::format("{} ({})", text, name);
    }
    return {};
}

// "nvme0" of "nvme0n1".
std::optional<std::string> nvme_controller(std::string_view name) {
    if (!name.starts_with("nvme"))
        return std::nullopt;
    // Searching from index 4 passes over the "n" that begins "nvme". In "nvme0n1" the next one is
    // at 5, leaving "nvme0"; with no further "n" the whole name is returned.
    const auto n = name.find('n', 4);
    return std::string(name.substr(0, n));
}

}  // namespace

sys::ProcessorFacts processor_facts(std::string_view cpuinfo) {
    const auto entries = parse_cpuinfo(cpuinfo);
    sys::ProcessorFacts facts{.logical_count = entries.size()};
    if (!entries.empty()) {
        facts.brand = entries.front().brand;
        facts.vendor = entries.front().vendor;
        // 0 stands for a frequency that cpuinfo does not give.
        facts.frequency_mhz = entries.front().mhz.value_or(0);
    }
    return facts;
}

LinuxHardware::LinuxHardware(LinuxHardwareOptions options) : m_options(std::move(options)) {
    // The default reader captures its own copy of the path rather than `this`, so it stays valid
    // if the object is copied or moved.
    if (!m_options.nvme_log)
        m_options.nvme_log = [dev = m_options.root / "dev"](std::string_view controller) {
            return read_nvme_health_log(dev / controller);
        };
}

std::optional<std::string> LinuxHardware::read(const fs::path& relative) const {
    // `relative` must not start with a slash: joining an absolute path would discard the root and
    // leave a test's fake tree.
    return read_file_at(AT_FDCWD, (m_options.root / relative).c_str());
}

std::optional<std::string> LinuxHardware::hostname() const {
    auto text = read("proc/sys/kernel/hostname");
    if (!text)
        return std::nullopt;
    const auto name = trim_ascii_space(*text);
    return name.empty() ? std::nullopt : std::optional<std::string>(name);
}

sys::ProcessorFacts LinuxHardware::processor() const {
    auto text = read("proc/cpuinfo");
    return text ? processor_facts(*text) : sys::ProcessorFacts{};
}

std::optional<std::uint64_t> LinuxHardware::physical_cores() const {
    // Threads of one core share a pair, and core ids repeat between packages, so the pair is what
    // identifies a core. Two packages of 4 cores with 2 threads each list 16 processors but leave
    // 8 pairs.
    std::set<std::pair<std::string, std::string>> cores;
    std::error_code ec;
    const fs::path cpus = m_options.root / "sys/devices/system/cpu";
    for (fs::directory_iterator it(cpus, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Keeps cpu0, cpu12 and so on, and passes over neighbours such as cpufreq and cpuidle.
        if (!name.starts_with("cpu") || name.size() == 3 ||
            name.find_first_not_of("0123456789", 3) != std::string::npos)
            continue;
        auto package = read_file_at(AT_FDCWD, (it->path() / "topology/physical_package_id").c_str());
        auto core = read_file_at(AT_FDCWD, (it->path() / "topology/core_id").c_str());
        // A processor without both ids, for example one that is offline, is not counted.
        if (package && core)
            cores.emplace(trim_ascii_space(*package), trim_ascii_space(*core));
    }
    // None means that the topology is unknown, which a count of 0 would hide.
    if (cores.empty())
        return std::nullopt;
    return cores.size();
}

std::uint64_t LinuxHardware::total_memory() const {
    auto text = read("proc/meminfo");
    return text ? parse_meminfo(*text).total.value_or(0) : 0;
}

std::optional<std::uint64_t> LinuxHardware::boot_time() const {
    auto text = read("proc/stat");
    return text ? boot_time_from_stat(*text) : std::nullopt;
}

std::uint16_t LinuxHardware::processor_architecture() const {
    utsname names{};
    if (::uname(&names) != 0)
        return sys::kArchitectureX64;
    const std::string_view machine = names.machine;
    // Tested before the "arm" prefix below, which "arm64" would also match.
    if (machine == "aarch64" || machine == "arm64")
        return sys::kArchitectureArm64;
    if (machine.starts_with("arm"))
        return sys::kArchitectureArm;
    // Matches i386 to i686. Any other machine name is reported as x64, as is a failed uname.
    if (machine.size() == 4 && machine[0] == 'i' && machine.ends_with("86"))
        return sys::kArchitectureX86;
    return sys::kArchitectureX64;
}

std::optional<sys::FirmwareFacts> LinuxHardware::firmware() const {
    if (auto table = read("sys/firmware/dmi/tables/DMI")) {
        auto bytes = as_bytes(*table);
        std::uint64_t length = bytes.size();
        // Without a usable entry point the whole file counts as the table.
        if (auto entry = read("sys/firmware/dmi/tables/smbios_entry_point"))
            length = sys::smbios_table_length(as_bytes(*entry)).value_or(length);
        // The length from the entry point is only a claim, and first() must not go past the bytes
        // read. With 3000 bytes read, a claim of 2800 gives 2800 and a claim of 5000 gives 3000.
        length = std::min({length, kMaxSmbiosBytes, std::uint64_t{bytes.size()}});
        return sys::read_firmware_facts(sys::Bytes(bytes).first(static_cast<std::size_t>(length)));
    }
    // The table is for root only; these texts are readable by everyone.
    auto text = [&](const char* name) -> std::optional<std::string> {
        auto value = read(fs::path("sys/class/dmi/id") / name);
        return value ? sys::clean_firmware_text(*value) : std::nullopt;
    };
    sys::FirmwareFacts facts;
    facts.firmware = {text("bios_vendor"), text("bios_version"), text("bios_date")};
    facts.board_manufacturer = text("board_vendor");
    facts.board_product = text("board_name");
    // When not one text was found the answer is none, rather than a set of empty facts.
    if (facts == sys::FirmwareFacts{})
        return std::nullopt;
    return facts;
}

std::vector<sys::DriveFacts> LinuxHardware::drives() const {
    const fs::path sys_root = m_options.root / "sys";
    const fs::path block = sys_root / "block";
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(block, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_ec;
        // Loop, RAM and device-mapper disks have no device below them.
        if (fs::exists(it->path() / "device", link_ec))
            names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified; sorting makes the cut below and the drive indices repeatable
    // for the same set of disks.
    std::ranges::sort(names);
    if (names.size() > kMaxDrives)
        names.resize(kMaxDrives);

    // Collected once before the main loop, so each folder is looked up a single time. A letter
    // whose folder or device cannot be found is left out.
    std::vector<std::pair<std::string, std::string>> letters;  // disk name, letter
    for (const auto& [letter, folder] : m_options.letters) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0)
            continue;
        // The letter goes to the whole disk: a folder on sda2 is recorded under "sda".
        if (auto disk = disk_of_device(sys_root, major(st.st_dev), minor(st.st_dev)))
            letters.emplace_back(*disk, letter);
    }

    std::vector<sys::DriveFacts> out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const fs::path folder = block / name;
        const auto sectors = parse_proc_number<std::uint64_t>(
            trim_ascii_space(read_file_at(AT_FDCWD, (folder / "size").c_str()).value_or("")));
        // Zero sectors is typical of a reader with no medium in it. The upper bound keeps the
        // multiplication by 512 from wrapping around.
        if (!sectors || *sectors == 0 || *sectors > std::numeric_limits<std::uint64_t>::max() / kSectorBytes)
            continue;
        sys::DriveFacts drive;
        // The position in the sorted names, not in the result: if the second of three disks is
        // skipped, the others keep 0 and 2.
        drive.index = static_cast<std::uint32_t>(i);
        drive.size = *sectors * kSectorBytes;
        auto field = [&](const char* relative) {
            return std::string(
                trim_ascii_space(read_file_at(AT_FDCWD, (folder / relative).c_str()).value_or("")));
        };
        drive.vendor = field("device/vendor");
        if (is_pci_id(drive.vendor))
            drive.vendor.clear();
        drive.product = field("device/model");
        if (drive.product.empty())
            drive.product = device_description(folder / "device", name);
        // Any other content leaves seek_penalty at its default, so an unknown disk is not reported
        // as either kind.
        const std::string rotational = field("queue/rotational");
        if (rotational == "0" || rotational == "1")
            drive.seek_penalty = rotational == "1";
        std::error_code path_ec;
        // /sys/block holds links; only the resolved path shows the controllers above the disk. On
        // failure the path is empty and the name decides alone.
        drive.bus_type = bus_of(fs::canonical(folder, path_ec).string(), name);
        for (const auto& [disk, letter] : letters)
            if (disk == name)
                drive.letters.push_back(letter);
        // Health is asked of the controller, so several namespaces of one controller get the same
        // page. A refused read leaves the drive listed without it.
        if (auto controller = nvme_controller(name))
            if (auto page = m_options.nvme_log(*controller))
                drive.health = sys::parse_nvme_health_log(*page);
        out.push_back(std::move(drive));
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> read_nvme_health_log(const fs::path& controller) {
    UniqueFd fd(::open(controller.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return std::nullopt;
    std::vector<std::uint8_t> page(sys::kNvmeLogPageSize, 0);
    // Zeroed so that the fields not set below carry no stray values to the device.
    nvme_admin_cmd command{};
    command.opcode = 0x02;      // get log page
    command.nsid = 0xFFFFFFFF;  // the controller as a whole
    command.addr = reinterpret_cast<std::uintptr_t>(page.data());
    // The length is given twice, in bytes here and in dwords inside cdw10, and the two must agree.
    // For 512 bytes that is 128 dwords, stored as 127, which makes cdw10 0x007F0002.
    command.data_len = static_cast<std::uint32_t>(page.size());
    // Dwords to read, less one, above the log id 2 (SMART / health information).
    command.cdw10 = ((static_cast<std::uint32_t>(page.size() / 4) - 1) << 16) | 0x02;
    // A negative result is a system error and a positive one an NVMe status, so only 0 means that
    // the page was filled.
    if (::ioctl(fd.get(), NVME_IOCTL_ADMIN_CMD, &command) != 0)
        return std::nullopt;
    return page;
}

}  // namespace veltra::platform
