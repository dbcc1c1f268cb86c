/*
 * Turns journal entries into JSON and back from one table of keys per record type, which the
 * writers and the readers at the end both use. The tables nest as the data does: an entry holds a
 * change, and a change may hold a source or a backup whose type is picked by a tag. Output takes
 * two routes, a Json document or text written straight into a string, and both must give the same
 * keys. The tables have deduced return types, so each must be defined above the code that uses it.
 */
#include "recovery/journal_records.h"

#include "base/record_fields.h"

namespace veltra::recovery {

std::string_view journal_status_display_name(JournalStatus status) {
    // Indexed by the enum's number, with no range check: RolledBack is 3 and gives the fourth
    // name. A new status needs its name here at the same position, and also in EnumNames, which
    // holds the differently cased names for JSON.
    static constexpr std::array<std::string_view, 6> names{"Pending",    "Applied", "Reverted",
                                                           "RolledBack", "Failed",  "Expired"};
    return names[static_cast<std::size_t>(status)];
}

// Values whose writers and reader are kept beside their own types.
template <class T, auto Read>
struct ValueCodec {
    // Read is a template argument because the readers have a different name for each type, while
    // the overloads of to_json are told apart by the type of the value.
    static json::Json write(const T& value) { return json::to_json(value); }
    static Result<T> read(const json::Json& value) { return Read(value); }
};
using SettingTargetCodec = ValueCodec<sys::SettingTarget, json::read_setting_target>;
using SettingValueCodec = ValueCodec<sys::SettingValue, json::read_setting_value>;
using RegValueCodec = ValueCodec<sys::RegValue, json::read_reg_value>;

}  // namespace veltra::recovery

namespace veltra::json {

// Gives the three value codecs their direct text route. A specialization has to stand in the
// namespace of its template and before its first use, hence the switch of namespace ahead of the
// tables.
template <class T, auto Read>
struct TextCodec<recovery::ValueCodec<T, Read>> {
    static void write(TextWriter& out, const T& value) { write_text(out, value); }
};

}  // namespace veltra::json

namespace veltra::recovery {

constexpr auto record_fields(json::Of<TweakSource>) {
    return json::record<TweakSource>("TweakSource", std::tuple{json::required("id", &TweakSource::id)});
}

// With no fields of its own, this source is told from the others by its tag alone.
constexpr auto record_fields(json::Of<PowerPlanSource>) {
    return json::record<PowerPlanSource>("PowerPlanSource", std::tuple<>{});
}

constexpr auto record_fields(json::Of<GpuPreferenceSource>) {
    return json::record<GpuPreferenceSource>(
        "GpuPreferenceSource", std::tuple{json::required("exe_path", &GpuPreferenceSource::exe_path)});
}

constexpr auto record_fields(json::Of<BackupItem>) {
    using B = BackupItem;
    // These types get their codec by name, which leads to the writers and readers kept beside
    // them.
    const std::tuple fields{
        json::required<SettingTargetCodec>("target", &B::target),
        json::required<SettingValueCodec>("previous", &B::previous),
        json::required<SettingValueCodec>("applied", &B::applied),
    };
    return json::record<B>("BackupItem", fields);
}

constexpr auto record_fields(json::Of<RegistryStartupBackup>) {
    using B = RegistryStartupBackup;
    const std::tuple fields{
        json::required("hive", &B::hive),
        json::required("path", &B::path),
        json::required("name", &B::name),
        json::required<RegValueCodec>("value", &B::value),
    };
    return json::record<B>("RegistryStartupBackup", fields);
}

constexpr auto record_fields(json::Of<FileStartupBackup>) {
    using B = FileStartupBackup;
    const std::tuple fields{
        json::required("originalPath", &B::original_path),
        json::required("storedPath", &B::stored_path),
    };
    return json::record<B>("FileStartupBackup", fields);
}

// The removed value itself is not part of this record, so the entry alone is not enough to write
// it back.
constexpr auto record_fields(json::Of<MachineStartupBackup>) {
    using B = MachineStartupBackup;
    const std::tuple fields{
        json::required("view", &B::view),
        json::required("name", &B::name),
    };
    return json::record<B>("MachineStartupBackup", fields);
}

// The order of "items" carries meaning: undo_settings walks the list from the back, so the setting
// written last is restored first.
constexpr auto record_fields(json::Of<SettingsChange>) {
    using C = SettingsChange;
    const std::tuple fields{
        json::required("source", &C::source),
        json::required("items", &C::items),
    };
    return json::record<C>("SettingsChange", fields);
}

// The backup sits under its own key, so its "type" tag stays apart from the "kind" tag of the
// change: {"kind": "startupDisabled", "backup": {"type": "file", ...}}.
constexpr auto record_fields(json::Of<StartupDisabledChange>) {
    using C = StartupDisabledChange;
    return json::record<C>("StartupDisabledChange", std::tuple{json::required("backup", &C::backup)});
}

// Every process-bound change starts with the same three keys.
template <class C, class... Rest>
constexpr auto process_change_fields(std::string_view name, Rest... rest) {
    // The tuple's order is the key order, so a change's own fields follow the shared ones: a
    // commit limit gives pid, startTime, exeName, maxBytes.
    const std::tuple fields{
        json::required("pid", &C::pid),
        json::required("startTime", &C::start_time),
        json::required("exeName", &C::exe_name),
        rest...,
    };
    return json::record<C>(name, fields);
}

constexpr auto record_fields(json::Of<ProcessPriorityChange>) {
    using C = ProcessPriorityChange;
    return process_change_fields<C>("ProcessPriorityChange", json::required("original", &C::original),
                                    json::required("applied", &C::applied));
}

// Shares "maxBytes" with CommitLimitChange, but also records the state before the limit was set.
constexpr auto record_fields(json::Of<WorkingSetLimitChange>) {
    using C = WorkingSetLimitChange;
    return process_change_fields<C>("WorkingSetLimitChange", json::required("maxBytes", &C::max_bytes),
                                    json::required("previous", &C::previous));
}

constexpr auto record_fields(json::Of<CommitLimitChange>) {
    using C = CommitLimitChange;
    return process_change_fields<C>("CommitLimitChange", json::required("maxBytes", &C::max_bytes));
}

constexpr auto record_fields(json::Of<ChangeSource>) {
    return json::tagged<ChangeSourceType, ChangeSource>("ChangeSource", "type");
}

constexpr auto record_fields(json::Of<StartupBackup>) {
    return json::tagged<StartupBackupType, StartupBackup>("StartupBackup", "type");
}

// Change, ChangeKind and EnumNames<ChangeKind> must list the kinds in the same order, since
// change_kind casts the variant's index: WorkingSetLimitChange is alternative 3, so its tag is
// "workingSetLimit". Moving an alternative in only one of them would label changes wrongly. The
// same holds for the two tagged types above.
constexpr auto record_fields(json::Of<Change>) {
    return json::tagged<ChangeKind, Change>("Change", "kind");
}

constexpr auto record_fields(json::Of<JournalEntry>) {
    using E = JournalEntry;
    const std::tuple fields{
        json::required("id", &E::id),
        json::required("createdAt", &E::created_at),
        json::required("updatedAt", &E::updated_at),
        json::optional("groupId", &E::group_id),
        json::required("temporary", &E::temporary),
        json::required("description", &E::description),
        json::required("change", &E::change),
        json::required("status", &E::status),
        json::optional("message", &E::message),
    };
    return json::record<E>("JournalEntry", fields);
}

}  // namespace veltra::recovery

