#include "recovery/journal.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/ids.h"
#include "base/json_parallel.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "persistence/store.h"

namespace veltra::recovery {

namespace fs = std::filesystem;

namespace {

auto logger() {
    return log::get("veltra_lib::persistence");
}

constexpr auto kFinishedRetention = std::chrono::seconds(5'184'000);  // 60 days
constexpr std::size_t kPruneTarget = 3000;

AppError entry_not_found(std::string_view id) {
    return AppError::not_found(fmt::format("journal entry {}", id));
}

}  // namespace

RecoveryJournal::RecoveryJournal(fs::path path, std::vector<JournalEntry> entries)
    : m_path(std::move(path)), m_entries(std::move(entries)), m_texts(m_entries.size()) {}

std::shared_ptr<RecoveryJournal> RecoveryJournal::load(const fs::path& path) {
    return std::make_shared<RecoveryJournal>(path, load_entries(path));
}

std::vector<JournalEntry> RecoveryJournal::load_entries(const fs::path& path) {
    auto file = persistence::read_store_text(path);
    if (file.kind != persistence::StoreTextKind::Text)
        return {};
    // A long journal is read in parts at once; whatever a part declines is read again whole.
    if (auto entries = json::read_elements_in_parallel<JournalEntry>(
            file.text, json::parallel_read_parts(4),
            [](const json::Json& e) { return json::read_journal_entry(e); }))
        return std::move(*entries);
    // Entry by entry, so that one damaged entry does not take the undo records of the others.
    std::vector<JournalEntry> entries;
    std::size_t damaged = 0;
    std::optional<AppError> first_error;
    auto read = [&](std::size_t index, json::Json&& element) {
        if (index == 0) {
            entries.clear();
            damaged = 0;
            first_error.reset();
        }
        auto entry = json::read_journal_entry(element);
        if (entry) {
            entries.push_back(std::move(*entry));
        } else {
            ++damaged;
            if (!first_error)
                first_error =
                    AppError::data_format(fmt::format("entry {}: {}", index, entry.error().detail()));
        }
    };
    auto parsed = json::parse_strict_elements(file.text, read);
    if (!parsed) {
        persistence::report_corrupt_store(path, parsed.error());
        return {};
    }
    if (!*parsed) {
        auto document = json::parse_strict(file.text);
        persistence::report_corrupt_store(path,
                                          json::invalid_type(document.value_or(json::Json()), "a sequence"));
        return {};
    }
    if (first_error) {
        persistence::report_corrupt_store(path, *first_error);
        logger()->warn("Kept {} readable journal entries of {}; the damaged file stays aside", entries.size(),
                       entries.size() + damaged);
    }
    return entries;
}

Result<std::string> RecoveryJournal::record_journal_change(std::string description, Change change,
                                                           std::optional<std::string> group_id,
                                                           bool temporary) {
    std::lock_guard save(m_save_mutex);
    const UtcTime now = utc_now();
    JournalEntry entry{
        .id = new_uuid_v4(),
        .created_at = now,
        .updated_at = now,
        .group_id = std::move(group_id),
        .temporary = temporary,
        .description = std::move(description),
        .change = std::move(change),
        .status = JournalStatus::Pending,
        .message = std::nullopt,
    };
    std::string id = entry.id;
    // Saved before it is listed, so no reader sees an entry that may yet be dropped. Every
    // other writer waits on the save mutex meanwhile, so the file is the whole journal.
    std::string text = json::journal_entry_store_text(entry);
    if (auto saved = save_copy(text); !saved) {
        return fail(AppError::other(fmt::format(
            "Could not write the recovery journal, no change was made: {}", error_text(saved.error()))));
    }
    m_texts.push_back(std::move(text));
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
    return id;
}

std::vector<JournalEntry>::iterator RecoveryJournal::find_locked(std::string_view id) {
    return std::find_if(m_entries.begin(), m_entries.end(),
                        [&](const JournalEntry& e) { return e.id == id; });
}

Result<> RecoveryJournal::set_entry_status(std::string_view id, JournalStatus status,
                                           std::optional<std::string> message) {
    std::lock_guard save(m_save_mutex);
    {
        std::lock_guard lock(m_mutex);
        auto it = find_locked(id);
        if (it == m_entries.end())
            return fail(entry_not_found(id));
        it->status = status;
        it->message = std::move(message);
        it->updated_at = utc_now();
        mark_changed(it);
    }
    return save_copy();
}

Result<std::size_t> RecoveryJournal::set_applied_entries_status(
    const std::function<bool(const JournalEntry&)>& select, JournalStatus status,
    const std::string& message) {
    std::lock_guard save(m_save_mutex);
    std::size_t changed = 0;
    {
        std::lock_guard lock(m_mutex);
        const auto now = utc_now();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->status != JournalStatus::Applied || !select(*it))
                continue;
            it->status = status;
            it->message = message;
            it->updated_at = now;
            mark_changed(it);
            ++changed;
        }
    }
    if (changed == 0)
        return changed;
    TRY(save_copy());
    return changed;
}

