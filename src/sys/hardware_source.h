#pragma once

// What a platform tells about the PC's hardware: the pieces of the hardware summary and of the
// PC inventory that come from the operating system rather than from the emulated registry.
// Every call answers what it can; a source that cannot be read gives none or empty.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sys/devices.h"
#include "sys/firmware_table.h"

namespace veltra::sys {

struct ProcessorFacts {
    // Of the first logical processor; empty when none is listed.
    std::string brand;
    std::string vendor;
    // MHz; 0 when unknown.
    std::uint64_t frequency_mhz = 0;
    std::uint64_t logical_count = 0;
    bool operator==(const ProcessorFacts&) const = default;
};

// Processor architecture codes as the system information numbers them.
inline constexpr std::uint16_t kArchitectureX86 = 0;
inline constexpr std::uint16_t kArchitectureArm = 5;
inline constexpr std::uint16_t kArchitectureX64 = 9;
inline constexpr std::uint16_t kArchitectureArm64 = 12;

class HardwareSource {
  public:
    virtual ~HardwareSource() = default;

    virtual std::optional<std::string> hostname() const = 0;
    virtual ProcessorFacts processor() const = 0;
    virtual std::optional<std::uint64_t> physical_cores() const = 0;
    // Bytes; 0 when unknown.
    virtual std::uint64_t total_memory() const = 0;
    // Seconds since the Unix epoch.
    virtual std::optional<std::uint64_t> boot_time() const = 0;
    virtual std::uint16_t processor_architecture() const = 0;
    // Firmware, board and memory modules; none when the firmware tells nothing.
    virtual std::optional<FirmwareFacts> firmware() const = 0;
    // Physical drives 0 to 31 with their letters and health, in drive order.
    virtual std::vector<DriveFacts> drives() const = 0;
};

// Answers nothing: a platform without these sources.
class NoHardwareSource final : public HardwareSource {
  public:
    std::optional<std::string> hostname() const override { return std::nullopt; }
    ProcessorFacts processor() const override { return {}; }
    std::optional<std::uint64_t> physical_cores() const override { return std::nullopt; }
    std::uint64_t total_memory() const override { return 0; }
    std::optional<std::uint64_t> boot_time() const override { return std::nullopt; }
    std::uint16_t processor_architecture() const override { return kArchitectureX64; }
    std::optional<FirmwareFacts> firmware() const override { return std::nullopt; }
    std::vector<DriveFacts> drives() const override { return {}; }
};

}  // namespace veltra::sys
