/*
 * Turns raw display, firmware and drive facts into the PC inventory, its advice and its JSON.
 * collect_pc_inventory leads the work: the build functions tidy displays and drives, the memory
 * and firmware facts are moved in as they come, and the findings are derived last from the filled
 * inventory. The functions keep no state between calls. The record_fields functions tie struct
 * members to JSON keys, and the two writers at the end go through them.
 */
#include "monitoring/inventory.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/record_fields.h"
#include "base/text.h"

// The inventory is the one writer of these facts.
namespace veltra::sys {

// DisplayInfo is an alias of this type, so the record is defined in the type's own namespace yet
// carries the alias as its name. Its return type is deduced, as with the other record_fields, so
// the definition has to stand before the code that uses it.
constexpr auto record_fields(json::Of<DisplayFacts>) {
    using D = DisplayFacts;
    const std::tuple fields{
        json::required("name", &D::name),
        json::required("width", &D::width),
        json::required("height", &D::height),
        json::required("hz", &D::hz),
        json::required("maxHz", &D::max_hz),
        json::required("primary", &D::primary),
        json::optional("hdrSupported", &D::hdr_supported),
        json::optional("hdrOn", &D::hdr_on),
    };
    return json::record<D>("DisplayInfo", fields);
}

constexpr auto record_fields(json::Of<MemoryModule>) {
    using M = MemoryModule;
    const std::tuple fields{
        json::required("slot", &M::slot),
        json::required("size", &M::size),
        json::optional("kind", &M::kind),
        json::optional("manufacturer", &M::manufacturer),
        json::optional("partNumber", &M::part_number),
        json::optional("ratedMts", &M::rated_mts),
        json::optional("currentMts", &M::current_mts),
    };
    return json::record<M>("MemoryModule", fields);
}

constexpr auto record_fields(json::Of<FirmwareInfo>) {
    using F = FirmwareInfo;
    const std::tuple fields{
        json::optional("vendor", &F::vendor),
        json::optional("version", &F::version),
        json::optional("date", &F::date),
    };
    return json::record<F>("FirmwareInfo", fields);
}

// The temperature is the one field marked optional: a DriveHealth that exists at all carries the
// other five.
constexpr auto record_fields(json::Of<DriveHealth>) {
    using H = DriveHealth;
    const std::tuple fields{
        json::required("warning", &H::warning),
        json::required("percentUsed", &H::percent_used),
        json::required("sparePercent", &H::spare_percent),
        json::optional("temperatureC", &H::temperature_c),
        json::required("bytesWritten", &H::bytes_written),
        json::required("powerOnHours", &H::power_on_hours),
    };
    return json::record<H>("DriveHealth", fields);
}

}  // namespace veltra::sys

