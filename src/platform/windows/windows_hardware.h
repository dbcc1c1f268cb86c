#pragma once

// The PC's hardware on Windows: the DNS host name, the processors through the system
// reader, the processor cores of GetLogicalProcessorInformationEx, memory, boot time and
// architecture, the raw SMBIOS table of GetSystemFirmwareTable, and the physical drives'
// storage queries. The bytes go to the shared readers of sys/devices and sys/firmware_table.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "sys/hardware_source.h"

namespace veltra::platform::windows {

// The number of processor-core records in a GetLogicalProcessorInformationEx(RelationAll)
// buffer, walked by each record's own size; none when a record does not fit.
std::optional<std::uint64_t> count_processor_cores(const std::vector<std::uint8_t>& buffer);

// DeviceIoControl with 32-bit input words and an output of `output_size` bytes: the bytes the
// device returned; none when the call fails or claims more than the buffer holds.
std::optional<std::vector<std::uint8_t>> device_io_control(HANDLE device, DWORD code,
                                                           const std::vector<std::uint32_t>& input,
                                                           std::size_t output_size);

// The raw SMBIOS table ('RSMB'); none when the system gives none or its size is implausible.
std::optional<std::vector<std::uint8_t>> raw_smbios_table();

class WindowsHardware final : public sys::HardwareSource {
  public:
    std::optional<std::string> hostname() const override;
    sys::ProcessorFacts processor() const override;
    std::optional<std::uint64_t> physical_cores() const override;
    std::uint64_t total_memory() const override;
    std::optional<std::uint64_t> boot_time() const override;
    std::uint16_t processor_architecture() const override;
    std::optional<sys::FirmwareFacts> firmware() const override;
    std::vector<sys::DriveFacts> drives() const override;
};

}  // namespace veltra::platform::windows
