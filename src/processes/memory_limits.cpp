/*
 * Derives the list of memory limits from the journal's applied entries and describes how one is
 * written as JSON. The list is built afresh on each call, so a limit drops out as soon as its
 * entry leaves the applied status.
 */
#include "processes/memory_limits.h"

#include <variant>

#include "base/record_fields.h"

namespace veltra::processes {

std::vector<MemoryLimit> list_memory_limits(const recovery::RecoveryJournal& journal) {
    std::vector<MemoryLimit> limits;
    for (const auto& entry : journal.list_entries_with_status(recovery::JournalStatus::Applied)) {
        // Generic because the two change types are distinct but share the fields read here. The
        // entry supplies the id and creation time, the change supplies the rest.
        auto add = [&](MemoryLimitKind kind, const auto& change) {
            limits.push_back(
                {entry.id, kind, change.pid, change.exe_name, change.max_bytes, entry.created_at});
        };
        // get_if gives null when the variant holds another kind, so applied entries that are not
        // memory limits fall through both tests and are skipped.
        if (const auto* ws = std::get_if<recovery::WorkingSetLimitChange>(&entry.change))
            add(MemoryLimitKind::WorkingSet, *ws);
        else if (const auto* commit = std::get_if<recovery::CommitLimitChange>(&entry.change))
            add(MemoryLimitKind::Commit, *commit);
    }
    return limits;
}

// The unnamed tag parameter carries just the type, so that overloads for different records can
// coexist. The quoted names are the JSON keys that readers of the output depend on.
constexpr auto record_fields(json::Of<MemoryLimit>) {
    using L = MemoryLimit;
    const std::tuple fields{
        json::required("entryId", &L::entry_id),
        json::required("kind", &L::kind),
        json::required("pid", &L::pid),
        json::required("exeName", &L::exe_name),
        json::required("maxBytes", &L::max_bytes),
        json::required("createdAt", &L::created_at),
    };
    return json::record<L>("MemoryLimit", fields);
}

}  // namespace veltra::processes

namespace veltra::json {

Json to_json(const processes::MemoryLimit& limit) {
    return write_record(limit);
}

}  // namespace veltra::json
