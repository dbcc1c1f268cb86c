#include "recovery/journal_records.h"

namespace veltra::recovery {

std::string_view journal_status_display_name(JournalStatus status) {
    static constexpr std::array<std::string_view, 6> names{"Pending",    "Applied", "Reverted",
                                                           "RolledBack", "Failed",  "Expired"};
    return names[static_cast<std::size_t>(status)];
}

}  // namespace veltra::recovery

namespace veltra::json {

using namespace recovery;

namespace {

template <class E>
Json tagged(std::string_view key, E tag) {
    Json out = Json::object();
    out[std::string(key)] = enum_json(tag);
    return out;
}

// The three keys every process-bound change starts with.
template <class T>
void write_process(Json& out, const T& change) {
    out["pid"] = change.pid;
    out["startTime"] = change.start_time;
    out["exeName"] = change.exe_name;
}

template <class T>
Result<> read_process(const ObjectReader& r, T& change) {
    change.pid = TRY(r.required("pid", read_u32));
    change.start_time = TRY(r.required("startTime", read_u64));
    change.exe_name = TRY(r.required("exeName", read_string));
    return {};
}

}  // namespace

Json to_json(const ChangeSource& source) {
    Json out = tagged("type", change_source_type(source));
    if (const auto* tweak = std::get_if<TweakSource>(&source))
        out["id"] = tweak->id;
    if (const auto* gpu = std::get_if<GpuPreferenceSource>(&source))
        out["exe_path"] = gpu->exe_path;
    return out;
}

Json to_json(const BackupItem& item) {
    Json out = Json::object();
    out["target"] = to_json(item.target);
    out["previous"] = to_json(item.previous);
    out["applied"] = to_json(item.applied);
    return out;
}

Json to_json(const StartupBackup& backup) {
    Json out = tagged("type", startup_backup_type(backup));
    std::visit(
        [&](const auto& b) {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, RegistryStartupBackup>) {
                out["hive"] = enum_json(b.hive);
                out["path"] = b.path;
                out["name"] = b.name;
                out["value"] = to_json(b.value);
            } else if constexpr (std::is_same_v<T, FileStartupBackup>) {
                out["originalPath"] = b.original_path;
                out["storedPath"] = b.stored_path;
            } else {
                out["view"] = enum_json(b.view);
                out["name"] = b.name;
            }
        },
        backup);
    return out;
}

Json to_json(const Change& change) {
    Json out = tagged("kind", change_kind(change));
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, SettingsChange>) {
                out["source"] = to_json(c.source);
                Json items = Json::array();
                for (const auto& item : c.items)
                    items.push_back(to_json(item));
                out["items"] = std::move(items);
            } else if constexpr (std::is_same_v<T, StartupDisabledChange>) {
                out["backup"] = to_json(c.backup);
            } else if constexpr (std::is_same_v<T, ProcessPriorityChange>) {
                write_process(out, c);
                out["original"] = enum_json(c.original);
                out["applied"] = enum_json(c.applied);
            } else if constexpr (std::is_same_v<T, WorkingSetLimitChange>) {
                write_process(out, c);
                out["maxBytes"] = c.max_bytes;
                out["previous"] = to_json(c.previous);
            } else {
                write_process(out, c);
                out["maxBytes"] = c.max_bytes;
            }
        },
        change);
    return out;
}

Json to_json(const JournalEntry& entry) {
    Json out = Json::object();
    out["id"] = entry.id;
    out["createdAt"] = time_json(entry.created_at);
    out["updatedAt"] = time_json(entry.updated_at);
    out["groupId"] = optional_json(entry.group_id);
    out["temporary"] = entry.temporary;
    out["description"] = entry.description;
    out["change"] = to_json(entry.change);
    out["status"] = enum_json(entry.status);
    out["message"] = optional_json(entry.message);
    return out;
}

Result<ChangeSource> read_change_source(const Json& value) {
    auto r = TRY(ObjectReader::open(value, "ChangeSource"));
    switch (TRY(r.required("type", read_enum<ChangeSourceType>))) {
        case ChangeSourceType::Tweak:
            return TweakSource{TRY(r.required("id", read_string))};
        case ChangeSourceType::PowerPlan:
            return PowerPlanSource{};
        case ChangeSourceType::GpuPreference:
            return GpuPreferenceSource{TRY(r.required("exe_path", read_string))};
    }
    return fail(AppError::data_format("unknown change source type"));
}

