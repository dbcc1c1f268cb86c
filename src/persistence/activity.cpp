/*
 * Keeps a bounded list of entries in memory and mirrors it to a JSON file. Loading turns the file
 * text into entries; the log then takes changes under the data mutex, counts them, and compares
 * that count with the last one written to decide whether a save is due. Recordings leave the save
 * to a background thread, while clearing and pruning save before they return. Where both mutexes
 * are needed, the save mutex is taken first and the data mutex second, and file writes happen with
 * the data mutex released.
 */
#include "persistence/activity.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "base/ids.h"
#include "base/json_parallel.h"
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
    // 128 bits are needed for the product: the largest day count, 4294967295, comes to about
    // 3.7e23 nanoseconds, while a signed 64-bit count ends near 9.2e18. The result cannot exceed
    // now, so the lower bound is the one to check before narrowing.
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
    // A long history is read in parts at once; whatever a part declines is read again whole.
    if (auto entries = json::read_elements_in_parallel<ActivityEntry>(file.text, json::parallel_read_parts(2),
                                                                      activity_entry_from_json))
        return std::move(*entries);
    // Entry by entry as they are read, so the whole history never stands as one document.
    std::vector<ActivityEntry> entries;
    std::optional<AppError> error;
    // Element 0 starts the list afresh, so nothing from an earlier pass mixes with this one. After
    // the first bad element the rest are skipped and its error is kept: with elements good, bad,
    // good, the third is not converted.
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
    // A syntax error replaces an element's error. The text is parsed a second time just when the
    // result is false, to give the type error the value that was found.
    auto parsed = json::parse_strict_elements(file.text, read);
    if (!parsed)
        error = std::move(parsed).error();
    else if (!*parsed)
        error = json::invalid_type(json::parse_strict(file.text).value_or(Json()), "a sequence");
    // One bad entry costs the whole list; the good entries read before it are not returned.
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

ActivityLog::ActivityLog(fs::path path, std::vector<ActivityEntry> entries,
                         std::chrono::milliseconds write_delay)
    : m_path(std::move(path)), m_write_delay(write_delay) {
    // Both counters start at zero, so the entries handed in count as already written and a flush
    // right after construction writes nothing. Their text is empty, so the first save renders each
    // of them.
    m_stored.reserve(entries.size());
    for (auto& entry : entries)
        m_stored.push_back(std::make_shared<Stored>(Stored{std::move(entry), {}}));
}