namespace veltra::monitoring {

namespace {

using json::Json;
using sys::StorageBus;

// Compares raw bus numbers, so a code outside StorageBus simply counts as not virtual.
bool is_virtual(std::uint32_t bus) {
    return bus == static_cast<std::uint32_t>(StorageBus::Virtual) ||
           bus == static_cast<std::uint32_t>(StorageBus::FileBackedVirtual);
}

// Adds one warning for each display that could run faster, or a single good finding when none
// could. An empty list adds nothing, so absent display facts do not read as good news.
void add_display_findings(const std::vector<DisplayInfo>& displays, std::vector<InventoryFinding>& out) {
    if (displays.empty())
        return;
    bool any = false;
    for (const auto& d : displays) {
        // A gap of 1 Hz is tolerated: 59 of 60 Hz passes, 60 of 144 Hz warns. The 64-bit sum keeps
        // `hz + 1` from wrapping to 0 at the 32-bit maximum.
        if (std::uint64_t{d.max_hz} <= std::uint64_t{d.hz} + 1)
            continue;
        any = true;
        out.push_back({"display", InventoryLevel::Warn,
                       fmt::format("{} runs at {} Hz but supports {} Hz", d.name, d.hz, d.max_hz),
                       "A higher refresh rate makes motion smoother. Choose it in the advanced display "
                       "settings of Windows.",
                       true});
    }
    if (!any)
        out.push_back({"display", InventoryLevel::Good, "Every display runs at its highest refresh rate",
                       "At the resolution that is set now.", false});
}

// The speed finding names the first slow module alone, even when several are slow. The
// single-module advice is decided separately, so both can appear.
void add_memory_findings(const PcInventory& inv, std::vector<InventoryFinding>& out) {
    const auto slow = std::ranges::find_if(inv.memory, [](const sys::MemoryModule& m) {
        // Both speeds must be known, and a gap of up to 50 MT/s is accepted as rounding: 5950 of
        // 6000 passes because 6000 < 6000 is false, while 4800 of 6000 is slow.
        return m.rated_mts && m.current_mts && std::uint64_t{*m.current_mts} + 50 < *m.rated_mts;
    });
    if (slow != inv.memory.end()) {
        out.push_back(
            {"memory-speed", InventoryLevel::Warn,
             fmt::format("Memory runs at {} MT/s but reports {} MT/s", *slow->current_mts, *slow->rated_mts),
             "The memory profile (called XMP, EXPO or DOCP) may be off in the BIOS, or the processor "
             "or motherboard may not support the full speed.",
             false});
    } else if (std::ranges::any_of(inv.memory, [](const auto& m) { return m.current_mts.has_value(); })) {
        // Reached when no module is slow and at least one gives its current speed, even if there
        // is no rated speed to compare it with.
        out.push_back(
            {"memory-speed", InventoryLevel::Good, "Memory runs at the speed it reports",
             "Some modules only report their basic speed. Compare it with the speed on the package.", false});
    }
    // One module whose kind begins with "LP", such as "LPDDR5", is enough to withhold the advice
    // to add a second module.
    const bool low_power =
        std::ranges::any_of(inv.memory, [](const auto& m) { return m.kind && m.kind->starts_with("LP"); });
    // With fewer than two slots, which includes the 0 left when the firmware facts are absent,
    // there is no known room for a second module and the advice is skipped.
    if (inv.memory.size() == 1 && inv.memory_slots >= 2 && !low_power)
        out.push_back({"memory-single", InventoryLevel::Info, "Only one memory module is installed",
                       "Two matching modules usually let the processor read from both at once, which helps "
                       "most with integrated graphics.",
                       false});
}

// Drives without health data are passed over and not counted as healthy. A drive gets at most one
// warning: its own critical flag is tested before wear, so one with the flag set and 95% used is
// reported as a problem, not as worn.
void add_drive_findings(const std::vector<DriveInfo>& drives, std::vector<InventoryFinding>& out) {
    std::size_t healthy = 0;
    for (const auto& d : drives) {
        if (!d.health)
            continue;
        if (d.health->warning)
            out.push_back({"drive", InventoryLevel::Warn, fmt::format("{} reports a problem", d.model),
                           "The drive has set a critical warning. Back up your files soon and consider "
                           "replacing it.",
                           false});
        else if (d.health->percent_used >= 90)
            out.push_back({"drive", InventoryLevel::Warn,
                           fmt::format("{} has used {}% of its rated life", d.model, d.health->percent_used),
                           "It can keep working for a long time, but make sure you have a backup.", false});
        else
            ++healthy;
    }
    // Healthy drives share one finding, which can stand beside warnings about others: of three
    // drives with one worn, the result is one warning and "2 drives report good health".
    if (healthy > 0)
        out.push_back({"drive", InventoryLevel::Good,
                       healthy == 1 ? std::string("1 drive reports good health")
                                    : fmt::format("{} drives report good health", healthy),
                       "Based on the counters NVMe drives keep themselves. Keep a backup anyway.", false});
}

}  // namespace

// Works on its own copy of the facts and returns that same vector, changed in place.
std::vector<DisplayInfo> build_displays(std::vector<sys::DisplayFacts> displays) {
    for (std::size_t i = 0; i < displays.size(); ++i) {
        auto& d = displays[i];
        const std::string name(trim_ascii_space(d.name));
        // The number is the position in the incoming list, taken before the primary is moved
        // forward. A nameless primary that came third is thus "Display 3" although it is listed
        // first.
        d.name = name.empty() ? fmt::format("Display {}", i + 1) : name;
        // Raises a highest rate that is missing or too low, say 0 beside 60 Hz, to the current
        // one, so that the findings do not compare against a smaller maximum.
        d.max_hz = std::max(d.hz, d.max_hz);
        // Known exactly when support is known.
        d.hdr_on = d.hdr_supported ? std::optional(d.hdr_on.value_or(false)) : std::nullopt;
    }
    // Stable, so the displays after the primary keep their incoming order.
    std::ranges::stable_partition(displays, [](const DisplayInfo& d) { return d.primary; });
    return displays;
}

std::string drive_model(const sys::DriveFacts& drive) {
    const std::string vendor(trim_ascii_space(drive.vendor));
    std::string model(trim_ascii_space(drive.product));
    // "ATA" and "NVMe" name the interface rather than a maker and are dropped. A vendor already at
    // the start of the product is not repeated: "Abc" with "X1" gives "Abc X1", and "Abc X1" stays
    // as it is.
    if (!vendor.empty() && vendor != "ATA" && vendor != "NVMe" && !model.starts_with(vendor))
        model = model.empty() ? vendor : fmt::format("{} {}", vendor, model);
    // Still empty when the product is blank and the vendor is blank or dropped; the drive index
    // then gives a usable name.
    if (model.empty())
        model = fmt::format("Drive {}", drive.index);
    return model;
}

// An unknown seek penalty gives the neutral "drive", true means a spinning disk and false an SSD.
// The bus then prefixes that word, as in "SATA SSD", or replaces it where the bus says more, as
// for USB or memory cards.
std::string drive_kind(std::uint32_t bus_type, std::optional<bool> seek_penalty) {
    const std::string base = !seek_penalty ? "drive" : *seek_penalty ? "hard disk" : "SSD";
    switch (static_cast<StorageBus>(bus_type)) {
        case StorageBus::Ata:
        case StorageBus::Sata:
            return fmt::format("SATA {}", base);
        case StorageBus::Usb:
            return "USB drive";
        case StorageBus::Raid:
            return fmt::format("RAID {}", base);
        case StorageBus::Sas:
            return fmt::format("SAS {}", base);
        case StorageBus::Sd:
        case StorageBus::Mmc:
            return "Memory card";
        case StorageBus::Virtual:
        case StorageBus::FileBackedVirtual:
            return "Virtual disk";
        case StorageBus::Spaces:
            return "Storage Spaces";
        case StorageBus::Nvme:
            return "NVMe SSD";
        // An unlisted bus code adds no prefix, so the plain word stands alone.
        default:
            return base;
    }
}

std::vector<DriveInfo> build_drives(std::vector<sys::DriveFacts> facts) {
    std::ranges::stable_sort(facts, {}, &sys::DriveFacts::index);
    std::vector<DriveInfo> out;
    for (auto& f : facts) {
        // A size of 0 leaves any drive out, whatever its bus; a virtual disk must also have a
        // letter to be listed.
        if (f.size == 0 || (is_virtual(f.bus_type) && f.letters.empty()))
            continue;
        // The letters are moved out of the local copy, which is why the virtual-disk test above
        // has to read them first.
        out.push_back({
            .index = f.index,
            .model = drive_model(f),
            .size = f.size,
            .kind = drive_kind(f.bus_type, f.seek_penalty),
            .letters = std::move(f.letters),
            .health = f.health,
        });
    }
    return out;
}

std::vector<InventoryFinding> inventory_findings(const PcInventory& inventory) {
    std::vector<InventoryFinding> out;
    add_display_findings(inventory.displays, out);
    add_memory_findings(inventory, out);
    add_drive_findings(inventory.drives, out);
    // Relies on the enum order Good < Info < Warn. A good display, slow memory and a good drive
    // come out as memory, display, drive.
    std::ranges::stable_sort(out, std::greater<>{}, &InventoryFinding::level);
    return out;
}

PcInventory collect_pc_inventory(const InventorySources& sources) {
    PcInventory inv;
    // Calling an empty std::function would throw, so a source that was not set leaves the list
    // empty.
    if (sources.displays)
        inv.displays = build_displays(sources.displays());
    inv.drives = build_drives(sources.hardware.drives());
    // Without firmware facts the memory list stays empty and the slot count 0, which yields no
    // memory finding at all.
    if (auto facts = sources.hardware.firmware()) {
        inv.memory = std::move(facts->memory);
        inv.memory_slots = facts->memory_slots;
        inv.firmware = std::move(facts->firmware);
    }
    // Has to come last, since the findings read the displays, memory, slots and drives filled
    // above.
    inv.findings = inventory_findings(inv);
    return inv;
}

constexpr auto record_fields(json::Of<DriveInfo>) {
    using D = DriveInfo;
    const std::tuple fields{
        json::required("index", &D::index),     json::required("model", &D::model),
        json::required("size", &D::size),       json::required("kind", &D::kind),
        json::required("letters", &D::letters), json::optional("health", &D::health),
    };
    return json::record<D>("DriveInfo", fields);
}

constexpr auto record_fields(json::Of<InventoryFinding>) {
    using F = InventoryFinding;
    const std::tuple fields{
        json::required("id", &F::id),
        json::required("level", &F::level),
        json::required("title", &F::title),
        json::required("detail", &F::detail),
        json::required("displaySettings", &F::display_settings),
    };
    return json::record<F>("InventoryFinding", fields);
}

constexpr auto record_fields(json::Of<PcInventory>) {
    using P = PcInventory;
    const std::tuple fields{
        json::required("displays", &P::displays),
        json::required("memory", &P::memory),
        json::required("memorySlots", &P::memory_slots),
        json::required("firmware", &P::firmware),
        json::required("drives", &P::drives),
        json::required("findings", &P::findings),
    };
    return json::record<P>("PcInventory", fields);
}

// Writes the findings alone, with the same record as inside the full inventory.
Json write_inventory_findings(const std::vector<InventoryFinding>& findings) {
    return json::ArrayCodec<InventoryFinding>::write(findings);
}

Json pc_inventory_to_json(const PcInventory& inventory) {
    return json::write_record(inventory);
}

}  // namespace veltra::monitoring
