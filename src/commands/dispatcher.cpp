/*
 * Maps a command name to its row in a constant table, and the row to the handler registered for
 * it. dispatch_command finds the row, moves the reply channel into a Responder and either runs the
 * call at once or posts it to a pool; run then checks the services, calls the handler and answers.
 * The row's position in the table also indexes m_entries, so rows and handlers stay matched. The
 * Responder travels with the call and answers by itself when it is dropped, which covers tasks
 * that never run.
 */
#include "commands/dispatcher.h"

#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "base/log.h"

namespace veltra::commands {

namespace {

// The initializer may not fall short of kCommandCount: a row left out would get an empty name,
// whose length 0 make_buckets rejects at compile time. The last column decides whether run demands
// the services object; rows with false work before it is published.
constexpr std::array<CommandSpec, kCommandCount> kTable{{
    {"app_info", CommandGroup::System, CommandKind::Sync, true},
    {"get_snapshot", CommandGroup::System, CommandKind::Sync, true},
    {"get_history", CommandGroup::System, CommandKind::Sync, true},
    {"get_hardware", CommandGroup::System, CommandKind::Async, true},
    {"get_settings", CommandGroup::System, CommandKind::Sync, true},
    {"update_settings", CommandGroup::System, CommandKind::Sync, true},
    {"preview_window_look", CommandGroup::System, CommandKind::Sync, true},
    {"activity_list", CommandGroup::System, CommandKind::Sync, true},
    {"activity_clear", CommandGroup::System, CommandKind::Sync, true},
    {"journal_list", CommandGroup::System, CommandKind::Sync, true},
    {"journal_revert", CommandGroup::System, CommandKind::Async, true},
    {"recovery_restore_all", CommandGroup::System, CommandKind::Async, true},
    {"recovery_report", CommandGroup::System, CommandKind::Sync, true},
    {"restore_point_create", CommandGroup::System, CommandKind::Async, true},
    {"updater_state", CommandGroup::System, CommandKind::Sync, true},
    {"updater_record_check", CommandGroup::System, CommandKind::Sync, true},
    {"updater_mark_installing", CommandGroup::System, CommandKind::Sync, true},
    {"updater_install_failed", CommandGroup::System, CommandKind::Sync, true},
    {"open_data_folder", CommandGroup::System, CommandKind::Sync, false},
    {"optimizer_analyze", CommandGroup::Optimizer, CommandKind::Async, true},
    {"optimizer_apply", CommandGroup::Optimizer, CommandKind::Async, true},
    {"optimizer_link_runs", CommandGroup::Optimizer, CommandKind::Sync, true},
    {"optimizer_history", CommandGroup::Optimizer, CommandKind::Sync, true},
    {"cleanup_scan", CommandGroup::Optimizer, CommandKind::Async, true},
    {"cleanup_run", CommandGroup::Optimizer, CommandKind::Async, true},
    {"cancel_operation", CommandGroup::Optimizer, CommandKind::Sync, true},
    {"recycle_bin_info", CommandGroup::Optimizer, CommandKind::Async, true},
    {"recycle_bin_empty", CommandGroup::Optimizer, CommandKind::Async, true},
    {"storage_analyze", CommandGroup::Optimizer, CommandKind::Async, true},
    {"startup_list", CommandGroup::Optimizer, CommandKind::Async, true},
    {"startup_disable", CommandGroup::Optimizer, CommandKind::Async, true},
    {"power_plans", CommandGroup::Optimizer, CommandKind::Sync, true},
    {"power_plan_set", CommandGroup::Optimizer, CommandKind::Async, true},
    {"tweaks_list", CommandGroup::Tweaks, CommandKind::Async, true},
    {"tweak_apply", CommandGroup::Tweaks, CommandKind::Async, true},
    {"tweak_revert", CommandGroup::Tweaks, CommandKind::Async, true},
    {"tweak_verify", CommandGroup::Tweaks, CommandKind::Async, true},
    {"tweak_presets", CommandGroup::Tweaks, CommandKind::Sync, false},
    {"tweak_open_settings", CommandGroup::Tweaks, CommandKind::Async, true},
    {"priority_rules", CommandGroup::Tweaks, CommandKind::Sync, true},
    {"priority_rule_save", CommandGroup::Tweaks, CommandKind::Sync, true},
    {"priority_rule_delete", CommandGroup::Tweaks, CommandKind::Async, true},
    {"analysis_run", CommandGroup::Tweaks, CommandKind::Async, true},
    {"analysis_list", CommandGroup::Tweaks, CommandKind::Sync, true},
    {"analysis_compare", CommandGroup::Tweaks, CommandKind::Sync, true},
    {"analysis_set_baseline", CommandGroup::Tweaks, CommandKind::Sync, true},
    {"analysis_delete", CommandGroup::Tweaks, CommandKind::Sync, true},
    {"pc_inventory", CommandGroup::Device, CommandKind::Async, true},
    {"open_display_settings", CommandGroup::Device, CommandKind::Async, true},
    {"keep_awake_status", CommandGroup::Device, CommandKind::Sync, true},
    {"keep_awake_start", CommandGroup::Device, CommandKind::Sync, true},
    {"keep_awake_stop", CommandGroup::Device, CommandKind::Sync, true},
    {"mini_monitor_open", CommandGroup::Device, CommandKind::Sync, false},
    {"mini_monitor_set", CommandGroup::Device, CommandKind::AsyncNoBlockingPool, false},
    {"show_veltra", CommandGroup::Device, CommandKind::Sync, false},
    {"tweaks_backup_save", CommandGroup::Device, CommandKind::Async, true},
    {"tweaks_backup_load", CommandGroup::Device, CommandKind::Async, true},
    {"processes_list", CommandGroup::Processes, CommandKind::Sync, true},
    {"process_details", CommandGroup::Processes, CommandKind::Async, true},
    {"process_open_location", CommandGroup::Processes, CommandKind::Async, true},
    {"process_set_priority", CommandGroup::Processes, CommandKind::Async, true},
    {"process_terminate", CommandGroup::Processes, CommandKind::Async, true},
    {"memory_limits", CommandGroup::Processes, CommandKind::Sync, true},
    {"memory_limit_apply", CommandGroup::Processes, CommandKind::Async, true},
    {"gaming_profiles", CommandGroup::Gaming, CommandKind::Sync, true},
    {"gaming_profile_save", CommandGroup::Gaming, CommandKind::Sync, true},
    {"gaming_profile_delete", CommandGroup::Gaming, CommandKind::Sync, true},
    {"gaming_session_start", CommandGroup::Gaming, CommandKind::Async, true},
    {"gaming_session_stop", CommandGroup::Gaming, CommandKind::Async, true},
    {"gaming_session_active", CommandGroup::Gaming, CommandKind::Sync, true},
    {"gaming_sessions", CommandGroup::Gaming, CommandKind::Sync, true},
    {"dns_providers", CommandGroup::Network, CommandKind::Sync, false},
    {"network_adapters", CommandGroup::Network, CommandKind::Async, true},
    {"dns_benchmark", CommandGroup::Network, CommandKind::Async, true},
    {"dns_set", CommandGroup::Network, CommandKind::Async, true},
    {"dns_restore", CommandGroup::Network, CommandKind::Async, true},
    {"dns_flush_cache", CommandGroup::Network, CommandKind::Async, true},
    {"connection_check", CommandGroup::Network, CommandKind::Async, true},
    {"ports_status", CommandGroup::Network, CommandKind::Async, true},
    {"ports_list", CommandGroup::Network, CommandKind::Sync, true},
    {"port_open", CommandGroup::Network, CommandKind::Async, true},
    {"port_close", CommandGroup::Network, CommandKind::Async, true},
    {"port_listeners", CommandGroup::Network, CommandKind::Async, true},
}};

// The most names of one length: the most comparisons a match costs.
consteval std::size_t largest_length_bucket() {
    std::array<std::size_t, kMaxCommandLength + 1> sizes{};
    std::size_t largest = 0;
    for (const auto& spec : kTable) {
        // Names that are too long are skipped here to keep the index within sizes; make_buckets
        // turns them into a compile error.
        if (spec.name.size() <= kMaxCommandLength)
            largest = std::max(largest, ++sizes[spec.name.size()]);
    }
    return largest;
}

// Indices into kTable of the names of each length, in table order.
inline constexpr std::size_t kBucketCapacity = largest_length_bucket();
struct LengthBuckets {
    // Row numbers fit in a byte because the table has 83 rows. Only the first sizes[n] cells of
    // rows[n] mean anything; the rest stay 0, which is also a valid row number.
    std::array<std::array<std::uint8_t, kBucketCapacity>, kMaxCommandLength + 1> rows{};
    std::array<std::uint8_t, kMaxCommandLength + 1> sizes{};
};

// Fails to compile when a name is out of range or given twice.
consteval LengthBuckets make_buckets() {
    LengthBuckets b;
    for (std::size_t i = 0; i < kTable.size(); ++i) {
        const std::size_t length = kTable[i].name.size();
        // Reaching a throw during constant evaluation is not allowed, and that is what stops the
        // build.
        if (length < kMinCommandLength || length > kMaxCommandLength)
            throw "command name length out of range";
        // Comparing with the earlier rows alone is enough, since each pair is then met once.
        for (std::size_t j = 0; j < i; ++j) {
            if (kTable[j].name == kTable[i].name)
                throw "command name given twice";
        }
        // The first row, app_info, has 8 characters, so rows[8][0] becomes 0 and sizes[8] becomes
        // 1.
        b.rows[length][b.sizes[length]++] = static_cast<std::uint8_t>(i);
    }
    return b;
}

constexpr LengthBuckets kBuckets = make_buckets();

std::shared_ptr<spdlog::logger> logger() {
    // Fetched on first use and kept; initialization of a local static is thread-safe.
    static const auto l = log::get("veltra_lib::commands");
    return l;
}

}  // namespace

std::span<const CommandSpec, kCommandCount> command_table() {
    return kTable;
}

const CommandSpec* find_command(std::string_view name) {
    const std::size_t length = name.size();
    // Needed before indexing, because the name comes from the call and may have any length,
    // including 0.
    if (length < kMinCommandLength || length > kMaxCommandLength)
        return nullptr;
    const auto& rows = kBuckets.rows[length];
    for (std::size_t i = 0; i < kBuckets.sizes[length]; ++i) {
        const CommandSpec& spec = kTable[rows[i]];
        // Both names have the same length here, as the bucket was chosen by it, so comparing
        // length bytes is an exact match. A name of 7 characters is compared with dns_set alone.
        if (std::memcmp(spec.name.data(), name.data(), length) == 0)
            return &spec;
    }
    return nullptr;
}

void ServicesSlot::publish(std::shared_ptr<Services> services) {
    // Commands read the slot from pool threads while setup may be publishing, so both sides take
    // the lock.
    std::lock_guard lock(m_mutex);
    m_services = std::move(services);
}

std::shared_ptr<Services> ServicesSlot::get() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock; the caller's copy keeps the services alive after the
    // lock is released.
    return m_services;
}

