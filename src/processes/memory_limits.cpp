#include "processes/memory_limits.h"

#include <variant>

namespace veltra::processes {

std::vector<MemoryLimit> list_memory_limits(const recovery::RecoveryJournal& journal) {
    std::vector<MemoryLimit> limits;
    for (const auto& entry : journal.list_entries_with_status(recovery::JournalStatus::Applied)) {
        auto add = [&](MemoryLimitKind kind, const auto& change) {
            limits.push_back(
                {entry.id, kind, change.pid, change.exe_name, change.max_bytes, entry.created_at});
        };
        if (const auto* ws = std::get_if<recovery::WorkingSetLimitChange>(&entry.change))
            add(MemoryLimitKind::WorkingSet, *ws);
        else if (const auto* commit = std::get_if<recovery::CommitLimitChange>(&entry.change))
            add(MemoryLimitKind::Commit, *commit);
    }
    return limits;
}

}  // namespace veltra::processes

namespace veltra::json {

Json to_json(const processes::MemoryLimit& limit) {
    Json out = Json::object();
    out["entryId"] = limit.entry_id;
    out["kind"] = enum_json(limit.kind);
    out["pid"] = limit.pid;
    out["exeName"] = limit.exe_name;
    out["maxBytes"] = limit.max_bytes;
    out["createdAt"] = time_json(limit.created_at);
    return out;
}

}  // namespace veltra::json
