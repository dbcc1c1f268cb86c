#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <vector>

#include "optimizer/recycle_bin.h"
#include "sys/os_handles.h"

namespace veltra::platform::emulated {

// The linux build's bins, on the emulated machine's drives.
//
// Bins as Windows keeps them on disk: in each drive's `$Recycle.Bin`, a folder per user
// holding every deleted item as a `$R…` file or folder beside its `$I…` record. A bin folder
// that does not exist is empty.
class FolderRecycleBin final : public optimizer::RecycleBinShell {
  public:
    explicit FolderRecycleBin(std::vector<std::filesystem::path> bins) : m_bins(std::move(bins)) {}

    std::expected<optimizer::ShellBinCounts, optimizer::ShellStatus> query() const override;
    // Goes on past an item it cannot remove and then answers the first failure.
    optimizer::ShellStatus empty() const override;

  private:
    std::vector<std::filesystem::path> m_bins;
};

// The `$Recycle.Bin` folder of every drive letter the resolver reaches.
std::shared_ptr<const optimizer::RecycleBinShell> make_folder_recycle_bin(const sys::PathResolver& resolve);

}  // namespace veltra::platform::emulated
