/*
 * Compares the process runs named in journal entries with a caller's list of live runs and marks
 * the applied entries with no match as expired. A run is a pid plus a start time, and the
 * journal's start time is first converted to the whole Unix seconds that the list uses. The
 * journal does the walking and saving; the code here supplies the test, the new status and the
 * message.
 */
#include "processes/journal_expiry.h"

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

namespace veltra::processes {

namespace {

// One second holds 10,000,000 units of 100 ns.
constexpr std::uint64_t kFiletimeUnitsPerSecond = 10'000'000;
constexpr std::uint64_t kUnixEpochInFiletimeSeconds = 11'644'473'600;

// The instance a process-bound change applies to, in the process list's units.
std::optional<HandledProcess> change_instance(const recovery::Change& change) {
    return std::visit(
        [](const auto& c) -> std::optional<HandledProcess> {
            using T = std::decay_t<decltype(c)>;
            // Kinds that are not tied to a process yield nullopt, which later keeps them out of
            // the expiry test.
            if constexpr (std::is_same_v<T, recovery::ProcessPriorityChange> ||
                          std::is_same_v<T, recovery::WorkingSetLimitChange> ||
                          std::is_same_v<T, recovery::CommitLimitChange>)
                return HandledProcess{c.pid, unix_seconds_from_filetime(c.start_time)};
            else
                return std::nullopt;
        },
        change);
}

}  // namespace

std::uint64_t unix_seconds_from_filetime(std::uint64_t filetime) {
    // Integer division drops the part below a second, so 116444736019999999 gives 11644473601 here
    // and 1 after the epoch is taken off. Both sides of the comparison must round this way, or
    // live runs would look ended.
    const std::uint64_t seconds = filetime / kFiletimeUnitsPerSecond;
    // A time at or before 1970, zero included, becomes 0; the unsigned subtraction would otherwise
    // wrap to a huge number.
    return seconds > kUnixEpochInFiletimeSeconds ? seconds - kUnixEpochInFiletimeSeconds : 0;
}

Result<std::size_t> expire_ended_process_entries(recovery::RecoveryJournal& journal,
                                                 std::span<const HandledProcess> running) {
    // Sorted once per pass, so each entry is one lookup rather than a scan of the list.
    std::vector<HandledProcess> index(running.begin(), running.end());
    // The search below needs this order, by pid and then start time; unsorted input could make a
    // live run look absent. An empty list matches nothing, so every applied process-bound entry
    // would expire.
    std::ranges::sort(index);
    return journal.set_applied_entries_status(
        [&](const recovery::JournalEntry& entry) {
            const auto instance = change_instance(entry.change);
            return instance && !std::ranges::binary_search(index, *instance);
        },
        recovery::JournalStatus::Expired, std::string(kProcessExitedMessage));
}

}  // namespace veltra::processes