Refusable<std::shared_ptr<Services>> services_or_refusal(const ServicesSlot& slot, std::string_view command) {
    auto services = slot.get();
    // An empty slot means setup has not published yet, and the call gets a plain string, not an
    // AppError.
    if (!services)
        return std::unexpected(
            Refusal{fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` "
                                "before using this command",
                                "svc", command)});
    return services;
}

shell::CommandReply to_reply(CommandOutcome outcome) {
    // Text already written goes into the reply's third member with a null document beside it, and
    // is not parsed again. The pointer is null for an error too, so the next test still has to
    // look at the outcome.
    if (auto* written = outcome ? std::get_if<WrittenJson>(&*outcome) : nullptr)
        return {true, nullptr, std::move(written->text)};
    if (outcome)
        return {true, std::move(std::get<json::Json>(*outcome))};
    // The two kinds of failure differ in shape: an AppError becomes its JSON form, a Refusal a
    // bare JSON string.
    if (const auto* error = std::get_if<AppError>(&outcome.error()))
        return {false, app_error_to_json(*error)};
    return {false, json::Json(std::move(std::get<Refusal>(outcome.error()).text))};
}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        // Overwriting a pending responder would lose its call, so that call is answered before the
        // new channel is taken over.
        if (m_reply)
            answer(fail(background_task_failed("the command ended without answering")));
        m_reply = std::exchange(other.m_reply, nullptr);
    }
    return *this;
}

Responder::~Responder() {
    // A responder that has answered or been moved from holds no reply function and stays silent
    // here.
    if (m_reply)
        answer(fail(background_task_failed("the command ended without answering")));
}

void Responder::answer(CommandOutcome outcome) {
    if (!m_reply)
        return;
    // The channel is emptied before the reply function runs, so neither a nested answer nor the
    // destructor can send a second one, even if the function throws.
    auto reply = std::exchange(m_reply, nullptr);
    try {
        // Exceptions must stop here because the destructor calls answer too, and one escaping from
        // a destructor would end the process.
        reply(to_reply(std::move(outcome)));
    } catch (...) {
        logger()->error("could not deliver a command answer: {}",
                        describe_exception(std::current_exception()));
    }
}

Dispatcher::Dispatcher(shell::EventHub& events, std::size_t async_threads, std::size_t blocking_threads)
    : m_events(events), m_pools(async_threads, blocking_threads) {}

Dispatcher::~Dispatcher() {
    // Posted tasks use the entries, the services slot and the event hub through this object, so
    // they are finished before any member is destroyed.
    m_pools.join();
}

Result<Dispatcher::Entry*> Dispatcher::entry_for_registration(std::string_view name) {
    const CommandSpec* spec = find_command(name);
    if (!spec)
        return fail(AppError::not_found(fmt::format("command {}", name)));
    // find_command returns a pointer into kTable, so subtracting the table's start gives the row
    // number, 0 for app_info.
    Entry& entry = m_entries[static_cast<std::size_t>(spec - kTable.data())];
    // Either kind of handler occupies the entry, so a name cannot have both a direct and a
    // deferred one.
    if (entry.handler || entry.deferred)
        return fail(AppError::conflict(fmt::format("command {} already has a handler", name)));
    return &entry;
}

Result<> Dispatcher::register_handler(std::string_view name, Handler handler) {
    Entry* entry = TRY(entry_for_registration(name));
    entry->handler = std::move(handler);
    return {};
}

Result<> Dispatcher::register_deferred_handler(std::string_view name, DeferredHandler handler) {
    Entry* entry = TRY(entry_for_registration(name));
    entry->deferred = std::move(handler);
    return {};
}

Result<> Dispatcher::register_blocking_handler(std::string_view name, Handler handler) {
    // An unknown name gives a null spec, passes this test and is reported as NotFound by
    // entry_for_registration.
    const CommandSpec* spec = find_command(name);
    if (spec && spec->kind == CommandKind::Sync)
        return fail(AppError::invalid_input(fmt::format("command {} runs on the calling thread", name)));
    Entry* entry = TRY(entry_for_registration(name));
    entry->handler = std::move(handler);
    // dispatch_command reads this flag to choose the pool, which is why a synchronous command is
    // turned away above: it never gets that far.
    entry->on_blocking_pool = true;
    return {};
}

bool Dispatcher::dispatch_command(shell::Invocation& invocation) {
    const CommandSpec* spec = find_command(invocation.command);
    // Nothing has been moved out of the invocation yet, so the caller still holds the reply
    // function and can answer an unknown name itself.
    if (!spec)
        return false;
    // Taken out before the invocation moves into the task; from here on each path ends in an
    // answer.
    Responder responder(std::move(invocation.reply));
    if (spec->kind == CommandKind::Sync) {
        // The invocation is only borrowed here, since run finishes with it before this call
        // returns.
        run(*spec, invocation, std::move(responder));
        return true;
    }
    // A task the pool drops without running still answers, through the responder it holds.
    auto task = [this, spec, invocation = std::move(invocation), responder = std::move(responder)]() mutable {
        // The task owns the invocation, so the references run hands to the handler last until the
        // task ends. The row lives in the constant table and needs no copy.
        run(*spec, invocation, std::move(responder));
    };
    // Both asynchronous kinds come here, and without the flag both go to the async pool.
    if (m_entries[static_cast<std::size_t>(spec - kTable.data())].on_blocking_pool)
        m_pools.post_blocking(std::move(task));
    else
        m_pools.post_async(std::move(task));
    return true;
}

void Dispatcher::run(const CommandSpec& spec, const shell::Invocation& invocation, Responder responder) {
    try {
        std::shared_ptr<Services> services;
        // This check comes before the one for a handler, so a command that needs services and has
        // none is refused for the state even if nobody registered it.
        if (spec.takes_services) {
            auto slot = services_or_refusal(m_services, spec.name);
            if (!slot)
                return responder.answer(fail(std::move(slot).error()));
            services = std::move(*slot);
        }
        const Entry& entry = m_entries[static_cast<std::size_t>(&spec - kTable.data())];
        // A listed command without a handler is a known name, so it gets an error reply rather
        // than false from dispatch_command.
        if (!entry.handler && !entry.deferred)
            return responder.answer(fail(AppError::unsupported("not available yet")));

        CommandContext context(spec, invocation, std::move(services), m_events, m_pools);
        // Ownership of the reply passes to the handler, which may return before answering; the
        // local responder is then empty and its destructor does nothing.
        if (entry.deferred)
            return entry.deferred(context, std::move(responder));
        // The handler's value, error or refusal goes out on the thread that ran it.
        responder.answer(entry.handler(context));
    } catch (...) {
        // A handler must not throw; if one does, the call is still answered and the
        // dispatcher goes on.
        const std::string what = describe_exception(std::current_exception());
        logger()->error("command {} failed: {}", spec.name, what);
        // If a deferred handler throws, the responder has already been moved into its parameter,
        // so this answer is ignored; the moved one answers when it is destroyed, unless the
        // handler answered or passed it on. For a direct handler this is the reply the caller
        // sees.
        responder.answer(fail(AppError::other(fmt::format("command {} failed: {}", spec.name, what))));
    }
}

}  // namespace veltra::commands
