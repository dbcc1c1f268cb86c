#include "commands/processes.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/record_fields.h"
#include "processes/priority.h"
#include "processes/protection.h"
#include "services/services.h"

namespace veltra::commands {

namespace {

namespace fs = std::filesystem;
using json::Json;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;
using processes::MemoryLimitKind;
using recovery::JournalStatus;

std::shared_ptr<spdlog::logger> logger() {
    static auto l = log::get("veltra_lib::commands::processes");
    return l;
}

constexpr std::uint64_t kMinWorkingSetMb = 64;
constexpr std::uint64_t kMinCommitMb = 256;

// An enumeration argument: its name as a string, or an object whose one key is the name and
// whose value is null.
template <class E>
Result<E> unit_variant(const Json& value) {
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
        return json::enum_from_name<E>(value.begin().key());
    return json::read_enum<E>(value);
}

Json identity_json(const sys::ProcessIdentity& identity) {
    Json out = Json::object();
    out["pid"] = identity.pid;
    out["startTime"] = identity.start_time;
    out["exeName"] = identity.exe_name;
    out["exePath"] = json::optional_json(identity.exe_path);
    out["ownedByCurrentUser"] = identity.owned_by_current_user;
    out["isCritical"] = identity.is_critical;
    out["sessionId"] = json::optional_json(identity.session_id, [](std::uint32_t v) { return Json(v); });
    return out;
}

// The identity keeps the reply's own key order, which differs from the one sys writes.
struct IdentityReplyCodec {
    static Json write(const sys::ProcessIdentity& identity) { return identity_json(identity); }
};

struct ProcessMemoryCodec {
    static Json write(const sys::ProcessMemory& memory) { return json::to_json(memory); }
};

Json memory_limits_json(const recovery::RecoveryJournal& journal) {
    Json out = Json::array();
    for (const auto& limit : processes::list_memory_limits(journal))
        out.push_back(json::to_json(limit));
    return out;
}

// The physical memory total of the monitor's latest snapshot; none before its first tick.
std::optional<std::uint64_t> snapshot_memory_total(const monitoring::MonitorState& monitor) {
    auto snapshot = monitoring::latest_snapshot(monitor);
    if (!snapshot)
        return std::nullopt;
    return snapshot->memory.total;
}

Result<const sys::Launcher*> launcher_of(const Services& s) {
    if (!s.launcher)
        return fail(AppError::unsupported("opening files and pages is not available on this system"));
    return s.launcher.get();
}

// A limit that is in force stays recorded as applied even when the journal cannot be saved:
// the entry in memory lets the user undo it, and the start-up recovery rolls back what the
// file still holds as pending. The error is logged and kept as the entry's message.
std::optional<std::string> mark_limit_applied(recovery::RecoveryJournal& journal, const std::string& id,
                                              std::optional<AppError> bookkeeping) {
    auto note = [](const AppError& error) {
        return fmt::format("The limit is in force, but the recovery journal could not be saved: {}",
                           recovery::error_text(error));
    };
    std::optional<std::string> message;
    if (bookkeeping)
        message = note(*bookkeeping);
    auto applied = journal.set_entry_status(id, JournalStatus::Applied, message);
    if (!applied && !message) {
        message = note(applied.error());
        (void)journal.set_entry_status(id, JournalStatus::Applied, message);
    }
    if (message)
        logger()->warn("Memory limit entry {}: {}", id, *message);
    return message;
}

// The limit did not take: the entry is rolled back with the reason, and the reason answered
// (or the journal's own error when even that cannot be saved).
AppError limit_failed(recovery::RecoveryJournal& journal, const std::string& id, AppError error) {
    if (auto marked = journal.set_entry_status(id, JournalStatus::RolledBack, recovery::error_text(error));
        !marked)
        return std::move(marked).error();
    return error;
}

struct LimitApplied {
    std::string id;
    std::optional<std::string> note;
};

Result<LimitApplied> apply_limit(const Services& s, std::uint64_t total_memory, const MemoryLimitRequest& r) {
    if (!r.acknowledged)
        return fail(AppError::invalid_input("the stability warning must be acknowledged first"));
    const std::uint64_t min = r.kind == MemoryLimitKind::WorkingSet ? kMinWorkingSetMb : kMinCommitMb;
    const std::uint64_t total_mb = total_memory >> 20;
    const std::uint64_t max = total_mb > 0 ? total_mb - 1 : 0;
    if (r.max_mb < min || r.max_mb > max)
        return fail(AppError::invalid_input(fmt::format("limit must be between {} MB and {} MB", min, max)));

    const sys::ProcessAccess& access = *s.processes;
    const auto identity = TRY(processes::check_process_protection(access, r.pid, r.start_time));
    const auto limits = processes::list_memory_limits(*s.journal);
    if (std::ranges::any_of(limits, [&](const auto& l) { return l.pid == r.pid && l.kind == r.kind; }))
        return fail(AppError::conflict("this process already has a limit of that type"));

    const std::uint64_t max_bytes = r.max_mb << 20;
    recovery::RecoveryJournal& journal = *s.journal;
    // Every act names the run of the process that the protection check saw, so a pid that
    // was reused meanwhile is refused instead of limited.
    if (r.kind == MemoryLimitKind::Commit) {
        const auto id = TRY(journal.record_journal_change(
            fmt::format("Committed-memory limit {} MB on {}", r.max_mb, identity.exe_name),
            recovery::CommitLimitChange{.pid = r.pid,
                                        .start_time = identity.start_time,
                                        .exe_name = identity.exe_name,
                                        .max_bytes = max_bytes},
            std::nullopt, false));
        if (auto limited = access.set_commit_limit(r.pid, identity.start_time, max_bytes); !limited)
            return fail(limit_failed(journal, id, std::move(limited).error()));
        return LimitApplied{id, mark_limit_applied(journal, id, std::nullopt)};
    }

    const auto memory = TRY(access.process_memory(r.pid));
    recovery::WorkingSetLimitChange change{
        .pid = r.pid,
        .start_time = identity.start_time,
        .exe_name = identity.exe_name,
        .max_bytes = max_bytes,
        .previous = {.min = memory.ws_min,
                     .max = memory.ws_max,
                     .flags = memory.ws_hard_max_enabled ? sys::kWorkingSetHardMaxEnable : 0u},
    };
    const auto id = TRY(journal.record_journal_change(
        fmt::format("Working-set limit {} MB on {}", r.max_mb, identity.exe_name), change, std::nullopt,
        false));
    auto before = access.limit_working_set(r.pid, identity.start_time, max_bytes);
    if (!before)
        return fail(limit_failed(journal, id, std::move(before).error()));
    change.previous = *before;
    std::optional<AppError> bookkeeping;
    if (auto replaced = journal.replace_entry_change(id, change); !replaced)
        bookkeeping = std::move(replaced).error();
    return LimitApplied{id, mark_limit_applied(journal, id, std::move(bookkeeping))};
}

}  // namespace

}  // namespace veltra::commands