namespace veltra::json {

using namespace recovery;

Json to_json(const ChangeSource& source) {
    return write_tagged(source);
}

Json to_json(const BackupItem& item) {
    return write_record(item);
}

Json to_json(const StartupBackup& backup) {
    return write_tagged(backup);
}

Json to_json(const Change& change) {
    return write_tagged(change);
}

Json to_json(const JournalEntry& entry) {
    return write_record(entry);
}

// Takes pointers so that a caller can list chosen entries without copying them. Each is
// dereferenced unchecked, so none may be null.
std::string journal_list_text(const std::vector<const JournalEntry*>& entries) {
    return compact_list_text<CodecFor<JournalEntry>>(
        entries, [](const JournalEntry* entry) -> const JournalEntry& { return *entry; });
}

std::string journal_entry_store_text(const JournalEntry& entry) {
    std::string text;
    // Depth 1 indents the entry as an element of the file's outer array, so that stored texts can
    // be joined into the file without being written again.
    TextWriter writer(text, Layout::Pretty, 1);
    write_record(writer, entry);
    return text;
}

Result<ChangeSource> read_change_source(const Json& value) {
    return read_tagged<ChangeSource>(value);
}

Result<BackupItem> read_backup_item(const Json& value) {
    return read_record<BackupItem>(value);
}

Result<StartupBackup> read_startup_backup(const Json& value) {
    return read_tagged<StartupBackup>(value);
}

Result<Change> read_change(const Json& value) {
    return read_tagged<Change>(value);
}

Result<JournalEntry> read_journal_entry(const Json& value) {
    return read_record<JournalEntry>(value);
}

Json journal_entries_to_json(const std::vector<JournalEntry>& entries) {
    // Starting from an array makes an empty journal an empty list rather than null.
    Json out = Json::array();
    for (const auto& entry : entries)
        out.push_back(to_json(entry));
    return out;
}

// All or nothing: a caller that wants to keep the good entries of a damaged list has to call
// read_journal_entry on each element instead.
Result<std::vector<JournalEntry>> read_journal_entries(const Json& value) {
    return read_array(value, read_journal_entry);
}

}  // namespace veltra::json
