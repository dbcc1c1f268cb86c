/*
 * Gives fixed answers and keeps no state, so nothing set through one method shows up in another.
 * Code that needs a process access can run against it without touching real processes.
 */
#pragma once

// A ProcessAccess where no process runs and every change succeeds without doing anything; a
// test overrides what it looks at.

#include <cstdint>

#include "sys/process_access.h"

namespace veltra::test {

// Not final, so a test can derive from it and replace single methods.
class QuietProcesses : public sys::ProcessAccess {
  public:
    Result<sys::ProcessIdentity> process_identity(std::uint32_t pid) const override {
        // The one method here that fails: whatever the pid, the process counts as gone.
        return fail(sys::process_gone(pid));
    }
    // Succeeds even for a pid whose identity lookup fails.
    Result<sys::PriorityClass> priority_class(std::uint32_t) const override {
        return sys::PriorityClass::Normal;
    }
    Result<> set_priority_class(std::uint32_t, std::uint64_t, sys::PriorityClass) const override {
        return {};
    }
    Result<> terminate_process(std::uint32_t, std::uint64_t) const override { return {}; }
    Result<sys::ProcessMemory> process_memory(std::uint32_t) const override { return sys::ProcessMemory{}; }
    Result<sys::WorkingSetState> limit_working_set(std::uint32_t, std::uint64_t,
                                                   std::uint64_t) const override {
        return sys::WorkingSetState{};
    }
    Result<> restore_working_set(std::uint32_t, std::uint64_t, const sys::WorkingSetState&) const override {
        return {};
    }
    Result<> set_commit_limit(std::uint32_t, std::uint64_t, std::uint64_t) const override { return {}; }
    // Reports true although no limit was ever stored, while removing all of them below counts 0.
    Result<bool> remove_commit_limit(std::uint32_t, std::uint64_t) const override { return true; }
    std::size_t remove_all_commit_limits() const override { return 0; }
    std::uint32_t current_process_id() const override { return 1; }
};

}  // namespace veltra::test
