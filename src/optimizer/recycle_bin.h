#pragma once

// The Recycle Bin of all drives: how many items it holds and their size, and emptying it
// without any prompt. The shell functions sit behind RecycleBinShell: the Windows build calls
// SHQueryRecycleBinW / SHEmptyRecycleBinW, the linux build works on the `$Recycle.Bin`
// folders of the emulated machine's drives (platform/emulated/folder_recycle_bin.h).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "persistence/activity.h"
#include "startup/startup.h"

namespace veltra::optimizer {

inline constexpr std::uint32_t kEUnexpected = 0x8000FFFF;
inline constexpr std::uint32_t kEFail = 0x80004005;

struct RecycleBinInfo {
    std::uint64_t items = 0;
    std::uint64_t bytes = 0;
    bool operator==(const RecycleBinInfo&) const = default;
};

// An HRESULT with the system's text for it.
struct ShellStatus {
    std::uint32_t hresult = 0;
    std::string system_message;
    bool failed() const { return (hresult & 0x80000000u) != 0; }
};

// SHQUERYRBINFO's two counts, signed as the system gives them.
struct ShellBinCounts {
    std::int64_t items = 0;
    std::int64_t bytes = 0;
};

class RecycleBinShell {
  public:
    virtual ~RecycleBinShell() = default;
    // The bins of all drives.
    virtual std::expected<ShellBinCounts, ShellStatus> query() const = 0;
    // Empties the bins of all drives, with no confirmation, progress or sound.
    virtual ShellStatus empty() const = 0;
};

// Negative counts read as 0; a failure is converted as every HRESULT is.
Result<RecycleBinInfo> query_recycle_bin(const RecycleBinShell& shell);

// Empties the bin, records "Emptied the Recycle Bin" with the bytes freed, and answers the
// bin's state afterwards. E_UNEXPECTED (what the shell answers for an already empty bin) is
// taken as success only when the bin is then found empty.
Result<RecycleBinInfo> empty_recycle_bin(const RecycleBinShell& shell, persistence::ActivityLog& activity);

}  // namespace veltra::optimizer

namespace veltra::json {

Json to_json(const optimizer::RecycleBinInfo& info);

}  // namespace veltra::json
