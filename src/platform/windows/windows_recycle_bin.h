#pragma once

// The Recycle Bins of all drives through the shell: SHQueryRecycleBinW and SHEmptyRecycleBinW
// with no root, so every drive counts.

#include "optimizer/recycle_bin.h"

namespace veltra::platform::windows {

class WindowsRecycleBin final : public optimizer::RecycleBinShell {
  public:
    std::expected<optimizer::ShellBinCounts, optimizer::ShellStatus> query() const override;
    optimizer::ShellStatus empty() const override;
};

}  // namespace veltra::platform::windows
