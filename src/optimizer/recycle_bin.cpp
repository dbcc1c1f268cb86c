/*
 * Turns the shell's raw bin counts and HRESULTs into the program's own results. Emptying is a
 * query, the shell call and a second query, in that order: the second decides whether an ambiguous
 * status was a success, and the difference between the two gives the bytes freed.
 */
#include "optimizer/recycle_bin.h"

#include <fmt/format.h>

#include "base/record_fields.h"
#include "optimizer/cleanup.h"
#include "sys/system_access.h"

namespace veltra::optimizer {

namespace fs = std::filesystem;

Result<RecycleBinInfo> query_recycle_bin(const RecycleBinShell& shell) {
    auto counts = shell.query();
    if (!counts)
        return fail(sys::windows_hresult_error(counts.error().hresult, counts.error().system_message));
    // The sign is checked before the cast, as a count of -1 would otherwise become
    // 18446744073709551615.
    return RecycleBinInfo{
        .items = counts->items < 0 ? 0 : static_cast<std::uint64_t>(counts->items),
        .bytes = counts->bytes < 0 ? 0 : static_cast<std::uint64_t>(counts->bytes),
    };
}

Result<RecycleBinInfo> empty_recycle_bin(const RecycleBinShell& shell, persistence::ActivityLog& activity) {
    // Not wrapped in TRY: a failed first query only costs the freed figure, which is then 0, and
    // the bin is still emptied.
    const auto before = query_recycle_bin(shell);
    const ShellStatus status = shell.empty();
    if (status.failed() && status.hresult != kEUnexpected)
        return fail(sys::windows_hresult_error(status.hresult, status.system_message));
    const RecycleBinInfo after = TRY(query_recycle_bin(shell));
    // The shell answers E_UNEXPECTED for a bin that was already empty, but also for real
    // failures: it is only a success when nothing is left.
    if (status.failed() && after.items > 0)
        return fail(sys::windows_hresult_error(status.hresult, status.system_message));
    // Both sizes are unsigned, so a bin that grew in between must not be subtracted: 500 before
    // and 200 after give 300, but 100 before and 150 after give 0.
    const std::uint64_t freed = before && before->bytes >= after.bytes ? before->bytes - after.bytes : 0;
    persistence::record_activity(activity, persistence::ActivityCategory::Cleanup,
                                 persistence::ActivityOutcome::Success, "Emptied the Recycle Bin",
                                 fmt::format("{} freed", megabytes_text(freed)));
    return after;
}

constexpr auto record_fields(json::Of<RecycleBinInfo>) {
    using I = RecycleBinInfo;
    const std::tuple fields{
        json::required("items", &I::items),
        json::required("bytes", &I::bytes),
    };
    return json::record<I>("RecycleBinInfo", fields);
}

}  // namespace veltra::optimizer

namespace veltra::json {

Json to_json(const optimizer::RecycleBinInfo& info) {
    return write_record(info);
}

}  // namespace veltra::json
