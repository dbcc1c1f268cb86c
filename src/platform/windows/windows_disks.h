#pragma once

// Drives on Windows: every logical drive that answers GetVolumeInformationW and
// GetDiskFreeSpaceExW, in the system's order; SSD or HDD from the volume's seek penalty when
// the device reports it.

#include "monitoring/disks.h"

namespace veltra::platform::windows {

class WindowsDisks final : public monitoring::DiskReader {
  public:
    std::vector<monitoring::DiskInfo> refresh_disks() const override;
};

}  // namespace veltra::platform::windows