namespace veltra::processes {

constexpr auto record_fields(json::Of<ProcessDetails>) {
    using D = ProcessDetails;
    const std::tuple fields{
        json::optional<commands::IdentityReplyCodec>("identity", &D::identity),
        json::optional("priority", &D::priority),
        json::optional<commands::ProcessMemoryCodec>("memory", &D::memory),
        json::optional("protectedReason", &D::protected_reason),
    };
    return json::record<D>("ProcessDetails", fields);
}

}  // namespace veltra::processes

namespace veltra::commands {

json::Json process_details_json(const processes::ProcessDetails& details) {
    return json::write_record(details);
}

Result<std::string> process_terminate_blocking(const Services& s, std::uint32_t pid, bool confirmed,
                                               std::optional<std::uint64_t> start_time) {
    auto ended = [&]() -> Result<std::string> {
        if (!confirmed)
            return fail(AppError::invalid_input("termination must be confirmed by the user"));
        const auto identity = TRY(processes::check_process_protection(*s.processes, pid, start_time));
        TRY(s.processes->terminate_process(pid, identity.start_time));
        return identity.exe_name;
    }();
    if (ended)
        persistence::record_activity(*s.activity, ActivityCategory::Process, ActivityOutcome::Success,
                                     fmt::format("Ended {}", *ended), "");
    else
        persistence::record_activity(*s.activity, ActivityCategory::Process, ActivityOutcome::Failed,
                                     fmt::format("End process {}", pid), app_error_message(ended.error()));
    return ended;
}

Result<std::string> process_set_priority_blocking(const Services& s, std::uint32_t pid,
                                                  sys::PriorityClass priority,
                                                  std::optional<std::uint64_t> start_time) {
    auto identity = s.processes->process_identity(pid);
    const std::string name = identity ? identity->exe_name : std::to_string(pid);
    auto id = processes::set_process_priority(*s.processes, *s.journal, pid, priority, std::nullopt, false,
                                              start_time);
    const std::string title = fmt::format("Set {} priority to {}", name, sys::priority_class_label(priority));
    if (id)
        persistence::record_activity(*s.activity, ActivityCategory::Process, ActivityOutcome::Success, title,
                                     "", {*id});
    else
        persistence::record_activity(*s.activity, ActivityCategory::Process, ActivityOutcome::Failed, title,
                                     app_error_message(id.error()));
    return id;
}

Result<std::string> memory_limit_apply_blocking(const Services& s, const MemoryLimitRequest& request) {
    return memory_limit_apply_with_total(s, snapshot_memory_total(*s.monitor), request);
}

Result<std::string> memory_limit_apply_with_total(const Services& s,
                                                  std::optional<std::uint64_t> total_memory,
                                                  const MemoryLimitRequest& request) {
    if (!total_memory)
        return fail(AppError::other("memory information is not available yet"));
    auto applied = apply_limit(s, *total_memory, request);
    const std::string title =
        fmt::format("{} limit of {} MB on process {}",
                    request.kind == MemoryLimitKind::WorkingSet ? "Working-set" : "Committed-memory",
                    request.max_mb, request.pid);
    if (!applied) {
        persistence::record_activity(*s.activity, ActivityCategory::Memory, ActivityOutcome::Failed, title,
                                     app_error_message(applied.error()));
        return fail(std::move(applied).error());
    }
    persistence::record_activity(*s.activity, ActivityCategory::Memory, ActivityOutcome::Success, title,
                                 applied->note.value_or(""), {applied->id});
    return std::move(applied->id);
}

Result<> process_open_location_blocking(const Services& s, std::uint32_t pid) {
    const auto details = processes::read_process_details(*s.processes, pid);
    const auto unavailable = [] {
        return fail(AppError::unsupported("The file location is not available for this process."));
    };
    if (!details.identity || !details.identity->exe_path)
        return unavailable();
    const fs::path path(*details.identity->exe_path);
    std::error_code ec;
    if (!path.is_absolute() || !fs::is_regular_file(path, ec))
        return unavailable();
    const auto* launcher = TRY(launcher_of(s));
    if (auto shown = launcher->show_file(path); !shown)
        return fail(AppError::os(fmt::format("could not open File Explorer: {}", shown.error().detail())));
    return {};
}

Result<> open_in_explorer(const Services& s, std::string_view uri) {
    const auto* launcher = TRY(launcher_of(s));
    if (auto opened = launcher->open_settings_page(uri); !opened)
        return fail(AppError::os(fmt::format("could not open Settings: {}", opened.error().detail())));
    return {};
}

Result<> open_display_settings_blocking(const Services& s) {
    return open_in_explorer(s, "ms-settings:display-advanced");
}

Result<> register_process_commands(Dispatcher& dispatcher) {
    TRY(dispatcher.register_handler("processes_list", [](CommandContext& c) -> CommandOutcome {
        return WrittenJson(monitoring::process_list_text(*monitoring::shared_process_list(*c.services()->monitor)));
    }));

    TRY(dispatcher.register_handler("process_details", [](CommandContext& c) -> CommandOutcome {
        const auto pid = TRY(c.arg("pid", arg::uint32));
        const Services& s = *c.services();
        return c.run_blocking([&]() -> Result<Json> {
            return process_details_json(processes::read_process_details(*s.processes, pid));
        });
    }));

    TRY(dispatcher.register_handler("process_open_location", [](CommandContext& c) -> CommandOutcome {
        const auto pid = TRY(c.arg("pid", arg::uint32));
        const Services& s = *c.services();
        return c.run_blocking([&]() -> Result<Json> {
            TRY(process_open_location_blocking(s, pid));
            return Json(nullptr);
        });
    }));

    TRY(dispatcher.register_handler("process_set_priority", [](CommandContext& c) -> CommandOutcome {
        const auto pid = TRY(c.arg("pid", arg::uint32));
        const auto priority = TRY(c.arg("priority", unit_variant<sys::PriorityClass>));
        const auto start_time = TRY(c.optional_arg("startTime", arg::uint64));
        const Services& s = *c.services();
        return c.run_blocking([&]() -> Result<Json> {
            return Json(TRY(process_set_priority_blocking(s, pid, priority, start_time)));
        });
    }));

    TRY(dispatcher.register_handler("process_terminate", [](CommandContext& c) -> CommandOutcome {
        const auto pid = TRY(c.arg("pid", arg::uint32));
        const auto confirmed = TRY(c.arg("confirmed", arg::boolean));
        const auto start_time = TRY(c.optional_arg("startTime", arg::uint64));
        const Services& s = *c.services();
        return c.run_blocking([&]() -> Result<Json> {
            return Json(TRY(process_terminate_blocking(s, pid, confirmed, start_time)));
        });
    }));

    TRY(dispatcher.register_handler("memory_limits", [](CommandContext& c) -> CommandOutcome {
        return memory_limits_json(*c.services()->journal);
    }));

    TRY(dispatcher.register_handler("memory_limit_apply", [](CommandContext& c) -> CommandOutcome {
        MemoryLimitRequest request;
        request.pid = TRY(c.arg("pid", arg::uint32));
        request.kind = TRY(c.arg("kind", unit_variant<MemoryLimitKind>));
        request.max_mb = TRY(c.arg("maxMb", arg::uint64));
        request.acknowledged = TRY(c.arg("acknowledged", arg::boolean));
        request.start_time = TRY(c.optional_arg("startTime", arg::uint64));
        const Services& s = *c.services();
        return c.run_blocking(
            [&]() -> Result<Json> { return Json(TRY(memory_limit_apply_blocking(s, request))); });
    }));
    return {};
}

}  // namespace veltra::commands
