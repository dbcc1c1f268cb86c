#pragma once

// The PC's hardware on Linux: host name, /proc/cpuinfo and /proc/meminfo, the processor
// topology in sysfs, the SMBIOS table in /sys/firmware/dmi (or the readable texts of
// /sys/class/dmi/id), and the drives of /sys/block with the NVMe health log.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/hardware_source.h"

namespace veltra::platform {

// The 512-byte health log page of the NVMe controller with this name ("nvme0"); none when the
// device refuses it.
using NvmeLogReader = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view controller)>;

struct LinuxHardwareOptions {
    // Tests point this at a fake tree holding proc/, sys/ and dev/.
    std::filesystem::path root = "/";
    // Left empty: the kernel's NVMe admin command on {root}/dev/{controller}.
    NvmeLogReader nvme_log;
    // Drive letters and the folders they stand for, in letter order ("C:" the emulated drive).
    std::vector<std::pair<std::string, std::filesystem::path>> letters;
};

// The first processor of /proc/cpuinfo and the number of processors it lists.
sys::ProcessorFacts processor_facts(std::string_view cpuinfo);

class LinuxHardware final : public sys::HardwareSource {
  public:
    explicit LinuxHardware(LinuxHardwareOptions options = {});

    std::optional<std::string> hostname() const override;
    sys::ProcessorFacts processor() const override;
    std::optional<std::uint64_t> physical_cores() const override;
    std::uint64_t total_memory() const override;
    std::optional<std::uint64_t> boot_time() const override;
    std::uint16_t processor_architecture() const override;
    std::optional<sys::FirmwareFacts> firmware() const override;
    std::vector<sys::DriveFacts> drives() const override;

  private:
    std::optional<std::string> read(const std::filesystem::path& relative) const;
    LinuxHardwareOptions m_options;
};

// The kernel's NVMe admin command "get log page" for the health log.
std::optional<std::vector<std::uint8_t>> read_nvme_health_log(const std::filesystem::path& controller);

}  // namespace veltra::platform