Result<> RecoveryJournal::replace_entry_change(std::string_view id, Change change) {
    std::lock_guard save(m_save_mutex);
    {
        std::lock_guard lock(m_mutex);
        auto it = find_locked(id);
        if (it == m_entries.end())
            return fail(entry_not_found(id));
        it->change = std::move(change);
        it->updated_at = utc_now();
        mark_changed(it);
    }
    return save_copy();
}

void RecoveryJournal::mark_changed(std::vector<JournalEntry>::iterator entry) {
    m_texts[static_cast<std::size_t>(entry - m_entries.begin())].clear();
}

Result<> RecoveryJournal::save_copy(std::string_view added) {
    json::PrettyListPieces pieces(m_texts.size() + 1);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_texts[i].empty())
            m_texts[i] = json::journal_entry_store_text(m_entries[i]);
        pieces.add(m_texts[i]);
    }
    if (!added.empty())
        pieces.add(added);
    return persistence::write_atomic(m_path, pieces.finish());
}

std::vector<JournalEntry> RecoveryJournal::list_entries_with_status(JournalStatus status) const {
    std::lock_guard lock(m_mutex);
    std::vector<JournalEntry> out;
    for (const auto& e : m_entries)
        if (e.status == status)
            out.push_back(e);
    return out;
}

std::vector<JournalEntry> RecoveryJournal::entries_in_group(std::string_view group_id) const {
    std::lock_guard lock(m_mutex);
    std::vector<JournalEntry> out;
    for (const auto& e : m_entries)
        if (e.group_id && *e.group_id == group_id)
            out.push_back(e);
    return out;
}

std::optional<JournalEntry> RecoveryJournal::find_entry(std::string_view id) const {
    std::lock_guard lock(m_mutex);
    for (const auto& e : m_entries)
        if (e.id == id)
            return e;
    return std::nullopt;
}

std::optional<JournalEntry> RecoveryJournal::find_active_tweak_entry(std::string_view tweak_id) const {
    std::lock_guard lock(m_mutex);
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->status != JournalStatus::Applied)
            continue;
        const auto* settings = std::get_if<SettingsChange>(&it->change);
        if (!settings)
            continue;
        const auto* tweak = std::get_if<TweakSource>(&settings->source);
        if (tweak && tweak->id == tweak_id)
            return *it;
    }
    return std::nullopt;
}

std::map<std::string, std::string, std::less<>> RecoveryJournal::active_tweak_entry_ids() const {
    std::lock_guard lock(m_mutex);
    std::map<std::string, std::string, std::less<>> out;
    // Newest first, so the first entry seen for a tweak is the one kept.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->status != JournalStatus::Applied)
            continue;
        const auto* settings = std::get_if<SettingsChange>(&it->change);
        if (!settings)
            continue;
        const auto* tweak = std::get_if<TweakSource>(&settings->source);
        if (tweak && !out.contains(tweak->id))
            out.emplace(tweak->id, it->id);
    }
    return out;
}

std::vector<JournalEntry> RecoveryJournal::entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

Result<> save_journal(const fs::path& path, const std::vector<JournalEntry>& entries) {
    return persistence::save_json_store(path, json::journal_entries_to_json(entries));
}

std::string error_text(const AppError& error) {
    return app_error_message(error);
}

void prune_journal_entries(std::vector<JournalEntry>& entries, UtcTime now) {
    const UtcTime cutoff = now - kFinishedRetention;
    std::erase_if(entries,
                  [&](const JournalEntry& e) { return is_finished(e.status) && e.updated_at < cutoff; });
    if (entries.size() <= kPruneTarget)
        return;
    // Oldest first: drop finished entries until the target is reached.
    std::size_t excess = entries.size() - kPruneTarget;
    std::vector<JournalEntry> kept;
    kept.reserve(entries.size());
    for (auto& e : entries) {
        if (excess > 0 && is_finished(e.status)) {
            --excess;
            continue;
        }
        kept.push_back(std::move(e));
    }
    entries = std::move(kept);
}

}  // namespace veltra::recovery
