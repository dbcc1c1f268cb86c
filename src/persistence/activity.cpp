#include "persistence/activity.h"

#include <algorithm>
#include <limits>

#include "base/ids.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/record_fields.h"
#include "persistence/store.h"

namespace veltra::persistence {

namespace fs = std::filesystem;
using json::Json;

namespace {

auto logger() {
    return log::get("veltra_lib::persistence::activity");
}

// now - days, or the earliest representable instant when that lies before it (the day count
// is not bounded here, and nanosecond arithmetic would overflow).
UtcTime cutoff_before(UtcTime now, std::uint32_t days) {
    constexpr __int128 kNsPerDay = __int128{86'400} * 1'000'000'000;
    const __int128 cutoff = __int128{now.time_since_epoch().count()} - __int128{days} * kNsPerDay;
    if (cutoff < std::numeric_limits<UtcTime::rep>::min())
        return UtcTime::min();
    return UtcTime(UtcTime::duration(static_cast<UtcTime::rep>(cutoff)));
}

}  // namespace

constexpr auto record_fields(json::Of<ActivityEntry>) {
    using E = ActivityEntry;
    const std::tuple fields{
        json::required("id", &E::id),
        json::required("timestamp", &E::timestamp),
        json::required("category", &E::category),
        json::required("title", &E::title),
        json::required("detail", &E::detail),
        json::required("outcome", &E::outcome),
        json::with_default("journalIds", &E::journal_ids),
    };
    return json::record<E>("ActivityEntry", fields);
}

json::Json activity_entry_to_json(const ActivityEntry& e) {
    return json::write_record(e);
}

Result<ActivityEntry> activity_entry_from_json(const json::Json& value) {
    return json::read_record<ActivityEntry>(value);
}

json::Json activity_to_json(const std::vector<ActivityEntry>& entries) {
    Json out = Json::array();
    for (const auto& e : entries)
        out.push_back(activity_entry_to_json(e));
    return out;
}

std::string activity_list_text(const std::vector<ActivityEntry>& entries) {
    return json::compact_text(entries);
}

Result<std::vector<ActivityEntry>> activity_from_json(const json::Json& value) {
    return json::read_array(value, activity_entry_from_json);
}

std::vector<ActivityEntry> load_activity(const fs::path& path) {
    auto file = read_store_text(path);
    if (file.kind != StoreTextKind::Text)
        return {};
    // Entry by entry as they are read, so the whole history never stands as one document.
    std::vector<ActivityEntry> entries;
    std::optional<AppError> error;
    auto read = [&](std::size_t index, Json&& element) {
        if (index == 0) {
            entries.clear();
            error.reset();
        }
        if (error)
            return;
        auto entry = activity_entry_from_json(element);
        if (entry)
            entries.push_back(std::move(*entry));
        else
            error = std::move(entry).error();
    };
    auto parsed = json::parse_strict_elements(file.text, read);
    if (!parsed)
        error = std::move(parsed).error();
    else if (!*parsed)
        error = json::invalid_type(json::parse_strict(file.text).value_or(Json()), "a sequence");
    if (error) {
        report_corrupt_store(path, *error);
        return {};
    }
    return entries;
}

Result<> save_activity(const fs::path& path, const std::vector<ActivityEntry>& entries) {
    std::string bytes;
    try {
        bytes = json::dump_pretty(activity_to_json(entries));
    } catch (const Json::exception& e) {
        return fail(AppError::data_format(e.what()));
    }
    return write_atomic(path, bytes);
}

ActivityEntry record_activity(ActivityLog& log, ActivityCategory category, ActivityOutcome outcome,
                              std::string title, std::string detail, std::vector<std::string> journal_ids) {
    ActivityEntry entry{new_uuid_v4(),         utc_now(),         category,
                        std::move(title),      std::move(detail), outcome,
                        std::move(journal_ids)};
    std::lock_guard save(log.m_save_mutex);
    {
        std::lock_guard lock(log.m_mutex);
        log.m_entries.push_back(entry);
        log.m_texts.emplace_back();
        if (log.m_entries.size() > kMaxActivityEntries) {
            const auto excess = static_cast<std::ptrdiff_t>(log.m_entries.size() - kMaxActivityEntries);
            log.m_entries.erase(log.m_entries.begin(), log.m_entries.begin() + excess);
            log.m_texts.erase(log.m_texts.begin(), log.m_texts.begin() + excess);
        }
    }
    if (auto saved = log.save_copy(); !saved)
        logger()->error("Failed to save activity log: {}", app_error_message(saved.error()));
    return entry;
}

ActivityEntry record_activity(ActivityLog& log, ActivityCategory category, std::string title) {
    return record_activity(log, category, ActivityOutcome::Success, std::move(title), std::string{});
}

std::vector<ActivityEntry> list_activity(const ActivityLog& log, std::optional<ActivityCategory> category,
                                         std::size_t limit) {
    std::vector<ActivityEntry> out;
    std::lock_guard lock(log.m_mutex);
    for (auto it = log.m_entries.rbegin(); it != log.m_entries.rend() && out.size() < limit; ++it) {
        if (category && it->category != *category)
            continue;
        out.push_back(*it);
    }
    return out;
}

Result<> clear_activity(ActivityLog& log) {
    std::lock_guard save(log.m_save_mutex);
    {
        std::lock_guard lock(log.m_mutex);
        log.m_entries.clear();
        log.m_texts.clear();
    }
    return log.save_copy();
}

Result<std::size_t> prune_activity_history(ActivityLog& log, std::uint32_t days) {
    return prune_activity_history(log, days, utc_now());
}

Result<std::size_t> prune_activity_history(ActivityLog& log, std::uint32_t days, UtcTime now) {
    const UtcTime cutoff = cutoff_before(now, days);
    std::lock_guard save(log.m_save_mutex);
    std::size_t removed = 0;
    {
        std::lock_guard lock(log.m_mutex);
        // Entries and their texts move down together.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < log.m_entries.size(); ++i) {
            if (log.m_entries[i].timestamp < cutoff)
                continue;
            if (kept != i) {
                log.m_entries[kept] = std::move(log.m_entries[i]);
                log.m_texts[kept] = std::move(log.m_texts[i]);
            }
            ++kept;
        }
        removed = log.m_entries.size() - kept;
        log.m_entries.resize(kept);
        log.m_texts.resize(kept);
    }
    if (removed == 0)
        return std::size_t{0};
    TRY(log.save_copy());
    return removed;
}

std::vector<ActivityEntry> ActivityLog::entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

Result<> ActivityLog::save_copy() {
    std::size_t size = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_texts[i].empty())
            json::TextWriter(m_texts[i], json::Layout::Pretty, 1).value(activity_entry_to_json(m_entries[i]));
        size += m_texts[i].size() + 4;
    }
    std::string file;
    file.reserve(size + 4);
    json::TextWriter writer(file);
    writer.begin_array();
    for (const auto& text : m_texts)
        writer.raw(text);
    writer.end_array();
    return write_atomic(m_path, file);
}

std::size_t ActivityLog::size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

}  // namespace veltra::persistence
