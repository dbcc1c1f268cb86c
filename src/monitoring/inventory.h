#pragma once

// The PC inventory: displays, memory modules, firmware and drives with short advice. Gathered
// afresh on every request; a source that fails only leaves its piece empty.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "sys/devices.h"
#include "sys/firmware_table.h"
#include "sys/hardware_source.h"

namespace veltra::monitoring {

// A display as the inventory lists it: named, with `max_hz` at least `hz`.
using DisplayInfo = sys::DisplayFacts;

struct DriveInfo {
    std::uint32_t index = 0;
    std::string model;
    std::uint64_t size = 0;
    std::string kind;
    std::vector<std::string> letters;
    std::optional<sys::DriveHealth> health;
    bool operator==(const DriveInfo&) const = default;
};

enum class InventoryLevel : std::uint8_t { Good, Info, Warn };

struct InventoryFinding {
    std::string id;
    InventoryLevel level = InventoryLevel::Good;
    std::string title;
    std::string detail;
    bool display_settings = false;
    bool operator==(const InventoryFinding&) const = default;
};

struct PcInventory {
    std::vector<DisplayInfo> displays;
    std::vector<sys::MemoryModule> memory;
    std::uint64_t memory_slots = 0;
    sys::FirmwareInfo firmware;
    std::vector<DriveInfo> drives;
    std::vector<InventoryFinding> findings;
};

struct InventorySources {
    std::function<std::vector<sys::DisplayFacts>()> displays;
    const sys::HardwareSource& hardware;
};

PcInventory collect_pc_inventory(const InventorySources& sources);

// Named by position when nameless, the highest rate at least the current one, the primary first.
std::vector<DisplayInfo> build_displays(std::vector<sys::DisplayFacts> facts);
// Virtual disks without a letter left out, in drive order.
std::vector<DriveInfo> build_drives(std::vector<sys::DriveFacts> facts);
std::string drive_model(const sys::DriveFacts& drive);
std::string drive_kind(std::uint32_t bus_type, std::optional<bool> seek_penalty);

// Warnings first, then advice, then the good news; equal levels keep their order.
std::vector<InventoryFinding> inventory_findings(const PcInventory& inventory);

json::Json pc_inventory_to_json(const PcInventory& inventory);
json::Json write_inventory_findings(const std::vector<InventoryFinding>& findings);

}  // namespace veltra::monitoring

namespace veltra::json {

template <>
struct EnumNames<monitoring::InventoryLevel> {
    static constexpr std::array<std::string_view, 3> names{"good", "info", "warn"};
};

}  // namespace veltra::json