ActivityLog::~ActivityLog() {
    if (m_writer.joinable()) {
        {
            // Setting the flag under the mutex keeps the writer from testing it and then missing
            // the wake-up. The lock must be gone before the join, because the writer needs it to
            // leave its wait.
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_writer.join();
    }
    // With the writer joined, this picks up changes it left behind when it stopped during its
    // delay, and retries a save that failed.
    if (auto saved = flush(); !saved)
        logger()->error("Failed to save activity log: {}", app_error_message(saved.error()));
}

ActivityEntry record_activity(ActivityLog& log, ActivityCategory category, ActivityOutcome outcome,
                              std::string title, std::string detail, std::vector<std::string> journal_ids) {
    ActivityEntry entry{new_uuid_v4(),         utc_now(),         category,
                        std::move(title),      std::move(detail), outcome,
                        std::move(journal_ids)};
    auto stored = std::make_shared<ActivityLog::Stored>(ActivityLog::Stored{entry, {}});
    bool queued = false;
    {
        std::lock_guard lock(log.m_mutex);
        log.m_stored.push_back(std::move(stored));
        // Usually one entry goes: 5001 stored gives an excess of 1. After loading 5200, the first
        // recording makes 5201 and drops the oldest 201.
        if (log.m_stored.size() > kMaxActivityEntries) {
            const auto excess = static_cast<std::ptrdiff_t>(log.m_stored.size() - kMaxActivityEntries);
            log.m_stored.erase(log.m_stored.begin(), log.m_stored.begin() + excess);
        }
        ++log.m_changes;
        queued = log.wake_writer();
    }
    // The data mutex is released by now. Taking the save mutex while still holding it would
    // reverse the lock order and could deadlock with a clear or a prune.
    if (!queued) {
        std::lock_guard save(log.m_save_mutex);
        if (auto saved = log.save_if_changed(); !saved)
            logger()->error("Failed to save activity log: {}", app_error_message(saved.error()));
    }
    return entry;
}

ActivityEntry record_activity(ActivityLog& log, ActivityCategory category, std::string title) {
    return record_activity(log, category, ActivityOutcome::Success, std::move(title), std::string{});
}

std::vector<ActivityEntry> list_activity(const ActivityLog& log, std::optional<ActivityCategory> category,
                                         std::size_t limit) {
    std::vector<ActivityEntry> out;
    std::lock_guard lock(log.m_mutex);
    // Entries of other categories do not count towards the limit, so the walk goes on until enough
    // match or the list ends. A limit of 0 gives an empty result.
    for (auto it = log.m_stored.rbegin(); it != log.m_stored.rend() && out.size() < limit; ++it) {
        if (category && (*it)->entry.category != *category)
            continue;
        out.push_back((*it)->entry);
    }
    return out;
}

Result<> clear_activity(ActivityLog& log) {
    // Held across the change and its write, so no other save comes in between. A recording still
    // can, and is then part of the copy written.
    std::lock_guard save(log.m_save_mutex);
    {
        std::lock_guard lock(log.m_mutex);
        log.m_stored.clear();
        ++log.m_changes;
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
        removed =
            std::erase_if(log.m_stored, [&](const auto& stored) { return stored->entry.timestamp < cutoff; });
        // Without a removal the counter stays put and no write is made here; recordings still
        // waiting are left to the writer.
        if (removed > 0)
            ++log.m_changes;
    }
    if (removed == 0)
        return std::size_t{0};
    TRY(log.save_copy());
    return removed;
}

std::vector<ActivityEntry> ActivityLog::entries() const {
    std::lock_guard lock(m_mutex);
    std::vector<ActivityEntry> out;
    out.reserve(m_stored.size());
    for (const auto& stored : m_stored)
        out.push_back(stored->entry);
    return out;
}

std::size_t ActivityLog::size() const {
    std::lock_guard lock(m_mutex);
    return m_stored.size();
}

Result<> ActivityLog::flush() {
    std::lock_guard save(m_save_mutex);
    return save_if_changed();
}

Result<> ActivityLog::save_copy() {
    std::vector<std::shared_ptr<Stored>> stored;
    std::uint64_t changes = 0;
    {
        std::lock_guard lock(m_mutex);
        // Copies pointers, not entries, so the data mutex is held briefly. An entry trimmed from
        // the list during the write stays alive through this copy.
        stored = m_stored;
        changes = m_changes;
        // Marked before the write, so a failure does not make the writer retry in a loop. With
        // changes at 7 and written at 5, a failed write leaves tried at 7: the writer sleeps until
        // change 8, while a flush still sees 5 against 7 and tries again.
        m_tried = changes;
    }
    json::PrettyListPieces pieces(stored.size());
    for (const auto& item : stored) {
        // The rendered text is kept for later saves, so adding one entry to 4000 already written
        // renders one, not 4001.
        if (item->text.empty())
            json::TextWriter(item->text, json::Layout::Pretty, 1).value(activity_entry_to_json(item->entry));
        pieces.add(item->text);
    }
    TRY(write_atomic(m_path, pieces.finish()));
    std::lock_guard lock(m_mutex);
    // Takes the count seen at the copy, not the current one: a recording that arrived during the
    // write stays marked as unsaved.
    m_written = changes;
    return {};
}

Result<> ActivityLog::save_if_changed() {
    {
        // The lock must end before save_copy, which takes the same mutex. The written count cannot
        // move in between, as the caller holds the save mutex.
        std::lock_guard lock(m_mutex);
        if (m_written == m_changes)
            return {};
    }
    return save_copy();
}

bool ActivityLog::wake_writer() {
    // After a failed start the thread is still not joinable, so the next recording tries again. A
    // new thread first waits for the data mutex the caller holds, then finds the change through
    // its own condition.
    if (!m_writer.joinable()) {
        try {
            m_writer = std::jthread([this] { write_in_background(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    m_wake.notify_one();
    return true;
}

void ActivityLog::write_in_background() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || m_tried != m_changes; });
        if (m_stopping)
            return;
        // A moment for the rest of a burst. What a stop leaves, the destructor writes.
        if (m_wake.wait_for(lock, m_write_delay, [&] { return m_stopping; }))
            return;
        lock.unlock();
        {
            std::lock_guard save(m_save_mutex);
            if (auto saved = save_if_changed(); !saved)
                logger()->error("Failed to save activity log: {}", app_error_message(saved.error()));
        }
        // The condition is checked again under the lock, so a change made during the write starts
        // another round without needing a new notification.
        lock.lock();
    }
}

}  // namespace veltra::persistence
