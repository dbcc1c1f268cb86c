/*
 * Collects the facts about the machine from the hardware reader, the registry and the firmware
 * into one summary, maps that summary to JSON through field tables, and holds the latest one in a
 * lock-protected cache. Values that cannot be read are mostly left empty instead of failing the
 * whole collection.
 */
#include "monitoring/hardware.h"

#include <mutex>

#include <fmt/format.h>

#include "base/record_fields.h"
#include "base/text.h"
#include "sys/firmware_table.h"

namespace veltra::monitoring {

namespace {

using json::Json;

constexpr std::string_view kCurrentVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::uint32_t kFirstWindows11Build = 22000;

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, since it would match everywhere and the
// loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// Codes without a case, 9 among them, give "x86_64", so an unknown code is never reported as
// unknown.
std::string_view architecture_name(std::uint16_t code) {
    switch (code) {
        case 0:
            return "x86";
        case 1:
            return "mips";
        case 2:
            return "alpha";
        case 3:
            return "powerpc";
        case 5:
        case 13:
            return "arm";
        case 6:
            return "ia64";
        case 7:
            return "alpha64";
        case 10:
        case 14:
            return "ia32";
        case 12:
            return "arm64";
        default:
            return "x86_64";
    }
}

// Gives text for string and DWORD values alike, the number in decimal. Callers cannot tell a
// failed read from a missing value or another type: each gives none.
std::optional<std::string> read_current_version_value(const sys::SystemAccess& system,
                                                      std::string_view name) {
    auto value = system.read_registry_value(sys::RegHive::LocalMachine, kCurrentVersion, name);
    // The first test is for a failed read, the second for a value that does not exist. The order
    // matters, as the inner optional may only be looked at after a successful read.
    if (!value || !*value)
        return std::nullopt;
    if (const auto* text = std::get_if<sys::RegSz>(&**value))
        return text->data;
    if (const auto* number = std::get_if<sys::RegDword>(&**value))
        return std::to_string(number->data);
    return std::nullopt;
}

OsInfo read_os_info(const sys::SystemAccess& system, std::uint16_t architecture) {
    OsInfo os;
    // With the fallback "Windows" the replacement below finds nothing and leaves it as it is.
    os.product_name = read_current_version_value(system, "ProductName").value_or("Windows");
    // Windows 11 kept the Windows 10 product name in the registry.
    if (system.build_number() >= kFirstWindows11Build)
        os.product_name = replace_all(std::move(os.product_name), "Windows 10", "Windows 11");
    os.display_version = read_current_version_value(system, "DisplayVersion");
    os.edition = read_current_version_value(system, "EditionID");
    const auto build = read_current_version_value(system, "CurrentBuildNumber");
    // The revision means nothing without a build, so it is read only when there is one. Build
    // 22631 with revision 3007 gives "22631.3007", without a revision just "22631".
    if (build) {
        const auto ubr = read_current_version_value(system, "UBR");
        os.build = ubr ? fmt::format("{}.{}", *build, *ubr) : *build;
    }
    os.architecture = std::string(architecture_name(architecture));
    // The plain build number without the revision, or empty when the build was not readable.
    os.kernel_version = build;
    return os;
}

// Asks each source once and builds a new summary; it does not touch the cache, so keeping the
// result is up to the caller.
HardwareSummary collect_hardware_summary(const HardwareInputs& in) {
    HardwareSummary s;
    const auto cpu = in.hardware.processor();
    s.cpu_brand = std::string(trim_ascii_space(cpu.brand));
    s.cpu_vendor = cpu.vendor;
    s.logical_cores = cpu.logical_count;
    // A frequency of 0 stands for unknown and leaves the base clock empty, so it is not shown as a
    // real 0 MHz.
    if (cpu.frequency_mhz != 0)
        s.base_mhz = cpu.frequency_mhz;
    s.total_memory = in.hardware.total_memory();
    s.physical_cores = in.hardware.physical_cores();
    s.hostname = in.hardware.hostname();
    s.boot_time = in.hardware.boot_time();
    s.os = read_os_info(in.system, in.hardware.processor_architecture());
    // Without firmware facts the motherboard stays empty.
    if (auto facts = in.hardware.firmware())
        s.motherboard = sys::motherboard_text(*facts);
    s.has_battery = in.system.has_battery();
    // The adapter source may be unset; the list of adapters is then empty.
    if (in.gpus)
        for (auto gpu : in.gpus()) {
            // A size of 0 becomes no value. The comparison is with a filled optional, so an
            // adapter whose size is already absent does not match and passes through unchanged.
            if (gpu.vram_bytes == std::optional<std::uint64_t>(0))
                gpu.vram_bytes.reset();
            s.gpus.push_back(std::move(gpu));
        }
    return s;
}

// The memory size is optional because the collection clears it for adapters that report 0.
constexpr auto record_fields(json::Of<GpuInfo>) {
    const std::tuple fields{
        json::required("name", &GpuInfo::name),
        json::optional("vramBytes", &GpuInfo::vram_bytes),
    };
    return json::record<GpuInfo>("GpuInfo", fields);
}

// The build entry may carry the revision, while kernelVersion holds the build number alone.
constexpr auto record_fields(json::Of<OsInfo>) {
    using O = OsInfo;
    const std::tuple fields{
        json::required("productName", &O::product_name),
        json::optional("displayVersion", &O::display_version),
        json::optional("build", &O::build),
        json::optional("edition", &O::edition),
        json::required("architecture", &O::architecture),
        json::optional("kernelVersion", &O::kernel_version),
    };
    return json::record<O>("OsInfo", fields);
}

// The gpus and os entries are records themselves, described by the two tables above.
constexpr auto record_fields(json::Of<HardwareSummary>) {
    using H = HardwareSummary;
    const std::tuple fields{
        json::optional("hostname", &H::hostname),
        json::required("cpuBrand", &H::cpu_brand),
        json::required("cpuVendor", &H::cpu_vendor),
        json::optional("physicalCores", &H::physical_cores),
        json::required("logicalCores", &H::logical_cores),
        json::optional("baseMhz", &H::base_mhz),
        json::required("totalMemory", &H::total_memory),
        json::required("gpus", &H::gpus),
        json::optional("motherboard", &H::motherboard),
        json::required("hasBattery", &H::has_battery),
        json::required("os", &H::os),
        json::optional("bootTime", &H::boot_time),
    };
    return json::record<H>("HardwareSummary", fields);
}

Json hardware_summary_to_json(const HardwareSummary& s) {
    return json::write_record(s);
}

// Returns a copy made under the shared lock, so readers do not block each other and a later store
// cannot change what a caller holds. Empty until the first store.
std::optional<HardwareSummary> HardwareCache::cached() const {
    std::shared_lock lock(m_mutex);
    return m_summary;
}

// The exclusive lock keeps readers out while the summary is replaced as a whole, so they get the
// old one or the new one, not a mixture.
void HardwareCache::store(HardwareSummary summary) {
    std::unique_lock lock(m_mutex);
    m_summary = std::move(summary);
}

}  // namespace veltra::monitoring