Result<BackupItem> read_backup_item(const Json& value) {
    auto r = TRY(ObjectReader::open(value, "BackupItem"));
    auto target = TRY(r.required("target", read_setting_target));
    auto previous = TRY(r.required("previous", read_setting_value));
    auto applied = TRY(r.required("applied", read_setting_value));
    return BackupItem{std::move(target), std::move(previous), std::move(applied)};
}

Result<StartupBackup> read_startup_backup(const Json& value) {
    auto r = TRY(ObjectReader::open(value, "StartupBackup"));
    switch (TRY(r.required("type", read_enum<StartupBackupType>))) {
        case StartupBackupType::Registry: {
            RegistryStartupBackup b;
            b.hive = TRY(r.required("hive", read_enum<sys::RegHive>));
            b.path = TRY(r.required("path", read_string));
            b.name = TRY(r.required("name", read_string));
            b.value = TRY(r.required("value", read_reg_value));
            return b;
        }
        case StartupBackupType::File: {
            FileStartupBackup b;
            b.original_path = TRY(r.required("originalPath", read_string));
            b.stored_path = TRY(r.required("storedPath", read_string));
            return b;
        }
        case StartupBackupType::Machine: {
            MachineStartupBackup b;
            b.view = TRY(r.required("view", read_enum<sys::RegView>));
            b.name = TRY(r.required("name", read_string));
            return b;
        }
    }
    return fail(AppError::data_format("unknown startup backup type"));
}

Result<Change> read_change(const Json& value) {
    auto r = TRY(ObjectReader::open(value, "Change"));
    switch (TRY(r.required("kind", read_enum<ChangeKind>))) {
        case ChangeKind::Settings: {
            SettingsChange c;
            c.source = TRY(r.required("source", read_change_source));
            c.items = TRY(r.required("items", [](const Json& v) { return read_array(v, read_backup_item); }));
            return c;
        }
        case ChangeKind::StartupDisabled:
            return StartupDisabledChange{TRY(r.required("backup", read_startup_backup))};
        case ChangeKind::ProcessPriority: {
            ProcessPriorityChange c;
            TRY(read_process(r, c));
            c.original = TRY(r.required("original", read_enum<sys::PriorityClass>));
            c.applied = TRY(r.required("applied", read_enum<sys::PriorityClass>));
            return c;
        }
        case ChangeKind::WorkingSetLimit: {
            WorkingSetLimitChange c;
            TRY(read_process(r, c));
            c.max_bytes = TRY(r.required("maxBytes", read_u64));
            c.previous = TRY(r.required("previous", read_working_set_state));
            return c;
        }
        case ChangeKind::CommitLimit: {
            CommitLimitChange c;
            TRY(read_process(r, c));
            c.max_bytes = TRY(r.required("maxBytes", read_u64));
            return c;
        }
    }
    return fail(AppError::data_format("unknown change kind"));
}

Result<JournalEntry> read_journal_entry(const Json& value) {
    auto r = TRY(ObjectReader::open(value, "JournalEntry"));
    JournalEntry e;
    e.id = TRY(r.required("id", read_string));
    e.created_at = TRY(r.required("createdAt", read_time));
    e.updated_at = TRY(r.required("updatedAt", read_time));
    e.group_id = TRY(r.optional("groupId", read_string));
    e.temporary = TRY(r.required("temporary", read_bool));
    e.description = TRY(r.required("description", read_string));
    e.change = TRY(r.required("change", read_change));
    e.status = TRY(r.required("status", read_enum<JournalStatus>));
    e.message = TRY(r.optional("message", read_string));
    return e;
}

Json journal_entries_to_json(const std::vector<JournalEntry>& entries) {
    Json out = Json::array();
    for (const auto& entry : entries)
        out.push_back(to_json(entry));
    return out;
}

Result<std::vector<JournalEntry>> read_journal_entries(const Json& value) {
    return read_array(value, read_journal_entry);
}

}  // namespace veltra::json
