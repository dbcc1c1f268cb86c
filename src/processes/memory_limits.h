#pragma once

// The memory limits in force. Each is an applied journal entry; there is no other store.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "recovery/journal.h"

namespace veltra::processes {

enum class MemoryLimitKind : std::uint8_t { WorkingSet, Commit };

struct MemoryLimit {
    std::string entry_id;
    MemoryLimitKind kind = MemoryLimitKind::WorkingSet;
    std::uint32_t pid = 0;
    std::string exe_name;
    std::uint64_t max_bytes = 0;
    UtcTime created_at{};
    bool operator==(const MemoryLimit&) const = default;
};

// The applied working-set and commit limit entries, in journal order.
std::vector<MemoryLimit> list_memory_limits(const recovery::RecoveryJournal& journal);

}  // namespace veltra::processes

namespace veltra::json {

template <>
struct EnumNames<processes::MemoryLimitKind> {
    static constexpr std::array<std::string_view, 2> names{"workingSet", "commit"};
};

// {entryId, kind, pid, exeName, maxBytes, createdAt}
Json to_json(const processes::MemoryLimit& limit);

}  // namespace veltra::json
