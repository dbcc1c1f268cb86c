/*
 * Checks that the list of memory limits is drawn from the recovery journal: entries that are both
 * a working-set or commit limit and in status Applied, in the order they were recorded. Each entry
 * is recorded first and given its status afterwards, so the list has to follow the current status.
 * The JSON form of one limit is pinned separately.
 */
#include "processes/memory_limits.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace veltra::processes {
namespace {

using recovery::JournalStatus;

TEST(MemoryLimitsTest, OnlyLimitsInForceAreListedInJournalOrder) {
    test::TempDir dir;
    recovery::RecoveryJournal journal(dir / "recovery-journal.json");
    EXPECT_TRUE(list_memory_limits(journal).empty());

    auto add = [&](recovery::Change change, JournalStatus status) {
        auto id = journal.record_journal_change("limit", std::move(change), std::nullopt, false);
        // EXPECT, because ASSERT returns without a value and cannot be used in a lambda that
        // returns the id.
        EXPECT_TRUE(id && journal.set_entry_status(*id, status, std::nullopt));
        return *id;
    };
    const auto ws =
        add(recovery::WorkingSetLimitChange{10, 111, "a.exe", 100, {1, 2, 3}}, JournalStatus::Applied);
    add(recovery::CommitLimitChange{11, 222, "b.exe", 200}, JournalStatus::Reverted);
    add(recovery::WorkingSetLimitChange{12, 333, "c.exe", 300, {}}, JournalStatus::RolledBack);
    add(recovery::CommitLimitChange{13, 444, "d.exe", 400}, JournalStatus::Expired);
    // In force, but not a memory limit: this entry must be left out for its kind, not its status.
    add(recovery::ProcessPriorityChange{14, 555, "e.exe", sys::PriorityClass::Normal,
                                        sys::PriorityClass::Idle},
        JournalStatus::Applied);
    add(recovery::CommitLimitChange{15, 666, "f.exe", 500}, JournalStatus::Pending);
    const auto commit = add(recovery::CommitLimitChange{16, 777, "g.exe", 600}, JournalStatus::Applied);

    const auto limits = list_memory_limits(journal);
    // Seven entries went in. Pids 11, 12, 13 and 15 drop out by status and 14 by kind, which
    // leaves 10 and 16.
    ASSERT_EQ(limits.size(), 2u);
    // The time is the journal entry's own, not the moment of listing.
    EXPECT_EQ(limits[0], (MemoryLimit{ws, MemoryLimitKind::WorkingSet, 10, "a.exe", 100,
                                      journal.find_entry(ws)->created_at}));
    EXPECT_EQ(limits[1], (MemoryLimit{commit, MemoryLimitKind::Commit, 16, "g.exe", 600,
                                      journal.find_entry(commit)->created_at}));
}

TEST(MemoryLimitsTest, JsonKeysInTheirOrder) {
    const MemoryLimit limit{
        "5f0c2a5e-8e0f-4d8e-9a51-0b7a2b0c1d2e",    MemoryLimitKind::Commit, 4242, "game.exe", 536870912,
        *parse_rfc3339("2024-05-01T10:20:30.125Z")};
    EXPECT_EQ(
        json::dump_compact(json::to_json(limit)),
        R"({"entryId":"5f0c2a5e-8e0f-4d8e-9a51-0b7a2b0c1d2e","kind":"commit","pid":4242,"exeName":"game.exe",)"
        R"("maxBytes":536870912,"createdAt":"2024-05-01T10:20:30.125Z"})");
    EXPECT_EQ(json::enum_name(MemoryLimitKind::WorkingSet), "workingSet");
}

}  // namespace
}  // namespace veltra::processes
